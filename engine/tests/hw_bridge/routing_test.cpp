// Controller records routed into real-time commands, checked by applying them to a real mix graph.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "contracts/mixer.h"
#include "core/audio_graph.h"
#include "hw_bridge/routing.h"
#include "record_builder.h"

using namespace kavrel::engine;
using kavrel::test::HwRecord;

namespace routing_test {

// Turns records built with HwRecord into commands through routing::engine_commands or
// engine_command, and checks either the refusal text or the commands that come back. Accepted
// commands are applied to an AudioGraph held by Graph, and a case then looks at the field that
// changed or at the command's payload at a given offset. Loop records also depend on a telemetry
// frame, which says whether the addressed deck is looping. The larger tests run over tables, with
// SCOPED_TRACE naming the row that failed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The handles must be declared before the graph: members are initialised in declaration order, and
// create() takes h by reference while g is being initialised.
struct Graph {
  GraphHandles h;
  std::unique_ptr<AudioGraph> g = AudioGraph::create(512, 48000, h);
  DeckTransport& deck(std::size_t d) { return *g->decks[d]; }
  // A routed result can hold empty slots, as when a record yields one command and slot 1 stays
  // none, so those are skipped before the graph sees them.
  void apply(const routing::Commands& cmds) {
    for (const auto& c : cmds)
      if (!c.is_none()) g->apply_command(c, 0.0);
  }
};

// Apart from this one flag the frame is empty, so a loop test that changes its result can only be
// reacting to the loop state of that deck.
FfiEngineTelemetry frame_with_loop(std::size_t deck) {
  FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  t.decks[deck].loop_active = 1;
  return t;
}

TEST(Routing, RefusalsCarryTheirReasonAndNoCommand) {
  struct Case {
    KavrelHwCommand record;
    const char* reason;
  };
  // Several rows sit just past a limit that the next test accepts: pitch 2400.5 against 2400, stem
  // 6 against 5, pad 64 against 63. The value 1e39 is finite as a double but above the largest
  // float, about 3.4e38, so it gets its own reason. Infinity in value3 refuses kind 1 although the
  // play case needs just the flag, and the pad row is refused for its pad, not for deck 9.
  const Case cases[] = {
      {HwRecord(0), routing::kUnknownKind},
      {HwRecord(150).value(1), routing::kUnknownKind},
      {HwRecord(2).value(10).flags(0x8000), routing::kNoEngineTarget},
      {HwRecord(10).value(kNaN), routing::kNonFinite},
      {HwRecord(1).value3(kInf), routing::kNonFinite},
      {HwRecord(1).deck(4), routing::kInvalidDeck},
      {HwRecord(6).value(2400.5), routing::kNoRoute},
      {HwRecord(6).deck(4).value(0), routing::kInvalidDeck},
      {HwRecord(7).value2(1e39), routing::kExceedsF32},
      {HwRecord(10).value(1e39), routing::kExceedsF32},
      {HwRecord(8).code(2), routing::kInvalidEqMode},
      {HwRecord(9).index(6).value(1), routing::kInvalidStem},
      {HwRecord(13).index(4).code(0), routing::kInvalidFxSlot},
      {HwRecord(13).index(0).code(7), routing::kInvalidFxType},
      {HwRecord(15).deck(9).index(64).value(1), routing::kInvalidSamplerPad},
      {HwRecord(2).value(-1), routing::kNoRoute},
      {HwRecord(5).value(0), routing::kNoRoute},
      {HwRecord(20).value(4.0), routing::kNoRoute},
      {HwRecord(21).value(1.01), routing::kNoRoute},
      {HwRecord(210).code(12), routing::kInvalidLoopCode},
      {HwRecord(210).deck(255).code(0), routing::kInvalidDeck},
      {HwRecord(211).value(1.5), routing::kCueMixRange},
      {HwRecord(212).value(-0.1), routing::kNoRoute},
      {HwRecord(4), routing::kNoRoute},
      {HwRecord(17), routing::kNoRoute},
      {HwRecord(18), routing::kNoRoute},
      {HwRecord(19), routing::kNoRoute},
      {HwRecord(100), routing::kNoEngineTarget},
      {HwRecord(200), routing::kNoEngineTarget},
  };
  const FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.record.kind);
    const auto routed = routing::engine_commands(c.record, t);
    // This has to be an ASSERT, because error() below may not be read from a result that holds a
    // value.
    ASSERT_FALSE(routed.has_value());
    EXPECT_STREQ(routed.error(), c.reason);
    // This entry point takes no telemetry and must still give the same reason, so a check added to
    // one path has to hold for the other.
    const auto single = routing::engine_command(c.record);
    ASSERT_FALSE(single.has_value());
    EXPECT_STREQ(single.error(), c.reason);
  }
}

