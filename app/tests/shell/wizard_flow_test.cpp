// The first-run wizard inside the root view: a first sign-in in a fresh home leads to it, the
// stage name follows the field, and the Launch step finishes into the workspace; and the Audio
// step over a scripted engine session (devices with channel counts, a refused selection).
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "root_rig.h"
#include "../native_bindings/live_widgets.h"
#include "../account/account_rig.h"
#include "shell/kavrel_app.h"
#include "test_registry.h"
#include "widgets/account/account_kit.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

using namespace kavrel::app;
using kavrel::app::test::RootRig;
using kavrel::widgets::AccountButton;
using kavrel::widgets::OnboardingWizardScreen;

namespace wizard_flow_test {

using kavrel::app::test::liveChild;

// Looks a widget up by object name below root. The default type lets a check ask only whether the
// widget is there: the result is used as a truth value, and null means no such widget.
template <class W = QWidget>
W* live(QWidget* root, const QString& name) {
  return liveChild<W>(root, name);
}

// Callers use the result without a null check, so the named button must already be on the page
// when this is called.
AccountButton* button(QWidget* root, const char* name) {
  return kavrel::app::test::liveKeyed<AccountButton>(root, QString::fromLatin1(name));
}

// The channel count goes through unchanged, negative values included, so a test can script a
// device that reports no usable count.
AudioDeviceSummary device(const char* id, const char* name, int channels) {
  AudioDeviceSummary d;
  d.id = QString::fromLatin1(id);
  d.name = QString::fromLatin1(name);
  d.outputChannels = channels;
  return d;
}

class WizardFlowTest : public QObject {
  Q_OBJECT
 private slots:
  // HOME points at the temporary folder before the server, controller and view are built. The
  // inner block destroys them again, view first, before the old HOME returns.
  void firstSignInRunsTheWizardIntoTheWorkspace() {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    {
      kavrel::app::test::SignInServer server;
      RootRig rig({std::nullopt, std::nullopt}, /*smoke=*/false);
      KavrelApp app(*rig.controller, false);
      app.resize(1200, 860);
      app.show();
      QCOMPARE(app.page()->objectName(), QStringLiteral("auth_gate_screen"));
      QVERIFY(kavrel::app::test::SignInServer::signIn(*rig.controller, QStringLiteral("dj@example.org")));
      QCOMPARE(app.page()->objectName(), QStringLiteral("onboarding_wizard_screen"));
      // Taken only after the sign-in has changed the page, and used only until Launch changes it
      // again; the workspace check below asks the view for its page anew.
      QWidget* wizard = app.page();
      // Visibility is asked relative to the wizard, so the answer doesn't depend on the window
      // itself being on screen. In a first run the DJ can sign out but gets no close button.
      QVERIFY(button(wizard, "wizard_signout_btn")->isVisibleTo(wizard));
      QVERIFY(!button(wizard, "wizard_close_btn")->isVisibleTo(wizard));

      auto* field = live<QLineEdit>(wizard, QStringLiteral("wizard_stage_name_field"));
      field->clear();
      QTest::keyClicks(field, QStringLiteral("DJ Flow"));
      // The setting already holds the whole name while the field is still being edited: no Next
      // press or step change comes first.
      QCOMPARE(rig.neighbours->settingValues.value(QStringLiteral("app.stageName")), QVariant(QStringLiteral("DJ Flow")));
      button(wizard, "wizard_step_pill_4")->activate();
      // The cast relies on the object name checked after the sign-in. Pills and steps share one
      // numbering, so pill 4 gives step 4.
      QCOMPARE(static_cast<OnboardingWizardScreen*>(wizard)->step(), 4);
      QCOMPARE(button(wizard, "wizard_next_btn")->text(), QStringLiteral("Launch KavrelDJ Booth"));
      button(wizard, "wizard_next_btn")->activate();
      QCOMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));
      QVERIFY(rig.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("Booth ready, DJ Flow")));
      QCOMPARE(rig.neighbours->settingValues.value(QStringLiteral("app.firstRun.completed")), QVariant(true));
      rig.controller->dispose();
    }
    qputenv("HOME", oldHome);
  }

  void audioStepFollowsTheSession() {
    RootRig rig({0, std::nullopt});
    // Chips are numbered in this order, so "usb" is wizard_device_1. The count of -1 must show as
    // "(0ch)", not as a negative number.
    rig.script->devices = {device("pulse", "Pulse Out", 2), device("usb", "USB Interface", 4), device("odd", "No Count", -1)};
    rig.controller->engineSession().start();
    QVERIFY(rig.controller->engineSession().isRunning());
    OnboardingWizardScreen wizard(*rig.controller);
    wizard.resize(900, 800);
    wizard.show();
    wizard.setStep(2);
    QCOMPARE(button(&wizard, "wizard_device_0")->text(), QStringLiteral("Pulse Out (2ch)"));
    QCOMPARE(button(&wizard, "wizard_device_1")->text(), QStringLiteral("USB Interface (4ch)"));
    QCOMPARE(button(&wizard, "wizard_device_2")->text(), QStringLiteral("No Count (0ch)"));
    QVERIFY(live(&wizard, QStringLiteral("wizard_engine_chip")));

    button(&wizard, "wizard_device_1")->activate();
    QCOMPARE(rig.controller->engineSession().selectedDeviceId(), QStringLiteral("usb"));
    QVERIFY(button(&wizard, "wizard_device_1")->selected() && !button(&wizard, "wizard_device_0")->selected());
    // Refused: the old chip stays selected and the notice is posted.
    rig.script->selectStatus = -3;
    // A chip's selected look follows the session's answer, not the press. The refusing status
    // stays set for the rest of the test, so a later device selection here would need it reset.
    button(&wizard, "wizard_device_0")->activate();
    QVERIFY(button(&wizard, "wizard_device_1")->selected() && !button(&wizard, "wizard_device_0")->selected());
    QCOMPARE(rig.controller->statusNotice().value_or(QString()),
             QStringLiteral("Could not select the audio output device. Choose an available device and try again."));

    // Routing cards: the current one has the selected look; tapping the current one again keeps it.
    QVERIFY(live(&wizard, QStringLiteral("wizard_routing_systemStereo"))->property("selectedLook").toBool());
    // The lookup returns a plain QWidget, and activate() needs the pressable type. The cast is
    // unchecked, so the named card must be a KPressable.
    static_cast<kavrel::design::KPressable*>(live(&wizard, QStringLiteral("wizard_routing_splitMono")))->activate();
    QCOMPARE(rig.controller->state().audioRouting, KavrelAudioRouting::splitMono);
    QVERIFY(live(&wizard, QStringLiteral("wizard_routing_splitMono"))->property("selectedLook").toBool());
    QVERIFY(!live(&wizard, QStringLiteral("wizard_routing_systemStereo"))->property("selectedLook").toBool());
    static_cast<kavrel::design::KPressable*>(live(&wizard, QStringLiteral("wizard_routing_splitMono")))->activate();
    QCOMPARE(rig.controller->state().audioRouting, KavrelAudioRouting::splitMono);

    // Refresh Audio restarts the engine.
    const auto restarts = [&] { return std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine"); };
    // The script's call list covers the whole test, so only the difference counts: exactly one
    // more restart after the press.
    const auto before = restarts();
    button(&wizard, "wizard_refresh_audio_btn")->activate();
    QCOMPARE(restarts(), before + 1);
  }

  void audioStepWithoutAnEngine() {
    RootRig rig({std::nullopt, std::nullopt});
    OnboardingWizardScreen wizard(*rig.controller);
    wizard.show();
    wizard.setStep(2);
    for (const char* k : {"wizard_routing_quadMasterPfl", "wizard_routing_splitMono", "wizard_routing_systemStereo",
                          "wizard_refresh_audio_btn", "wizard_engine_chip"})
      QVERIFY2(live(&wizard, QString::fromLatin1(k)), k);
    // Chips count from 0, so a missing first chip means that no device is listed, while the
    // routing cards, refresh button and engine chip remain.
    QVERIFY(!live(&wizard, QStringLiteral("wizard_device_0")));
  }
};

KAVREL_TEST_SUITE(WizardFlowTest)

}  // namespace wizard_flow_test

#include "wizard_flow_test.moc"
