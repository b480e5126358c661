// A DJ controller on the engine's hardware bridge, for the tests of the real engine.
#pragma once

#include <QFuture>
#include <QString>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "ffi/native_library.h"
#include "hw_bridge/record_builder.h"
#include "controller/kavrel_controller.h"
#include "hardware/hardware_controller.h"
#include "kavrel/engine.h"
#include "real_engine_controller.h"
#include "state/deck_action_bus.h"

namespace kavrel::app::test {

// Stops the app's own hardware session (it has no device here), which holds the engine's bridge,
// so that a test's controller can take it; whether it let go in time.
inline bool freeTheBridge(KavrelController& c) {
  QFuture<void> stopped = c.hardware().stop();
  return QTest::qWaitFor([&] { return stopped.isFinished(); }, 10000) &&
         QTest::qWaitFor([&] { return c.hardware().attachedEngine() == 0; }, 5000);
}

// A DJ controller on the engine's hardware bridge: the records it queues come out of the session
// poll the bridge's worker makes every millisecond, and the bridge takes them to the render thread
// as it takes a real controller's. The app hears nothing of them. It also reads the engine's room
// mix block by block while it watches.
class BridgeController {
 public:
  explicit BridgeController(void* engine) : engine_(engine) {
    QString error;
    library_ = NativeLibrary::openPath(kavrel::app::test::realEngineLibraryPath(), &error);
    if (!library_) return;
    attach_ = reinterpret_cast<decltype(&kavrel_engine_hw_bridge_attach)>(library_->symbol("kavrel_engine_hw_bridge_attach"));
    detach_ = reinterpret_cast<decltype(&kavrel_engine_hw_bridge_detach)>(library_->symbol("kavrel_engine_hw_bridge_detach"));
    poll_ = reinterpret_cast<decltype(&kavrel_engine_poll_room_mix)>(library_->symbol("kavrel_engine_poll_room_mix"));
    const auto layout = reinterpret_cast<KavrelHwRecordLayoutFn>(library_->symbol("kavrel_engine_hw_record_layout"));
    if (attach_ && detach_ && poll_ && layout)
      status_ = attach_(static_cast<KavrelEngineHandle*>(engine_), this, &BridgeController::poll, &BridgeController::send,
                        layout);
    attached_ = status_ == 0;
  }
  ~BridgeController() {
    stopWatching();
    if (attached_) detach_(static_cast<KavrelEngineHandle*>(engine_));
  }
  bool attached() const { return attached_; }
  int status() const { return status_; }

  void play(KavrelDeckId deck, bool on) { queue(kavrel::test::HwRecord(1).deck(std::uint8_t(deckIndex(deck))).flags(on ? 1 : 0)); }
  void channelFader(KavrelDeckId deck, double level) { queue(kavrel::test::HwRecord(10).deck(std::uint8_t(deckIndex(deck))).value(level)); }
  void crossfader(double position) { queue(kavrel::test::HwRecord(11).deck(255).value(position)); }
  void eq(KavrelDeckId deck, double highDb, double midDb, double lowDb) {
    queue(kavrel::test::HwRecord(7).deck(std::uint8_t(deckIndex(deck))).value(highDb).value2(midDb).value3(lowDb));
  }
  void filter(KavrelDeckId deck, double value) { queue(kavrel::test::HwRecord(12).deck(std::uint8_t(deckIndex(deck))).value(value)); }
  // Whether the bridge has handed every queued record on.
  bool drained() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inbox_.empty();
  }

  // Reads the engine's room mix every half millisecond (the engine renders a block in about 5 ms
  // here) until stopWatching: the least and the most gain into the master deck `deck` had in any
  // block seen.
  void watch(KavrelDeckId deck) {
    stopWatching();
    least_ = 2;
    most_ = -1;
    blocks_ = 0;
    watching_ = true;
    watcher_ = std::thread([this, d = deckIndex(deck)] {
      std::uint64_t last = 0;
      while (watching_.load()) {
        KavrelRoomMix m{};
        if (poll_(static_cast<KavrelEngineHandle*>(engine_), &m) == 0 && m.sequence != last) {
          last = m.sequence;
          least_ = std::min(least_.load(), m.decks[d].master_gain);
          most_ = std::max(most_.load(), m.decks[d].master_gain);
          ++blocks_;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  void stopWatching() {
    watching_ = false;
    if (watcher_.joinable()) watcher_.join();
  }
  float least() const { return least_.load(); }
  float most() const { return most_.load(); }
  int blocks() const { return blocks_.load(); }

 private:
  void queue(KavrelHwCommand record) {
    std::lock_guard<std::mutex> lock(mutex_);
    record.seq = ++seq_;
    inbox_.push_back(record);
  }
  static std::int32_t poll(void* self, KavrelHwCommand* out, std::uint32_t max) {
    auto* c = static_cast<BridgeController*>(self);
    std::lock_guard<std::mutex> lock(c->mutex_);
    std::uint32_t n = 0;
    while (n < max && !c->inbox_.empty()) {
      out[n++] = c->inbox_.front();
      c->inbox_.pop_front();
    }
    return static_cast<std::int32_t>(n);
  }
  static std::int32_t send(void*, const KavrelHwFeedback*, std::uint32_t count) { return static_cast<std::int32_t>(count); }

  void* engine_;
  std::unique_ptr<NativeLibrary> library_;
  decltype(&kavrel_engine_hw_bridge_attach) attach_ = nullptr;
  decltype(&kavrel_engine_hw_bridge_detach) detach_ = nullptr;
  decltype(&kavrel_engine_poll_room_mix) poll_ = nullptr;
  bool attached_ = false;
  int status_ = -100;
  mutable std::mutex mutex_;
  std::deque<KavrelHwCommand> inbox_;
  std::uint32_t seq_ = 0;
  std::thread watcher_;
  std::atomic<bool> watching_{false};
  std::atomic<float> least_{2};
  std::atomic<float> most_{-1};
  std::atomic<int> blocks_{0};
};

}  // namespace kavrel::app::test
