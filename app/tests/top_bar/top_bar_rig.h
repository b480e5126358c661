// The top bar over the central controller on the real engine library's simulated back end, with a
// session port that counts restarts and device selections (and can hide the device list), the
// in-memory workspace and deck services, and a fake runner on the Bluetooth MIDI channel.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "../native_bindings/temp_home.h"
#include "performance/routines/routine_pack_service.h"
#include "../native_bindings/recording_performance_ports.h"
#include "../native_bindings/real_engine_loader.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "hardware/ble_midi_controller.h"
#include "shell/method_channel.h"
#include "widgets/deck/deck_services.h"
#include "widgets/top_bar/top_bar.h"
#include "../native_bindings/recording_workspace_services.h"

namespace kavrel::app::test {

// The runner's end of the Bluetooth MIDI channel: answers every call with success.
class BleRunner {
 public:
  static BleRunner& instance() {
    static BleRunner* runner = new BleRunner();  // lives for the process, like the controller it feeds
    return *runner;
  }
  // A call from the runner to the UI; waits until it was delivered.
  void send(const QString& method, const QVariantMap& args) {
    bool done = false;
    channels.invokeUi(QString::fromLatin1(kKavrelBleMidiChannel), method, args, [&](KavrelMethodResult) { done = true; });
    QTRY_VERIFY(done);
  }
  KavrelChannels channels;

 private:
  BleRunner() {
    channels.setHandler(QString::fromLatin1(kKavrelBleMidiChannel),
                        [](const QString&, const QVariant&, KavrelMethodReply reply) { reply(KavrelMethodResult::success(true)); });
    BleMidiController::installChannels(&channels);
    (void)BleMidiController::instance();
  }
};

struct SessionProbe {
  int restarts = 0;
  QStringList selected;
  bool hideDevices = false;
};

// The bindings' own port, counting what the bar asks of it.
class CountingSessionPort final : public EngineSessionPort {
 public:
  CountingSessionPort(std::unique_ptr<EngineSessionPort> inner, std::shared_ptr<SessionProbe> probe)
      : inner_(std::move(inner)), probe_(std::move(probe)) {}
  EngineStartResult initializeSession() override { return inner_->initializeSession(); }
  std::shared_ptr<const TelemetryFrame> poll() override { return inner_->poll(); }
  QList<AudioDeviceSummary> listAudioDevices() override {
    return probe_->hideDevices ? QList<AudioDeviceSummary>{} : inner_->listAudioDevices();
  }
  int selectOutputDevice(const QString& id) override {
    probe_->selected << id;
    return inner_->selectOutputDevice(id);
  }
  std::optional<int> restartAudioEngine() override {
    ++probe_->restarts;
    return inner_->restartAudioEngine();
  }
  bool isStopped() override { return inner_->isStopped(); }
  std::set<EngineCap> probeCapabilities() override { return inner_->probeCapabilities(); }

 private:
  std::unique_ptr<EngineSessionPort> inner_;
  std::shared_ptr<SessionProbe> probe_;
};

struct TopBarRig {
  // A home folder of its own: the performance services keep their files there.
  kavrel::app::test::TempHome home;
  explicit TopBarRig(bool compact, int width = 1600, bool hideDevices = false) {
    probe->hideDevices = hideDevices;
    KavrelControllerOptions options;
    options.bindings.nativeLoader = realEngineLoader();
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.dataFolder = dir.path();
    options.neighbours = RecordingNeighbours::all(fakes);
    perf = kavrel::app::test::RecordingPerformancePorts::attach(options.neighbours, fakes);
    options.neighbours.workspaceServices = services;
    perf->recordingPath = dir.filePath(QStringLiteral("mix_session"));
    options.sessionPort = [p = probe](std::shared_ptr<KavrelBindings> bindings) -> std::unique_ptr<EngineSessionPort> {
      return std::make_unique<CountingSessionPort>(std::make_unique<BindingsEngineSessionPort>(std::move(bindings)), p);
    };
    controller = std::make_unique<KavrelController>(std::move(options));
    QObject::connect(&RoutinePackService::of(*controller), &RoutinePackService::changed, [this] { ++routineChanges; });
    // A few pump ticks bring the simulated engine from starting to running.
    pump = controller->telemetryHub().createPump();
    for (int i = 0; i < 50 && !controller->engineSession().status().is<EngineRunning>(); ++i) {
      elapsedMicros += 16000;
      pump->debugTick(std::chrono::microseconds(elapsedMicros));
      QTest::qWait(2);
    }
    controller->clearStatusNotice();
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar = new widgets::TopBar(*controller, compact, window.get());
    layout->addWidget(bar);
    layout->addStretch(1);
    window->resize(width, 120);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    settle();
  }
  ~TopBarRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QApplication::processEvents();
    }
  }
  void resize(int width) {
    window->resize(width, 120);
    settle();
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return window->findChild<W*>(name);
  }
  widgets::TopBarKey* key(const QString& name) const { return find<widgets::TopBarKey>(name); }
  // Clicks the widget in its middle, as a pointer would.
  static void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    settle();
  }

  QTemporaryDir dir;
  std::shared_ptr<SessionProbe> probe = std::make_shared<SessionProbe>();
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingPerformancePorts> perf;
  // Notifications of the routine pack service (quantize, pads).
  int routineChanges = 0;
  std::shared_ptr<widgets::RecordingWorkspaceServices> services = std::make_shared<widgets::RecordingWorkspaceServices>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::int64_t elapsedMicros = 0;
  std::unique_ptr<QWidget> window;
  widgets::TopBar* bar = nullptr;
};

}  // namespace kavrel::app::test
