/*
 * Keeps one page in the window, chosen from the controller's state, the UI scale and the engine
 * status. A change in the selected RootShellState runs rebuild(), which applies the theme and asks
 * buildPage for the page; a key equal to the shown page's key means that page stays. The engine
 * session's signal runs onEngineStatus, which keeps the start deadline and the two flags buildPage
 * reads beside the state. Those flags are not part of the selected state, so code that must show
 * their change at once calls rebuild() itself.
 */
#include "shell/kavrel_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "design/k_control.h"
#include "design/kavrel_design.h"
#include "shell/engine_unavailable_screen.h"
#include "state/engine_session.h"
#include "state/telemetry/telemetry_hub.h"
#include "theme/kavrel_theme.h"
#include "widgets/account/auth_gate_screen.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "widgets/workspace/recording_status_notice.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::app {

namespace {

// A starting engine is not listed: it becomes a fault only once its deadline has passed, which
// buildPage checks beside this.
bool rootShowsUnavailable(const EngineStatus& s) {
  return s.is<EngineTelemetryLost>() || s.is<EngineStartFailed>() || s.is<EngineLayoutMismatch>() ||
         s.is<EngineSymbolMissing>() || s.is<EngineLibraryMissing>();
}

}  // namespace

KavrelApp::KavrelApp(KavrelController& controller, std::optional<bool> startTicker, QWidget* parent)
    : QWidget(parent), controller_(controller), startTicker_(startTicker),
      appearance_(std::make_unique<AppearanceController>()) {
  setObjectName(QStringLiteral("KavrelApp"));
  setWindowTitle(QStringLiteral("KavrelDJ"));
  setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  notices_ = new QWidget(this);
  notices_->setObjectName(QStringLiteral("root_band_notices"));
  noticesColumn_ = new QVBoxLayout(notices_);
  noticesColumn_->setContentsMargins(0, 0, 0, 0);
  noticesColumn_->setSpacing(0);
  notices_->hide();
  layout_->addWidget(notices_);
  connect(&controller_, &KavrelController::changed, this, &KavrelApp::refreshNotices);
  // The scope has to exist before the first page is built. The palette given here is a first
  // value: applyTheme sets the one the state asks for at the start of rebuild().
  design::KavrelDesign::install(this, design::KavrelPalette::obsidian(), appearance_->scale());

  configurePump();
  // This may start the deadline timer before shell_ exists. That works because onEngineStatus does
  // not rebuild, and the timer can fire only from the event loop, after the constructor is done.
  watchEngine();
  shell_ = select({Listenable::of(&controller_, &KavrelController::changed),
                   Listenable::of(appearance_.get(), &AppearanceController::changed)},
                  [this] { return RootShellState::read(controller_, appearance_->scale()); });
  connect(shell_.get(), &SelectedValueBase::changed, this, [this] { rebuild(); });
  rebuild();
}

// What uses something goes before what it uses: the ticker holds a plain pointer to the pump, and
// the selection behind shell_ reads appearance_. The controller is held by reference and must
// outlive this widget.
KavrelApp::~KavrelApp() {
  if (ticker_) ticker_->stop();
  ticker_.reset();
  pump_.reset();
  startTimer_.reset();
  if (sessionConnection_) disconnect(sessionConnection_);
  shell_.reset();
  appearance_.reset();
}

bool KavrelApp::tickerRunning() const { return ticker_ && ticker_->isActive(); }

void KavrelApp::configurePump() {
  TelemetryHub& hub = controller_.telemetryHub();
  pump_ = hub.createPump();
  ticker_ = std::make_unique<FrameTicker>(pump_.get());
  if (startTicker_.value_or(hub.autoStartTicker())) ticker_->start();
}

// Connecting again to the same session is a no-op. watchedSession_ is a QPointer, so it turns null
// with a destroyed session, and a new one at the same address is still connected. The call at the
// end picks up a session that is already starting and would otherwise get no deadline.
void KavrelApp::watchEngine() {
  EngineSessionController* session = &controller_.engineSession();
  if (session == watchedSession_) return;
  if (sessionConnection_) disconnect(sessionConnection_);
  sessionConnection_ = connect(session, &EngineSessionController::changed, this, [this] { onEngineStatus(); });
  watchedSession_ = session;
  onEngineStatus();
}

