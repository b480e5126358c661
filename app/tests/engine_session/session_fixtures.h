// Pieces shared by the engine-session tests: a scripted engine-session port, a clock the test
// moves by hand, and frames built as values.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "state/deck_action_bus.h"
#include "state/engine_session.h"

namespace kavrel::app::test {

// Answers every port call from what the test set up and logs the calls.
class ScriptedPort : public EngineSessionPort {
 public:
  struct Script {
    EngineStartResult start{0, std::nullopt};
    // Polls answer from the queue; an empty queue answers `pollDefault`.
    std::deque<std::shared_ptr<const TelemetryFrame>> frames;
    std::shared_ptr<const TelemetryFrame> pollDefault;
    // With an empty queue and no default: a fresh frame (the next sequence) on every poll.
    bool freshFrames = false;
    std::uint64_t nextSequence = 1;
    QList<AudioDeviceSummary> devices;
    int selectStatus = 0;
    std::optional<int> restartStatus = 0;
    bool stopped = false;
    std::set<EngineCap> caps{EngineCap::core};
    std::vector<std::string> calls;
  };

  explicit ScriptedPort(std::shared_ptr<Script> script) : s_(std::move(script)) {}

  EngineStartResult initializeSession() override {
    s_->calls.push_back("initializeSession");
    return s_->start;
  }
  std::shared_ptr<const TelemetryFrame> poll() override {
    s_->calls.push_back("poll");
    if (s_->frames.empty() && !s_->pollDefault && s_->freshFrames) {
      auto f = std::make_shared<TelemetryFrame>();
      f->sequence = s_->nextSequence++;
      return f;
    }
    if (s_->frames.empty()) return s_->pollDefault;
    auto f = s_->frames.front();
    s_->frames.pop_front();
    return f;
  }
  QList<AudioDeviceSummary> listAudioDevices() override {
    s_->calls.push_back("listAudioDevices");
    return s_->devices;
  }
  int selectOutputDevice(const QString& id) override {
    s_->calls.push_back("selectOutputDevice(" + id.toStdString() + ")");
    return s_->selectStatus;
  }
  std::optional<int> restartAudioEngine() override {
    s_->calls.push_back("restartAudioEngine");
    return s_->restartStatus;
  }
  bool isStopped() override { return s_->stopped; }
  std::set<EngineCap> probeCapabilities() override { return s_->caps; }

 private:
  std::shared_ptr<Script> s_;
};

class ManualClock {
 public:
  std::chrono::microseconds now{0};
  MonotonicClock fn() {
    return [this] { return now; };
  }
  void advanceMs(double ms) { now += std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)); }
};

inline std::shared_ptr<const TelemetryFrame> frameWith(std::uint64_t sequence, double crossfader = 0.5) {
  auto f = std::make_shared<TelemetryFrame>();
  f->sequence = sequence;
  f->master.crossfader = crossfader;
  f->master.crossfaderReading = ReadingValue<double>{crossfader};
  return f;
}

inline AudioDeviceSummary device(const char* id, const char* name, bool isVirtual = false, bool alive = true) {
  AudioDeviceSummary d;
  d.id = QString::fromUtf8(id);
  d.name = QString::fromUtf8(name);
  d.outputChannels = 2;
  d.isVirtual = isVirtual;
  d.isAlive = alive;
  return d;
}

}  // namespace kavrel::app::test
