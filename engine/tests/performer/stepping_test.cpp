/*
 * Checks DJ moves at two levels: the frame a move asks for at a given progress, and the command
 * records a stepper sends to bring the decks there. Frame tests evaluate a move id, a context and
 * a progress from 0 to 1, with no memory between calls. Stepping tests drive a MasterMoveStepper,
 * which remembers each deck's last move, progress and frame, so what it pushes depends on the
 * steps before. RecordingSink stands in for the command queue and keeps the records in push order,
 * which many tests compare. One test sends the same steps through a simulated AudioEngine instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/audio_engine.h"
#include "performer/master_moves_223.h"

namespace p = kavrel::engine::performer;
using kavrel::engine::AudioEngine;
using kavrel::engine::RtAudioCommand;
using kavrel::engine::RtKind;

namespace {

// Keeps each pushed record. Pushing does not lower free, so a test sets the apparent queue space
// by hand and it stays put during a step.
class RecordingSink : public p::RtRecordSink {
 public:
  std::size_t free = 512;
  std::vector<RtAudioCommand> records;
  std::size_t free_slots() override { return free; }
  bool push(const RtAudioCommand& c) override {
    records.push_back(c);
    return true;
  }
  // Keeps push order, so an index into the result means the first, second and so on of that kind
  // within the step.
  std::vector<RtAudioCommand> of(RtKind k) const {
    std::vector<RtAudioCommand> out;
    for (const auto& r : records)
      if (r.kind == static_cast<int>(k)) out.push_back(r);
    return out;
  }
  // Transport records as (code, value a).
  std::vector<std::pair<int, double>> transport() const {
    // The code is the byte at offset 16 and the value the double at offset 24. The flag at offset
    // 17 is left out, so tests that need on or off read it from the record itself.
    std::vector<std::pair<int, double>> out;
    for (const auto& r : of(RtKind::Transport)) out.emplace_back(r.get<std::uint8_t>(16), r.get<double>(24));
    return out;
  }
};

p::MasterMoveFrame frame(std::uint16_t id, double t, p::MasterMoveContext ctx = {}) {
  return p::evaluate_master_move_frame(id, ctx, t);
}

// Energy, hamster and the other fields keep the defaults of MoveStepArgs; a test that needs
// another value changes the returned copy.
p::MoveStepArgs args(std::uint16_t id, double t, std::uint8_t deck = 0, std::uint8_t partner = 1) {
  p::MoveStepArgs a;
  a.move_id = id;
  a.t = t;
  a.deck = deck;
  a.partner = partner;
  return a;
}

}  // namespace

TEST(MoveFrames, LoopAndCutMovesAtNamedProgress) {
  // Each sample lies in a later stage of the move, and the loop doubles from one to the next, from
  // 0.25 up to 4 beats. By 0.97 the loop has been let go.
  const std::vector<std::pair<double, float>> doubling = {{0.2, 0.25f}, {0.3, 0.5f}, {0.6, 1}, {0.8, 2}, {0.95, 4}};
  for (auto [t, beats] : doubling) {
    const auto f = frame(63, t);
    EXPECT_EQ(f.loop_active, 1u) << t;
    EXPECT_EQ(f.loop_beats, beats) << t;
  }
  EXPECT_EQ(frame(63, 0.97).loop_active, 0u);

  // The cut is a hard switch, and progress 0.5 itself already belongs to the new side: 0.49 is all
  // deck A, 0.5 all deck B.
  const auto before = frame(13, 0.49), after = frame(13, 0.5);
  EXPECT_EQ(before.crossfader, -1.0f);
  EXPECT_EQ(before.fader_a, 1.0f);
  EXPECT_EQ(before.fader_b, 0.0f);
  EXPECT_EQ(after.crossfader, 1.0f);
  EXPECT_EQ(after.fader_b, 1.0f);
  EXPECT_EQ(after.curve, 1);

  EXPECT_EQ(frame(49, 0.05).crossfader, 1.0f);
  EXPECT_EQ(frame(49, 0.0).crossfader, -1.0f);
  // Earlier the crossfader jumps between the sides, as 0.0 and 0.05 show; the samples from 0.9 on
  // check that it has come to rest on deck B.
  for (double t : {0.9, 0.95, 1.0}) EXPECT_EQ(frame(49, t).crossfader, 1.0f);
}

TEST(MoveFrames, ContextDrivenMoves) {
  p::MasterMoveContext no_extra;
  no_extra.extra_decks_available = false;
  // 1.5 / 8 is the middle of the second of eight equal steps, well away from the step edges where
  // rounding could pick a neighbour. Without extra decks the pitched part plays on deck B; with
  // them, deck D carries it and B stays down.
  const auto odd = frame(134, 1.5 / 8, no_extra);
  EXPECT_EQ(odd.pitch_cents_b, -500.0f);
  EXPECT_EQ(odd.fader_b, 0.85f);
  EXPECT_EQ(odd.fader_d, 0.0f);
  const auto with_extra = frame(134, 1.5 / 8);
  EXPECT_EQ(with_extra.fader_d, 0.9f);
  EXPECT_EQ(with_extra.fader_b, 0.0f);

  // Equal tempos: double time is 2, so the echo-and-cut branch runs.
  const auto dt = frame(111, 0.3);
  EXPECT_EQ(dt.fx_type, 2);
  EXPECT_EQ(dt.tempo_b, 1.0f);
  p::MasterMoveContext halfspeed;
  halfspeed.tempo_a_bpm = 70;
  halfspeed.tempo_b_bpm = 140;
  // At 70 against 140 BPM the other branch runs: deck B keeps its own tempo, as before, but no
  // effect is set. The effect type is therefore what tells the two branches apart.
  EXPECT_EQ(frame(111, 0.3, halfspeed).tempo_b, 1.0f);
  EXPECT_EQ(frame(111, 0.3, halfspeed).fx_type, 0);

  // Sync beatmatching matches deck B to deck A's real tempo.
  p::MasterMoveContext tempos;
  tempos.tempo_a_bpm = 120;
  tempos.tempo_b_bpm = 128;
  // Deck B has to slow from 128 to 120 BPM, a factor of 0.9375. The default context has equal
  // tempos, which gives 1.
  EXPECT_FLOAT_EQ(frame(5, 0.5, tempos).tempo_b, 120.0f / 128.0f);
  EXPECT_FLOAT_EQ(frame(5, 0.5).tempo_b, 1.0f);

  p::MasterMoveContext hamster;
  hamster.hamster = true;
  const auto scratch = frame(32, 0.1, hamster);
  EXPECT_TRUE(scratch.hamster);
  EXPECT_TRUE(scratch.scratch_active);
  // Reversed polarity inverts the gate: an open gate closes deck A's fader.
  EXPECT_EQ(scratch.crossfader, 1.0f);
  EXPECT_EQ(scratch.fader_a, 0.0f);
  EXPECT_EQ(frame(32, 0.1).crossfader, -1.0f);
  EXPECT_GT(frame(32, 0.1).fader_a, 0.5f);
}

TEST(MoveFrames, TurntablistMoveEndsNeutral) {
  for (std::uint16_t id : {32, 40, 113, 188, 222}) {
    const auto running = frame(id, 0.3);
    EXPECT_TRUE(running.scratch_active) << id;
    EXPECT_TRUE(running.slip) << id;
    // At exactly 1.0 the frame has to let go of everything the scratch took over. Nothing follows
    // it within the move, so slip or a missing key lock left here would outlast the move.
    const auto end = frame(id, 1.0);
    EXPECT_FALSE(end.scratch_active) << id;
    EXPECT_FALSE(end.slip) << id;
    EXPECT_TRUE(end.key_lock) << id;
    EXPECT_EQ(end.fader_a, 1.0f);
    EXPECT_EQ(end.crossfader, 0.0f);
    EXPECT_EQ(end.curve, 0);
  }
}

TEST(MoveStepping, RefusesBadInputWithoutPushing) {
  p::MasterMoveStepper stepper;
  RecordingSink sink;
  // Valid ids run from 1 to 223, so 0 and 224 are the nearest wrong ones on either side. Likewise
  // deck 4 below is the first one past the four decks.
  EXPECT_EQ(stepper.step(args(0, 0.1), sink), p::MoveStepError::UnknownMove);
  EXPECT_EQ(stepper.step(args(224, 0.1), sink), p::MoveStepError::UnknownMove);
  EXPECT_EQ(stepper.step(args(5, std::nan("")), sink), p::MoveStepError::BadProgress);
  auto nan_energy = args(18, 0.5);
  nan_energy.energy = std::nanf("");
  EXPECT_EQ(stepper.step(nan_energy, sink), p::MoveStepError::BadEnergy);
  EXPECT_EQ(stepper.step(args(5, 0.1, 4, 1), sink), p::MoveStepError::BadDeck);
  // Hot-cue-only moves have nothing the records can carry.
  for (std::uint16_t id : {27, 69, 146, 201}) EXPECT_EQ(stepper.step(args(id, 0.1), sink), p::MoveStepError::NotAvailable);
  EXPECT_TRUE(sink.records.empty());

  ASSERT_EQ(stepper.step(args(63, 0.2), sink), std::nullopt);
  // The accepted step at 0.2 leaves a 0.25-beat loop in the slot. The refused one at 0.3 would
  // have stored 0.5, so the unchanged slot proves that a refusal leaves no trace and the same step
  // can be tried again later.
  const auto kept = stepper.slot(0);
  sink.records.clear();
  // One slot short of the reserve is enough to refuse. The space is checked before the first push,
  // so a step is queued whole or not at all.
  sink.free = p::kMoveStepReserve - 1;
  EXPECT_EQ(stepper.step(args(63, 0.3), sink), p::MoveStepError::QueueFull);
  EXPECT_TRUE(sink.records.empty());
  EXPECT_EQ(stepper.slot(0).last_t, kept.last_t);
  EXPECT_EQ(stepper.slot(0).frame->loop_beats, 0.25f);
}

TEST(MoveStepping, FrameRecordsComeInFixedOrder) {
  p::MasterMoveStepper stepper;
  RecordingSink sink;
  ASSERT_EQ(stepper.step(args(11, 0.25), sink), std::nullopt);
  std::vector<int> kinds;
  for (const auto& r : sink.records) kinds.push_back(r.kind);
  // The whole list is compared, so a record that is added, dropped or moved fails the test, even
  // when each single value is still right.
  const std::vector<int> expected = {22, 28, 27, 17, 17, 18, 18, 15, 14, 14, 29, 29, 16, 16, 16, 16, 16, 16, 16, 16,
                                     11, 9,  9,  10, 10, 87, 40, 63, 65, 66, 67, 72, 18, 18, 32, 39, 46};
  EXPECT_EQ(kinds, expected);
  // A frame's crossfader runs from -1 to 1 and the record's from 0 to 1: (-0.5 + 1) / 2 = 0.25.
  EXPECT_FLOAT_EQ(sink.records[2].get<float>(8), 0.25f);  // crossfader -0.5 on deck 0
  const auto stems = sink.of(RtKind::SetStemGain);
  // Stem gains go out with the two decks taking turns, and stem 0 does not come first: the
  // sequence opens with stem 1, and the seventh record is for stem 0.
  EXPECT_EQ(stems[0].get<std::uint8_t>(9), 1);
  EXPECT_EQ(stems[0].deck(), 0);
  EXPECT_EQ(stems[1].deck(), 1);
  EXPECT_EQ(stems[6].get<std::uint8_t>(9), 0);
  // Crossfader fade at 0.25: deck B still has its low band cut.
  const auto eq = sink.of(RtKind::SetEq);
  EXPECT_EQ(eq[1].deck(), 1);
  EXPECT_EQ(eq[1].get<float>(20), -18.0f);

  // The largest steps stay within the reserve.
  for (std::uint16_t id = 1; id <= 223; ++id) {
    if (!p::master_move_available(id)) continue;
    // One stepper lives through all five steps of a move while the sink is new for each. The count
    // is thus that of a single step, including the records sent because something changed since
    // the step before.
    p::MasterMoveStepper s;
    for (double t : {0.0, 0.3, 0.6, 0.9, 1.0}) {
      RecordingSink rs;
      ASSERT_EQ(s.step(args(id, t), rs), std::nullopt);
      ASSERT_LE(rs.records.size(), 51u) << id << " " << t;
    }
  }
}

TEST(MoveStepping, CrossfaderPolarity) {
  // At 0.1 move 13 is still on the near side, -1 in the frame and 0 in the record. Playing from
  // deck 1 mirrors that value and so does hamster, so exactly one of them sends 1 and both
  // together cancel out to 0.
  for (auto [hamster, deck, sent] : {std::tuple{true, 0, 1.0f}, std::tuple{false, 1, 1.0f}, std::tuple{false, 0, 0.0f},
                                     std::tuple{true, 1, 0.0f}}) {
    p::MasterMoveStepper stepper;
    RecordingSink sink;
    auto a = args(13, 0.1, static_cast<std::uint8_t>(deck), 2);
    a.hamster = hamster;
    ASSERT_EQ(stepper.step(a, sink), std::nullopt);
    EXPECT_EQ(sink.of(RtKind::SetCrossfader)[0].get<float>(8), sent) << hamster << deck;
    // The reverse switch follows hamster alone; the deck number has no part in it.
    EXPECT_EQ(sink.of(RtKind::SetCrossfaderReverse)[0].get<std::uint8_t>(8), hamster ? 1 : 0);
  }
}

TEST(MoveStepping, LoopDoublingAndHalvingSequences) {
  using Seq = std::vector<std::vector<std::pair<int, double>>>;
  // The steps share one stepper, since a resize can be told from a fresh loop only by the frame
  // before. Each step gets its own sink, so the result has one list per progress value, empty
  // where nothing was sent.
  auto run = [](std::uint16_t id, std::vector<double> ts) {
    p::MasterMoveStepper stepper;
    Seq out;
    for (double t : ts) {
      RecordingSink sink;
      EXPECT_EQ(stepper.step(args(id, t), sink), std::nullopt);
      out.push_back(sink.transport());
    }
    return out;
  };
  // Code 2 starts a loop and carries its length in beats, code 3 resizes the running loop by a
  // factor, and code 5 ends it. Going from 0.25 to 0.5 beats is therefore sent as 2.0, not 0.5.
  EXPECT_EQ(run(63, {0.2, 0.3, 0.6, 0.8, 0.95, 0.97}),
            (Seq{{{2, 0.25}}, {{3, 2.0}}, {{3, 2.0}}, {{3, 2.0}}, {{3, 2.0}}, {{5, 0.0}}}));
  // Four halvings take 4 beats down to 0.25. The end is sent once, at 0.9; at 0.95 no loop is left
  // to end, so that step sends no transport record.
  EXPECT_EQ(run(62, {0.1, 0.25, 0.5, 0.7, 0.82, 0.9, 0.95}),
            (Seq{{{2, 4.0}}, {{3, 0.5}}, {{3, 0.5}}, {{3, 0.5}}, {{3, 0.5}}, {{5, 0.0}}, {}}));
  // Restarting the move (time running backwards) starts a fresh loop instead of resizing.
  EXPECT_EQ(run(63, {0.6, 0.3}), (Seq{{{2, 1.0}}, {{2, 0.5}}}));
}

TEST(MoveStepping, BeatJumpFiresOncePerWindow) {
  p::MasterMoveStepper stepper;
  int jumps = 0;
  // The progress values cross 0.5, stay on it for a second step and move on to 0.53. A jump that
  // fired on each step asking for it would move the deck by 16 beats several times.
  for (double t : {0.4, 0.49, 0.5, 0.5, 0.53, 0.6}) {
    RecordingSink sink;
    ASSERT_EQ(stepper.step(args(65, t), sink), std::nullopt);
    for (auto [code, a] : sink.transport()) {
      EXPECT_EQ(code, 11);
      EXPECT_EQ(a, 16.0);
      ++jumps;
    }
  }
  EXPECT_EQ(jumps, 1);
}

TEST(MoveStepping, CloneCopiesOnlyAtTheStart) {
  {
    p::MasterMoveStepper stepper;
    RecordingSink sink;
    ASSERT_EQ(stepper.step(args(173, 0.0, 2, 3), sink), std::nullopt);
    // The copy leads the step, so the records queued after it reach a deck that already holds the
    // copied track.
    ASSERT_EQ(sink.records.front().kind, static_cast<int>(RtKind::CopyDeck));
    EXPECT_EQ(sink.records.front().deck(), 2);
    EXPECT_EQ(sink.records.front().get<std::uint8_t>(9), 3);
    sink.records.clear();
    ASSERT_EQ(stepper.step(args(173, 0.0, 2, 3), sink), std::nullopt);  // same t continues
    EXPECT_TRUE(sink.of(RtKind::CopyDeck).empty());
    // A committed track load makes the next step a new start.
    stepper.clear_deck(2);
    sink.records.clear();
    ASSERT_EQ(stepper.step(args(173, 0.0, 2, 3), sink), std::nullopt);
    EXPECT_EQ(sink.of(RtKind::CopyDeck).size(), 1u);
  }
  p::MasterMoveStepper late;
  RecordingSink sink;
  // This is the stepper's first step, but it joins the move at 0.05. Being new is not enough for a
  // copy; the progress has to be at the start as well.
  ASSERT_EQ(late.step(args(173, 0.05), sink), std::nullopt);
  EXPECT_TRUE(sink.of(RtKind::CopyDeck).empty());
}

TEST(MoveStepping, ScratchReleaseAndSlipAtTheEnd) {
  p::MasterMoveStepper stepper;
  RecordingSink first;
  ASSERT_EQ(stepper.step(args(32, 0.5), first), std::nullopt);
  EXPECT_EQ(first.transport(), (std::vector<std::pair<int, double>>{{13, 0.0}}));
  // Code 13 switches slip, with the direction in the flag at offset 17: 1 here, 0 in the last
  // step. The value at offset 24 stays 0 and says nothing about it.
  EXPECT_EQ(first.of(RtKind::Transport)[0].get<std::uint8_t>(17), 1);
  RecordingSink last;
  ASSERT_EQ(stepper.step(args(32, 1.0), last), std::nullopt);
  const auto scratch = last.of(RtKind::ScratchMove);
  // The final frame no longer scratches, but the deck must still be told once; a ScratchMove with
  // 0 at offset 16 is that release.
  ASSERT_EQ(scratch.size(), 1u);
  EXPECT_EQ(scratch[0].get<std::uint8_t>(16), 0);
  ASSERT_EQ(last.of(RtKind::Transport).size(), 1u);
  EXPECT_EQ(last.of(RtKind::Transport)[0].get<std::uint8_t>(16), 13);
  EXPECT_EQ(last.of(RtKind::Transport)[0].get<std::uint8_t>(17), 0);

  // A juggle scratching on the partner is released when another move starts.
  p::MasterMoveStepper juggle;
  RecordingSink s1, s2;
  ASSERT_EQ(juggle.step(args(190, 0.1, 0, 3), s1), std::nullopt);
  ASSERT_TRUE(juggle.slot(0).frame->scratch_on_partner);
  // The new move names partner 1, while the scratch was running on partner 3. The release has to
  // go to the deck remembered in the slot, and ahead of the new move's own records.
  ASSERT_EQ(juggle.step(args(5, 0.1, 0, 1), s2), std::nullopt);
  ASSERT_FALSE(s2.records.empty());
  EXPECT_EQ(s2.records[0].kind, static_cast<int>(RtKind::ScratchMove));
  EXPECT_EQ(s2.records[0].deck(), 3);
  EXPECT_EQ(s2.records[0].get<std::uint8_t>(16), 0);
}

TEST(MoveStepping, BrakeSendsTimesBeforeSwitchingOn) {
  p::MasterMoveStepper stepper;
  RecordingSink a, b, c;
  // This step comes before the brake and gives the stepper a frame to compare with, so the step at
  // 0.6 is a change from off to on.
  ASSERT_EQ(stepper.step(args(137, 0.5), a), std::nullopt);
  ASSERT_EQ(stepper.step(args(137, 0.6), b), std::nullopt);
  const auto on = b.of(RtKind::Transport);
  ASSERT_GE(on.size(), 2u);
  // Code 16 carries the two times, 0.85 and 0.05, and code 15 then switches the brake on. In the
  // other order the brake would start with whatever times were set earlier.
  EXPECT_EQ(on[0].get<std::uint8_t>(16), 16);
  EXPECT_EQ(on[0].get<double>(24), 0.85);
  EXPECT_EQ(on[0].get<double>(32), 0.05);
  EXPECT_EQ(on[1].get<std::uint8_t>(16), 15);
  EXPECT_EQ(on[1].get<std::uint8_t>(17), 1);
  ASSERT_EQ(stepper.step(args(137, 0.9), c), std::nullopt);
  const auto off = c.transport();
  // Switching off takes the single code 15 record; the times are not sent again.
  EXPECT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].first, 15);
}

TEST(MoveStepping, EngineQueuesTheStepOffline) {
  auto engine = AudioEngine::new_simulated(256, 48000.0);
  EXPECT_EQ(engine->step_master_move(0, 0, 1, false, 0.1, 1.0f), p::MoveStepError::UnknownMove);
  EXPECT_EQ(engine->step_master_move(27, 0, 1, false, 0.1, 1.0f), p::MoveStepError::NotAvailable);
  EXPECT_EQ(engine->step_master_move(11, 0, 1, false, 0.75, 1.0f), std::nullopt);
  EXPECT_EQ(engine->master_moves().slot(0).move_id, 11);
  // The simulated engine applies the records during the call, so the ring is empty again. Move 11
  // at 0.75 has its crossfader at 0.5, which becomes (0.5 + 1) / 2 = 0.75 in the graph.
  EXPECT_EQ(engine->rt_free_slots(), kavrel::engine::kRtCommandRingCapacity);  // applied offline
  // Set inside the callback: if with_graph did not run it, the expectation in there would be
  // skipped without a failure.
  bool seen = false;
  engine->with_graph([&](kavrel::engine::AudioGraph& g) {
    seen = true;
    EXPECT_FLOAT_EQ(g.crossfader_position, 0.75f);
  });
  EXPECT_TRUE(seen);
}

TEST(MoveFrames, NamedMovesHoldTheirTransitions) {
  using F = p::MasterMoveFrame;
  p::MasterMoveContext tempos;
  tempos.tempo_a_bpm = 120;
  tempos.tempo_b_bpm = 126;
  p::MasterMoveContext acid;
  acid.acid_variant = 1;
  struct Case {
    std::uint16_t id;
    double t;
    p::MasterMoveContext ctx;
    std::function<void(const F&)> check;
  };
  const p::MasterMoveContext plain;
  // Fractions such as 1.5 / 16 fall in the middle of a step, here the second of sixteen, so the
  // expected value does not hang on how an edge is rounded.
  const std::vector<Case> cases = {
      {3, 0.5, plain, [](const F& f) { EXPECT_EQ(f.trim_a, 0.89f); EXPECT_EQ(f.fader_a, 0.75f); EXPECT_EQ(f.fader_b, 0.5f); }},
      {9, 0.4, plain, [](const F& f) { EXPECT_FLOAT_EQ(f.fader_a, 0.4f); EXPECT_EQ(f.eq_a[p::kEqLow], -24.0f); }},
      {14, 0.86, plain, [](const F& f) { EXPECT_FLOAT_EQ(f.fader_b, 0.5f); }},
      {18, 0.6, plain, [](const F& f) { EXPECT_EQ(f.fx_type, 2); EXPECT_FLOAT_EQ(f.fx_amount, 0.65f); EXPECT_EQ(f.fader_b, 1.0f); }},
      {20, 0.8, plain, [](const F& f) { EXPECT_EQ(f.fx_type, 28); EXPECT_EQ(f.fx_division, 1.0f); EXPECT_FALSE(f.key_lock); }},
      {20, 1.0, plain, [](const F& f) { EXPECT_EQ(f.fx_type, 0); EXPECT_EQ(f.fader_a, 0.0f); EXPECT_EQ(f.fader_b, 1.0f); }},
      {90, 1.0, plain, [](const F& f) { EXPECT_EQ(f.fader_a, 1.0f); EXPECT_EQ(f.fader_b, 0.0f); }},
      {42, 0.6, plain, [](const F& f) {
         // Deck A has lost its highs and mids but keeps its lows, while B's lows are cut, so the
         // bass comes from one deck at a time.
         EXPECT_EQ(f.eq_a[p::kEqHigh], -18.0f);
         EXPECT_EQ(f.eq_a[p::kEqMid], -18.0f);
         EXPECT_EQ(f.eq_b[p::kEqLow], -24.0f);
         EXPECT_EQ(f.eq_a[p::kEqLow], 0.0f);
       }},
      {59, 0.75, plain, [](const F& f) { EXPECT_TRUE(f.reverse); EXPECT_FLOAT_EQ(f.filter_a, 0.2029f * 0.5f + 0.4014f); }},
      {61, 0.4, tempos, [](const F& f) { EXPECT_FLOAT_EQ(f.tempo_a, 1.0f + 0.5f * (126.0f / 120.0f - 1.0f)); }},
      {150, 1.5 / 16, plain, [](const F& f) { EXPECT_EQ(f.fader_a, 0.0f); }},
      {150, 2.5 / 16, plain, [](const F& f) { EXPECT_EQ(f.fader_a, 1.0f); }},
      {152, 1.5 / 8, plain, [](const F& f) { EXPECT_EQ(f.beat_jump, 0.5f); EXPECT_TRUE(f.slip); }},
      {160, 0.6, plain, [](const F& f) {
         // The two decks' stems complement each other: what A has given up, B plays.
         EXPECT_EQ(f.stems_a, (std::array<float, 4>{0, 0, 1, 1}));
         EXPECT_EQ(f.stems_b, (std::array<float, 4>{1, 1, 0, 0}));
       }},
      {197, 3.5 / 16, plain, [](const F& f) { EXPECT_EQ(f.crossfader, 1.0f); EXPECT_TRUE(f.clone); }},
      {210, 4.5 / 16, acid, [](const F& f) { EXPECT_EQ(f.pitch_cents_b, 400.0f); EXPECT_EQ(f.color_fx, 3); }},
      {223, 0.75, plain, [](const F& f) { EXPECT_TRUE(f.hamster); EXPECT_EQ(f.crossfader, 0.5f); }},
      {204, 0.6, plain, [](const F& f) { EXPECT_TRUE(f.sampler_trigger); EXPECT_EQ(f.sampler_pad, 34); }},
      {102, 0.5, plain, [](const F& f) { EXPECT_TRUE(f.scratch_active); EXPECT_EQ(f.scratch_speed, -3.75f); EXPECT_FALSE(f.key_lock); }},
      {27, 0.6, plain, [](const F& f) { EXPECT_TRUE(f.hot_cue); EXPECT_EQ(f.hot_cue_index, 2); }},
      {71, 2.5 / 16, plain, [](const F& f) { EXPECT_EQ(f.fader_a, 0.0f); EXPECT_EQ(f.loop_beats, 1.0f); EXPECT_EQ(f.curve, 1); }},
      {71, 0.3, plain, [](const F& f) { EXPECT_EQ(f.fader_a, 1.0f); EXPECT_EQ(f.loop_beats, 0.5f); }},
      {71, 0.95, plain, [](const F& f) { EXPECT_EQ(f.fader_a, 1.0f); EXPECT_EQ(f.loop_active, 0u); }},
      {107, 0.5, tempos, [](const F& f) {
         // Halfway through, both decks meet at 123 BPM: 120 * 1.025 for A, and 126 * 1.025 * 120 /
         // 126 for B.
         EXPECT_FLOAT_EQ(f.tempo_a, 1.025f);
         EXPECT_FLOAT_EQ(f.tempo_b, 1.025f * 120.0f / 126.0f);
       }},
      {158, 0.5, plain, [](const F& f) {
         EXPECT_EQ(f.stems_a, (std::array<float, 4>{0, 1, 1, 1}));
         EXPECT_EQ(f.stems_b, (std::array<float, 4>{1, 0, 1, 1}));
       }},
      {165, 0.25, plain, [](const F& f) {
         // Stems 0 and 2 cross over evenly, 0.75 on A and 0.25 on B. Stems 1 and 3 are already
         // lowered on A while B's are still at 0.
         EXPECT_EQ(f.stems_a, (std::array<float, 4>{0.75f, 0.5f, 0.75f, 0.65f}));
         EXPECT_EQ(f.stems_b, (std::array<float, 4>{0.25f, 0, 0.25f, 0}));
       }},
      {199, 0.1, plain, [](const F& f) { EXPECT_TRUE(f.clone); EXPECT_EQ(f.crossfader, -1.0f); }},
      {199, 0.8, plain, [](const F& f) { EXPECT_EQ(f.fx_type, 28); EXPECT_FALSE(f.key_lock); EXPECT_FALSE(f.clone); }},
      {139, 0.3, plain, [](const F& f) { EXPECT_EQ(f.loop_beats, 0.25f); }},
      {139, 1.0, plain, [](const F& f) { EXPECT_EQ(f.loop_active, 0u); EXPECT_EQ(f.fader_b, 1.0f); }},
  };
  for (const Case& c : cases) {
    // Names the move and progress in a failure message; the checks sit in lambdas that do not know
    // which case called them.
    SCOPED_TRACE(testing::Message() << "move " << c.id << " at " << c.t);
    c.check(p::evaluate_master_move_frame(c.id, c.ctx, c.t));
  }
}

TEST(MoveStepping, ConditionalRecordsFollowTheFrame) {
  auto kinds = [](const RecordingSink& s) {
    std::vector<int> out;
    for (const auto& r : s.records) out.push_back(r.kind);
    return out;
  };
  // Looks at the first record of kind k and gives the kind right behind it, or -1 when k is absent
  // or comes last.
  auto after = [&](const RecordingSink& s, RtKind k) {
    const auto all = kinds(s);
    const auto it = std::find(all.begin(), all.end(), static_cast<int>(k));
    return it == all.end() || it + 1 == all.end() ? -1 : *(it + 1);
  };
  {
    // Wide syncing opens the tempo range right before the tempo records.
    p::MasterMoveStepper stepper;
    RecordingSink s;
    ASSERT_EQ(stepper.step(args(61, 0.4), s), std::nullopt);
    EXPECT_EQ(after(s, RtKind::SetKeyLock), static_cast<int>(RtKind::SetTempoRange));
    EXPECT_EQ(s.of(RtKind::SetTempoRange)[0].get<float>(12), 1.0f);
    // The record holds a double and the frame a float. Widening a float is exact, so plain
    // equality works here.
    EXPECT_EQ(s.of(RtKind::SetTempo)[0].get<double>(16), static_cast<double>(frame(61, 0.4).tempo_a));
  }
  {
    // Pre-ghost effects: deck A's effect, then effect type 4 on the partner.
    p::MasterMoveStepper stepper;
    RecordingSink s;
    ASSERT_EQ(stepper.step(args(94, 0.5, 2, 3), s), std::nullopt);
    const auto fx = s.of(RtKind::SetExtendedFx);
    ASSERT_EQ(fx.size(), 2u);
    EXPECT_EQ(fx[0].deck(), 2);
    EXPECT_EQ(fx[0].get<std::uint8_t>(9), 2);
    EXPECT_FLOAT_EQ(fx[0].get<float>(12), 0.3f);
    EXPECT_EQ(fx[1].deck(), 3);
    EXPECT_EQ(fx[1].get<std::uint8_t>(9), 4);
    EXPECT_FLOAT_EQ(fx[1].get<float>(12), 0.175f);
  }
  {
    // The groove circuit's gain and roll follow its mode only while a mode is set.
    p::MasterMoveStepper stepper;
    RecordingSink s;
    ASSERT_EQ(stepper.step(args(208, 0.6), s), std::nullopt);
    EXPECT_EQ(after(s, RtKind::SetGrooveCircuitMode), static_cast<int>(RtKind::SetGrooveCircuitGainRoll));
    const auto roll = s.of(RtKind::SetGrooveCircuitGainRoll)[0];
    EXPECT_EQ(roll.get<float>(12), 0.9f);
    EXPECT_EQ(roll.get<float>(16), 0.125f);
    RecordingSink plain;
    ASSERT_EQ(p::MasterMoveStepper{}.step(args(11, 0.6), plain), std::nullopt);
    EXPECT_TRUE(plain.of(RtKind::SetGrooveCircuitGainRoll).empty());
  }
  {
    // Release FX / FX bounce: the merge amount rises, is switched off once, and the release
    // effect is triggered when it changes.
    p::MasterMoveStepper stepper;
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // (merge records, release records)
    std::vector<float> merge;
    for (double t : {0.3, 0.5, 0.7, 0.8, 0.9}) {
      RecordingSink s;
      ASSERT_EQ(stepper.step(args(155, t), s), std::nullopt);
      counts.emplace_back(s.of(RtKind::SetMergeFx).size(), s.of(RtKind::TriggerReleaseFx).size());
      for (const auto& r : s.of(RtKind::SetMergeFx)) merge.push_back(r.get<float>(12));
      for (const auto& r : s.of(RtKind::TriggerReleaseFx)) EXPECT_EQ(r.get<std::uint8_t>(9), t < 0.65 ? 0 : 2);
    }
    // The first step sends both records, as there is no earlier frame to match. At 0.5 the amount
    // has grown but the release effect is the same; at 0.7 the riser ends with -1 and the effect
    // changes from 0 to 2. After that nothing is left to send.
    EXPECT_EQ(counts, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 0}}));
    ASSERT_EQ(merge.size(), 3u);
    EXPECT_FLOAT_EQ(merge[0], 0.3f / 0.65f);
    EXPECT_EQ(merge[2], -1.0f);

    // A move that leaves the riser alone never sends it (an amount of 0 would fire its drop);
    // starting one while a riser runs ends that riser first.
    p::MasterMoveStepper riser;
    RecordingSink first, next, again;
    ASSERT_EQ(riser.step(args(155, 0.3, 2, 3), first), std::nullopt);
    ASSERT_EQ(riser.step(args(17, 0.1, 2, 3), next), std::nullopt);
    // Move 17 does not use the riser itself; this one record is the ending owed to move 155 on the
    // same deck. By the next step the debt is paid.
    ASSERT_EQ(next.of(RtKind::SetMergeFx).size(), 1u);
    EXPECT_EQ(next.records.front().kind, static_cast<int>(RtKind::SetMergeFx));
    EXPECT_EQ(next.records.front().deck(), 2);
    EXPECT_EQ(next.records.front().get<float>(12), -1.0f);
    ASSERT_EQ(riser.step(args(17, 0.2, 2, 3), again), std::nullopt);
    EXPECT_TRUE(again.of(RtKind::SetMergeFx).empty());
  }
  {
    // One-shots fire on the first step that asks for them and again only for another pad.
    p::MasterMoveStepper horn, drums;
    std::vector<std::size_t> fired;
    for (double t : {0.0, 0.1, 0.2}) {
      RecordingSink s;
      ASSERT_EQ(horn.step(args(31, t), s), std::nullopt);
      fired.push_back(s.of(RtKind::TriggerSampler).size());
      if (!s.of(RtKind::TriggerSampler).empty()) {
        // The shot closes the step, so the mixer settings of the same frame are queued ahead of
        // it.
        EXPECT_EQ(s.records.back().kind, static_cast<int>(RtKind::TriggerSampler));
        EXPECT_EQ(s.records.back().get<float>(12), 0.9f);
      }
    }
    EXPECT_EQ(fired, (std::vector<std::size_t>{1, 0, 0}));
    std::vector<int> pads;
    // Four steps give three shots, since one of them asks for the pad that has just been fired.
    for (double t : {0.0, 0.03, 0.07, 0.13}) {
      RecordingSink s;
      ASSERT_EQ(drums.step(args(203, t), s), std::nullopt);
      for (const auto& r : s.of(RtKind::TriggerSampler)) pads.push_back(r.get<std::uint8_t>(8));
    }
    EXPECT_EQ(pads, (std::vector<int>{0, 1, 2}));
  }
}
