// The hardware session: rings, errors, start and stop with their time-outs, worker faults, the
// record queues and the C interface as the UI and the engine's bridge use it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ffi/session_handle.h"
#include "kavrel/hardware.h"
#include "session/capabilities.h"
#include "session/ring.h"
#include "../../../engine/tests/support/run_process.h"
#include "session/session.h"
#include "session_support.h"

namespace kavrel::hw::session {
namespace session_tests {

using namespace std::chrono_literals;

using test_support::take;

// Goes through take(), which frees the library's text. A null answer turns into "<null>", which is
// not JSON, so the parse throws and the test fails.
nlohmann::json devices(KavrelHardwareSession* s) { return nlohmann::json::parse(take(kavrel_hardware_session_devices_json(s))); }

// A record that passes the session's checks, with the members not named here zeroed. Tests spoil
// one field of it to provoke a refusal.
KavrelHwFeedback valid_feedback() {
  KavrelHwFeedback f{};
  f.kind = 3;  // tempo ratio
  f.deck = 0;
  f.index = 0xFFFF;
  f.value = 1.0;
  return f;
}

// Waits (bounded) until `done` holds; for state the worker reaches asynchronously.
template <class F>
bool eventually(F&& done) {
  // Sleeps up to 5000 times for at least 1 ms, so it gives up after five seconds or more but
  // returns as soon as the condition holds. The check after the loop covers a change during the
  // last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(SessionRing, CapacityIsAPowerOfTwoHeldExactly) {
  // Pairs of requested and actual capacity: requests below 2 are raised to 2, others go up to the
  // next power of two, as 3 to 4 and 1000 to 1024, and an exact power stays as it is.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024}};
  for (auto [asked, capacity] : cases) {
    Ring<std::uint32_t> ring(asked);
    EXPECT_EQ(ring.capacity(), capacity) << asked;
    // Filling to the full capacity shows that no slot is held back to tell a full ring from an
    // empty one.
    for (std::uint32_t i = 0; i < capacity; ++i) ASSERT_TRUE(ring.push(i)) << asked;
    EXPECT_FALSE(ring.push(99)) << "a full ring refuses the next record";
    std::uint32_t v = 0;
    ASSERT_TRUE(ring.pop(v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(ring.push(100)) << "a freed slot is reused";
  }
}

// One thread pushes and one pops. With 8 slots and 200000 values the ring wraps 25000 times, so a
// lost, repeated or reordered record would show as a mismatch.
TEST(SessionRing, KeepsOrderAcrossThreadsAndWraps) {
  Ring<std::uint64_t> ring(8);
  constexpr std::uint64_t kCount = 200000;
  std::thread producer([&] {
    // The counter advances only when the push is accepted, so a value refused by a full ring is
    // tried again and not skipped.
    for (std::uint64_t i = 0; i < kCount;) {
      if (ring.push(i)) ++i;
    }
  });
  std::uint64_t expected = 0;
  while (expected < kCount) {
    std::uint64_t v = 0;
    if (ring.pop(v)) {
      ASSERT_EQ(v, expected);
      ++expected;
    }
  }
  // After the join nothing more can be pushed, so an empty ring proves that exactly the expected
  // values went through.
  producer.join();
  EXPECT_TRUE(ring.empty());
}

TEST(SessionErrors, TextsAndCodes) {
  // Codes are shared between errors: both time-outs of start and stop and the unanswered request
  // give -9, and a missing device and a missing preset both give -8. Only the text tells them
  // apart, so callers depend on both.
  const struct {
    SessionError error;
    const char* text;
    std::int32_t code;
  } cases[] = {
      {SessionError::start_failed("x"), "hardware session could not start: x", -3},
      {SessionError::start_timed_out("preset loading"),
       "hardware session start timed out in preset loading; worker cancelled and detached", -9},
      {SessionError::stop_timed_out("port shutdown"),
       "hardware session stop timed out in port shutdown; worker cancelled and detached", -9},
      {SessionError::not_running(), "hardware session is not running", -6},
      {SessionError::queue_busy(), "another thread is using this queue", -5},
      {SessionError::request_timed_out(), "hardware session did not answer in time", -9},
      {SessionError::no_device("midi:X"), "no connected device `midi:X`", -8},
      {SessionError::no_preset("p"), "no preset `p`", -8},
      {SessionError::learn_failed("t"), "MIDI learn: t", -11},
      {SessionError::binding_conflict("c"), "binding conflict: c", -7},
      {SessionError::profile_storage_unavailable(), "ProfileStorageUnavailable: no user_profiles_dir configured", -12},
      {SessionError::profile_write_failed("/p", "r"), "ProfileWriteFailed: /p: r", -13},
      {SessionError::invalid_input("d"), "invalid input: d", -10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.status_code(), c.code) << c.text;
  }
}

TEST(SessionClock, RescanIntervalIsClamped) {
  // Results are in microseconds and kept between 10 ms and 100 ms: 1 ms is raised to 10000, 500 ms
  // is cut to 100000, and 50 ms passes through.
  EXPECT_EQ(clamp_rescan_interval_us(1ms), 10'000u);
  EXPECT_EQ(clamp_rescan_interval_us(500ms), 100'000u);
  EXPECT_EQ(clamp_rescan_interval_us(50ms), 50'000u);
  // The largest duration must land on the upper bound and not wrap round during conversion.
  EXPECT_EQ(clamp_rescan_interval_us(std::chrono::nanoseconds::max()), 100'000u);
}

TEST(SessionCapabilities, FixedText) {
  const std::string text = take(kavrel_hardware_session_capabilities_json());
  EXPECT_EQ(text.size(), 151u);
  EXPECT_EQ(text, capabilities_json());
  // nlohmann::json sorts its keys and dumps without spaces, so the round trip gives the same bytes
  // only if the original was already sorted and compact.
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc.dump(), text) << "keys in byte order, compact";
}

// A session started through the C interface without transports.
struct CSession : ::testing::Test {
  void SetUp() override {
    // Has to start as null: a successful start does not write to it, and the check below relies on
    // that.
    char* error = nullptr;
    s = kavrel_hardware_session_start(nullptr, 0, nullptr, &error);
    ASSERT_NE(s, nullptr) << take(error);
    EXPECT_EQ(error, nullptr) << "a successful start leaves error_out alone";
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and then there is no session to stop. Otherwise every
    // test of this fixture must leave a session that still stops with 0.
    if (s != nullptr) {
      EXPECT_EQ(kavrel_hardware_session_stop(s), 0);
    }
  }
  // Opens the state behind the C handle, so a test can fill the rings in the worker's place or
  // hold a queue's lock.
  HardwareSession& inner() { return session_of(s); }
  KavrelHardwareSession* s = nullptr;
};

TEST_F(CSession, SnapshotAndLoadReportWithoutFolders) {
  const auto doc = devices(s);
  EXPECT_EQ(doc["running"], true);
  // Without transports the lists are empty arrays, not null, so a reader of the snapshot can loop
  // over them without a special case.
  EXPECT_EQ(doc["devices"], nlohmann::json::array());
  EXPECT_EQ(doc["transports"], nlohmann::json::array());
  EXPECT_EQ(doc["queues"]["feedbackRejected"], 0);
  const std::string text = take(kavrel_hardware_session_devices_json(s));
  EXPECT_EQ(nlohmann::json::parse(text).dump(), text) << "compact with keys in byte order";

  // The report exists even with no folder configured: the folder is null and the count is 0.
  const auto report = nlohmann::json::parse(take(kavrel_hardware_session_load_report_json(s)));
  EXPECT_TRUE(report["presets"]["dir"].is_null());
  EXPECT_EQ(report["presets"]["loaded"], 0);
  EXPECT_TRUE(report.contains("profiles"));

  const auto t0 = kavrel_hardware_session_now_us(s);
  // The clock counts microseconds, so a pause of 2 ms makes a strictly later reading certain.
  std::this_thread::sleep_for(2ms);
  EXPECT_GT(kavrel_hardware_session_now_us(s), t0);
}

TEST_F(CSession, FeedbackBatchIsCheckedWholeBeforeQueueing) {
  KavrelHwFeedback batch[10];
  for (auto& f : batch) f = valid_feedback();
  // One bad record among ten must refuse the whole batch. The answer is -10 and the error names
  // index 3, counted from zero.
  batch[3].kind = 0;
  EXPECT_EQ(kavrel_hardware_session_send_feedback(s, batch, 10), -10);
  EXPECT_EQ(take(kavrel_hardware_session_last_error(s)), "invalid input: feedback record 3: unknown feedback kind");
  batch[3] = valid_feedback();
  EXPECT_EQ(kavrel_hardware_session_send_feedback(s, batch, 10), 10);
  // A count of zero is a success that queues nothing, while a null pointer with a non-zero count
  // answers -1.
  EXPECT_EQ(kavrel_hardware_session_send_feedback(s, batch, 0), 0);
  EXPECT_EQ(kavrel_hardware_session_send_feedback(s, nullptr, 1), -1);
  // The counter shows in the next published snapshot (a showman change publishes one).
  ASSERT_EQ(kavrel_hardware_session_set_showman_lock(s, 1), 0);
  // The refused batch of ten counts as 1, not 10. The worker publishes the snapshot on its own
  // thread, hence the wait.
  EXPECT_TRUE(eventually([&] { return devices(s)["queues"]["feedbackRejected"] == 1; }));
  EXPECT_EQ(take(kavrel_hardware_session_last_error(s)), "invalid input: feedback record 3: unknown feedback kind")
      << "successes leave the last error in place";
}

TEST_F(CSession, ShowmanLockRoundTripAndRefusedMode) {
  EXPECT_EQ(kavrel_hardware_session_showman_lock(s), 0);
  // Modes 0, 1 and 2 are accepted by these tests; 3 is refused with -10 and leaves a text behind.
  EXPECT_EQ(kavrel_hardware_session_set_showman_lock(s, 3), -10);
  EXPECT_EQ(take(kavrel_hardware_session_last_error(s)), "invalid input: unknown Showman Lock mode");
  EXPECT_EQ(kavrel_hardware_session_set_showman_lock(s, 2), 0);
  EXPECT_EQ(kavrel_hardware_session_showman_lock(s), 2);
  // Reading the last error does not use it up, and neither a later success nor reading the lock
  // clears it.
  EXPECT_EQ(take(kavrel_hardware_session_last_error(s)), "invalid input: unknown Showman Lock mode");
}

TEST_F(CSession, PollDrainsInChunksAndBusyEndAnswersMinus5) {
  KavrelHwCommand out[100];
  // A null buffer is fine when the capacity is 0; with a capacity of 5 it answers -1.
  EXPECT_EQ(kavrel_hardware_session_poll_commands(s, nullptr, 0), 0);
  EXPECT_EQ(kavrel_hardware_session_poll_commands(s, out, 100), 0);
  EXPECT_EQ(kavrel_hardware_session_poll_commands(s, nullptr, 5), -1);

  auto& shared = *inner().shared();
  // Pushes straight into the command ring, which was empty a moment ago and has no transport to
  // feed it. One poll must return all 70 in order, although the buffer has room for 100.
  for (std::uint32_t i = 0; i < 70; ++i) {
    KavrelHwCommand c{};
    c.seq = i;
    ASSERT_TRUE(shared.commands.push(c));
  }
  ASSERT_EQ(kavrel_hardware_session_poll_commands(s, out, 100), 70);
  for (std::uint32_t i = 0; i < 70; ++i) ASSERT_EQ(out[i].seq, i);

  {
    // The test itself holds the consumer lock, so a poll that waited for it would never return.
    // The answer -5 shows that it gives up at once and takes no records.
    std::lock_guard held(shared.commands_consumer);  // another thread is draining
    EXPECT_EQ(kavrel_hardware_session_poll_commands(s, out, 100), -5);
  }
  EXPECT_EQ(take(kavrel_hardware_session_last_error(s)), "another thread is using this queue");
}

TEST_F(CSession, RawMonitorLease) {
  auto& shared = *inner().shared();
  KavrelHwRawEvent out[4];
  // Draining is what keeps the monitor on: each call moves the lease's end forward, even when the
  // caller has no room for records.
  EXPECT_EQ(kavrel_hardware_session_raw_monitor_drain(s, nullptr, 0), 0) << "capacity 0 still renews the lease";
  EXPECT_GT(shared.monitor_until_us.load(), 0u);
  EXPECT_EQ(kavrel_hardware_session_raw_monitor_drain(s, nullptr, 4), -1);
  KavrelHwRawEvent e{};
  e.len = 3;
  ASSERT_TRUE(shared.raw.push(e));
  EXPECT_EQ(kavrel_hardware_session_raw_monitor_drain(s, out, 4), 1) << "within the lease records are delivered";
  // A lapsed lease: the first drain throws away what piled up.
  shared.monitor_until_us.store(0);
  std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(shared.raw.push(e));
  EXPECT_EQ(kavrel_hardware_session_raw_monitor_drain(s, out, 4), 0);
  // A result of 0 could also mean that the old record was left for the next call, so the ring
  // itself is checked.
  EXPECT_TRUE(shared.raw.empty());
}

TEST(SessionCInterface, NullArgumentsAndStartFailures) {
  // Stopping null succeeds, so a caller may stop a handle that never started. The other calls have
  // no session to answer for: counts and settings give -1, texts give null and the clock gives 0.
  EXPECT_EQ(kavrel_hardware_session_stop(nullptr), 0);
  EXPECT_EQ(kavrel_hardware_session_now_us(nullptr), 0u);
  KavrelHwCommand c[1];
  KavrelHwFeedback f[1] = {valid_feedback()};
  KavrelHwRawEvent r[1];
  EXPECT_EQ(kavrel_hardware_session_poll_commands(nullptr, c, 1), -1);
  EXPECT_EQ(kavrel_hardware_session_send_feedback(nullptr, f, 1), -1);
  EXPECT_EQ(kavrel_hardware_session_raw_monitor_drain(nullptr, r, 1), -1);
  EXPECT_EQ(kavrel_hardware_session_showman_lock(nullptr), -1);
  EXPECT_EQ(kavrel_hardware_session_set_showman_lock(nullptr, 0), -1);
  EXPECT_EQ(kavrel_hardware_session_devices_json(nullptr), nullptr);
  EXPECT_EQ(kavrel_hardware_session_load_report_json(nullptr), nullptr);
  EXPECT_EQ(kavrel_hardware_session_last_error(nullptr), nullptr);

  // Each text must begin with one fragment and contain another; an empty fragment matches any
  // text. A path of spaces counts as empty. The byte 0xFF never occurs in UTF-8, and 0xC3 opens a
  // two-byte character that is then cut off. Unknown keys, repeated keys and wrong element types
  // are all refused.
  const struct {
    const char* presets;
    const char* config;
    const char* starts_with;
    const char* mentions;
  } cases[] = {
      {"   ", nullptr, "presets folder path is empty", ""},
      {"\xff", nullptr, "presets folder path is not valid UTF-8", ""},
      {nullptr, "{\"accepted_device_keys\":[],\"user_profiles_dir\":null,\"x\":1}", "invalid session config: ", "`x`"},
      {nullptr, "{\"user_profiles_dir\":null,\"user_profiles_dir\":null}", "invalid session config: ", "duplicate"},
      {nullptr, "{\"accepted_device_keys\":[1]}", "invalid session config: ", "invalid type"},
      {nullptr, "\xc3", "invalid config UTF-8", ""},
  };
  for (const auto& c : cases) {
    char* error = nullptr;
    EXPECT_EQ(kavrel_hardware_session_start(c.presets, 0, c.config, &error), nullptr);
    const std::string text = take(error);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(text.rfind(c.starts_with, 0), 0u) << text;
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
  EXPECT_EQ(kavrel_hardware_session_start("   ", 0, nullptr, nullptr), nullptr) << "no error_out is fine";

  // The array form, with and without its optional second element.
  for (const char* config : {"[[\"a\",\"a\"],null]", "[[\"k\"]]"}) {
    char* error = nullptr;
    KavrelHardwareSession* s = kavrel_hardware_session_start(nullptr, 0, config, &error);
    ASSERT_NE(s, nullptr) << take(error);
    EXPECT_EQ(kavrel_hardware_session_stop(s), 0);
  }
}

// Sessions started with test hooks in the worker's phases.
SessionConfig hooked(std::function<void(std::string_view)> hook) {
  // The hook receives the name of the phase and runs on the worker's thread, so it can delay,
  // block or fail the worker at a chosen point. A detached worker may outlive the test, which is
  // why the hooks capture shared pointers by value.
  SessionConfig config;
  config.phase_hook = std::move(hook);
  return config;
}

TEST(SessionLifecycle, SlowPresetLoadingTimesOutAndTheWorkerEndsAlone) {
  auto factory_ran = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  SessionConfig config = hooked([done](std::string_view phase) {
    if (phase == "preset loading") std::this_thread::sleep_for(300ms);
    if (phase == "port shutdown") done->store(true);
  });
  // The hook holds preset loading for 300 ms, well beyond these 50 ms, so the start must time out
  // in that phase.
  config.start_timeout = 50ms;
  auto started = HardwareSession::start_inner(std::move(config), [factory_ran] {
    factory_ran->store(true);
    return std::vector<TransportSlot>{};
  }, false);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), SessionError::Kind::StartTimedOut);
  EXPECT_EQ(started.error().display(),
            "hardware session start timed out in preset loading; worker cancelled and detached");
  // The detached worker stops before creating any transport.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(factory_ran->load());
}

TEST(SessionLifecycle, StopGivesUpOnAHangingWorker) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto session = HardwareSession::start_inner(hooked([release](std::string_view phase) {
    if (phase == "port shutdown") {
      while (!release->load()) std::this_thread::sleep_for(1ms);
    }
  }), {}, false);
  ASSERT_TRUE(session);
  // This copy keeps the shared state alive after the session is destroyed below, so the end of the
  // worker can still be observed.
  auto shared = (*session)->shared();
  const auto error = (*session)->stop();
  // stop() returns an optional error: a value means that it failed, an empty result that it
  // succeeded.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "hardware session stop timed out in port shutdown; worker cancelled and detached");
  EXPECT_FALSE(shared->running.load());
  // Once the stop has given up, even a poll with no capacity is refused, unlike on a running
  // session.
  EXPECT_EQ((*session)->poll_commands(nullptr, 0).error(), SessionError::not_running());
  // The hook loops until this flag is set, so it must be released before waiting for the worker to
  // finish.
  release->store(true);
  session->reset();
  EXPECT_TRUE(eventually([&] { return shared->worker_finished.load(); })) << "the detached worker ends by itself";
}

TEST(SessionLifecycle, WorkerFaultMarksTheSessionDead) {
  // Starts as false so that the worker comes up normally. The fault is armed only after the start
  // has succeeded.
  auto fail = std::make_shared<std::atomic<bool>>(false);
  auto session = HardwareSession::start_inner(hooked([fail](std::string_view phase) {
    if (phase == "control requests" && fail->load()) throw std::runtime_error("boom");
  }), {}, false);
  ASSERT_TRUE(session);
  auto& s = **session;
  auto shared = s.shared();
  fail->store(true);
  // Wakes the worker so that it reaches the failing phase without waiting for its next turn.
  shared->waker.wake();
  ASSERT_TRUE(eventually([&] { return !shared->running.load(); }));

  const auto doc = nlohmann::json::parse(s.devices_json());
  EXPECT_EQ(doc["running"], false);
  EXPECT_EQ(doc["devices"], nlohmann::json::array());
  // The text names the phase in which the worker died; the exception's own message does not
  // appear.
  EXPECT_EQ(doc["error"], "session worker panicked during control requests");
  EXPECT_TRUE(doc.contains("queues")) << "the rest of the last snapshot is kept";

  KavrelHwFeedback f = valid_feedback();
  EXPECT_EQ(s.send_feedback(&f, 1).error(), SessionError::not_running());
  // A request normally waits for the worker's answer. The time limit shows that a dead session is
  // noticed before that wait begins.
  const auto t0 = Clock::now();
  EXPECT_EQ(s.showman_lock().error(), SessionError::not_running());
  EXPECT_LT(Clock::now() - t0, 1s) << "a dead worker answers at once";
  KavrelHwRawEvent r[1];
  EXPECT_TRUE(s.raw_monitor_drain(r, 1)) << "the raw monitor only needs the handle";

  const auto stopped = s.stop();
  ASSERT_TRUE(stopped);
  // The first stop reports the worker's fault, worded as a start failure although the start had
  // succeeded. The fault is reported only once.
  EXPECT_EQ(stopped->display(), "hardware session could not start: session worker panicked");
  EXPECT_FALSE(s.stop()) << "a second stop succeeds";
}

TEST(SessionLifecycle, TransportSlotsReachTheSnapshot) {
  auto session = HardwareSession::start_inner(SessionConfig{}, [] {
    std::vector<TransportSlot> slots;
    // A slot with no transport but with a reason does not fail the start. It appears in the
    // snapshot as unavailable, with its text as the error.
    slots.push_back(TransportSlot{"hidapi", nullptr, "no HID here"});
    return slots;
  }, true);
  ASSERT_TRUE(session);
  const auto doc = nlohmann::json::parse((*session)->devices_json());
  // The factory gave one slot; the second, labelled ble-midi, comes from passing true as the last
  // argument and follows the factory's own.
  ASSERT_EQ(doc["transports"].size(), 2u);
  EXPECT_EQ(doc["transports"][0]["label"], "hidapi");
  EXPECT_EQ(doc["transports"][0]["available"], false);
  EXPECT_EQ(doc["transports"][0]["error"], "no HID here");
  EXPECT_EQ(doc["transports"][1]["label"], "ble-midi");
  EXPECT_EQ(doc["transports"][1]["available"], true);
  EXPECT_TRUE(doc["transports"][1]["error"].is_null());
  EXPECT_FALSE((*session)->stop());
  // The snapshot can still be read after the stop.
  const auto last = nlohmann::json::parse((*session)->devices_json());
  EXPECT_EQ(last["running"], false) << "the worker publishes once more as it ends";
}

}  // namespace session_tests
}  // namespace kavrel::hw::session

namespace kavrel::hw::session::harness_tests {

// The real library driven from Python through ctypes.
TEST(SessionLibrary, PythonHarnessDrivesTheRealLibrary) {
  const auto result = test_support::run_library_script("session_harness.py", {});
  // The script must both exit with 0 and print "ok", so one that ends early without an error does
  // not pass. Its output is shown when either check fails.
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
}

}  // namespace kavrel::hw::session::harness_tests
