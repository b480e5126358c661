// The hardware bridge through its exports, on a simulated engine that never renders, fed by a
// fake hardware session.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "record_builder.h"
#include "thread_start_failure.h"
#include "../support/fake_hw_session.h"

using kavrel::test::FakeHwSession;
using kavrel::test::HwRecord;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace bridge_test {

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

std::int32_t layout_other_fingerprint(KavrelHwRecordLayout* out) {
  FakeHwSession::record_layout(out);
  out->layout_fingerprint ^= 1;
  return 0;
}
std::int32_t layout_other_size(KavrelHwRecordLayout* out) {
  FakeHwSession::record_layout(out);
  out->feedback_size = 24;
  return 0;
}
std::int32_t layout_fails(KavrelHwRecordLayout* out) {
  FakeHwSession::record_layout(out);
  return 1;
}

struct Bridge {
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  FakeHwSession session;
  ~Bridge() { kavrel_engine_destroy(h); }

  std::int32_t attach(KavrelHwRecordLayoutFn layout = FakeHwSession::record_layout) {
    return kavrel_engine_hw_bridge_attach(h, &session, FakeHwSession::poll, FakeHwSession::send_feedback, layout);
  }
  json stats() const {
    char* text = kavrel_engine_hw_bridge_stats_json(h);
    EXPECT_NE(text, nullptr);
    json j = json::parse(text);
    // Exactly the sorted-key writer's compact text.
    EXPECT_EQ(j.dump(), std::string(text));
    kavrel_engine_free_string(text);
    return j;
  }
  std::uint64_t stat(const char* key) const { return stats()[key].get<std::uint64_t>(); }
  // Waits until the worker has polled `n` more times, so that what was queued before is handled.
  void settle(std::uint64_t n = 3) {
    const std::uint64_t start = session.polls();
    ASSERT_TRUE(eventually([&] { return session.polls() >= start + n; }));
  }
  std::vector<KavrelHwCommand> drain(std::uint32_t max) {
    std::vector<KavrelHwCommand> out(max);
    const std::int32_t n = kavrel_engine_hw_bridge_drain_app(h, out.data(), max);
    EXPECT_GE(n, 0);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }
  kavrel::engine::EngineControlMirror::Cell cell(std::size_t i) { return h->engine->control_mirror()->cell(i); }
};

TEST(HwBridge, AttachStatuses) {
  Bridge b;
  using P = KavrelHwPollCommandsFn;
  using S = KavrelHwSendFeedbackFn;
  using L = KavrelHwRecordLayoutFn;
  const P poll = FakeHwSession::poll;
  const S send = FakeHwSession::send_feedback;
  const L layout = FakeHwSession::record_layout;
  EXPECT_EQ(kavrel_engine_hw_bridge_attach(nullptr, &b.session, poll, send, layout), -1);
  EXPECT_EQ(kavrel_engine_hw_bridge_attach(b.h, nullptr, poll, send, layout), -1);
  EXPECT_EQ(kavrel_engine_hw_bridge_attach(b.h, &b.session, nullptr, send, layout), -1);
  EXPECT_EQ(kavrel_engine_hw_bridge_attach(b.h, &b.session, poll, nullptr, layout), -1);
  EXPECT_EQ(kavrel_engine_hw_bridge_attach(b.h, &b.session, poll, send, nullptr), -1);
  for (L bad : {L{layout_other_fingerprint}, L{layout_other_size}, L{layout_fails}}) EXPECT_EQ(b.attach(bad), -6);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(b.session.polls(), 0u) << "a refused attach starts no thread";
  EXPECT_FALSE(b.stats()["attached"].get<bool>());

  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0) << "never attached";
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(nullptr), -1);
  ASSERT_EQ(b.attach(), 0);
  EXPECT_EQ(b.attach(), -2);
  EXPECT_TRUE(b.stats()["attached"].get<bool>());
  b.session.queue(HwRecord(150));
  ASSERT_TRUE(eventually([&] { return b.stat("invalid_records") == 1; }));
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0);
  EXPECT_FALSE(b.stats()["attached"].get<bool>());
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0);

  // A new attachment starts from zero.
  ASSERT_EQ(b.attach(), 0);
  EXPECT_EQ(b.stat("invalid_records"), 0u);
  EXPECT_EQ(b.stats()["feedback_by_kind"].size() <= 64, true);
}

