/*
 * Exercises the engine handle from creation to destruction, then the single transport entry that
 * takes an operation number and two values. The value rules are tested on transport_record alone,
 * which answers an empty optional for a refused pair and otherwise a record whose fields are read
 * back. Further tests send operations through the export and look at the deck or graph state they
 * change. The last one holds the graph and fills the ring to see what callers get when nothing
 * more fits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "decks/deck_transport.h"
#include "engine_fixture.h"
#include "ffi/transport_rules.h"

namespace ffi = kavrel::engine::ffi;
using kavrel::engine::RtKind;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EngineLifecycle, VersionAndTelemetryLayout) {
  EXPECT_EQ(kavrel_engine_contract_version(), 3u);
  const FfiTelemetryLayout l = kavrel_engine_telemetry_layout();
  EXPECT_EQ(l.version, 3u);
  // The telemetry polls in the load tests pass buffers of this same size, so the two must change
  // together.
  EXPECT_EQ(l.size, 1080u);
  EXPECT_EQ(l.layout_hash, 0xA5F423A0AFEC8C8Cull);
  static_assert(sizeof(FfiTelemetryLayout) == 16);
}

TEST(EngineLifecycle, CreateClampsRateAndBlockSize) {
  struct Case {
    uint32_t rate, block;
    double want_rate;
    uint32_t want_block;
  };
  // Values under the limits are replaced by the defaults, not raised to the limit: 7999 becomes
  // 48000 rather than 8000, and 63 becomes 512 rather than 64.
  for (const Case& c : std::vector<Case>{{0, 0, 48000, 512}, {7999, 63, 48000, 512}, {8000, 64, 8000, 64},
                                         {44100, 256, 44100, 256}}) {
    KavrelEngineHandle* h = kavrel_engine_create_simulated(c.rate, c.block);
    ASSERT_NE(h, nullptr);
    double rate = 0;
    uint32_t block = 0;
    // The requested values are copied out inside the callback; the assertion fails if the cell
    // could not be reached, so the zeros above are not mistaken for an answer.
    ASSERT_TRUE(h->engine->with_backend_cell([&](kavrel::engine::BackendCell& cell) {
      rate = cell.requested_sample_rate;
      block = cell.requested_buffer_frames;
    }));
    EXPECT_EQ(rate, c.want_rate) << c.rate;
    EXPECT_EQ(block, c.want_block) << c.block;
    kavrel_engine_destroy(h);
  }
  // Zeros must be accepted here too; the engine is destroyed without being started.
  KavrelEngineHandle* native = kavrel_engine_create(0, 0);
  ASSERT_NE(native, nullptr);
  kavrel_engine_destroy(native);
}

TEST(EngineLifecycle, NullHandleAnswers) {
  EXPECT_EQ(kavrel_engine_start(nullptr), -1);
  EXPECT_EQ(kavrel_engine_stop(nullptr), -1);
  EXPECT_EQ(kavrel_engine_maintain(nullptr), -1);
  // A null handle gives the same 0 as an engine that is not running, so this answer alone does not
  // tell them apart.
  EXPECT_EQ(kavrel_engine_watchdog_state(nullptr), 0);
  kavrel_engine_destroy(nullptr);
}

TEST(EngineLifecycle, StartStopRestartAndDestroyWhileRunning) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_watchdog_state(e.h), 0);
  ASSERT_EQ(kavrel_engine_start(e.h), 0);
  EXPECT_EQ(kavrel_engine_maintain(e.h), 0);
  EXPECT_EQ(kavrel_engine_stop(e.h), 0);
  EXPECT_EQ(kavrel_engine_watchdog_state(e.h), 0);
  // A second start on the same handle must work after a stop.
  ASSERT_EQ(kavrel_engine_start(e.h), 0);
  // The fixture destroys the handle with its stream running.
}

// The first failing check decides: handle, deck, finiteness, operation number.
TEST(TransportEntry, OrderOfChecks) {
  EngineFixture e;
  // Every argument is wrong, and -1 shows that the handle is judged before the rest.
  EXPECT_EQ(kavrel_engine_transport(nullptr, 9, 99, kNaN, kNaN), -1);
  EXPECT_EQ(kavrel_engine_transport(e.h, 4, 0, 0, 0), -2);
  // 48 is one past operation 47, the highest that the table below accepts.
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 48, 0, 0), -2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 2, kNaN, 0), -2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 2, 4, kInf), -2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 2, 4, 0), 0);
  // The sampler capture runs no record: bad values are refused, good ones reach the engine.
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 64, 4), -2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 3, 0.2), -2);
  // -5 instead of -2 shows that 3 and 4 passed the value rules and the refusal came from further
  // on.
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 43, 3, 4), -5);
}

TEST(TransportEntry, ValueRulesPerOperation) {
  struct Case {
    uint8_t op;
    double a, b;
    bool accepted;
  };
  // Many pairs sit on either side of a limit: operation 47 takes 2400 but not 2401, and 18 takes
  // 0.03125 beats but not 33. Others pin special values: 28 takes 0 and 240 but not 30, and 7
  // treats -0.0 as zero while refusing -1.
  const std::vector<Case> cases = {
      {0, 0, 0, true},      {0, 1, 0, false},     {3, 0.5, 0, true},   {3, 2, 0, true},
      {3, 4, 0, false},     {3, 2, 1, false},     {12, 0.75, 0, false}, {12, 0, 0, true},
      {12, 4, 0, true},     {7, 8, 8, false},     {7, -0.0, 4, true},  {7, -1, 4, false},
      {21, 0, 0, true},     {21, 4, 2, false},    {18, 3, 1, false},   {18, 2, 0.03125, true},
      {18, 2, 33, false},   {45, 1223, 1, true},  {45, 500, 1, false}, {45, 0.5, 0, true},
      {42, 5, -30, true},   {42, 5, 250, false},  {42, 64, 120, false}, {13, 0.5, 0, false},
      {13, 1, 0, true},     {28, 30, 0, false},   {28, 0, 0, true},    {28, 240, 0, true},
      {30, 120, -1, true},  {30, 120, -1.5, false}, {8, 4, 1, true},   {8, 4, 0.5, false},
      {9, -1, 1, false},    {16, 6, 0.05, true},  {16, 6.5, 0, false}, {20, 1, -16, true},
      {20, 1, 17, false},   {22, 35, 1, true},    {22, 36, 0, false},  {25, 6, -1, true},
      {25, 6, 1.5, false},  {36, -12, 0, true},   {36, 0.5, 0, false}, {47, 2400, 1, true},
      {47, 2401, 1, false}, {47, 0, 0.5, false},
  };
  for (const Case& c : cases) {
    const auto rec = ffi::transport_record(1, c.op, c.a, c.b);
    EXPECT_EQ(rec.has_value(), c.accepted) << "op " << int(c.op) << " a " << c.a << " b " << c.b;
  }
}

TEST(TransportEntry, RecordsCarryConvertedValues) {
  // Routine 1223: index 223 in the hamster variant, intensity 1 when b is 0.
  auto r = ffi::transport_record(2, 45, 1223, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, int(RtKind::SetScratchRoutine));
  // The number passed to get is the field's position in the record, so a field that moves fails
  // here. 1223 splits into 1000 for the variant and 223 for the index.
  EXPECT_EQ(r->get<uint16_t>(10), 223);
  EXPECT_EQ(r->get<uint8_t>(16), 1);
  EXPECT_EQ(r->get<float>(12), 1.0f);
  // Rounding comes before the range check, which is why 0.5 names routine 1 and the table above
  // accepts it.
  EXPECT_EQ(ffi::transport_record(2, 45, 0.5, 0)->get<uint16_t>(10), 1);  // half away from zero

  // Sampler sync: a quiet BPM becomes 120, a negative one turns quantize off, sync from the deck.
  r = ffi::transport_record(1, 42, 5, -30);
  // The slot comes from a, while b = -30 sets both the tempo and the two flags after it.
  EXPECT_EQ(r->get<uint8_t>(8), 5);
  EXPECT_EQ(r->get<float>(12), 120.0f);
  EXPECT_EQ(r->get<uint8_t>(16), 1);
  EXPECT_EQ(r->get<uint8_t>(17), 0);

  // 255 stands for no deck: a = 0 clears the master override, while a = 1 names the record's own
  // deck, here 2.
  EXPECT_EQ(ffi::transport_record(2, 35, 0, 0)->get<uint8_t>(8), 255);
  EXPECT_EQ(ffi::transport_record(2, 35, 1, 0)->get<uint8_t>(8), 2);
  EXPECT_EQ(ffi::transport_record(0, 22, 2.7, 0.5)->get<uint8_t>(9), 2);  // truncated
  EXPECT_EQ(ffi::transport_record(0, 46, 2.5, 0)->get<uint8_t>(9), 3);    // rounded

  // Loop edge: a transport command of code 18 with both values set to b.
  r = ffi::transport_record(3, 20, 1, -2);
  EXPECT_EQ(r->kind, int(RtKind::Transport));
  EXPECT_EQ(r->deck(), 3);
  EXPECT_EQ(r->get<uint8_t>(16), 18);
  EXPECT_EQ(r->get<uint8_t>(17), 1);
  EXPECT_EQ(r->get<double>(24), -2.0);
  EXPECT_EQ(r->get<double>(32), -2.0);

  r = ffi::transport_record(0, 9, 12.5, 1);  // hot cue pressed
  EXPECT_EQ(r->get<uint8_t>(16), 9);
  EXPECT_EQ(r->get<uint8_t>(17), 1);
}

TEST(TransportEntry, ExportsReachTheDeck) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_transport(e.h, 1, 18, 2, 4), 0);
  // For operation 18, a picks the effect slot and b gives its beats.
  EXPECT_EQ(e.deck(1).fx_slots[2].beats, 4.0f);
  EXPECT_EQ(kavrel_engine_transport(e.h, 2, 37, 2, 0), 0);
  EXPECT_EQ(e.deck(2).dvs_mode, 2);
  EXPECT_EQ(kavrel_engine_transport(e.h, 3, 35, 1, 0), 0);
  EXPECT_EQ(e.graph().master_deck_override, std::optional<uint8_t>(3));
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 35, 0, 0), 0);
  // The request is sent to deck 0 yet clears the override that deck 3 set, because the override
  // belongs to the graph and not to a deck.
  EXPECT_FALSE(e.graph().master_deck_override.has_value());
}

TEST(TransportEntry, CopyDeck) {
  EngineFixture e;
  EXPECT_EQ(kavrel_engine_copy_deck(nullptr, 0, 0), -1);
  // A deck cannot be copied onto itself.
  EXPECT_EQ(kavrel_engine_copy_deck(e.h, 1, 1), -2);
  EXPECT_EQ(kavrel_engine_copy_deck(e.h, 4, 1), -2);
  EXPECT_EQ(kavrel_engine_copy_deck(e.h, 1, 4), -2);
  // Deck 0 has no track: the copy reaches deck 2, which reports it could not copy.
  e.deck(2).last_command_status = 0;
  // Zero means that the request was taken, not that the copy worked; the outcome is in the deck's
  // own status.
  EXPECT_EQ(kavrel_engine_copy_deck(e.h, 0, 2), 0);
  EXPECT_EQ(e.deck(2).last_command_status, 1);
}

TEST(TransportEntry, FullRingAnswersMinusThree) {
  EngineFixture e;
  // The graph is held before the ring is filled and stays held through the calls, so that they
  // meet a full ring.
  e.hold_graph();
  e.fill_ring();
  EXPECT_EQ(kavrel_engine_transport(e.h, 0, 2, 4, 0), -3);
  EXPECT_EQ(kavrel_engine_copy_deck(e.h, 0, 1), -3);
  // The audition stop reports a full ring as an engine error.
  EXPECT_EQ(kavrel_engine_audition_wav_pfl_stop(e.h), -5);
  // Let go before the fixture leaves scope and destroys the handle.
  e.release_graph();
}

}  // namespace
