#pragma once
// The dismissible notice strip under the top bar: the message filling the row and a close key at
// its end, with a one-unit rule below; colours follow the daylight flag.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace kavrel::widgets {

class RecordingStatusNotice : public QWidget {
  Q_OBJECT
 public:
  RecordingStatusNotice(const QString& message, bool daylight, std::function<void()> onDismiss,
                        const QString& dismissTooltip, QWidget* parent = nullptr);
  QString message() const { return message_; }
  QToolButton* dismissButton() const { return dismiss_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString message_;
  bool daylight_;
  std::function<void()> onDismiss_;
  QLabel* label_ = nullptr;
  QToolButton* dismiss_ = nullptr;
  bool announced_ = false;
};

}  // namespace kavrel::widgets