// A worker thread that cannot start leaves the bridge as it was: nothing attached, and the
// command ring kept for the next attach.
TEST(HwBridge, AThreadThatCannotStartIsReportedAndTheNextAttachWorks) {
  Bridge b;
  kavrel::test::fail_next_thread_start_on_this_thread();
  EXPECT_EQ(b.attach(), -5);
  EXPECT_FALSE(b.stats()["attached"].get<bool>());
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(b.session.polls(), 0u);

  ASSERT_EQ(b.attach(), 0);
  b.session.queue(HwRecord(11).value(0.6));
  ASSERT_TRUE(eventually([&] { return b.stats()["engine"] == json{{"11", 1}}; }));
  ASSERT_TRUE(eventually([&] { return b.cell(56).value() == 0.6f; })) << "the command ring came back";
}

TEST(HwBridge, TheWorkerThreadCarriesItsName) {
  Bridge b;
  ASSERT_EQ(b.attach(), 0);
  b.settle();
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == "kavrel-hwbridge";
  }
  EXPECT_TRUE(found);
}

TEST(HwBridge, NeverAttachedBridgeReportsNothing) {
  Bridge b;
  const json s = b.stats();
  EXPECT_FALSE(s["attached"].get<bool>());
  for (const char* key : {"polls", "poll_errors", "wait_errors", "max_poll_gap_us", "app_ring_dropped", "offline_drains",
                          "feedback_records_sent", "feedback_ticks", "feedback_max_tick_gap_us", "feedback_short",
                          "echo_suppressed", "mirror_resyncs", "invalid_records"})
    EXPECT_EQ(s.at(key).get<std::uint64_t>(), 0u) << key;
  for (const char* key : {"engine", "app", "pending", "hw_ring_dropped", "feedback_by_kind"})
    EXPECT_EQ(s.at(key), json::object()) << key;
  EXPECT_EQ(s.size(), 19u);
  KavrelHwCommand out[4];
  EXPECT_EQ(kavrel_engine_hw_bridge_drain_app(b.h, out, 4), 0);
  EXPECT_EQ(kavrel_engine_hw_bridge_stats_json(nullptr), nullptr);
}

TEST(HwBridge, PollResultsAndWhereRecordsGo) {
  Bridge b;
  ASSERT_EQ(b.attach(), 0);
  // An unknown kind counts as invalid and nothing else; it also stays in the poll buffer, where
  // a bad poll result must not reach it.
  b.session.queue(HwRecord(150));
  ASSERT_TRUE(eventually([&] { return b.stat("invalid_records") == 1; }));
  for (std::int32_t bad : {257, -1}) {
    const std::uint64_t errors = b.stat("poll_errors");
    b.session.answer_next_poll(bad);
    ASSERT_TRUE(eventually([&] { return b.stat("poll_errors") == errors + 1; }));
  }
  b.settle();
  json s = b.stats();
  EXPECT_EQ(s["invalid_records"], 1);
  EXPECT_GE(s["polls"].get<std::uint64_t>(), 3u);

  b.session.queue(HwRecord(22).deck(1).code(4).seq(1));
  b.session.queue(HwRecord(100).deck(2).index(7).flags(2).seq(2));
  b.session.queue(HwRecord(10).deck(0).value(0.5).seq(3));
  b.session.queue(HwRecord(10).deck(7).value(0.5).seq(4));  // refused by routing
  b.session.queue(HwRecord(200).seq(5));
  b.settle();
  s = b.stats();
  EXPECT_EQ(s["pending"], (json{{"22", 1}}));
  EXPECT_EQ(s["app"], (json{{"100", 1}, {"200", 1}}));
  EXPECT_EQ(s["engine"], (json{{"10", 1}}));
  EXPECT_EQ(s["invalid_records"], 2);
  const auto drained = b.drain(16);
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[0].kind, 22);
  EXPECT_EQ(drained[0].flags, 0x8000);
  EXPECT_EQ(drained[0].code, 4);
  EXPECT_EQ(drained[1].kind, 100);
  EXPECT_EQ(drained[1].flags, 2);
  EXPECT_EQ(drained[1].index, 7);
  EXPECT_EQ(drained[2].kind, 200);
  // The opened device gets a resync marker first thing.
  ASSERT_TRUE(eventually([&] {
    for (const auto& send : b.session.sends())
      if (!send.records.empty() && send.records[0].kind == 25) return true;
    return false;
  }));
}