// Leaving the starting state clears the deadline and both flags. As showStartSurface_ begins as
// true, the first start shows the start surface; after that a start shows it only if it was asked
// for by tryAgain.
void KavrelApp::onEngineStatus() {
  if (!controller_.engineSession().status().is<EngineStarting>()) {
    startTimer_.reset();
    startTimedOut_ = false;
    showStartSurface_ = false;
    return;
  }
  // Further signals during one start must not push its deadline back.
  if (startTimer_) return;
  startTimer_ = std::make_unique<QTimer>();
  startTimer_->setSingleShot(true);
  // Qt's default coarse timer may be off by 5 percent, here 250 ms.
  startTimer_->setTimerType(Qt::PreciseTimer);
  connect(startTimer_.get(), &QTimer::timeout, this, [this] {
    // The fired timer stays, so no second one starts until the status leaves starting.
    startTimedOut_ = true;
    // The timeout is not in RootShellState, so shell_ would not report it.
    rebuild();
  });
  startTimer_->start(kStartTimeoutMs);
}

// Drops the old deadline first, so that the new start gets its full time. The first rebuild swaps
// a timed-out start's fault screen for the start surface at once; with another fault the screen
// stays until the status changes. onEngineStatus then sets the new deadline, or clears the flags
// if the engine is no longer starting, and the last rebuild shows the outcome.
void KavrelApp::tryAgain() {
  startTimer_.reset();
  startTimedOut_ = false;
  showStartSurface_ = true;
  rebuild();
  (void)controller_.engineSession().restartAudioEngine();
  onEngineStatus();
  rebuild();
}

void KavrelApp::quit() { QCoreApplication::exit(0); }

void KavrelApp::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // This runs on each repaint, so completeStartupGate has to bear repeated calls.
  controller_.completeStartupGate();
}

// Sets `key` and returns a new page, or null when the page shown already has that key. Engine
// faults come first, then the start surface, then the screen the state names.
QWidget* KavrelApp::buildPage(const RootShellState& shell, QString& key) {
  const EngineStatus& status = shell.engineStatus;
  if (rootShowsUnavailable(status) || (status.is<EngineStarting>() && startTimedOut_)) {
    // One screen while the kind and the form stay: a rising lost-poll count or another start
    // status only changes its texts, so the details flag holds and a press becomes a click.
    const EngineUnavailableForm form = engineUnavailableForm(status, startTimedOut_);
    // A start that timed out has the form noOutput, number 2, so its key ends in "|2|t". The kind
    // is in the key because two kinds can share a form, as a layout mismatch and a missing symbol
    // do.
    key = QStringLiteral("unavailable|") + status.kind() + QLatin1Char('|') + QString::number(int(form)) +
          (startTimedOut_ ? QStringLiteral("|t") : QString());
    if (key == pageKey_) {
      if (auto* screen = qobject_cast<EngineUnavailableScreen*>(page_)) screen->setStatus(status, startTimedOut_);
      return nullptr;
    }
    return new EngineUnavailableScreen(
        status, startTimedOut_, [this] { tryAgain(); },
        [this] {
          // Read at the press, so an action set after the screen was built still counts.
          if (quitAction_) quitAction_();
          else quit();
        },
        this);
  }
  if (status.is<EngineStarting>() && showStartSurface_) {
    key = QStringLiteral("start");
    if (key == pageKey_) return nullptr;
    return new EngineStartSurface(this);
  }
  switch (shell.screen) {
    case RootScreen::authGate:
      key = QStringLiteral("authGate");
      if (key == pageKey_) return nullptr;
      {
        auto* gate = new widgets::AuthGateScreen(controller_, this);
        // The draft is used once: it is cleared here so that a later sign-in screen starts empty.
        if (authDraft_) gate->restore(*authDraft_);
        authDraft_.reset();
        return gate;
      }
    case RootScreen::onboardingWizard:
      key = QStringLiteral("onboardingWizard");
      if (key == pageKey_) return nullptr;
      {
        auto* wizard = new widgets::OnboardingWizardScreen(controller_, this);
        // 0 stands for no stored place; the wizard then opens where it does by itself.
        if (wizardStep_ > 0) wizard->setStep(wizardStep_);
        wizardStep_ = 0;
        return wizard;
      }
    case RootScreen::workspace:
      break;
  }
  key = QStringLiteral("workspace");
  if (key == pageKey_) return nullptr;
  return new widgets::KavrelWorkspace(controller_, this);
}

