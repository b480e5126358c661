// The control mirror's cells and the feedback records built from it and from the telemetry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/audio_graph.h"
#include "core/rt_records.h"
#include "hw_bridge/feedback.h"
#include "hw_bridge/mirror.h"

using namespace kavrel::engine;

namespace feedback_test {

using M = EngineControlMirror;

// The 64-bit literal matters: an int shifted by the higher cell numbers used here, such as 56,
// would be undefined. n must stay below 64.
std::uint64_t bit(std::size_t n) { return 1ull << n; }

// A graph whose rings are drained the way the render side does it, without a stream.
struct Graph {
  // Declared ahead of g because members are initialised in this order and g's initialiser has
  // create() fill these handles. Swapped, create() would be handed handles whose lifetime had not
  // begun.
  GraphHandles h;
  std::unique_ptr<AudioGraph> g = AudioGraph::create(512, 48000, h);
  const EngineControlMirror& mirror() const { return *h.control_mirror; }
  // Commands take the bridge's own ring, which is what makes the mirror mark a changed cell with
  // its origin bit. The immediate drain means the mirror is up to date on return. A failed ASSERT
  // leaves only this helper, so the calling test carries on with the command not applied.
  void from_controller(const RtAudioCommand& c) {
    ASSERT_TRUE(h.bridge_producer.try_push(c));
    g->drain_commands_offline();
  }
  // The same value sent through this ring leaves the origin bit clear, so the feedback treats the
  // change as news for the controller.
  void from_ui(const RtAudioCommand& c) {
    ASSERT_TRUE(h.rt_producer.try_push(c));
    g->drain_commands_offline();
  }
};

// Stands for one controller: state remembers between builds what was already sent, so tests
// needing a fresh start use a new Builder.
struct Builder {
  feedback::State state;
  feedback::Buffer out;
  feedback::BuildCounts counts;
  // Each call is one feedback tick. counts is replaced, not summed, and the result is a copy of
  // the first out.count records, so an earlier result survives the next build reusing out.
  std::vector<KavrelHwFeedback> build(const M& mirror, const FfiEngineTelemetry& t, feedback::ResyncInput r = {}) {
    counts = feedback::build_records(state, t, mirror, r, out);
    return {out.records.begin(), out.records.begin() + static_cast<std::ptrdiff_t>(out.count)};
  }
};

std::vector<KavrelHwFeedback> of_kind(const std::vector<KavrelHwFeedback>& records, std::uint16_t kind) {
  std::vector<KavrelHwFeedback> r;
  for (const auto& f : records)
    if (f.kind == kind) r.push_back(f);
  return r;
}

TEST(ControlMirror, TouchedCellsOfEachCommand) {
  RtAudioCommand copy_to_2 = RtAudioCommand::for_deck(RtKind::CopyDeck, 0).put<std::uint8_t>(9, 2);
  // A copy overwrites the destination's cells, not those of deck 0 it reads from. Each deck has 14
  // cells, so deck 2 owns 2 * 14 = 28 up to 41.
  std::uint64_t deck2 = 0;
  for (std::size_t n = 28; n <= 41; ++n) deck2 |= bit(n);
  const struct {
    const char* name;
    RtAudioCommand cmd;
    // A cell is deck * 14 + slot: stem 5 of deck 3 is 42 + 12 = 54. The next cell, 55, is that
    // deck's PFL, so an unchecked stem 6 would mark the wrong control. Fader and deck gain share a
    // cell, as do sync and tempo.
    std::uint64_t mask;
  } cases[] = {
      {"stem 5 of deck 3", rt::set_stem_gain(3, 5, 0.5f), bit(54)},
      {"stem out of range", rt::set_stem_gain(3, 6, 0.5f), 0},
      {"copy deck to deck 2", copy_to_2, deck2},
      {"eq of deck 1", rt::set_eq(1, 0, 0, 0), bit(16) | bit(17) | bit(18)},
      {"trim", rt::set_trim(0, 1), bit(0)},
      {"fader", rt::set_channel_fader(2, 1), bit(29)},
      {"deck gain", RtAudioCommand::for_deck(RtKind::SetDeckGain, 2), bit(29)},
      {"sync", RtAudioCommand::for_deck(RtKind::Sync, 3), bit(48)},
      {"tempo", rt::set_tempo(3, 1.0), bit(48)},
      {"crossfader", rt::set_crossfader(0.5f), bit(56)},
      {"filter", rt::set_filter(1, 0), bit(19)},
      {"pfl", rt::set_headphone_pfl(0, true), bit(13)},
      {"seek touches nothing", rt::seek(0, 1), 0},
      {"deck out of range", rt::set_trim(7, 1), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror::touched_cells(c.cmd), c.mask) << c.name;
}

TEST(ControlMirror, CellWordHoldsValueVersionAndOrigin) {
  Graph g;
  const M::Cell before = g.mirror().cell(1);
  EXPECT_EQ(before.value(), 1.0f);
  // Bit 0 of the low half belongs to the origin, so versions advance in steps of 2 and stay even.
  EXPECT_EQ(before.version % 2, 0u);
  EXPECT_FALSE(before.origin);

  g.from_controller(rt::set_channel_fader(0, 0.5f));
  const std::uint64_t w = g.mirror().word(1);
  EXPECT_EQ(static_cast<std::uint32_t>(w >> 32), std::bit_cast<std::uint32_t>(0.5f));
  EXPECT_EQ(static_cast<std::uint32_t>(w) & ~1u, before.version + 2);
  EXPECT_EQ(w & 1u, 1u);

  // The same value again changes nothing; another value from the UI clears the origin.
  g.from_controller(rt::set_channel_fader(0, 0.5f));
  // Comparing the whole word shows that neither the version nor the origin moved.
  EXPECT_EQ(g.mirror().word(1), w);
  g.from_ui(rt::set_channel_fader(0, 0.25f));
  // Two real changes at 2 each; the repeated 0.5 added nothing.
  EXPECT_EQ(g.mirror().cell(1).version, before.version + 4);
  EXPECT_FALSE(g.mirror().cell(1).origin);

  // EQ slots are low, mid, high; PFL reads as 1.0.
  g.from_ui(rt::set_eq(1, -3, -6, -9));
  g.from_ui(rt::set_headphone_pfl(1, true));
  // The arguments of set_eq run high, mid, low, the reverse of the slots, so the last one, -9,
  // lands in the low slot.
  EXPECT_EQ(g.mirror().cell(14 + M::kEqLow).value(), -9.0f);
  EXPECT_EQ(g.mirror().cell(14 + M::kEqMid).value(), -6.0f);
  EXPECT_EQ(g.mirror().cell(14 + M::kEqHigh).value(), -3.0f);
  EXPECT_EQ(g.mirror().cell(14 + M::kPfl).value(), 1.0f);
}

TEST(Feedback, ControllerMovesAreNotEchoedButUiMovesAre) {
  Graph g;
  Builder b;
  // Kept constant, so every record after the first build comes from the mirror.
  const FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  const auto first = b.build(g.mirror(), t);
  EXPECT_EQ(first.size(), 1 + M::kCells + 4 * 6);  // cells, six telemetry slots (no loop bit), master
  EXPECT_TRUE(b.build(g.mirror(), t).empty());

  g.from_controller(rt::set_channel_fader(0, 0.5f));
  auto records = b.build(g.mirror(), t);
  EXPECT_TRUE(of_kind(records, 15).empty());
  // The move is counted as an echo instead of being sent, since the controller already shows 0.5.
  EXPECT_EQ(b.counts.echoes_suppressed, 1u);

  g.from_ui(rt::set_channel_fader(0, 0.25f));
  records = b.build(g.mirror(), t);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, 15);
  EXPECT_EQ(records[0].deck, 0);
  EXPECT_EQ(records[0].index, 0xFFFF);
  EXPECT_EQ(records[0].value, 0.25);
  EXPECT_EQ(b.counts.echoes_suppressed, 0u);

  // A crossfader and a PFL change carry their own shapes.
  g.from_ui(rt::set_crossfader(0.75f));
  g.from_ui(rt::set_headphone_pfl(2, true));
  // Three cells are touched but only the low one changes value, so a single EQ record follows.
  g.from_ui(rt::set_eq(3, 0, 0, -12));
  records = b.build(g.mirror(), t);
  ASSERT_EQ(records.size(), 3u);  // in cell order: deck 2's PFL, deck 3's EQ low, the crossfader
  EXPECT_EQ(records[0].kind, 7);
  EXPECT_EQ(records[0].deck, 2);
  EXPECT_EQ(records[0].flags, 1);
  EXPECT_EQ(records[1].kind, 28);
  EXPECT_EQ(records[1].deck, 3);
  EXPECT_EQ(records[1].index, 0);
  EXPECT_EQ(records[1].value, -12.0);
  EXPECT_EQ(records[2].kind, 13);
  EXPECT_EQ(records[2].deck, 255);
  EXPECT_EQ(records[2].value, 0.75);
}

TEST(Feedback, PendingCellsAreResentEveryTick) {
  Graph g;
  Builder b;
  const FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  // Uses up the initial full send, leaving the pending mask as the only reason for records below.
  b.build(g.mirror(), t);
  for (int tick = 0; tick < 3; ++tick) {
    const auto records = b.build(g.mirror(), t, {.pending_cells = bit(1)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, 15);
    EXPECT_EQ(b.counts.resync_records, 1u);
  }
  // A controller move on a pending cell is sent back too: the engine's value wins.
  g.from_controller(rt::set_channel_fader(0, 0.5f));
  const auto records = b.build(g.mirror(), t, {.pending_cells = bit(1)});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value, 0.5);
  EXPECT_EQ(b.counts.echoes_suppressed, 0u);
  // The resend also recorded 0.5 as sent, so nothing is owed once the cell is no longer pending.
  EXPECT_TRUE(b.build(g.mirror(), t).empty());
}

TEST(Feedback, RefusedCellIsNotRetriedUntilItChanges) {
  M mirror;
  // Gives every cell a value that can be sent, including the tempo of decks 1 to 3, so that only
  // the zero stored next is refused.
  for (std::size_t i = 0; i < M::kCells; ++i) mirror.store(i, std::bit_cast<std::uint32_t>(0.5f), false);
  mirror.store(M::kTempo, std::bit_cast<std::uint32_t>(0.0f), false);  // no track: ratio 0
  Builder b;
  const FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  EXPECT_TRUE(of_kind(b.build(mirror, t), 3).size() == 3);  // decks 1..3 only
  // The refused version is remembered as handled; otherwise deck 0 would be tried again on every
  // tick.
  EXPECT_TRUE(of_kind(b.build(mirror, t), 3).empty());
  mirror.store(M::kTempo, std::bit_cast<std::uint32_t>(1.0f), false);
  const auto records = of_kind(b.build(mirror, t), 3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].deck, 0);
}