TEST(HwBridge, FullApplicationQueueDropsAndDrainLimits) {
  Bridge b;
  ASSERT_EQ(b.attach(), 0);
  for (std::uint32_t i = 0; i < 4097; ++i) b.session.queue(HwRecord(202).seq(i));
  ASSERT_TRUE(eventually([&] { return b.session.waiting() == 0; }));
  b.settle();
  const json s = b.stats();
  EXPECT_EQ(s["app_ring_dropped"], 1);
  EXPECT_EQ(s["app"], (json{{"202", 4097}}));

  EXPECT_EQ(kavrel_engine_hw_bridge_drain_app(b.h, nullptr, 0), 0);
  EXPECT_EQ(kavrel_engine_hw_bridge_drain_app(b.h, nullptr, 5), -1);
  EXPECT_EQ(kavrel_engine_hw_bridge_drain_app(nullptr, nullptr, 5), -1);
  const auto first = b.drain(10);
  ASSERT_EQ(first.size(), 10u);
  const auto rest = b.drain(5000);
  ASSERT_EQ(rest.size(), 4086u);
  EXPECT_EQ(first[0].seq, 0u);
  EXPECT_EQ(rest.front().seq, 10u);
  EXPECT_EQ(rest.back().seq, 4095u);
  EXPECT_TRUE(b.drain(5000).empty());

  // Records queued before a detach can still be drained after it.
  b.session.queue(HwRecord(205).seq(9));
  b.settle();
  ASSERT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0);
  const auto after = b.drain(5000);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].kind, 205);
}

// The simulated engine was never started, so its telemetry never moves: the bridge drains its
// own commands into the graph, but not before a quarter of a second has passed.
TEST(HwBridge, StalledRenderIsDrainedOfflineAfterAQuarterSecond) {
  Bridge b;
  const auto attached_at = Clock::now();
  ASSERT_EQ(b.attach(), 0);
  b.session.queue(HwRecord(10).deck(1).value(0.3));
  ASSERT_TRUE(eventually([&] { return b.cell(15).value() == 0.3f; }));
  EXPECT_GE(Clock::now() - attached_at, std::chrono::milliseconds(250));
  EXPECT_TRUE(b.cell(15).origin);
  EXPECT_EQ(b.stat("offline_drains"), 1u);
  // The fader's new value is the controller's own: it is not sent back.
  ASSERT_TRUE(eventually([&] { return b.stat("echo_suppressed") >= 1; }));
  for (const auto& send : b.session.sends())
    for (const auto& f : send.records) EXPECT_FALSE(f.kind == 15 && f.deck == 1 && f.value != 1.0);
}

