// The root view over the controller with a scripted engine session: what fills the window for
// each engine status, the 5-second start rule, Try again and the first-run gates; and the
// engine-unavailable screen's forms, buttons and layout.
#include <QFontMetricsF>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtTest>

#include "root_rig.h"
#include "../account/account_rig.h"
#include "design/k_buttons.h"
#include "design/k_layout.h"
#include "design/kavrel_design.h"
#include "shell/engine_unavailable_screen.h"
#include "shell/kavrel_app.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

using namespace kavrel::app;
using kavrel::app::test::RootRig;

namespace root_view_test {

// Drives KavrelApp over a RootRig and reads back, by objectName, which page fills the window. A
// test picks a start result, builds the app on the rig's controller, then edits the script or the
// recorded settings and calls the session, the controller or the app to move the page. The rig is
// declared before the app, so the app is destroyed while its controller still exists. Tests of
// button order, details and text size build EngineUnavailableScreen directly from a status,
// without a controller.
EngineStartResult running() { return {0, std::nullopt}; }
EngineStartResult failing(int status) { return {status, std::nullopt}; }
// Leaves the status empty, since a library that failed to load has no start status to report.
// Symbol and candidates are filled for every kind, so one helper serves all three failures.
EngineStartResult loadFailure(NativeLoadFailure::Kind kind) {
  NativeLoadFailure f;
  f.kind = kind;
  f.symbol = QStringLiteral("kavrel_engine_start");
  f.candidates = {QStringLiteral("/opt/a/libkavrel_engine.so")};
  return {std::nullopt, f};
}

// Lists the action buttons in the order findChildren yields them, with * after the primary one, so
// a primary "Quit" reads "Quit*". That order is not a position on the screen; a test that cares
// about placement has to compare x and y as well.
QStringList actionLabels(QWidget* screen) {
  QStringList labels;
  for (auto* b : screen->findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action")))
    labels << b->label()->text() + (b->property("primary").toBool() ? QStringLiteral("*") : QString());
  return labels;
}

class RootViewTest : public QObject {
  Q_OBJECT
 private slots:
  void startSurfaceThenUnavailableAfterFiveSeconds() {
    RootRig rig(running());  // the session starts and stays starting: no telemetry comes
    KavrelApp app(*rig.controller, false);
    app.resize(1440, 900);
    app.show();
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    QVERIFY(!app.tickerRunning());
    // Four seconds is still inside the 5-second limit. The polled check below allows 3 more, so
    // the page has to change between about 4 and 7 seconds after the start.
    QTest::qWait(4000);
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    QTRY_COMPARE_WITH_TIMEOUT(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"), 3000);
    // The cast is unchecked; the objectName compared just before is what makes it valid.
    auto* screen = static_cast<EngineUnavailableScreen*>(app.page());
    QCOMPARE(screen->form(), EngineUnavailableForm::noOutput);
    QVERIFY(screen->details().first().startsWith(QStringLiteral("starting: Awaiting")));
    QTRY_COMPARE(actionLabels(screen), (QStringList{"Copy details", "Quit", "Try again*"}));

    // Try again: the start surface returns with a fresh timer.
    rig.script->restartStatus = 0;
    app.tryAgain();
    // A restart answered with 0 is followed by more calls, the last being the device listing, so
    // the restart itself is looked for by count and not at the end of the list.
    QCOMPARE(rig.script->calls.back(), std::string("listAudioDevices"));
    QVERIFY(std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine") == 1);
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    QVERIFY(!app.startTimedOut());
  }

  // The which column indexes the starts array in failureForms, so rows and array must keep the
  // same order. Narrow order is the wide order reversed: Copy details, Quit* becomes Quit*, Copy
  // details. failureForms compares it for the load failures; narrowStacksTryAgainFirst covers the
  // failed start.
  void failureForms_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("buttons");  // primary marked with *
    QTest::addColumn<QStringList>("narrowButtons");
    QTest::newRow("start failed") << 0 << int(EngineUnavailableForm::noOutput)
                                  << QStringList{"Copy details", "Quit", "Try again*"}
                                  << QStringList{"Try again*", "Quit", "Copy details"};
    QTest::newRow("library missing") << 1 << int(EngineUnavailableForm::missing) << QStringList{"Copy details", "Quit*"}
                                     << QStringList{"Quit*", "Copy details"};
    QTest::newRow("symbol missing") << 2 << int(EngineUnavailableForm::mismatch) << QStringList{"Copy details", "Quit*"}
                                    << QStringList{"Quit*", "Copy details"};
    QTest::newRow("layout mismatch") << 3 << int(EngineUnavailableForm::mismatch) << QStringList{"Copy details", "Quit*"}
                                     << QStringList{"Quit*", "Copy details"};
  }
  // Takes each start result through the controller to a form: status -5 gives noOutput, a missing
  // library gives missing, and a missing symbol and a layout mismatch both give mismatch. The page
  // is compared without waiting, because a failed start must not pass through the start surface
  // first.
  void failureForms() {
    QFETCH(int, which);
    QFETCH(int, form);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, narrowButtons);
    const EngineStartResult starts[] = {failing(-5), loadFailure(NativeLoadFailure::Kind::LibraryMissing),
                                        loadFailure(NativeLoadFailure::Kind::SymbolMissing),
                                        loadFailure(NativeLoadFailure::Kind::LayoutMismatch)};
    RootRig rig(starts[which]);
    KavrelApp app(*rig.controller, false);
    app.resize(1440, 900);
    app.show();
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
    auto* screen = static_cast<EngineUnavailableScreen*>(app.page());
    QCOMPARE(int(screen->form()), form);
    QTRY_COMPARE(actionLabels(screen), buttons);
    // While the details are hidden their widget does not exist at all, so a null lookup is the
    // test for hidden.
    QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("engine_unavailable_details")));
    // Try again where offered, or a refused restart: a load failure keeps the screen.
    const int rebuilds = app.rebuildCount();
    app.tryAgain();
    // Only the failed start may go back to the start surface. The load failures offer no Try again
    // button, and even a direct tryAgain() must not reach the port's restart.
    if (which == 0) {
      QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    } else {
      QCOMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
      QVERIFY(std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine") == 0);
      Q_UNUSED(rebuilds);
      // One pixel under the 600 limit. The page is fetched again inside the polled check and after
      // it, so no pointer from before the resize is used.
      app.resize(599, 700);
      QTRY_VERIFY(static_cast<EngineUnavailableScreen*>(app.page())->isNarrow());
      screen = static_cast<EngineUnavailableScreen*>(app.page());
      QTRY_COMPARE(actionLabels(screen), narrowButtons);
    }
  }

  // Pins both sides of the width limit: 599 stacks the buttons with the primary on top, 600 puts
  // them in one row with the primary at the right end.
  void narrowStacksTryAgainFirst() {
    EngineUnavailableScreen screen(EngineStartFailed{-5}, false, [] {}, [] {});
    screen.resize(599, 700);
    screen.show();
    QTRY_COMPARE(actionLabels(&screen), (QStringList{"Try again*", "Quit", "Copy details"}));
    const auto buttons = screen.findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action"));
    QVERIFY(buttons[0]->y() < buttons[1]->y());
    screen.resize(600, 700);
    QTRY_COMPARE(actionLabels(&screen), (QStringList{"Copy details", "Quit", "Try again*"}));
    // Fetched anew, because the order has changed since the narrow list was taken. Equal y with a
    // rising x from first to last means one row, left to right.
    const auto row = screen.findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action"));
    QTRY_VERIFY(row[0]->y() == row[2]->y() && row[0]->x() < row[2]->x());
  }

  // With both callbacks null there is nothing for Quit or Try again to call, so neither button
  // appears and Copy details takes the primary mark.
  void withoutActionsCopyIsPrimary() {
    EngineUnavailableScreen screen(EngineStartFailed{-5}, false, nullptr, nullptr);
    QCOMPARE(actionLabels(&screen), QStringList{"Copy details*"});
  }

  void detailsToggle() {
    // Set before the screen is built, because paths under HOME are shown with a tilde:
    // /opt/home-of-test/lib/x.so becomes ~/lib/x.so. The variable is not put back here.
    qputenv("HOME", "/opt/home-of-test");
    EngineUnavailableScreen screen(EngineLibraryMissing{{QStringLiteral("/opt/home-of-test/lib/x.so")}}, false, nullptr, [] {});
    screen.resize(900, 700);
    screen.show();
    auto* toggle = screen.findChild<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_details_toggle"));
    QCOMPARE(toggle->label()->text(), QStringLiteral("Show technical details"));
    screen.setDetailsShown(true);
    QVERIFY(screen.findChild<QWidget*>(QStringLiteral("engine_unavailable_details")));
    QStringList lines;
    for (auto* l : screen.findChildren<QLabel*>(QStringLiteral("engine_unavailable_detail_line"))) lines << l->text();
    // mid(1) drops the first detail line and leaves the heading and the shortened path.
    QCOMPARE(lines.mid(1), (QStringList{"searched paths:", "~/lib/x.so"}));
    // Looked up again instead of using the earlier pointer, so the check holds even if showing the
    // details replaces the button.
    QCOMPARE(screen.findChild<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_details_toggle"))->label()->text(),
             QStringLiteral("Hide technical details"));
  }

  void rootScreens() {
    {
      RootRig rig(failing(0));  // restart answered, nothing running: stopped
      // A result with neither a status nor a load failure ends in EngineStopped, and a stopped
      // engine shows the workspace, not the unavailable screen.
      rig.script->start = {std::nullopt, std::nullopt};
      rig.controller->engineSession().start();
      QVERIFY(rig.controller->engineSession().status().is<EngineStopped>());
      KavrelApp app(*rig.controller, false);
      QCOMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));  // smoke: no gates
      // An explicit request opens the wizard even in smoke mode, where the gates are skipped.
      rig.controller->openOnboardingWizard();
      QCOMPARE(app.page()->objectName(), QStringLiteral("onboarding_wizard_screen"));
    }
    kavrel::app::test::SignInServer server;
    RootRig rig({std::nullopt, std::nullopt}, /*smoke=*/false);
    KavrelApp app(*rig.controller, false);
    QCOMPARE(app.page()->objectName(), QStringLiteral("auth_gate_screen"));
    // A flag that is already true does not keep the wizard away: the page after this first sign-in
    // is still the wizard, and the flag has to be set once more to reach the workspace.
    rig.neighbours->settingValues[QStringLiteral("app.firstRun.completed")] = true;
    QVERIFY(kavrel::app::test::SignInServer::signIn(*rig.controller, QStringLiteral("  DJ@Example.org ")));
    // A first sign-in on this device goes through the first-run wizard.
    QCOMPARE(app.page()->objectName(), QStringLiteral("onboarding_wizard_screen"));
    // Writing the map directly notifies nobody, so the page stays as it is until the next
    // controller call.
    rig.neighbours->settingValues[QStringLiteral("app.firstRun.completed")] = true;
    rig.controller->clearStatusNotice();  // any notification re-reads the gates
    // The address was typed with outer spaces and capitals; it is kept trimmed and in lower case.
    QCOMPARE(*rig.controller->accountEmail(), QStringLiteral("dj@example.org"));
    QCOMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));
    rig.neighbours->settingValues[QStringLiteral("app.firstRun.completed")] = false;
    rig.controller->toggleTheme();  // any notification re-reads the gates
    QCOMPARE(app.page()->objectName(), QStringLiteral("onboarding_wizard_screen"));
    QVERIFY(app.shell().daylight);
    // The first-run flag is still false at this point, so both gates apply and the sign-in gate
    // comes first.
    rig.controller->signOutAccount();
    QCOMPARE(app.page()->objectName(), QStringLiteral("auth_gate_screen"));
  }

  // An engine fault in the middle of the first-run wizard: the wizard that comes back once the
  // engine has settled is on the step the DJ had reached; one opened anew starts at the beginning.
  void wizardKeepsItsStepOverAnEngineFault() {
    RootRig rig(failing(0));
    rig.script->start = {std::nullopt, std::nullopt};
    rig.controller->engineSession().start();
    KavrelApp app(*rig.controller, false);
    rig.controller->openOnboardingWizard();
    // qobject_cast gives null when the page is something else, so the check that follows tests the
    // page and guards the calls on it.
    auto* wizard = qobject_cast<kavrel::widgets::OnboardingWizardScreen*>(app.page());
    QVERIFY(wizard);
    wizard->setStep(2);
    // The failing restart puts the unavailable screen in the wizard's place, so the old wizard
    // pointer must not be used after it and is fetched again below.
    rig.script->restartStatus = -5;
    (void)rig.controller->engineSession().restartAudioEngine();
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
    rig.script->start = {std::nullopt, std::nullopt};
    rig.controller->engineSession().start();  // nothing running: stopped, the wizard again
    wizard = qobject_cast<kavrel::widgets::OnboardingWizardScreen*>(app.page());
    QVERIFY2(wizard, qPrintable(app.page()->objectName()));
    QCOMPARE(wizard->step(), 2);
    // Closing through the controller ends the run and forgets its step, unlike the fault above,
    // which kept step 2; the next wizard starts at 0.
    rig.controller->closeOnboardingWizard();
    QCOMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));
    rig.controller->openOnboardingWizard();
    wizard = qobject_cast<kavrel::widgets::OnboardingWizardScreen*>(app.page());
    QVERIFY(wizard);
    QCOMPARE(wizard->step(), 0);
  }

  // The engine has already failed with -5, so two more failures with -5 give an equal status and
  // must leave the page alone. A rebuild would throw away whatever the user had opened on it.
  void equalStatusDoesNotRebuild() {
    RootRig rig(failing(-5));
    KavrelApp app(*rig.controller, false);
    const int before = app.rebuildCount();
    rig.script->restartStatus = -5;  // fails again with the same status, twice
    (void)rig.controller->engineSession().restartAudioEngine();
    (void)rig.controller->engineSession().restartAudioEngine();
    QCOMPARE(app.rebuildCount(), before);
  }

  // With the ticker on, empty polls keep arriving after the telemetry is lost and raise the count
  // in the status. The screen has to take the new count in place: a rebuild between press and
  // release would destroy the pressed button and the click would be lost.
  void lostTelemetryKeepsOneScreenThatCanBeClicked() {
    RootRig rig(running());  // starts, then every poll comes back empty
    KavrelApp app(*rig.controller, true);
    int quits = 0;
    app.setQuitAction([&] { ++quits; });
    app.resize(1280, 800);
    app.show();
    (void)QTest::qWaitForWindowExposed(&app);
    const auto frames = [&] { return rig.controller->frameTicks().value(); };
    // Counts from the tick at the moment of the call: waitFrames(5) at tick 40 waits for tick 45,
    // for 5 seconds at most.
    const auto waitFrames = [&](int n) {
      const auto until = frames() + n;
      QTRY_VERIFY_WITH_TIMEOUT(frames() >= until, 5000);
    };
    // Searches the current page on each call, so it also works after a page change. The whole
    // label must match; otherwise the result is null, and slowClick needs a real widget.
    const auto button = [&](const QString& label) -> kavrel::design::KButton* {
      for (auto* b : app.page()->findChildren<kavrel::design::KButton*>())
        if (b->label()->text() == label) return b;
      return nullptr;
    };
    // A press and release some frames apart, as a hand makes it.
    const auto slowClick = [&](QWidget* w) {
      const QPoint c = w->rect().center();
      QTest::mousePress(w, Qt::LeftButton, {}, c);
      waitFrames(5);
      QTest::mouseRelease(w, Qt::LeftButton, {}, c);
    };
    QTRY_VERIFY_WITH_TIMEOUT(rig.controller->engineSession().status().is<EngineTelemetryLost>(), 5000);
    QTRY_COMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
    // A QPointer turns null if the screen is deleted, so the later comparison with the page fails
    // cleanly where a plain pointer would dangle.
    QPointer<EngineUnavailableScreen> screen = static_cast<EngineUnavailableScreen*>(app.page());
    const int rebuilds = app.rebuildCount();

    slowClick(button(QStringLiteral("Show technical details")));
    QVERIFY(screen->detailsShown());
    auto* line = screen->findChild<QLabel*>(QStringLiteral("engine_unavailable_detail_line"));
    QVERIFY(line);
    const QString before = line->text();
    waitFrames(60);
    // The count rises in place; the screen, its details and its buttons stay.
    QCOMPARE(app.page(), screen.data());
    QCOMPARE(app.rebuildCount(), rebuilds);
    QVERIFY(screen->detailsShown());
    QVERIFY(line->text() != before);
    QVERIFY2(line->text().startsWith(QStringLiteral("telemetryLost: ")), qPrintable(line->text()));
    QCOMPARE(screen->findChild<kavrel::design::KLabel*>(QStringLiteral("engine_unavailable_label"))->text(),
             QStringLiteral("TELEMETRY LOST"));

    rig.script->restartStatus = 0;
    slowClick(button(QStringLiteral("Try again")));
    QCOMPARE(std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine"), 1);
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));

    // Still no frames: lost again, on a new screen whose details start hidden.
    QTRY_COMPARE_WITH_TIMEOUT(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"), 5000);
    QVERIFY(!static_cast<EngineUnavailableScreen*>(app.page())->detailsShown());
    slowClick(button(QStringLiteral("Quit")));
    QCOMPARE(quits, 1);
    // Gives a late second quit a few frames to show up before the count is read again.
    waitFrames(3);
    QCOMPARE(quits, 1);
    QCOMPARE(std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine"), 1);
  }

  // Every text of each form, details shown, in both themes at the smallest and the largest UI
  // scale: the block its font metrics give at the label's width fits inside the label.
  void unavailableTextsAreNotClipped_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("daylight");
    QTest::addColumn<double>("scale");
    const char* forms[] = {"noOutput", "mismatch", "missing", "telemetryLost"};
    for (int which = 0; which < 4; ++which)
      for (bool daylight : {false, true})
        for (double scale : {0.85, 1.35})
          QTest::addRow("%s %s %.2f", forms[which], daylight ? "daylight" : "obsidian", scale) << which << daylight << scale;
  }
  void unavailableTextsAreNotClipped() {
    QFETCH(int, which);
    QFETCH(bool, daylight);
    QFETCH(double, scale);
    const EngineStatus statuses[] = {EngineStartFailed{-5},
                                     EngineSymbolMissing{QStringLiteral("kavrel_engine_poll_telemetry")},
                                     EngineLibraryMissing{{QStringLiteral("/opt/kavreldj/bin/lib/libkavrel_engine.so")}},
                                     EngineTelemetryLost{30}};
    QWidget host;
    // Installed on the host before the screen becomes its child, so the screen is built under the
    // row's theme and scale.
    kavrel::design::KavrelDesign::install(
        &host, daylight ? kavrel::design::KavrelPalette::daylight() : kavrel::design::KavrelPalette::obsidian(), scale);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new EngineUnavailableScreen(statuses[which], false, [] {}, [] {}, &host);
    layout->addWidget(screen);
    host.resize(1280, 800);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    screen->setDetailsShown(true);
    // Widgets released with deleteLater would still turn up in findChildren, so their deletion is
    // forced first. processEvents then lets pending layout work finish before any size is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    int checked = 0;
    for (auto* label : screen->findChildren<kavrel::design::KLabel*>()) {
      if (!label->isVisibleTo(screen) || label->text().isEmpty()) continue;
      // Wraps the text at the label's width with practically no limit on height, which gives the
      // room it needs. Three lines of 20 make a block 60 high, and a label 50 high would fail. The
      // width can fail too, when a single word is wider than the label. The 0.01 absorbs
      // floating-point rounding.
      const QRectF block = QFontMetricsF(label->textStyle().font())
                               .boundingRect(QRectF(0, 0, label->width(), 1e6), Qt::TextWordWrap, label->text());
      QVERIFY2(block.height() <= label->height() + 0.01 && block.width() <= label->width() + 0.01,
               qPrintable(QStringLiteral("%1: text %2x%3 in %4x%5")
                              .arg(label->text())
                              .arg(block.width())
                              .arg(block.height())
                              .arg(label->width())
                              .arg(label->height())));
      ++checked;
    }
    for (auto* line : screen->findChildren<QLabel*>(QStringLiteral("engine_unavailable_detail_line"))) {
      // These lines are measured inside contentsRect, so margins do not count as room for text.
      // Both sides are whole pixels and need no tolerance.
      const QRect box = line->contentsRect();
      const QRect block = QFontMetrics(line->font()).boundingRect(box, Qt::TextWordWrap, line->text());
      QVERIFY2(block.height() <= box.height() && block.width() <= box.width(),
               qPrintable(QStringLiteral("%1: text %2x%3 in %4x%5")
                              .arg(line->text())
                              .arg(block.width())
                              .arg(block.height())
                              .arg(box.width())
                              .arg(box.height())));
      ++checked;
    }
    // Without a lower bound, loops that found no labels would pass without having measured
    // anything.
    QVERIFY(checked >= 6);  // label, headline, explanation, toggle, a detail line, the actions
  }

  // The waveform ribbon is filled with the surface of the theme in force, also after a toggle.
  void waveformRibbonFollowsTheTheme() {
    RootRig rig(running());
    // Polls have to bring telemetry here; a running start without it ends on the unavailable
    // screen, as in the lost-telemetry test, and there would be no ribbon to grab.
    rig.script->freshFrames = true;
    KavrelApp app(*rig.controller, true);
    app.resize(1440, 900);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QTRY_COMPARE_WITH_TIMEOUT(app.page()->objectName(), QStringLiteral("KavrelWorkspace"), 5000);
    // Clears widgets waiting for deletion first, so that findChild does not pick up a row already
    // replaced. The pixel at 2,2 lies near the corner and is taken as the background. A missing or
    // hidden row gives an invalid colour, which matches neither palette, so the polled comparison
    // goes on waiting.
    const auto ribbonFill = [&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
      QWidget* row = app.findChild<QWidget*>(QStringLiteral("waveform_ribbon_row"));
      return row && row->isVisible() ? row->grab().toImage().pixelColor(2, 2) : QColor();
    };
    using kavrel::design::KavrelPalette;
    QTRY_COMPARE(ribbonFill(), QColor::fromRgba(KavrelPalette::obsidian().surface));
    rig.controller->toggleTheme();
    QTRY_COMPARE(ribbonFill(), QColor::fromRgba(KavrelPalette::daylight().surface));
    // Toggling back catches a ribbon that follows the first change of theme but not the next.
    rig.controller->toggleTheme();
    QTRY_COMPARE(ribbonFill(), QColor::fromRgba(KavrelPalette::obsidian().surface));
  }

  // Checks the ticker alone: it runs as soon as the app is built, before any show(), and more than
  // 2 ticks prove that it repeats. The workspace page of a running engine is compared in
  // waveformRibbonFollowsTheTheme.
  void runningEngineShowsTheWorkspaceAndTheTickerRuns() {
    RootRig rig(running());
    rig.script->pollDefault = kavrel::app::test::frameWith(1);
    KavrelApp app(*rig.controller, true);
    QVERIFY(app.tickerRunning());
    QTRY_VERIFY(rig.controller->frameTicks().value() > 2);
  }
};

KAVREL_TEST_SUITE(RootViewTest)

}  // namespace root_view_test

#include "root_view_test.moc"