TEST(Routing, AcceptedRecordsChangeTheGraphLikeTheSetters) {
  struct Case {
    const char* name;
    KavrelHwCommand record;
    // Runs after the commands were applied, and receives both the graph and the commands, so a
    // case can check whichever shows the effect.
    std::function<void(Graph&, const routing::Commands&)> check;
  };
  const Case cases[] = {
      {"fader", HwRecord(10).deck(1).value(0.3),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.deck(1).channel_fader, 0.3f); }},
      {"normalised fader", HwRecord(21).deck(3).value(1.0),
       [](Graph& g, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::SetChannelFader));
         EXPECT_FLOAT_EQ(g.deck(3).channel_fader, 1.0f);
       }},
      {"crossfader ignores the deck", HwRecord(11).deck(9).value(0.25),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.g->crossfader_position, 0.25f); }},
      {"eq high mid low", HwRecord(7).deck(2).value(-3).value2(-6).value3(-9),
       [](Graph& g, auto&) {
         // The three gains differ, so swapped bands would fail here.
         EXPECT_FLOAT_EQ(g.deck(2).eq_high_db, -3);
         EXPECT_FLOAT_EQ(g.deck(2).eq_mid_db, -6);
         EXPECT_FLOAT_EQ(g.deck(2).eq_low_db, -9);
       }},
      {"eq mode", HwRecord(8).deck(1).code(1), [](Graph& g, auto&) { EXPECT_EQ(g.deck(1).eq_mode, 1); }},
      {"stem 5 of deck 3", HwRecord(9).deck(3).index(5).value(0.5),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.deck(3).stem_gains[5], 0.5f); }},
      {"pitch at the limit", HwRecord(6).value(2400), [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.deck(0).pitch_cents, 2400); }},
      {"filter", HwRecord(12).deck(2).value(-0.4), [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.deck(2).filter, -0.4f); }},
      {"headphone pfl", HwRecord(14).deck(1).flags(1), [](Graph& g, auto&) { EXPECT_TRUE(g.deck(1).headphone_cue); }},
      {"trim at +12 dB", HwRecord(20).deck(0).value(3.981071710586548),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.deck(0).trim, 3.9810717f); }},
      {"fx slot", HwRecord(13).deck(1).index(1).code(3).flags(1).value(0.7),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::SetFx));
         // The record's index lands at offset 9, its code at 10, its value as a float at 12 and
         // its flag at 16. The template keyword is needed because c has a deduced type inside a
         // generic lambda.
         EXPECT_EQ(c[0].template get<std::uint8_t>(9), 1);
         EXPECT_EQ(c[0].template get<std::uint8_t>(10), 3);
         EXPECT_FLOAT_EQ(c[0].template get<float>(12), 0.7f);
         EXPECT_EQ(c[0].template get<std::uint8_t>(16), 1);
       }},
      {"sampler stop", HwRecord(15).index(5).value(-1),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::StopSamplerPad));
         EXPECT_EQ(c[0].template get<std::uint8_t>(8), 5);
       }},
      {"sampler trigger at velocity 0", HwRecord(15).index(63).value(0),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::TriggerSampler));
         EXPECT_EQ(c[0].template get<std::uint8_t>(8), 63);
         // Zero is a real velocity and still triggers the pad; the value -1 in the case above is
         // what turns the record into a stop.
         EXPECT_EQ(c[0].template get<float>(12), 0.0f);
       }},
      {"scratch speed clamped", HwRecord(16).deck(2).flags(1).value(20),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::ScratchMove));
         // An excessive scratch speed is cut to the limit, 20 becoming 8, where an excessive pitch
         // is refused.
         EXPECT_EQ(c[0].template get<float>(12), 8.0f);
         EXPECT_EQ(c[0].template get<std::uint8_t>(16), 1);
       }},
      {"seek", HwRecord(2).deck(3).value(12.5),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::Seek));
         EXPECT_EQ(c[0].template get<double>(16), 12.5);
       }},
      {"cue while held", HwRecord(3).deck(1).flags(1).value(4),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::Cue));
         EXPECT_EQ(c[0].template get<double>(16), 4.0);
         EXPECT_EQ(c[0].template get<std::uint8_t>(24), 1);
       }},
      {"play", HwRecord(1).deck(2).flags(1),
       [](Graph&, auto& c) {
         EXPECT_EQ(c[0].kind, static_cast<int>(RtKind::PlayPause));
         EXPECT_EQ(c[0].deck(), 2);
         EXPECT_EQ(c[0].template get<std::uint8_t>(9), 1);
       }},
      {"tempo", HwRecord(5).deck(0).value(1.05), [](Graph& g, auto&) { EXPECT_DOUBLE_EQ(g.deck(0).tempo_ratio, 1.05); }},
      {"cue mix only", HwRecord(211).value(0.2).value2(1.5),
       [](Graph& g, auto& c) {
         // A headphone value of 1.5 is out of range but does not refuse the record: the cue mix
         // goes through and the second slot stays empty. The gain of 1.0 is what the graph started
         // with, so this row must stay ahead of the rows that move the headphone gain.
         EXPECT_TRUE(c[1].is_none());
         EXPECT_FLOAT_EQ(g.g->output.cue_mix.target, 0.2f);
         EXPECT_FLOAT_EQ(g.g->output.headphone_gain.target, 1.0f);
       }},
      // The squared law at the top of the fader is held at the output's +6 dB cap; 2.0 would be
      // refused and the move lost.
      {"cue mix and headphones at the top", HwRecord(211).value(0.5).value2(1.0),
       [](Graph& g, auto& c) {
         ASSERT_FALSE(c[1].is_none());
         EXPECT_FLOAT_EQ(g.g->output.cue_mix.target, 0.5f);
         // The law fits 2 x position squared: 1.0 gives 2.0, which is cut to the cap, while the
         // half way case below gives 2 x 0.25 = 0.5 and is left alone.
         EXPECT_FLOAT_EQ(g.g->output.headphone_gain.target, kavrel::contracts::kMaxOutputGain);
       }},
      {"headphones half way", HwRecord(211).value(0).value2(0.5),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.g->output.headphone_gain.target, 0.5f); }},
      {"master at the top", HwRecord(212).value(1.0),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.g->output.master_gain.target, kavrel::contracts::kMaxOutputGain); }},
      {"master silent", HwRecord(212).value(0.0),
       [](Graph& g, auto&) { EXPECT_FLOAT_EQ(g.g->output.master_gain.target, 0.0f); }},
  };
  // One graph for the whole table (building one is slow): each case checks what it changed.
  const FfiEngineTelemetry t = FfiEngineTelemetry::empty();
  Graph g;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto routed = routing::engine_commands(c.record, t);
    ASSERT_TRUE(routed.has_value()) << routed.error();
    g.apply(*routed);
    c.check(g, *routed);
  }
}

