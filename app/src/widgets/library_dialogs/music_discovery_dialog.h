#pragma once
// The music discovery layer of the workspace: a 70 % black backdrop and a centred, scrolling card
// with the discovery box (the scan choices, the scans, the imports and the way on to the
// streaming hub), the analysis box (counts, progress and the bulk analysis controls) and the
// organisation box (music sources, upkeep, routine packs, rating imports and the library
// grouping). It is built again from the controller's values after every controller notification
// and closes only through its own controls (the backdrop has no action). The two scan choices
// live as long as the layer.

#include <QString>
#include <QStringList>
#include <QWidget>

namespace kavrel::app {
class KavrelController;
}  // namespace kavrel::app

class QScrollArea;
class QVBoxLayout;

namespace kavrel::widgets::library {

class MusicDiscoveryDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kInset = 20;
  static constexpr int kMinWidth = 290;
  static constexpr int kMaxWidth = 720;
  static constexpr int kMinHeight = 240;
  static constexpr int kMaxHeight = 600;

  explicit MusicDiscoveryDialog(app::KavrelController& controller, QWidget* parent = nullptr);

  bool includeDownloads() const { return includeDownloads_; }
  bool scanExternalDrives() const { return scanExternalDrives_; }
  QWidget* card() const { return card_; }
  // How many times the content was built.
  int builds() const { return builds_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void scheduleBuild();
  void build();
  void placeCard();
  QWidget* buildHeader(QWidget* parent);
  QWidget* buildDiscoveryBox(QWidget* parent);
  QWidget* buildAnalysisBox(QWidget* parent);
  QWidget* buildOrganisationBox(QWidget* parent);
  void loadRoutinePack();
  void importRatings();
  // What the content shows, read afresh: the content is built again only when it changes.
  QStringList readShownValues();

  app::KavrelController& controller_;
  bool includeDownloads_ = false;
  bool scanExternalDrives_ = true;
  bool buildQueued_ = false;
  int builds_ = 0;
  QStringList shown_;
  QWidget* card_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace kavrel::widgets::library
