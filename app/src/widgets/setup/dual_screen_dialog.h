#pragma once
// The workspace's panel for the second screen: a live preview of what goes out (the club
// visualizer, the karaoke lyrics stage or the video label, with the party TV overlay over any of
// them) and the controls that choose it (mode, party TV, scene, karaoke vocal mute and clean
// censor). It covers the window with a 72 % black scrim and redraws on every notification of the
// controller and of the studio's party TV flag; the preview repaints once per displayed frame.

#include <QWidget>

namespace kavrel::app {
class KavrelController;
}

class QLabel;

namespace kavrel::widgets {

class AccountButton;
class ClubVisualizerCanvas;
class WizardElidedLabel;

class DualScreenDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelMaxWidth = 740;
  static constexpr int kPanelMaxHeight = 540;

  // `shaderPath`: the fragment program's file; the asset below the controller's asset root when
  // empty.
  explicit DualScreenDialog(app::KavrelController& controller, QWidget* parent = nullptr, const QString& shaderPath = {});

  QWidget* panel() const { return panel_; }
  ClubVisualizerCanvas* canvas() const { return canvas_; }

 public slots:
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void placePanel();
  void placePreviewLayers();

  app::KavrelController& controller_;
  QWidget* panel_ = nullptr;
  QLabel* subtitle_ = nullptr;
  AccountButton* modes_[3] = {};
  AccountButton* partyTv_ = nullptr;
  AccountButton* scenes_[5] = {};
  AccountButton* vocalMute_ = nullptr;
  AccountButton* censor_ = nullptr;
  QWidget* preview_ = nullptr;
  ClubVisualizerCanvas* canvas_ = nullptr;
  QWidget* partyOverlay_ = nullptr;
  QLabel* bpmBadge_ = nullptr;
  WizardElidedLabel* nowPlaying_ = nullptr;
  WizardElidedLabel* upNext_ = nullptr;
  WizardElidedLabel* later_ = nullptr;
  WizardElidedLabel* partyLyrics_ = nullptr;
  QWidget* karaokeBox_ = nullptr;
  QLabel* karaokeHeadline_ = nullptr;
  QLabel* karaokeLyrics_ = nullptr;
  QLabel* videoLabel_ = nullptr;
};

}  // namespace kavrel::widgets
