// The central controller with its own AI action director over the real engine (its JACK server
// started by the test), with no waveform builds.
#pragma once

#include <QString>

#include <memory>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "real_engine_loader.h"

namespace kavrel::app::test {

class NoWaveformBuilds final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

// Options for the controller: the shipped engine library, no ticker, `dataFolder`, a director.
inline KavrelControllerOptions realEngineDirectorOptions(const QString& dataFolder) {
  KavrelControllerOptions options;
  options.bindings.nativeLoader = realEngineLoader();
  options.autoStartTicker = false;
  options.dataFolder = dataFolder;
  options.waveformWorker = std::make_shared<NoWaveformBuilds>();
  options.neighbours.makeDirector = AiActionDirector::factory();
  return options;
}

}  // namespace kavrel::app::test
