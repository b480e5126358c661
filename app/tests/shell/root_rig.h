// The central controller over a scripted engine session and the recording neighbours, for the
// root view's tests.
#pragma once

#include <memory>

#include "../engine_session/session_fixtures.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "test_support.h"

namespace kavrel::app::test {

// Builds a controller whose engine session talks to a ScriptedPort and whose neighbours are a
// recording object. Tests keep shared handles to both, so they can change the answers or read the
// recorded calls after construction.
struct RootRig {
  std::shared_ptr<ScriptedPort::Script> script = std::make_shared<ScriptedPort::Script>();
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;

  explicit RootRig(EngineStartResult start, bool smoke = true) {
    script->start = start;
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.smokeMode = smoke;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    options.neighbours = RecordingNeighbours::all(neighbours);
    auto s = script;
    // The lambda holds its own reference to the script and ignores the bindings passed in, so a
    // port reads the same script the test edits.
    options.sessionPort = [s](std::shared_ptr<KavrelBindings>) { return std::make_unique<ScriptedPort>(s); };
    controller = std::make_unique<KavrelController>(std::move(options));
  }
};

}  // namespace kavrel::app::test