TEST(Routing, LoopActionsReadTheDecksLoopFlag) {
  struct Case {
    std::uint16_t code;
    double value;
    bool looping;
    std::uint8_t transport;
    std::uint8_t flag;
    double beats;
  };
  // Codes 0 and 9 depend on the loop flag: on a looping deck both give transport 5, otherwise 2
  // and 6. A length out of range is replaced by 4 beats, not clamped, as 0.01 and 100 both show.
  // Code 5 keeps the sign of its value, so -100 becomes -4, while code 6 turns 2 into -2 and code
  // 7 turns -2 into 2.
  const Case cases[] = {
      {0, 0, false, 2, 0, 4},     {0, 8, true, 5, 0, 8},      {1, 2, false, 0, 0, 2},     {2, 100, false, 1, 0, 4},
      {3, 1, false, 3, 0, 0.5},   {4, 1, false, 3, 0, 2.0},   {5, -2, false, 11, 0, -2},  {5, 100, false, 11, 0, 4},
      {5, -100, false, 11, 0, -4}, {6, -100, false, 11, 0, -4}, {6, 2, false, 11, 0, -2}, {7, -2, false, 11, 0, 2},
      {8, 0.01, false, 2, 0, 4},  {9, 1, true, 5, 0, 1},      {9, 1, false, 6, 0, 0},     {10, 1, false, 8, 1, 1},
      {11, 0.5, false, 8, 0, 0.5},
  };
  Graph g;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " value " << c.value << " looping " << c.looping);
    // The frame marks deck 2 because the record below addresses deck 2.
    const auto t = c.looping ? frame_with_loop(2) : FfiEngineTelemetry::empty();
    const auto routed = routing::engine_commands(HwRecord(210).deck(2).code(c.code).value(c.value), t);
    ASSERT_TRUE(routed.has_value()) << routed.error();
    EXPECT_TRUE((*routed)[1].is_none());
    g.apply(*routed);
    // Reading the command back from the deck checks the graph's handling as well as the routing.
    const TransportCommand& applied = g.deck(2).last_transport;
    EXPECT_EQ(applied.code, c.transport);
    EXPECT_EQ(applied.flag, c.flag);
    EXPECT_EQ(applied.a, c.beats);
    EXPECT_EQ(applied.b, 0.0);
    EXPECT_TRUE(applied.valid()) << "the deck would refuse it";
  }
  // Another deck's loop does not count.
  const auto other = routing::engine_commands(HwRecord(210).deck(1).code(0), frame_with_loop(2));
  // Offset 16 holds the transport code. A 2 means deck 1 counted as not looping; a 5 would mean
  // that deck 2's flag was used.
  EXPECT_EQ((*other)[0].get<std::uint8_t>(16), 2);
}

TEST(Routing, LoopCodesWithoutTelemetry) {
  // With no frame to consult, codes 0 and 9 give the results of a deck that is not looping, 2 and
  // 6.
  EXPECT_EQ(routing::loop_transport_command(0, 0)->code, 2);
  EXPECT_EQ(routing::loop_transport_command(9, 0)->code, 6);
  EXPECT_EQ(routing::loop_transport_command(6, -100)->a, -4.0);
  EXPECT_STREQ(routing::loop_transport_command(12, 1).error(), routing::kInvalidLoopCode);
  const auto single = routing::engine_command(HwRecord(210).deck(3).code(0).value(2));
  ASSERT_TRUE(single.has_value());
  // The same holds through engine_command: transport code 2 at offset 16, and the requested 2
  // beats as a double at offset 24.
  EXPECT_EQ(single->get<std::uint8_t>(16), 2);
  EXPECT_EQ(single->get<double>(24), 2.0);
}

}  // namespace routing_test