TEST(Feedback, TelemetryRecordsFollowTheirTolerances) {
  M mirror;
  Builder b;
  FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  t.decks[1].playhead_s = 10.0;
  b.build(mirror, t);

  // Only 0.0005 from the 10.0 already sent, which is within the tolerance.
  t.decks[1].playhead_s = 10.0005;
  EXPECT_TRUE(of_kind(b.build(mirror, t), 5).empty());
  t.decks[1].playhead_s = 10.0025;  // 0.002 past the last one sent
  auto playhead = of_kind(b.build(mirror, t), 5);
  ASSERT_EQ(playhead.size(), 1u);
  EXPECT_EQ(playhead[0].deck, 1);
  EXPECT_EQ(playhead[0].value, 10.0025);

  // Loaded and playing go by their flags alone.
  t.decks[2].playing = 1;
  t.decks[2].loaded = 1;
  auto records = b.build(mirror, t);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, 2);
  EXPECT_EQ(records[0].flags, 1);
  EXPECT_EQ(records[1].kind, 1);

  // The VU value moves only past 0.04.
  t.decks[0].post_peak[0] = -21.0f;  // 0.5
  t.decks[0].post_peak[1] = -30.0f;
  auto vu = of_kind(b.build(mirror, t), 38);
  ASSERT_EQ(vu.size(), 1u);
  EXPECT_EQ(vu[0].value, 0.5);
  t.decks[0].post_peak[1] = -20.0f;  // 0.524
  EXPECT_TRUE(b.build(mirror, t).empty());
  // 23 / 42 = 0.548 is 0.048 from the 0.5 last sent, though just 0.024 from the withheld 0.524.
  // Measuring from the last sent value keeps a slow drift from going unreported.
  t.decks[0].post_peak[1] = -19.0f;  // 0.548
  EXPECT_EQ(of_kind(b.build(mirror, t), 38).size(), 1u);

  // The master record follows the automatic set.
  t.auto_set_active = 1;
  records = b.build(mirror, t);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, 14);
  EXPECT_EQ(records[0].deck, 255);
  EXPECT_EQ(records[0].flags, 1);
}

