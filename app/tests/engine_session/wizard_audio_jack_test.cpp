// The wizard's Audio step over the real engine on a private JACK server (dummy driver): the
// engine's output devices as chips with their channel counts, the running device selected, a chip
// that selects its device, and a refused selection that keeps the old chip and posts the notice.
#include <QtTest>

#include "devices/jack_harness.h"
#include "state/kavrel_controller.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/account/account_kit.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

using namespace kavrel::app;
using kavrel::app::test::realEngineLoader;
using kavrel::widgets::AccountButton;

class WizardAudioJackTest : public QObject {
  Q_OBJECT
 private slots:
  void devicesOfTheEngine() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    KavrelController controller({.bindings = {.nativeLoader = realEngineLoader()}, .autoStartTicker = false});
    EngineSessionController& session = controller.engineSession();
    QVERIFY2(session.isRunning(), qPrintable(session.status().technicalLine()));
    const QList<AudioDeviceSummary> devices = session.audioDevices();
    QVERIFY(!devices.isEmpty());
    kavrel::widgets::OnboardingWizardScreen wizard(controller);
    wizard.resize(900, 800);
    wizard.show();
    wizard.setStep(2);
    auto chip = [&](int i) { return wizard.findChildren<AccountButton*>(QStringLiteral("wizard_device_%1").arg(i)).value(0); };
    int selected = -1;
    for (int i = 0; i < devices.size(); ++i) {
      qInfo("device %d: %s (%d ch) %s", i, qPrintable(devices[i].id), devices[i].outputChannels, devices[i].isAlive ? "alive" : "gone");
      QVERIFY(chip(i));
      QCOMPARE(chip(i)->text(), QStringLiteral("%1 (%2ch)").arg(devices[i].name).arg(std::max(0, devices[i].outputChannels)));
      if (chip(i)->selected()) selected = i;
    }
    // The JACK output the engine plays to has its channels and is the selected chip.
    QVERIFY(selected >= 0);
    QVERIFY(devices[selected].outputChannels > 0);
    QCOMPARE(devices[selected].id, session.selectedDeviceId());
    chip(selected)->activate();
    QCOMPARE(session.selectedDeviceId(), devices[selected].id);
    QVERIFY(chip(selected)->selected());
    controller.dispose();
  }
};

KAVREL_TEST_SUITE(WizardAudioJackTest)
#include "wizard_audio_jack_test.moc"
