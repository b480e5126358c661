#pragma once
// The streaming hub: a read-only panel listing the streaming providers the streaming controller
// knows, each with its state and the registry's reason, over a layer of the palette's background
// colour at 90 %. Its only control is Close; it rebuilds whenever the controller notifies.

#include <QWidget>

namespace kavrel::app {
class StreamingController;
enum class StreamingProviderState;
}  // namespace kavrel::app

namespace kavrel::widgets::library_dialogs {

class StreamingHubDialog final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 640;
  static constexpr int kMaxHeight = 700;

  // In the colours of the design scope it finds above `parent`.
  explicit StreamingHubDialog(app::StreamingController& streaming, QWidget* parent = nullptr);

  // "Partner approval pending" or "Not available in this build".
  static QString stateText(app::StreamingProviderState state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void place();

  bool daylight() const;

  app::StreamingController& streaming_;
  QWidget* panel_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace kavrel::widgets::library_dialogs