// Commands lost on a full command ring leave their cells pending: the engine's values are resent
// on every feedback tick until the ring has been drained.
TEST(HwBridge, LostCommandsAreCorrectedFromTheEngine) {
  Bridge b;
  ASSERT_EQ(b.attach(), 0);
  for (int i = 0; i < 1030; ++i) b.session.queue(HwRecord(10).deck(0).value(i % 2 == 0 ? 0.25 : 0.75));
  ASSERT_TRUE(eventually([&] { return b.session.waiting() == 0; }));
  b.settle();
  json s = b.stats();
  EXPECT_EQ(s["engine"], (json{{"10", 1024}}));
  EXPECT_EQ(s["hw_ring_dropped"], (json{{"10", 6}}));
  ASSERT_TRUE(eventually([&] { return b.stat("offline_drains") >= 1; }));
  ASSERT_TRUE(eventually([&] { return b.stat("mirror_resyncs") >= 1; }));
  // The resync ends with the drain; nothing more is resent afterwards.
  const std::uint64_t ticks = b.stat("feedback_ticks");
  ASSERT_TRUE(eventually([&] { return b.stat("feedback_ticks") >= ticks + 2; }));
  const std::uint64_t resyncs = b.stat("mirror_resyncs");
  ASSERT_TRUE(eventually([&] { return b.stat("feedback_ticks") >= ticks + 5; }));
  EXPECT_EQ(b.stat("mirror_resyncs"), resyncs);
  // The last value the engine took is what the controller was sent.
  const float engine_value = b.cell(1).value();
  bool sent = false;
  for (const auto& send : b.session.sends())
    for (const auto& f : send.records) sent = sent || (f.kind == 15 && f.deck == 0 && f.value == engine_value);
  EXPECT_TRUE(sent);
}

TEST(HwBridge, LateFeedbackTickRestartsTheSchedule) {
  Bridge b;
  b.session.accept_fewer(1);  // every send is short, so every tick resends everything
  ASSERT_EQ(b.attach(), 0);
  ASSERT_TRUE(eventually([&] { return b.session.sends().size() >= 3; }));
  b.session.stall_next_send(110);  // the tick after this one is about 77 ms late
  const std::size_t before = b.session.sends().size();
  ASSERT_TRUE(eventually([&] { return b.session.sends().size() >= before + 4; }));
  const auto sends = b.session.sends();
  std::size_t stalled = 0;
  for (std::size_t i = 1; i + 1 < sends.size(); ++i)
    if (sends[i].at - sends[i - 1].at >= std::chrono::milliseconds(100)) {
      stalled = i;
      break;
    }
  ASSERT_GT(stalled, 0u) << "no stalled send seen";
  // Catching up would fire the next tick at once; the restarted schedule waits a full period.
  EXPECT_GE(sends[stalled + 1].at - sends[stalled].at, std::chrono::milliseconds(30));
  const json s = b.stats();
  EXPECT_GE(s["feedback_max_tick_gap_us"].get<std::uint64_t>(), 100000u);
  EXPECT_GE(s["feedback_short"].get<std::uint64_t>(), 4u);
  EXPECT_GE(s["max_poll_gap_us"].get<std::uint64_t>(), 100000u);
  const std::uint64_t sent = s["feedback_records_sent"].get<std::uint64_t>();
  std::uint64_t by_kind = 0;
  for (const auto& [kind, count] : s["feedback_by_kind"].items()) by_kind += count.get<std::uint64_t>();
  EXPECT_EQ(by_kind, sent);
}

TEST(HwBridge, AFaultingWorkerStopsButTheBridgeCanAttachAgain) {
  Bridge b;
  ASSERT_EQ(b.attach(), 0);
  b.session.throw_on_next_poll();
  ASSERT_TRUE(eventually([&] { return !b.stats()["attached"].get<bool>(); }));
  EXPECT_EQ(b.attach(), -2);
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), -9);
  ASSERT_EQ(b.attach(), 0);
  b.session.queue(HwRecord(11).value(0.8));
  ASSERT_TRUE(eventually([&] { return b.stats()["engine"] == json{{"11", 1}}; }));
  ASSERT_TRUE(eventually([&] { return b.cell(56).value() == 0.8f; }));
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0);
}

