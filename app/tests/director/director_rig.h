// The central controller with its own AI action director over the logging stand-in engine (every
// engine call is one line of its log), or over no engine at all; the director's clock is the
// rig's, moved by hand.
#pragma once

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "mix_stub.h"
#include "test_registry.h"
#include "test_support.h"

namespace kavrel::app::test {

struct DirectorRig {
  // `engine` false: the controller finds no engine library.
  // `configure` adjusts the options last.
  explicit DirectorRig(bool engine = true, const std::function<void(KavrelControllerOptions&)>& configure = {})
      : mix("mix_full") {
    KavrelControllerOptions options;
    options.bindings.nativeLoader =
        engine ? stubLoader("mix_full") : NativeLoader(QStringLiteral("linux"), dir.filePath(QStringLiteral("none/KavrelDJ")));
    options.autoStartTicker = false;
    options.dataFolder = dir.path();
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.director = nullptr;
    options.neighbours.makeDirector = AiActionDirector::factory({.matrixPath = matrixPath(), .clock = [this] { return now; }});
    if (configure) configure(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    director = dynamic_cast<AiActionDirector*>(controller->aiActionDirector());
    mix.clear();
  }
  ~DirectorRig() { controller->dispose(); }

  QString matrixPath() const { return dir.filePath(QStringLiteral("ai_level_action_matrix_v1.json")); }
  // The engine's transport commands since the last clear, one per line.
  std::string transports() const {
    std::istringstream in(mix.log());
    std::string line, out;
    while (std::getline(in, line))
      if (line.rfind("transport(", 0) == 0) out += line + "\n";
    return out;
  }
  bool logged(const std::string& line) const { return mix.log().find(line + "\n") != std::string::npos; }
  void advance(std::chrono::microseconds by) { now += by; }
  const AiActionDirector::DeckHolds& holds(KavrelDeckId deck) const { return director->holds(deck); }

  QTemporaryDir dir;
  MixStub mix;
  std::chrono::microseconds now{std::chrono::seconds(100)};
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  AiActionDirector* director = nullptr;
};

}  // namespace kavrel::app::test
