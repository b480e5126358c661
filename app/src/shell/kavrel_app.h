#pragma once
// The root view: drives the telemetry pump once per displayed frame, watches the engine session
// and fills the window with the engine-unavailable screen, the engine start surface, the sign-in
// screen, the first-run wizard or the workspace, inside the theme and the design scope.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "shell/root_shell_state.h"
#include "widgets/account/auth_gate_screen.h"
#include "state/value_notifier.h"

class QVBoxLayout;

namespace kavrel::app {

class EngineSessionController;
class FrameTicker;
class KavrelController;
class TelemetryPump;

class KavrelApp : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStartTimeoutMs = 5000;

  // `startTicker`: start the per-frame ticker; when absent the telemetry hub's choice holds.
  explicit KavrelApp(KavrelController& controller, std::optional<bool> startTicker = std::nullopt,
                     QWidget* parent = nullptr);
  ~KavrelApp() override;

  AppearanceController& appearance() { return *appearance_; }
  RootShellState shell() const { return shell_->value(); }
  bool startTimedOut() const { return startTimedOut_; }
  bool showStartSurface() const { return showStartSurface_; }
  bool tickerRunning() const;
  // The page now shown (one of the screens, found by its object name).
  QWidget* page() const { return page_; }
  // How many times the page was replaced.
  int rebuildCount() const { return rebuilds_; }
  // Above a page other than the workspace (which has a band of its own): the standing notices'
  // strips, in the band's order, each with its dismiss. Empty when none stands.
  QWidget* noticesBand() const { return notices_; }

  void tryAgain();
  static void quit();
  // What the screens' Quit runs; `quit` unless set.
  void setQuitAction(std::function<void()> action) { quitAction_ = std::move(action); }

 protected:
  // The first drawn frame opens the controller's start-up gate.
  void paintEvent(QPaintEvent* event) override;

 private:
  void configurePump();
  void watchEngine();
  void onEngineStatus();
  void rebuild();
  QWidget* buildPage(const RootShellState& shell, QString& key);
  void applyTheme(const RootShellState& shell);
  void refreshNotices();

  KavrelController& controller_;
  std::optional<bool> startTicker_;
  std::unique_ptr<AppearanceController> appearance_;
  std::unique_ptr<TelemetryPump> pump_;
  std::unique_ptr<FrameTicker> ticker_;
  std::unique_ptr<SelectedValue<RootShellState>> shell_;
  QPointer<EngineSessionController> watchedSession_;
  QMetaObject::Connection sessionConnection_;
  std::unique_ptr<QTimer> startTimer_;
  bool startTimedOut_ = false;
  bool showStartSurface_ = true;
  QVBoxLayout* layout_ = nullptr;
  QWidget* page_ = nullptr;
  QString pageKey_;
  QWidget* notices_ = nullptr;
  QVBoxLayout* noticesColumn_ = nullptr;
  QStringList noticesShown_;
  // The wizard step a wizard page had when an engine start or fault replaced it: the wizard that
  // comes back carries on there.
  int wizardStep_ = 0;
  // Likewise the sign-in screen's tab and typed address.
  std::optional<widgets::AuthGateScreen::Draft> authDraft_;
  std::optional<bool> appliedDaylight_;
  std::function<void()> quitAction_;
  int rebuilds_ = 0;
};

}  // namespace kavrel::app