void KavrelApp::applyTheme(const RootShellState& shell) {
  const design::KavrelThemeId id = shell.daylight ? design::KavrelThemeId::daylight : design::KavrelThemeId::obsidian;
  if (auto* scope = design::KavrelDesign::find(this)) scope->set(design::KavrelPalette::of(id), shell.uiScale);
  // appliedDaylight_ is empty at first and equals neither value, so the first call applies the
  // application theme. Later a change of scale alone reaches the scope above but not the
  // application.
  if (appliedDaylight_ == shell.daylight) return;
  appliedDaylight_ = shell.daylight;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::KavrelTheme::apply(*app, id);
}

void KavrelApp::rebuild() {
  const design::KFrameScope frame;
  const RootShellState shell = shell_->value();
  // The theme comes before the page, so that a new page is built with the new colours and scale,
  // and it is applied even when the page stays.
  applyTheme(shell);
  QString key;
  QWidget* next = buildPage(shell, key);
  if (next == nullptr) return;
  // Only the engine's start surface or fault screen in between keeps the wizard's place.
  const bool interlude = key == QStringLiteral("start") || key.startsWith(QStringLiteral("unavailable|"));
  // A wizard on step 3 hit by a fault stores 3. Going from the fault screen to the start surface
  // takes neither branch, so 3 holds until buildPage hands it to the new wizard. This must run
  // while page_ is still the old page.
  if (auto* wizard = qobject_cast<widgets::OnboardingWizardScreen*>(page_))
    wizardStep_ = interlude ? wizard->step() : 0;
  else if (!interlude)
    wizardStep_ = 0;
  if (auto* gate = qobject_cast<widgets::AuthGateScreen*>(page_))
    authDraft_ = interlude ? std::optional(gate->draft()) : std::nullopt;
  else if (!interlude)
    authDraft_.reset();
  if (page_ != nullptr) {
    // Replaced from a press inside the old page too: it goes once the press has ended.
    layout_->removeWidget(page_);
    widgets::retireView(page_);
  }
  page_ = next;
  pageKey_ = key;
  page_->setParent(this);
  layout_->addWidget(page_);
  page_->show();
  ++rebuilds_;
  // The band depends on pageKey_, which has just changed, so it is worked out after it.
  refreshNotices();
}

void KavrelApp::refreshNotices() {
  // The workspace shows the notices itself; the engine's screens say what they are about.
  const bool shown = pageKey_ == QLatin1String("authGate") || pageKey_ == QLatin1String("onboardingWizard");
  std::vector<widgets::KavrelWorkspace::NoticeStrip> strips;
  if (shown) strips = widgets::KavrelWorkspace::noticeStrips(controller_.standingNotices());
  QStringList texts;
  // The id is part of the comparison because the dismiss action holds it: the same text under a
  // new id needs a new strip.
  for (const auto& strip : strips) texts << strip.text() + QLatin1Char('\n') + QString::number(strip.id);
  // Most changes of the controller do not touch the notices, and an early return keeps a strip
  // from being replaced during a click. isHidden() is used since isVisible() would also be false
  // while the window itself is not shown.
  if (texts == noticesShown_ && notices_->isHidden() == strips.empty()) return;
  noticesShown_ = texts;
  // A strip may go from inside its own dismiss click: it is deleted once the click has ended.
  while (QLayoutItem* item = noticesColumn_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const bool daylight = controller_.state().daylightTheme;
  for (const auto& strip : strips) {
    // The id is copied into the action, as `strips` ends with this call.
    auto* made = new widgets::RecordingStatusNotice(strip.text(), daylight,
                                                    [this, id = strip.id] { controller_.dismissNotice(id); },
                                                    strip.dismissTooltip, notices_);
    made->show();
    noticesColumn_->addWidget(made);
  }
  notices_->setVisible(!strips.empty());
}

}  // namespace kavrel::app
