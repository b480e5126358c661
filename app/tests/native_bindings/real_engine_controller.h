// The central controller over the engine library as it ships (on whatever JACK server the test
// started), with its telemetry pumped by a running frame ticker. Build it with `start`, which fails
// the test when the engine does not run or report.
#pragma once

#include <QtTest>

#include <functional>
#include <memory>

#include "controller/kavrel_controller.h"
#include "real_engine_loader.h"
#include "state/telemetry/telemetry_hub.h"

namespace kavrel::app::test {

// Waveform builds that never run, for tests that do not look at waveforms.
class NoWaveformBuilds final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

struct RealEngineController {
  // No engine ticker of its own and `waveforms` for the waveform builds; `adjust` changes the
  // options further (the neighbours' factories, say).
  void start(const QString& dataFolder, std::shared_ptr<WaveformBuildPort> waveforms = std::make_shared<NoWaveformBuilds>(),
             const std::function<void(KavrelControllerOptions&)>& adjust = {}) {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = realEngineLoader();
    options.autoStartTicker = false;
    options.dataFolder = dataFolder;
    options.waveformWorker = std::move(waveforms);
    if (adjust) adjust(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    QVERIFY2(controller->engineSession().isRunning(), qPrintable(controller->engineSession().status().technicalLine()));
    pump = controller->telemetryHub().createPump();
    ticker = std::make_unique<FrameTicker>(pump.get());
    ticker->start();
    QTRY_VERIFY_WITH_TIMEOUT(controller->engineSession().hasTelemetry(), 5000);
  }
  ~RealEngineController() {
    if (ticker) ticker->stop();
    ticker.reset();
    pump.reset();
    if (controller) controller->dispose();
  }

  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<FrameTicker> ticker;
};

}  // namespace kavrel::app::test