TEST(Feedback, LoopRecordsOnlyWhileTheFrameSaysLoopValuesHold) {
  M mirror;
  Builder b;
  FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  t.decks[3].loop_active = 1;
  t.decks[3].loop_beats = 8;
  EXPECT_TRUE(of_kind(b.build(mirror, t), 8).empty());
  t.valid_mask |= feedback::kLoopValidBit;
  auto loops = of_kind(b.build(mirror, t), 8);
  // One per deck, inactive loops included, because no loop has been sent yet; index 3 is therefore
  // deck 3.
  ASSERT_EQ(loops.size(), 4u);
  EXPECT_EQ(loops[3].flags, 1);
  EXPECT_EQ(loops[3].value, 8.0);
  EXPECT_TRUE(b.build(mirror, t).empty());
  // Losing the bit forgets what was sent: the unchanged loop is sent again when it returns.
  t.valid_mask = 0;
  EXPECT_TRUE(b.build(mirror, t).empty());
  t.valid_mask = feedback::kLoopValidBit;
  EXPECT_EQ(of_kind(b.build(mirror, t), 8).size(), 4u);
}

TEST(Feedback, DeviceChangeStartsWithTheMarkerAndResendsEverything) {
  Graph g;
  Builder b;
  FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  // With loops valid a build can reach its maximum: the marker, kCells cells, 4 * 6 telemetry
  // records, 4 loops and the master.
  t.valid_mask = feedback::kLoopValidBit;
  b.build(g.mirror(), t);
  g.from_controller(rt::set_channel_fader(0, 0.5f));  // the controller's own move is resent too
  const auto records = b.build(g.mirror(), t, {.device_change = true});
  ASSERT_EQ(records.size(), feedback::kMaxRecordsPerBuild);
  EXPECT_EQ(records[0].kind, 25);
  EXPECT_EQ(records[0].deck, 255);
  EXPECT_EQ(records[0].index, 0xFFFF);
  // Behind the marker the cells follow in order, so index 1 is cell 0 and index 2 is cell 1, deck
  // 0's fader.
  EXPECT_EQ(records[2].kind, 15);
  EXPECT_EQ(records[2].value, 0.5);
  EXPECT_EQ(records.back().kind, 14);
  EXPECT_EQ(b.counts.echoes_suppressed, 0u);
  // A short send resyncs the same way, without the marker.
  const auto again = b.build(g.mirror(), t, {.feedback_short = true});
  EXPECT_EQ(again.size(), feedback::kMaxRecordsPerBuild - 1);
  EXPECT_EQ(again[0].kind, 30);
}

TEST(Feedback, VuLevelMapping) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const struct {
    float left, right;
    // NaN on one side yields to the other, and levels above 0 dB clamp to 1. Positive infinity is
    // different: it makes the result 0 even though the right side alone would give 1.
    double vu;
  } cases[] = {
      {-42, -42, 0}, {-50, -60, 0}, {0, -inf, 1}, {-21, nan, 0.5}, {nan, -21, 0.5}, {nan, nan, 0}, {6, 0, 1}, {inf, 0, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(feedback::vu_level(c.left, c.right), c.vu) << c.left << " " << c.right;
}

}  // namespace feedback_test
