#pragma once
// The first-run wizard: the full window in place of the workspace while the first run is not
// completed (or the wizard was asked for again). One centred card leads through five steps
// (Profile, Music, Audio, Guide, Launch) with pills that jump, a footer with Back, Skip to Booth
// and Continue, and ends with the controller's finishOnboardingWizard. It redraws on every
// notification of the controller, its engine session and its streaming controller; the streaming
// hub stands over it while the hub is open. Its own state (step, guide topic, the Music step's
// options, the stage name field) lives as long as the screen and is never stored.

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace kavrel::app {
class KavrelController;
}

class QBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kavrel::widgets {

class AccountButton;

// The wizard's colours for the daylight or the dark theme.
struct WizardColours {
  bool daylight = false;
  QColor background, surface, border, text, muted, deckA, deckB, deckC, amber, onAccent;
  static WizardColours of(bool daylight);
};

class OnboardingWizardScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSteps = 5;
  static constexpr int kCompactBelow = 600;
  static constexpr int kCardMin = 300;
  static constexpr int kCardMax = 820;

  explicit OnboardingWizardScreen(app::KavrelController& controller, QWidget* parent = nullptr);

  int step() const { return step_; }
  void setStep(int step);
  int guideTopic() const { return guideTopic_; }
  bool includeDownloads() const { return includeDownloads_; }
  bool scanExternalDrives() const { return scanExternalDrives_; }
  QWidget* card() const { return card_; }
  QString title() const;
  // The primary footer action.
  void nextStep();
  void prevStep();
  // The card width for a window `width` wide.
  static int cardWidthFor(int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void refresh();
  void placeCard();
  void rebuildStep();
  QWidget* buildProfileStep(const WizardColours& c);
  void refreshProfileStep(const WizardColours& c);
  QWidget* buildMusicDiscoveryStep(const WizardColours& c);
  QWidget* buildAudioHardwareStep(const WizardColours& c);
  QWidget* buildWalkthroughStep(const WizardColours& c);
  QWidget* buildReadyStep(const WizardColours& c);
  void syncHubLayer();

  app::KavrelController& controller_;
  int step_ = 0;
  int guideTopic_ = 0;
  bool includeDownloads_ = false;
  bool scanExternalDrives_ = true;
  bool compact_ = false;
  bool refreshing_ = false;
  QWidget* card_ = nullptr;
  QVBoxLayout* cardLayout_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  AccountButton* closeBtn_ = nullptr;
  AccountButton* signOutBtn_ = nullptr;
  AccountButton* pills_[kSteps] = {};
  QWidget* dividers_[2] = {};
  QWidget* stepHost_ = nullptr;
  QVBoxLayout* stepLayout_ = nullptr;
  QWidget* stepContent_ = nullptr;
  int shownStep_ = -1;
  // The Profile step stays while it is shown, so that the field keeps its focus while typing.
  QWidget* profileStep_ = nullptr;
  QLineEdit* stageField_ = nullptr;
  AccountButton* profileChips_[4] = {};
  QWidget* footer_ = nullptr;
  QBoxLayout* footerLayout_ = nullptr;
  AccountButton* backBtn_ = nullptr;
  AccountButton* skipBtn_ = nullptr;
  AccountButton* nextBtn_ = nullptr;
  QPointer<QWidget> hubLayer_;
};

}  // namespace kavrel::widgets