// The mixer's cells as the app reads them: each control's value, its version and whether the
// bridge made its last change, for the cells the bridge's feedback reads and for the settings
// beside them alike.
TEST(HwBridge, MixerCellsTellTheBridgesChangesFromTheApps) {
  Bridge b;
  const auto poll = [&] {
    KavrelMixerCells m{};
    EXPECT_EQ(kavrel_engine_poll_mixer_cells(b.h, &m, sizeof m), 0);
    EXPECT_EQ(m.size, sizeof m);
    return m;
  };
  const KavrelMixerCells start = poll();
  EXPECT_EQ(start.channels[1].channel_fader.value, 1.0f);
  EXPECT_EQ(start.channels[1].assign.value, 2.0f) << "deck b starts on side b";

  ASSERT_EQ(b.attach(), 0);
  b.session.queue(HwRecord(10).deck(1).value(0.3));
  b.session.queue(HwRecord(8).deck(2).code(1));
  ASSERT_TRUE(eventually([&] { return poll().channels[2].eq_mode.value == 1.0f; }));
  KavrelMixerCells m = poll();
  EXPECT_EQ(m.channels[1].channel_fader.value, 0.3f);
  EXPECT_TRUE(m.channels[1].channel_fader.from_bridge);
  EXPECT_EQ(m.channels[1].channel_fader.version, start.channels[1].channel_fader.version + 2);
  EXPECT_TRUE(m.channels[2].eq_mode.from_bridge);
  EXPECT_FALSE(m.crossfader.from_bridge);

  // The app's own commands, drained with the bridge's next one.
  ASSERT_EQ(kavrel_engine_set_channel_fader(b.h, 1, 0.6f), 0);
  ASSERT_EQ(kavrel_engine_set_crossfader_curve(b.h, 2), 0);
  ASSERT_EQ(kavrel_engine_set_crossfader_contour(b.h, 0.8f), 0);
  b.session.queue(HwRecord(11).value(0.7));
  ASSERT_TRUE(eventually([&] { return poll().crossfader.value == 0.7f; }));
  m = poll();
  EXPECT_TRUE(m.crossfader.from_bridge);
  EXPECT_EQ(m.channels[1].channel_fader.value, 0.6f);
  EXPECT_FALSE(m.channels[1].channel_fader.from_bridge);
  EXPECT_EQ(m.channels[1].channel_fader.version, start.channels[1].channel_fader.version + 4);
  EXPECT_EQ(m.curve.value, 2.0f);
  EXPECT_EQ(m.contour.value, 0.8f) << "the contour after the curve's preset";
  EXPECT_FLOAT_EQ(m.cut_in.value, 0.04f) << "the cut curve's preset";
  EXPECT_FALSE(m.contour.from_bridge);
  EXPECT_TRUE(m.channels[2].eq_mode.from_bridge) << "a cell nobody changed keeps its origin";

  // A caller built against a shorter record gets its own part and nothing past it.
  std::array<unsigned char, sizeof(KavrelMixerCells)> bytes;
  bytes.fill(0xAB);
  const std::uint32_t part = sizeof(std::uint32_t) + sizeof(KavrelMixerChannelCells);
  ASSERT_EQ(kavrel_engine_poll_mixer_cells(b.h, reinterpret_cast<KavrelMixerCells*>(bytes.data()), part), 0);
  KavrelMixerCells shortCopy{};
  std::memcpy(&shortCopy, bytes.data(), part);
  EXPECT_EQ(shortCopy.size, part);
  EXPECT_EQ(shortCopy.channels[0].channel_fader.value, 1.0f);
  EXPECT_EQ(bytes[part], 0xAB);
  EXPECT_EQ(kavrel_engine_poll_mixer_cells(b.h, &m, 2), -1);
  EXPECT_EQ(kavrel_engine_poll_mixer_cells(b.h, nullptr, sizeof m), -1);
  EXPECT_EQ(kavrel_engine_poll_mixer_cells(nullptr, &m, sizeof m), -1);
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(b.h), 0);
}

}  // namespace bridge_test
