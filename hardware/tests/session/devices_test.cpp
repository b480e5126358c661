// Devices in the session: record encoding, feedback application, the inbound clock, slot numbers
// and LED-off messages, and whole sessions driving loopback controllers through scan, open, input,
// feedback, selection, unplug and stop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../engine/tests/support/run_process.h"
#include "../../../engine/tests/support/temp_dir.h"
#include "contracts/hw_records.h"
#include "engine/curves.h"
#include "schema/json_forms.h"
#include "session/editing.h"
#include "session/feedback_apply.h"
#include "session/records.h"
#include "session/session.h"
#include "session/worker.h"

namespace kavrel::hw::session {
namespace devices_test {

using namespace std::chrono_literals;
namespace ec = contracts::engine_command;
using contracts::DeckId;

// Pins the numbers of the record form by hand-worked examples, so a change in the encoder that
// renumbers a kind, code or deck fails here. Decks encode by position: A is 0, B is 1, C is 2 and
// D is 3.
TEST(SessionRecords, EngineCommandsAndUiEvents) {
  // A sync that names no second deck puts 0xFFFF in index. It cannot use 0 for that, because 0 is
  // deck A; naming deck C gives 2.
  const auto sync_free = records::encode_engine_command(ec::Sync{DeckId::A, std::nullopt});
  ASSERT_TRUE(sync_free);
  EXPECT_EQ(sync_free->kind, 4);
  EXPECT_EQ(sync_free->deck, 0);
  EXPECT_EQ(sync_free->index, 0xFFFF);
  EXPECT_EQ(records::encode_engine_command(ec::Sync{DeckId::B, DeckId::C})->index, 2);

  // The first gain lands in value and the third in value3, widened from float to double. Both -3
  // and -80 are exact in a float, so plain equality holds without a tolerance.
  const auto eq = records::encode_engine_command(ec::SetEq{DeckId::D, -3.0f, 0.0f, -80.0f});
  ASSERT_TRUE(eq);
  EXPECT_EQ(eq->kind, 7);
  EXPECT_EQ(eq->deck, 3);
  EXPECT_EQ(eq->value, -3.0);
  EXPECT_EQ(eq->value3, -80.0);
  EXPECT_EQ(eq->code, 0xFFFF);
  EXPECT_FALSE(records::encode_engine_command(ec::UnloadDeck{DeckId::A})) << "no record form";

  // One row of the table below. The kind selects which branch of the loop checks the row, and code
  // and value are compared just for a positive kind, so the zeros in the other rows are fillers.
  struct UiCase {
    HardwareUiEvent event;
    int kind;  // 0: unrepresentable, -1: skipped
    std::uint16_t code;
    double value;
  };
  // The text after the colon becomes the value, so "BeatJump:-8" gives -8, while "BeatJumpBack"
  // has no number and gets -4 under its own code. A missing number or a name in the wrong case is
  // refused rather than replaced by a default, and channel B of the effects has a form while
  // channel C has none.
  const UiCase cases[] = {
      {{ui_event::LoopControl{DeckId::B, "BeatJump:-8"}}, 210, 5, -8.0},
      {{ui_event::LoopControl{DeckId::B, "BeatJumpBack"}}, 210, 6, -4.0},
      {{ui_event::LoopControl{DeckId::B, "BeatJump:"}}, 0, 0, 0},
      {{ui_event::LoopControl{DeckId::B, "LoopRollOn:"}}, 0, 0, 0},
      {{ui_event::LoopControl{DeckId::B, "loopin"}}, 0, 0, 0},
      {{ui_event::FxControl{std::nullopt, "FxChannelB"}}, 213, 5, 0.0},
      {{ui_event::FxControl{std::nullopt, "FxChannelC"}}, 0, 0, 0},
      {{ui_event::DeviceConnected{}}, -1, 0, 0},
      {{ui_event::ScriptCommand{}}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The encoder answers with one of three alternatives: a record, a skip, or an event with no
    // record form. The test keeps the last two apart, since an event that is passed over on
    // purpose differs from one that cannot be expressed.
    const auto encoded = records::encode_ui_event(c.event);
    if (c.kind == 0) {
      EXPECT_TRUE(std::holds_alternative<records::Unrepresentable>(encoded)) << c.event.to_json();
    } else if (c.kind == -1) {
      EXPECT_TRUE(std::holds_alternative<records::Skip>(encoded)) << c.event.to_json();
    } else {
      // A wrong alternative gives a null pointer here, so the assertion must end the test before
      // the fields are read.
      const auto* r = std::get_if<KavrelHwCommand>(&encoded);
      ASSERT_NE(r, nullptr) << c.event.to_json();
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->code, c.code);
      EXPECT_EQ(r->value, c.value);
    }
  }

  // Just the device, layer and control are set. The record's deck of 255 and value2 of -1.0 are
  // therefore what the encoder writes for fields left at their defaults; the shift layer shows up
  // as flags 2 and the hot cue number as index 3.
  ControllerEvent event;
  event.device_id = "pad";
  event.layer = ControllerLayer::Shift;
  event.control = {ControllerControlKind::HotCue, 3};
  const auto r = records::encode_controller_event(event);
  EXPECT_EQ(r.kind, 100);
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.index, 3);
  EXPECT_EQ(r.deck, 255);
  EXPECT_EQ(r.value2, -1.0);
  EXPECT_EQ(r.flags, 2);

  // The source holds 1 to 40, so a byte's value tells its position: bytes[15] must be 16. In the
  // short message bytes[3] must be 0, although the source has a 4 there, which shows that nothing
  // past the given length is copied and the tail is zeroed.
  std::uint8_t bytes[40];
  for (std::uint8_t i = 0; i < 40; ++i) bytes[i] = i + 1;
  const auto small = records::raw_event(5, 1, records::Direction::Outbound, ControllerTransport::BleMidi, {bytes, 3});
  EXPECT_EQ(small.len, 3);
  EXPECT_EQ(small.captured, 3);
  EXPECT_EQ(small.bytes[3], 0);
  // A message longer than the record's buffer is cut, not refused: len keeps the true size of 40
  // while captured says that 16 bytes are present. A reader must use captured, not len, to walk
  // the bytes.
  const auto big = records::raw_event(5, 1, records::Direction::Inbound, ControllerTransport::UsbMidi, {bytes, 40});
  EXPECT_EQ(big.len, 40);
  EXPECT_EQ(big.captured, 16);
  EXPECT_EQ(big.bytes[15], 16);
}

// Every engine command that has a record form encodes to its own kind, one the contract's check
// accepts; together they use exactly the engine kinds 1..25.
template <std::size_t... I>
std::vector<std::pair<std::size_t, std::optional<KavrelHwCommand>>> encode_every_command(std::index_sequence<I...>) {
  using Variant = contracts::EngineCommand::Variant;
  return {{I, records::encode_engine_command(contracts::EngineCommand(std::variant_alternative_t<I, Variant>{}))}...};
}

// Collects the kinds in a map and then compares the whole set with the expected range. Duplicates
// are caught while inserting, and gaps or surplus kinds by the comparison at the end.
TEST(SessionRecords, EveryEngineCommandHasItsOwnKind) {
  const auto encoded = encode_every_command(std::make_index_sequence<std::variant_size_v<contracts::EngineCommand::Variant>>{});
  std::map<std::uint16_t, std::size_t> kinds;
  std::size_t without_record = 0;
  for (const auto& [alternative, record] : encoded) {
    if (!record) {
      ++without_record;
      continue;
    }
    EXPECT_NE(contracts::command_kind(*record), contracts::HwCommandKind::Unknown) << "alternative " << alternative;
    EXPECT_EQ(record->device, records::kNoDevice) << "alternative " << alternative;
    // On a repeated kind emplace leaves the first entry in place, so the iterator still names the
    // alternative that claimed the kind earlier and the message can show both.
    const auto [at, fresh] = kinds.emplace(record->kind, alternative);
    EXPECT_TRUE(fresh) << "kind " << record->kind << " for alternatives " << at->second << " and " << alternative;
  }
  // The map iterates in rising order of kind, so the joined text can be compared with the numbers
  // 1 to 25 in sequence. Comparing text makes a failure print the full list instead of a bare
  // count.
  std::string listed;
  for (const auto& [kind, alternative] : kinds) listed += std::to_string(kind) + " ";
  std::string expected;
  for (std::uint16_t k = 1; k <= 25; ++k) expected += std::to_string(k) + " ";
  EXPECT_EQ(listed, expected);
  EXPECT_GE(without_record, 1u) << "unloading a deck has no record form";
}

// Builds one feedback record by position, so the arguments must follow the field order of
// KavrelHwFeedback. The flag is stored as 1 in the second field. Tests pass 0xFFFF as index for a
// kind that takes none, and 255 as deck for the refresh request, which belongs to no deck.
KavrelHwFeedback fb(std::uint16_t kind, std::uint8_t deck, std::uint16_t index, double value, bool flag = false) {
  return KavrelHwFeedback{kind, static_cast<std::uint16_t>(flag ? 1 : 0), deck, 0, index, value};
}

// apply_feedback has three outcomes to tell apart: an error, success, and success with a request
// for a full refresh. The result must therefore be tested first and dereferenced second; the inner
// bool is the refresh request, not the success.
TEST(SessionFeedback, ConversionsAndRefusals) {
  struct Eq {
    double db;
    double position;
  };
  // The gain scale bends at 0 dB. Here 6 dB of boost moves the position from 0.5 to 0.75, while
  // the next test needs 12 dB of cut to move it from 0.5 to 0.25. The rows at -30 and 24 dB land
  // on the ends 0 and 1, so the position stays within that range.
  for (const auto [db, position] : {Eq{-30, 0.0}, Eq{0, 0.5}, Eq{6, 0.75}, Eq{24, 1.0}}) {
    SoftwareStateSnapshot state;
    // Index 2 picks the high band and deck 1 the array slot. The position is written both as a
    // double and as a float, and the two copies must agree.
    ASSERT_TRUE(apply_feedback(fb(28, 1, 2, db), state));
    EXPECT_DOUBLE_EQ(state.feedback.eq_high_f64[1], position) << db;
    EXPECT_FLOAT_EQ(state.feedback.eq_high[1], static_cast<float>(position)) << db;
  }

  // For quantize the flag decides and the value refines: flag set with value 0 gives 1 beat, while
  // flag clear with value 2 gives 0. The second call also shows that an earlier setting is
  // overwritten by switching off. The filter sweep of -1 then maps to position 0.
  SoftwareStateSnapshot state;
  ASSERT_TRUE(apply_feedback(fb(39, 2, 0xFFFF, 0.0, true), state));
  EXPECT_EQ(state.feedback.quantize_beats[2], 1.0);
  ASSERT_TRUE(apply_feedback(fb(39, 2, 0xFFFF, 2.0, false), state));
  EXPECT_EQ(state.feedback.quantize_beats[2], 0.0);
  ASSERT_TRUE(apply_feedback(fb(29, 0, 0xFFFF, -1.0), state));
  EXPECT_EQ(state.feedback.filter_f64[0], 0.0);

  const auto refresh = apply_feedback(fb(25, 255, 0xFFFF, 0.0), state);
  ASSERT_TRUE(refresh);
  EXPECT_TRUE(*refresh) << "kind 25 asks for a full refresh";
  EXPECT_FALSE(*apply_feedback(fb(1, 0, 0xFFFF, 0.0, true), state));
  EXPECT_TRUE(state.telemetry.decks[0].is_playing);

  // The copy is the reference for the checks after the loop. The refused records are a hot cue
  // index of 8, the unassigned kind 31, a tempo ratio that is not a number, and deck 4, one past
  // the last deck.
  const SoftwareStateSnapshot before = state;
  const KavrelHwFeedback refused[] = {fb(9, 0, 8, 0.0, true), fb(31, 0, 0xFFFF, 0.0), fb(3, 0, 0xFFFF, std::nan("")),
                                      fb(1, 4, 0xFFFF, 0.0)};
  for (const auto& record : refused) {
    const auto result = apply_feedback(record, state);
    EXPECT_FALSE(result) << record.kind;
  }
  // Deck 0 was set playing just above, and the refused record for deck 4 carries a clear flag. Had
  // that record been applied to deck 0 by a clamped or wrapped index, is_playing would have turned
  // false here.
  EXPECT_EQ(state.telemetry.decks[0].is_playing, before.telemetry.decks[0].is_playing);
  EXPECT_EQ(state.feedback.hot_cue_set, before.feedback.hot_cue_set);
}

// Every feedback kind lands in its own field of deck c (index 2 where a kind has one), converted
// where the kind says so; a kind outside the table is refused.
TEST(SessionFeedback, EveryKindReachesItsField) {
  using S = SoftwareStateSnapshot;
  // Each row carries its own reader that returns a double, so bool, float and double fields can
  // share one table. Bools read as 1 or 0, and a missing loop reads as -1, which fails the
  // comparison instead of dereferencing an empty optional.
  struct Case {
    std::uint16_t kind;
    double value;
    bool flag;
    std::function<double(const S&)> read;
    double expected;
  };
  // Names deck c, which is array slot 2. The return type is spelled out as a reference because a
  // lambda would otherwise return a copy of the telemetry; the const reference keeps the lambda
  // itself alive for the readers that capture it.
  const auto& c = [](const S& s) -> const contracts::DeckTelemetry& { return s.telemetry.decks[2]; };
  // Most rows store the value as it comes; the converted ones can be checked by hand. Kind 28
  // turns -12 dB into 0.25 and kind 29 turns a sweep of -0.5 into (-0.5 + 1) / 2 = 0.25. Kind 30
  // is compared with the shared trim curve instead of a number. Kind 25 is left out because the
  // loop expects no refresh request.
  const Case cases[] = {
      {1, 0, true, [&](const S& s) { return c(s).is_playing ? 1.0 : 0.0; }, 1},
      {2, 0, true, [&](const S& s) { return c(s).is_loaded ? 1.0 : 0.0; }, 1},
      {3, 1.02, false, [&](const S& s) { return c(s).tempo_ratio; }, 1.02},
      {4, 128, false, [&](const S& s) { return c(s).bpm; }, 128},
      {5, 12.5, false, [&](const S& s) { return c(s).playhead_s; }, 12.5},
      {6, 300, false, [&](const S& s) { return c(s).duration_s; }, 300},
      {7, 0, true, [&](const S& s) { return c(s).pfl_enabled ? 1.0 : 0.0; }, 1},
      {8, 4, true, [&](const S& s) { return c(s).active_loop ? c(s).active_loop->beats : -1.0; }, 4},
      {9, 0, true, [](const S& s) { return s.feedback.hot_cue_set[2][2] ? 1.0 : 0.0; }, 1},
      {10, 0, true, [](const S& s) { return s.feedback.sampler_lit[2] ? 1.0 : 0.0; }, 1},
      {11, 0.5, false, [&](const S& s) { return static_cast<double>(c(s).stem_gains[2]); }, 0.5},
      {12, 0, true, [](const S& s) { return s.feedback.fx_active[2][2] ? 1.0 : 0.0; }, 1},
      {13, 0.25, false, [](const S& s) { return static_cast<double>(s.telemetry.crossfader); }, 0.25},
      {14, 0, true, [](const S& s) { return s.telemetry.active_auto_set ? 1.0 : 0.0; }, 1},
      {15, 0.5, false, [](const S& s) { return s.feedback.volume_f64[2]; }, 0.5},
      {16, 0.25, false, [](const S& s) { return s.feedback.eq_high_f64[2]; }, 0.25},
      {17, 0.25, false, [](const S& s) { return s.feedback.eq_mid_f64[2]; }, 0.25},
      {18, 0.25, false, [](const S& s) { return s.feedback.eq_low_f64[2]; }, 0.25},
      {19, 0.25, false, [](const S& s) { return s.feedback.filter_f64[2]; }, 0.25},
      {20, 0.25, false, [](const S& s) { return s.feedback.trim_f64[2]; }, 0.25},
      {21, 0.75, false, [](const S& s) { return static_cast<double>(s.feedback.master_volume); }, 0.75},
      {22, 0.75, false, [](const S& s) { return static_cast<double>(s.feedback.cue_mix); }, 0.75},
      {23, 0.75, false, [](const S& s) { return static_cast<double>(s.feedback.cue_volume); }, 0.75},
      {24, 3, false, [](const S& s) { return s.feedback.deck_value[2]; }, 3},
      {26, 0, true, [](const S& s) { return s.feedback.ai_live_active ? 1.0 : 0.0; }, 1},
      {27, 0, true, [](const S& s) { return s.feedback.drop_swap_armed ? 1.0 : 0.0; }, 1},
      {28, -12, false, [](const S& s) { return s.feedback.eq_high_f64[2]; }, 0.25},
      {29, -0.5, false, [](const S& s) { return s.feedback.filter_f64[2]; }, 0.25},
      {30, 0.5, false, [](const S& s) { return s.feedback.trim_f64[2]; }, curves::trim_level(0.5)},
      {37, 0.16, false, [](const S& s) { return s.feedback.tempo_range[2]; }, 0.16},
      {38, 0.5, false, [](const S& s) { return static_cast<double>(s.feedback.meter[2]); }, 0.5},
      {39, 2, true, [](const S& s) { return s.feedback.quantize_beats[2]; }, 2},
      {40, 0, false, [](const S& s) { return s.feedback.vinyl_mode[2] ? 1.0 : 0.0; }, 0},
      {41, 1.5, false, [](const S& s) { return static_cast<double>(s.feedback.jog_sensitivity[2]); }, 1.5},
  };
  for (const auto& k : cases) {
    // A fresh state per row matters because several kinds write the same field: 16 and 28 both end
    // in the high EQ position and both expect 0.25, so a value left over from one would hide a
    // failure of the other.
    SoftwareStateSnapshot state;
    // Five kinds need an index: hot cue, sampler, stem, effect and, for kind 28, the EQ band. The
    // value 2 is used for all of them, and it must match the slot or band that the readers in the
    // table look at.
    const std::uint16_t index = (k.kind == 9 || k.kind == 10 || k.kind == 11 || k.kind == 12) ? 2 : k.kind == 28 ? 2 : 0xFFFF;
    const auto applied = apply_feedback(fb(k.kind, 2, index, k.value, k.flag), state);
    ASSERT_TRUE(applied) << "kind " << k.kind << ": " << applied.error();
    EXPECT_FALSE(*applied) << "kind " << k.kind << " asks for no refresh";
    EXPECT_DOUBLE_EQ(k.read(state), k.expected) << "kind " << k.kind;
  }
  struct Refused {
    std::uint16_t kind;
    std::uint16_t index;
    double value;
    std::string_view error;
  };
  // Each row breaks a single rule and keeps its other fields acceptable, so the text of the error
  // tells which check fired. The brackets in the messages are part of the contract: a tempo ratio
  // of 0 is refused, since its range excludes the lower end. EQ bands end at 2, so index 3 is the
  // first one out.
  const Refused refused[] = {
      {0, 0xFFFF, 0, "unknown feedback kind"},
      {31, 0xFFFF, 0, "unknown feedback kind"},
      {36, 0xFFFF, 0, "unknown feedback kind"},
      {42, 0xFFFF, 0, "unknown feedback kind"},
      {3, 0xFFFF, 0, "tempo ratio must be in (0, 16]"},
      {11, 6, 1, "index out of range for this kind"},
      {28, 3, 0, "index out of range for this kind"},
      {15, 0xFFFF, 1.5, "value must be in 0..=1"},
      {29, 0xFFFF, 1.5, "filter sweep must be in -1..=1"},
      {37, 0xFFFF, 0.001, "tempo range ratio must be in [0.01, 1.0]"},
      {41, 0xFFFF, 5, "jog sensitivity must be in 0.25..=3.0"},
  };
  for (const auto& r : refused) {
    SoftwareStateSnapshot state;
    const auto result = apply_feedback(fb(r.kind, 0, r.index, r.value), state);
    ASSERT_FALSE(result) << "kind " << r.kind;
    EXPECT_EQ(std::string_view(result.error()), r.error) << "kind " << r.kind;
  }
}

// Covers three helpers that need no running session: the mapping of device timestamps to host
// time, the choice of a slot number and the messages that darken a preset's LEDs.
TEST(SessionDevices, ClockSlotsAndLedOff) {
  // event_time takes the receive time first and the device's own timestamp second, both in
  // microseconds. The first pair gives an offset of 1,000,000 - 500,000 = 500,000, which later
  // timestamps are added to.
  ClockMapping clock;
  EXPECT_EQ(clock.event_time(1'000'000, 500'000), 1'000'000u) << "the first packet fixes the offset";
  // The offset may drift upward by 1 us per 10 ms: 110 ms later it is at most 500,011.
  EXPECT_EQ(clock.event_time(1'110'000, 600'000), 1'100'011u) << "10 ms late keeps its mapped time";
  // By now the offset may have grown to about 500,028, so 700,000 maps to about 1,200,028. That
  // lies some 80 ms before the packet came in, too far back to be believed, so the receive time is
  // used. The 10 ms of the packet before was still accepted.
  EXPECT_EQ(clock.event_time(1'280'000, 700'000), 1'280'000u) << "80 ms late takes its receive time";
  // The timestamp maps to about 1,279,928, which is before the event already handed out at
  // 1,280,000. The earlier result is repeated so that event times do not run backwards.
  EXPECT_EQ(clock.event_time(1'280'100, 779'900), 1'280'000u) << "never earlier than the previous event";
  // A device timestamp of 0 stands for a device that sends none, and the receive time passes
  // through unchanged.
  ClockMapping untimed;
  EXPECT_EQ(untimed.event_time(42, 0), 42u);

  // Builds devices that differ just in their slot. free_slot has to return the lowest unused
  // number: 0, 1 and 3 leave 2, while 1 and 2 leave 0, and no devices at all also gives 0.
  const auto with_slots = [](std::initializer_list<std::uint16_t> slots) {
    std::vector<Device> devices(slots.size());
    std::size_t i = 0;
    for (auto s : slots) devices[i++].slot = s;
    return devices;
  };
  EXPECT_EQ(free_slot(with_slots({0, 1, 3})), 2);
  EXPECT_EQ(free_slot(with_slots({1, 2})), 0);
  EXPECT_EQ(free_slot({}), 0);

  ControllerPreset preset;
  const auto led = [](MidiMsgType type, std::uint8_t channel, std::uint8_t number, std::uint8_t off) {
    PresetLedEntry entry;
    entry.msg_type = type;
    entry.channel = channel;
    entry.number = number;
    entry.off_value = off;
    return entry;
  };
  // Entries that address the same light yield one message, and the first entry wins: the second
  // note 11 with off value 5 is dropped, so the message carries 0. Channel 17 is reduced to its
  // low four bits, giving status 0xB1, and number 200 to its low seven bits, giving 72, so that
  // both fit a MIDI message.
  preset.leds = {led(MidiMsgType::Note, 1, 11, 0), led(MidiMsgType::Note, 1, 11, 5), led(MidiMsgType::Cc, 17, 200, 3),
                 led(MidiMsgType::PitchBend, 0, 0, 0)};
  const auto off = led_off_messages(preset);
  ASSERT_EQ(off.size(), 2u) << "a repeated note and a pitch bend give nothing";
  EXPECT_EQ(off[0], (std::array<std::uint8_t, 3>{0x91, 11, 0}));
  EXPECT_EQ(off[1], (std::array<std::uint8_t, 3>{0xB1, 200 & 0x7F, 3}));
}

// A session whose only transport is the loopback slot, with a generated presets folder.
class LoopbackSession : public ::testing::Test {
 protected:
  // Writes the preset file, fills the config and starts the session. Whatever else a test wants
  // found at start, such as a second preset in the folder, has to be on disk before this call.
  // Keys in accepted let an unverified preset run on those devices from the first scan.
  void start(const std::string& preset_text, std::set<std::string> accepted = {}, bool profiles = false) {
    std::ofstream(dir_.path / "deck.toml") << preset_text;
    SessionConfig config;
    config.presets_dir = dir_.path;
    // The user profile folder exists just when a test asks for it. Without one the session still
    // runs and keeps learned profiles in memory, but an edit of a profile is answered with a
    // storage error.
    if (profiles) {
      std::filesystem::create_directory(profiles_.path / "profiles");
      config.user_profiles_dir = profiles_.path / "profiles";
    }
    config.accepted_device_keys = std::move(accepted);
    // The lambda holds its own shared pointer to the counter, so the clock stays valid for as long
    // as the session keeps the function, even if the fixture's pointer is replaced.
    if (clock_) config.clock = [clock = clock_] { return clock->load(); };
    auto started = HardwareSession::start_inner(std::move(config), {}, true);
    ASSERT_TRUE(started) << started.error().display();
    session_ = std::move(*started);
  }
  // The test's end of the loopback: ports are plugged here, packets injected and sent messages
  // collected. HID ports use the same hub as MIDI ones, because the transport in the port
  // descriptor says what kind of device it is.
  LoopbackHub& hub() { return session_->shared()->ble_hub; }
  nlohmann::json snapshot() { return nlohmann::json::parse(session_->devices_json()); }
  // Collects records until at least the given number has arrived or about three seconds of 1 ms
  // sleeps have passed. It may return more than asked, as one poll takes up to 64, and it may
  // return fewer. Tests make use of that: asking for one record too many gives an unwanted one
  // time to appear. A failed poll is simply tried again.
  std::vector<KavrelHwCommand> poll_until(std::size_t at_least) {
    std::vector<KavrelHwCommand> out;
    for (int i = 0; i < 3000 && out.size() < at_least; ++i) {
      KavrelHwCommand buffer[64];
      auto got = session_->poll_commands(buffer, 64);
      if (got) out.insert(out.end(), buffer, buffer + *got);
      if (out.size() < at_least) std::this_thread::sleep_for(1ms);
    }
    return out;
  }
  // The same waiting scheme for messages sent to a port. Taking messages removes them from the
  // hub, so a later call sees just what was sent since.
  std::vector<std::vector<std::uint8_t>> sent_until(const std::string& key, std::size_t at_least) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 3000 && out.size() < at_least; ++i) {
      for (auto& m : hub().take_sent(key)) out.push_back(std::move(m));
      if (out.size() < at_least) std::this_thread::sleep_for(1ms);
    }
    return out;
  }
 public:
  // A port with both sides and BLE MIDI, which tests then alter field by field. It is public and
  // static because tests outside this fixture build their ports with it too.
  static PortDescriptor port(const std::string& key, const std::string& name) {
    PortDescriptor p;
    p.key = key;
    p.name = name;
    p.has_input = p.has_output = true;
    p.transport = ControllerTransport::BleMidi;
    return p;
  }

 protected:
  kavrel::test_support::TempDir dir_;
  kavrel::test_support::TempDir profiles_;
  std::shared_ptr<std::atomic<std::uint64_t>> clock_;  // set before start() to run on a test clock
  // Declared last so that it is destroyed first: members go in reverse order, and the session has
  // to be gone before the temporary folders it reads and writes are removed.
  std::unique_ptr<HardwareSession> session_;
};

// Many expectations rest on this text. Note 11 on channel 0 plays deck a, and two LED entries
// share that same note, one per deck, so the device reports two LED outputs but needs a single
// LED-off message. Other tests also search for the strings "deck-one" and "channels = 1" in it.
constexpr const char* kDeckPreset = R"(id = "deck-one"
name = "Deck One"
brand = "Demo"
model = "One"
channels = 1
support_tier = "compiled_preset"
has_built_in_audio_interface = false
transports = ["ble_midi"]
device_match = ["Deck One"]

[[mappings]]
msg_type = "note"
channel = 0
number = 11
deck = "a"
target = { kind = "play" }

[[leds]]
msg_type = "note"
channel = 0
number = 11
state = { kind = "playing", deck = "a" }

[[leds]]
msg_type = "note"
channel = 0
number = 11
state = { kind = "playing", deck = "b" }
)";

// Walks one controller through its whole life. Its key is accepted up front, so the unverified
// preset takes effect at the first scan instead of waiting as a candidate.
TEST_F(LoopbackSession, ControllerRoundTripFromPlugToStop) {
  start(kDeckPreset, {"ble:one"});
  hub().plug(port("ble:one", "Deck One"));
  hub().plug(port("ble:other", "Unknown Thing"));
  // rescan_now returns an optional error, so false means success; the same reading applies to
  // select_preset, learn_begin, learn_cancel and stop. The reply comes after the scan, which is
  // why the snapshot can be read straight away.
  ASSERT_FALSE(session_->rescan_now());

  auto doc = snapshot();
  ASSERT_EQ(doc["devices"].size(), 2u);
  const auto& one = doc["devices"][0];
  EXPECT_EQ(one["slot"], 0);
  EXPECT_EQ(one["presetId"], "deck-one");
  EXPECT_TRUE(one["candidate_preset"].is_null());
  EXPECT_EQ(one["presetMatch"], "port_name");
  // The whole object is compared, not just the state, so an open side must carry no reason. The
  // unknown port still gets a slot and a row of its own, with a reason for staying closed.
  EXPECT_EQ(one["input"], (nlohmann::json{{"state", "open"}}));
  EXPECT_EQ(one["output"], (nlohmann::json{{"state", "open"}}));
  EXPECT_EQ(one["vendor"], "Demo");
  EXPECT_EQ(one["ledOutputs"], 2);
  const auto& other = doc["devices"][1];
  EXPECT_EQ(other["slot"], 1);
  EXPECT_EQ(other["input"]["state"], "closed");
  EXPECT_EQ(other["input"]["reason"], std::string(kNoNameRuleReason));

  auto records = poll_until(1);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].kind, records::kKindDeviceOpened);
  EXPECT_EQ(records[0].device, 0);

  // A note-on for channel 0, note 11 at full velocity, which is the message the preset maps to
  // play on deck a.
  const std::uint8_t note_on[] = {0x90, 11, 127};
  ASSERT_TRUE(hub().inject_timed("ble:one", 0, note_on));
  records = poll_until(2);
  ASSERT_GE(records.size(), 2u);
  // A press may surface as engine command kind 1 or as controller event kind 100, and either
  // proves that the mapping was applied. Kind 0 must not turn up. The sequence check in the loop
  // would expose a record lost between two others.
  bool play = false;
  bool raw = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].device, 0);
    if (i > 0) {
      EXPECT_EQ(records[i].seq, records[i - 1].seq + 1) << "consecutive sequence numbers";
      EXPECT_GE(records[i].timestamp_us, records[i - 1].timestamp_us);
    }
    play = play || records[i].kind == 1 || records[i].kind == 100;
    raw = raw || records[i].kind == 0;
  }
  EXPECT_TRUE(play) << "the note reached the mapping engine";
  EXPECT_FALSE(raw);

  // A feedback record lights the play LED of deck a.
  (void)hub().take_sent("ble:one");
  // The hub was emptied just before, so a message found now was sent after the feedback. The
  // search accepts other messages around it, since the LED of deck b sits on the same note and is
  // off.
  const KavrelHwFeedback playing = fb(1, 0, 0xFFFF, 0.0, true);
  ASSERT_TRUE(session_->send_feedback(&playing, 1));
  const auto lit = sent_until("ble:one", 1);
  EXPECT_NE(std::find(lit.begin(), lit.end(), std::vector<std::uint8_t>{0x90, 11, 127}), lit.end());

  // Stopping has to darken the lights before the port goes away. Note 11 appears twice in the
  // preset, yet exactly one off message may be sent, and it must be the last one. The snapshot
  // stays readable on a stopped session and lists no devices.
  ASSERT_FALSE(session_->stop());
  const auto off = hub().take_sent("ble:one");
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(off.back(), (std::vector<std::uint8_t>{0x90, 11, 0})) << "one LED-off per note at stop";
  EXPECT_EQ(std::count(off.begin(), off.end(), std::vector<std::uint8_t>{0x90, 11, 0}), 1);
  doc = snapshot();
  EXPECT_EQ(doc["running"], false);
  EXPECT_TRUE(doc["devices"].empty());
}

// No key is accepted here, so the preset that matches by name is merely proposed. The port is open
// enough to count its messages, but nothing is dispatched until the user picks the preset with the
// accepting flag.
TEST_F(LoopbackSession, UnverifiedPresetIsACandidateUntilAccepted) {
  start(kDeckPreset);
  hub().plug(port("ble:one", "Deck One"));
  ASSERT_FALSE(session_->rescan_now());
  auto device = snapshot()["devices"][0];
  EXPECT_TRUE(device["presetId"].is_null());
  EXPECT_EQ(device["candidate_preset"], "deck-one");
  EXPECT_EQ(device["input"], (nlohmann::json{{"reason", "preset-unverified"}, {"state", "not_dispatched"}}));
  EXPECT_EQ(device["tier"], "unverified");

  const std::uint8_t note_on[] = {0x90, 11, 127};
  ASSERT_TRUE(hub().inject_timed("ble:one", 0, note_on));
  // Each turn asks for a rescan, which makes the worker run another pass, until the injected
  // packet has been counted.
  for (int i = 0; i < 2000 && snapshot()["devices"][0]["messagesIn"] != 1; ++i) ASSERT_FALSE(session_->rescan_now());
  EXPECT_EQ(snapshot()["devices"][0]["messagesIn"], 1) << "counted but not dispatched";
  // Asks for two records while one is expected, so the call waits out its full time and a wrongly
  // dispatched note would be caught.
  const auto records = poll_until(2);
  ASSERT_EQ(records.size(), 1u) << "only the device-opened record";

  const struct {
    std::optional<std::string> preset;
    std::uint32_t flags;
    SessionError::Kind error;
  } refusals[] = {{"no-such", 0, SessionError::Kind::NoPreset}};
  for (const auto& r : refusals) {
    const auto failed = session_->select_preset("ble:one", r.preset, r.flags);
    ASSERT_TRUE(failed) << *r.preset;
    EXPECT_EQ(failed->kind(), r.error) << failed->display();
  }
  const auto unknown = session_->select_preset("ble:none", "deck-one", 0);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->display(), "no connected device `ble:none`");
  // Flags are checked as a whole: 2 is not a known flag, so the call fails even though both the
  // device and the preset exist.
  const auto flags = session_->select_preset("ble:one", "deck-one", 2);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->display(), "invalid input: unknown preset selection flags");

  // Flag 1 accepts the unverified preset along with choosing it. The device leaves the candidate
  // state and its input opens, and the match is reported as manual instead of by port name.
  ASSERT_FALSE(session_->select_preset("ble:one", "deck-one", 1));
  device = snapshot()["devices"][0];
  EXPECT_EQ(device["presetId"], "deck-one");
  EXPECT_EQ(device["presetMatch"], "manual");
  EXPECT_EQ(device["input"]["state"], "open");

  hub().unplug("ble:one");
  ASSERT_FALSE(session_->rescan_now());
  EXPECT_TRUE(snapshot()["devices"].empty());
  const auto closed = poll_until(1);
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().kind, records::kKindDeviceClosed);
}

// Both keys are accepted and both names contain the preset's match text, so neither an unverified
// preset nor an unknown name can explain a closed port. What remains is the nature of the device:
// an ordinary keyboard, and a port without input.
TEST_F(LoopbackSession, PortsThatStayClosedSayWhy) {
  start(kDeckPreset, {"hid:keys", "midi-out:lights"});
  PortDescriptor keyboard = port("hid:keys", "Deck One Keyboard");
  keyboard.transport = ControllerTransport::UsbHid;
  // Usage page 1 with usage 6 is a keyboard in the HID usage tables. This pair marks the port as
  // an ordinary input device, whatever its name says.
  keyboard.usage = std::pair<std::uint16_t, std::uint16_t>{0x01, 0x06};
  keyboard.usb_ids = std::pair<std::uint16_t, std::uint16_t>{0x1234, 0xABCD};
  PortDescriptor lights = port("midi-out:lights", "Deck One Lights");
  lights.has_input = false;
  hub().plug(keyboard);
  hub().plug(lights);
  ASSERT_FALSE(session_->rescan_now());

  const auto doc = snapshot();
  ASSERT_EQ(doc["devices"].size(), 2u);
  const auto& keys = doc["devices"][0];
  EXPECT_EQ(keys["ordinaryInputDevice"], true);
  EXPECT_EQ(keys["input"], (nlohmann::json{{"reason", std::string(kOrdinaryInputReason)}, {"state", "closed"}}));
  EXPECT_EQ(keys["output"], (nlohmann::json{{"reason", "hid-output-unverified"}, {"state", "unsupported"}, {"suppressed", 0}}));
  EXPECT_EQ(keys["usbVendorId"], 0x1234);
  EXPECT_EQ(keys["usbProductId"], 0xABCD);
  const auto& out_only = doc["devices"][1];
  EXPECT_EQ(out_only["ordinaryInputDevice"], false);
  EXPECT_EQ(out_only["input"], (nlohmann::json{{"state", "absent"}}));
  EXPECT_EQ(out_only["output"], (nlohmann::json{{"reason", std::string(kOutputOnlyReason)}, {"state", "closed"}}));
  EXPECT_TRUE(out_only["usbVendorId"].is_null());

  // The two ports differ in what a manual choice may do. The keyboard is refused even when the
  // user asks for it, whereas the output-only port was closed just for lack of a deliberate choice
  // and opens now.
  const auto refused = session_->select_preset("hid:keys", "deck-one", 0);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "invalid input: `hid:keys` is an " + std::string(kOrdinaryInputReason));
  ASSERT_FALSE(session_->select_preset("midi-out:lights", "deck-one", 0)) << "a manual choice opens an output-only port";
  EXPECT_EQ(snapshot()["devices"][1]["output"], (nlohmann::json{{"state", "open"}}));
  EXPECT_EQ(snapshot()["devices"][1]["presetMatch"], "manual");
}

TEST_F(LoopbackSession, ExportedProfileImportsBackAsTheDevicesProfile) {
  start(kDeckPreset, {"ble:one"}, true);
  hub().plug(port("ble:one", "Deck One"));
  ASSERT_FALSE(session_->rescan_now());
  auto exported = session_->export_profile_toml("ble:one");
  ASSERT_TRUE(exported) << exported.error().display();
  EXPECT_NE(exported->find("deck-one"), std::string::npos) << "the profile names its base preset";
  EXPECT_EQ(snapshot()["presets"]["userProfiles"], 0) << "exporting stores nothing";

  // The import returns the id of the stored profile, which is also its file name without the
  // extension. Naming a device attaches the profile to it.
  auto imported = session_->import_profile_toml(*exported, "ble:one");
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_TRUE(std::filesystem::exists(profiles_.path / "profiles" / (*imported + ".toml")));
  const auto doc = snapshot();
  EXPECT_EQ(doc["presets"]["userProfiles"], 1);
  // The import clears the acceptance of the unverified base preset, so the profile waits as a candidate.
  EXPECT_EQ(doc["devices"][0]["candidate_preset"], *imported);
  EXPECT_EQ(doc["devices"][0]["userProfile"], true);

  // Bad text is refused as invalid input, and a good profile for a device that is not connected is
  // refused as well, with the key in the message.
  const auto bad = session_->import_profile_toml("id = ", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), SessionError::Kind::InvalidInput);
  const auto nowhere = session_->import_profile_toml(*exported, "ble:gone");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().display(), "no connected device `ble:gone`");
}

TEST_F(LoopbackSession, LearnListensForTenSecondsUntilCancelled) {
  // The counter has to exist before start, which hands it to the session. It stands still unless
  // the test moves it, so the remaining time can be compared exactly, and no controller is needed
  // because nothing is moved in this test.
  clock_ = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  start(kDeckPreset);
  const auto capture = [&] { return nlohmann::json::parse(*session_->learn_capture_json()); };
  EXPECT_EQ(session_->learn_capture_json().value(), R"({"conflict":null,"state":"idle"})");
  ASSERT_FALSE(session_->learn_cancel()) << "cancel with nothing running succeeds";
  LearnTarget target;
  target.control = HardwareTarget(TargetKind::HotCue, 2);
  target.deck = DeckId::B;
  // The second argument picks the layer, and 1 is reported back as "shift". A commit at this point
  // fails because there is no candidate yet, and the learn goes on listening afterwards.
  ASSERT_FALSE(session_->learn_begin(target, 1));
  auto doc = capture();
  EXPECT_EQ(doc["state"], "listening");
  EXPECT_EQ(doc["remainingMs"], 10'000);
  EXPECT_EQ(doc["layer"], "shift");
  EXPECT_EQ(doc["target"], nlohmann::json::parse(R"({"control":{"index":2,"kind":"hot_cue"},"deck":"b"})"));
  EXPECT_EQ(doc["messagesSeen"], 0);
  EXPECT_TRUE(doc["candidate"].is_null());
  EXPECT_EQ(doc["compatible"], false);
  auto commit = session_->learn_commit_resolved(0);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "MIDI learn: no control has been moved yet");

  // One microsecond is left, which rounds down to 0 ms while the learn is still listening. A
  // reader must therefore go by the state and not take a remaining time of 0 for the end.
  clock_->store(1'000'000 + 9'999'999);
  doc = capture();
  EXPECT_EQ(doc["state"], "listening");
  EXPECT_EQ(doc["remainingMs"], 0) << "whole milliseconds left, rounded down";
  // At exactly ten seconds the learn is over. The commit is made before anything reads the
  // capture, so the commit itself has to notice the deadline and cannot rely on an earlier reading
  // to do so.
  clock_->store(1'000'000 + 10'000'000);
  commit = session_->learn_commit_resolved(1);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().kind(), SessionError::Kind::LearnFailed);
  EXPECT_EQ(commit.error().display(), "MIDI learn: the learn timed out before it was committed");
  EXPECT_EQ(session_->learn_capture_json().value(),
            R"({"conflict":null,"state":"timed_out","target":{"control":{"index":2,"kind":"hot_cue"},"deck":"b"}})");

  // A timed-out learn keeps its target in the report until it is cancelled. Cancelling returns it
  // to idle, and a commit then fails for a different reason: nothing is listening.
  ASSERT_FALSE(session_->learn_cancel());
  EXPECT_EQ(capture(), (nlohmann::json{{"conflict", nullptr}, {"state", "idle"}}));
  commit = session_->learn_commit_resolved(0);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "MIDI learn: no learn is listening");
}

// Runs one learn after another on the same device, so each step builds on the bindings left by the
// previous one; the row counts make sense in this order alone. Commits pass 0 for no resolution, 1
// for replace and 2 for keep both.
TEST_F(LoopbackSession, LearnCapturesTheMovedControlAndCommitsItToAUserProfile) {
  start(kDeckPreset, {"ble:one"});
  hub().plug(port("ble:one", "Deck One"));
  ASSERT_FALSE(session_->rescan_now());
  // Injects the packets and waits until the learn has seen that many more messages than before.
  // The starting count is read first because the learn may already have messages. EXPECT is used
  // inside, as a lambda that returns a value cannot contain ASSERT.
  const auto capture_after = [&](std::initializer_list<std::vector<std::uint8_t>> packets) {
    const auto before = nlohmann::json::parse(*session_->learn_capture_json())["messagesSeen"].get<int>();
    for (const auto& p : packets) EXPECT_TRUE(hub().inject_timed("ble:one", 0, p));
    std::string text;
    for (int i = 0; i < 3000; ++i) {
      text = *session_->learn_capture_json();
      if (nlohmann::json::parse(text)["messagesSeen"].get<int>() >= before + static_cast<int>(packets.size())) break;
      std::this_thread::sleep_for(1ms);
    }
    // The JSON library writes object keys in sorted order and without spaces, so parsing and
    // dumping again gives the same text just when the session's own output has that form.
    EXPECT_EQ(text, nlohmann::json::parse(text).dump()) << "keys in byte order at every level";
    return nlohmann::json::parse(text);
  };
  // Starts a learn for a target given as JSON, on deck A unless told otherwise. It may be called
  // while another learn is still listening, as after the refusals below; the new learn then takes
  // over.
  const auto begin = [&](const char* target_json, std::optional<DeckId> deck = DeckId::A) {
    LearnTarget target;
    target.control = *read_target_json(target_json);
    target.deck = deck;
    ASSERT_FALSE(session_->learn_begin(target, 0));
  };
  const auto rows = [&] { return nlohmann::json::parse(*session_->profile_bindings(0)); };

  // Incompatible controls are proposed but refused at commit.
  struct Refusal {
    const char* target;
    std::initializer_list<std::vector<std::uint8_t>> messages;
    const char* reason;
  };
  // The messages decide what sort of control was moved. A note is a button, which fits neither a
  // jog nor a crossfader, and a controller number that repeats the value 1 is read as ticks of an
  // encoder rather than as a position.
  const Refusal refusals[] = {
      {R"({"kind":"jog"})", {{0x90, 40, 127}},
       "this target needs a relative encoder or jog wheel, and the control sent positions or button presses; turn it "
       "slowly in both directions and try again"},
      {R"({"kind":"crossfader"})", {{0x90, 41, 127}}, "the control is a button, and this target needs a fader or knob"},
      {R"({"kind":"play"})", {{0xB0, 21, 1}, {0xB0, 21, 1}, {0xB0, 21, 1}},
       "the control is a relative encoder, and this target needs a fader, knob or button"},
  };
  for (const auto& r : refusals) {
    begin(r.target);
    const auto doc = capture_after(r.messages);
    EXPECT_EQ(doc["compatible"], false) << r.target;
    EXPECT_EQ(doc["incompatibleReason"], r.reason);
    const auto commit = session_->learn_commit_resolved(1);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().display(), std::string("MIDI learn: ") + r.reason);
    EXPECT_EQ(nlohmann::json::parse(*session_->learn_capture_json())["state"], "listening") << "a failed commit keeps the learn";
  }

  // A relative encoder turned both ways is proposed as relative.
  begin(R"({"kind":"jog"})");
  // In seven-bit two's complement 1 is one step forward and 127 is 127 - 128 = -1, one step back.
  // Seeing both directions lets the learn name the mode.
  auto doc = capture_after({{0xB0, 20, 1}, {0xB0, 20, 1}, {0xB0, 20, 127}});
  EXPECT_EQ(doc["candidate"]["behaviour"], "relative");
  EXPECT_EQ(doc["candidate"]["relativeMode"], "twos_complement");
  EXPECT_EQ(doc["compatible"], true);
  EXPECT_TRUE(doc["incompatibleReason"].is_null());
  EXPECT_TRUE(doc["conflict"].is_null());

  // The note of deck A's play button is in use: only replace may take it.
  begin(R"({"kind":"cue"})");
  doc = capture_after({{0x90, 11, 127}});
  EXPECT_EQ(doc["candidate"]["msgType"], "note");
  EXPECT_EQ(doc["candidateDeviceSlot"], 0);
  EXPECT_EQ(doc["conflict"], nlohmann::json::parse(R"({"existing_target":"play","kind":"message_in_use","resolutions":["replace","cancel"]})"));
  EXPECT_EQ(doc["conflictsWith"], nlohmann::json::parse(R"({"control":{"kind":"play"},"deck":"a"})"));
  // A message can drive one target at a time in this conflict, so keeping both is not offered.
  // Giving no resolution and asking for keep both are refused alike, and the learn stays available
  // for the commit that follows.
  for (const std::uint8_t refused : {0, 2}) {
    const auto commit = session_->learn_commit_resolved(refused);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().display(), "binding conflict: choose a resolution offered by the learn capture");
  }
  // Replacing moves the device to a new user profile, chosen as if by hand. The single row left
  // shows that play lost its note; the profile did not merely gain a cue binding.
  auto commit = session_->learn_commit_resolved(1);
  ASSERT_TRUE(commit) << commit.error().display();
  doc = nlohmann::json::parse(*session_->learn_capture_json());
  EXPECT_EQ(doc["state"], "bound");
  EXPECT_EQ(doc["presetId"], *commit);
  EXPECT_EQ(doc["control"]["number"], 11);
  EXPECT_EQ(snapshot()["devices"][0]["presetMatch"], "manual");
  EXPECT_EQ(snapshot()["devices"][0]["presetId"], *commit);
  ASSERT_EQ(rows().size(), 1u) << "the learned binding replaced the one of the same note";
  EXPECT_EQ(rows()[0]["target_id"], "cue");
  EXPECT_EQ(rows()[0]["origin"], "user");

  // Cue of deck A is bound now: keep_both adds a second control for it.
  begin(R"({"kind":"cue"})");
  doc = capture_after({{0x90, 12, 127}});
  // The conflict is now about the target, not the message, which is why keep both is on offer. The
  // description counts channels from 1 while the bytes count from 0, so status 0x90 reads as
  // channel 1.
  EXPECT_EQ(doc["conflict"], nlohmann::json::parse(R"({"existing_description":"Note ch 1 #11","kind":"target_already_bound","resolutions":["replace","keep_both","cancel"]})"));
  EXPECT_TRUE(doc["conflictsWith"].is_null());
  ASSERT_TRUE(session_->learn_commit_resolved(2));
  EXPECT_EQ(rows().size(), 2u);
  // ... and replace drops every control of the target, not only the first.
  begin(R"({"kind":"cue"})");
  capture_after({{0x90, 13, 127}});
  ASSERT_TRUE(session_->learn_commit_resolved(1));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]["description"], "Note ch 1 #13");
  // Cue of deck B is another target.
  begin(R"({"kind":"cue"})", DeckId::B);
  EXPECT_TRUE(capture_after({{0x90, 14, 127}})["conflict"].is_null());

  // A learn with no conflict refuses keep_both and takes no resolution.
  begin(R"({"kind":"volume_fader"})");
  // Three different values on one controller number look like a fader. Refusing resolution 2
  // leaves the learn listening, so the plain commit still succeeds and the rows become two: cue on
  // note 13 and the volume fader. After that commit no learn is left to commit.
  capture_after({{0xB0, 7, 10}, {0xB0, 7, 60}, {0xB0, 7, 90}});
  commit = session_->learn_commit_resolved(2);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "invalid input: keep_both requires a target_already_bound conflict");
  ASSERT_TRUE(session_->learn_commit_resolved(0));
  EXPECT_EQ(rows().size(), 2u);
  commit = session_->learn_commit_resolved(0);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "MIDI learn: no learn is listening");

  // Learned profiles live in memory without a profiles folder, but an edit must be stored.
  const std::string first = rows()[0]["binding_id"];
  EXPECT_EQ(session_->profile_edit(0, *read_profile_edit(R"({"op":"delete","binding_id":")" + first + "\"}")),
            R"({"error":{"code":"profile_storage_unavailable"},"ok":false})");
  EXPECT_EQ(rows().size(), 2u) << "the failed edit changed nothing";
}

// Follows a device from its stock preset to a user profile made by an edit. The number of files in
// the profile folder is checked along the way, because a refused or empty edit must leave no file
// behind.
TEST_F(LoopbackSession, BindingRowsAndEditsMoveTheDeviceToItsUserProfile) {
  start(kDeckPreset, {"ble:one"}, true);
  hub().plug(port("ble:one", "Deck One"));
  ASSERT_FALSE(session_->rescan_now());
  const auto stored = [&] {
    return std::distance(std::filesystem::directory_iterator(profiles_.path / "profiles"),
                         std::filesystem::directory_iterator{});
  };

  auto rows = session_->profile_bindings(0);
  ASSERT_TRUE(rows) << rows.error().display();
  // The id is computed from the message and the layer, so the test can derive it instead of
  // hard-coding it. The rows are then compared as text, which also fixes the order of the keys.
  const std::string id = binding_id(PresetMappingEntry{MidiMsgType::Note, 0, 11});
  EXPECT_EQ(*rows, R"([{"binding_id":")" + id +
                       R"(","message":{"type":"note","channel":0,"number":11,"fourteen_bit":false,"relative_mode":"auto"},)"
                       R"("description":"Note ch 1 #11","layer":"normal","target_id":"play","index":null,"deck":"a",)"
                       R"("control":"button","takeover":null,"origin":"preset"}])");
  const auto missing = session_->profile_bindings(7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), SessionError::Kind::NoDevice);
  EXPECT_EQ(missing.error().display(), "no connected device `slot 7`");

  struct Refused {
    std::int16_t slot;
    std::string edit;
    const char* answer;
  };
  // Every edit here is well formed and passes the reader, so the refusals come from the session:
  // an unknown binding, a button asked to drive a crossfader, an edit kind that is not supported,
  // and a slot without a device.
  const Refused refusals[] = {
      {0, R"({"op":"delete","binding_id":"0000000000000000"})", R"({"error":{"code":"unknown_binding"},"ok":false})"},
      {0, R"({"op":"retarget","binding_id":")" + id + R"(","target_id":"crossfader","index":null})",
       R"({"error":{"code":"incompatible_target","expected":"absolute","got":"button"},"ok":false})"},
      {0, R"({"op":"set_takeover","binding_id":")" + id + R"(","mode":"pickup"})",
       R"({"error":{"code":"not_in_this_build"},"ok":false})"},
      {3, R"({"op":"delete","binding_id":")" + id + R"("})", R"({"error":{"code":"unknown_device"},"ok":false})"},
  };
  for (const auto& r : refusals) {
    auto edit = read_profile_edit(r.edit);
    ASSERT_TRUE(edit) << r.edit << ": " << edit.error();
    EXPECT_EQ(session_->profile_edit(r.slot, *edit), r.answer) << r.edit;
  }
  EXPECT_EQ(stored(), 0);

  // An edit that changes nothing stores nothing and leaves the stock preset running.
  auto doc = nlohmann::json::parse(
      session_->profile_edit(0, *read_profile_edit(R"({"op":"set_layer","binding_id":")" + id + R"(","layer":"normal"})")));
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["rows"][0]["origin"], "preset");
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(snapshot()["devices"][0]["presetId"], "deck-one");

  const std::string answer = session_->profile_edit(
      0, *read_profile_edit(R"({"op":"retarget","binding_id":")" + id + R"(","target_id":"cue","index":null,"deck":"b"})"));
  // The start of the raw text is compared because parsing would lose the order of the keys, and
  // "ok" has to come first.
  ASSERT_EQ(answer.rfind(R"({"ok":true,"rows":[)", 0), 0u) << answer;
  doc = nlohmann::json::parse(answer);
  EXPECT_EQ(doc["rows"][0]["origin"], "user");
  EXPECT_EQ(doc["rows"][0]["target_id"], "cue");
  EXPECT_EQ(doc["rows"][0]["deck"], "b");
  EXPECT_EQ(doc["rows"][0]["binding_id"], id) << "the id follows the message and layer, not the target";
  EXPECT_EQ(stored(), 1);
  const auto device = snapshot()["devices"][0];
  EXPECT_EQ(device["userProfile"], true);
  EXPECT_EQ(device["presetMatch"], "manual");
  // Asks the device again after the edit: the same rows must come back, which shows that the
  // answer describes what is now running and not just what was written to disk.
  const auto now_rows = nlohmann::json::parse(*session_->profile_bindings(0));
  EXPECT_EQ(now_rows, doc["rows"]) << "the device now runs the edited profile";
}

// A burst larger than one pass's share is split: 512 packets, then the rest on the next pass.
TEST(SessionDevices, InboundBurstIsDrainedInPassesOf512) {
  // The worker is built and stepped by hand, without a session around it, so that the test decides
  // when a pass happens and can count the packets of each one.
  kavrel::test_support::TempDir dir;
  std::ofstream(dir.path / "deck.toml") << kDeckPreset;
  WorkerInputs in{nullptr, SlotSender<std::optional<SessionError>>(std::make_shared<OneSlot<std::optional<SessionError>>>()), {}, {}};
  in.shared = std::make_shared<Shared>(Clock::now());
  in.config.accepted_device_keys = {"ble:one"};
  HardwareEngine engine;
  std::map<std::string, PresetTier, std::less<>> tiers;
  std::atomic<bool> stop{false};
  // Loading fills the engine and the tier map, so it must come before both are moved into the
  // worker below.
  auto presets = load_presets(engine, dir.path, tiers, stop);
  ASSERT_TRUE(presets) << presets.error().display();
  auto profiles = ProfileStore::open(std::nullopt, {}, stop);
  ASSERT_TRUE(profiles);
  // A single loopback transport takes the place of the real ones. Its status is filled in by hand
  // and marked available, and it reads from the same hub that the test plugs into.
  std::vector<TransportEntry> transports(1);
  transports[0].transport = std::make_unique<LoopbackTransport>(in.shared->ble_hub, "ble-midi");
  transports[0].status.label = "ble-midi";
  transports[0].status.available = true;
  Worker worker(in, std::move(engine), std::move(transports), std::move(*presets), std::move(tiers), {},
                std::move(profiles->store));

  in.shared->ble_hub.plug(LoopbackSession::port("ble:one", "Deck One"));
  worker.rescan(in.shared->now());
  ASSERT_EQ(worker.devices().size(), 1u);
  ASSERT_TRUE(worker.devices()[0].inbound) << "the device is open";
  const std::uint8_t note_on[] = {0x90, 11, 127};
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(in.shared->ble_hub.inject_timed("ble:one", 0, note_on));

  // The return value says whether input is still waiting. Of 600 packets the first pass takes 512
  // and returns true, the second takes the other 88 and returns false, and a third finds nothing
  // and changes no count.
  EXPECT_TRUE(worker.drain_inbound()) << "more input is waiting";
  EXPECT_EQ(worker.devices()[0].messages_in, 512u);
  EXPECT_FALSE(worker.drain_inbound());
  EXPECT_EQ(worker.devices()[0].messages_in, 600u);
  EXPECT_FALSE(worker.drain_inbound()) << "nothing left";
}

// Fills a folder with one good preset and a range of entries that must not stop the start. Three
// of them are reported: the two links and the broken file. The upper-case extension, the pipe and
// the folder are passed over without a mention.
TEST(SessionPresets, LoadReportListsBadFilesAndLinks) {
  kavrel::test_support::TempDir dir;
  std::ofstream(dir.path / "good.toml") << kDeckPreset;
  std::ofstream(dir.path / "bad.toml") << "id = ";
  // The content is as broken as that of bad.toml, so if this extension were accepted the file
  // would show up among the failures.
  std::ofstream(dir.path / "ignored.TOML") << "id = ";
  std::filesystem::create_symlink(dir.path / "good.toml", dir.path / "link.toml");
  // Not regular files: passed over at once (the FIFO would block the start, /dev/zero never ends).
  ASSERT_EQ(::mkfifo((dir.path / "pipe.toml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path / "zero.toml");
  std::filesystem::create_directories(dir.path / "folder.toml");
  SessionConfig config;
  config.presets_dir = dir.path;
  auto session = HardwareSession::start_inner(std::move(config), {}, false);
  ASSERT_TRUE(session) << session.error().display();
  const auto report = nlohmann::json::parse((*session)->load_report_json());
  EXPECT_EQ(report["presets"]["loaded"], 1);
  const auto& skipped = report["presets"]["skipped"];
  ASSERT_EQ(skipped.size(), 3u) << skipped.dump();
  EXPECT_EQ(skipped[0]["reason"], "symlink skipped");
  EXPECT_EQ(skipped[1]["reason"], "symlink skipped");
  EXPECT_EQ(skipped[2]["file"], "bad.toml");
  // The device snapshot lists just files that were read and failed. Skipped links belong to the
  // load report alone, so the two counts differ on purpose.
  const auto failed = nlohmann::json::parse((*session)->devices_json())["presets"]["failed"];
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["file"], "bad.toml");

  // A broken file is tolerated, but a presets folder that does not exist makes the start fail, and
  // the message names the folder.
  SessionConfig missing;
  missing.presets_dir = dir.path / "nope";
  auto refused = HardwareSession::start_inner(std::move(missing), {}, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("presets folder `"), std::string::npos) << refused.error().display();
  EXPECT_NE(refused.error().display().find("` does not exist"), std::string::npos);
}

// A learn takes HID reports through the report layouts of the device's preset.
TEST_F(LoopbackSession, LearnClassifiesHidReportsThroughThePresetLayout) {
  ControllerPreset preset;
  preset.id = "hid-deck";
  preset.name = "HID Deck";
  preset.brand = "Demo";
  preset.model = "HID Deck";
  preset.channels = 1;
  preset.transports = {ControllerTransport::UsbHid};
  preset.usb_vid_pid = {{0x1234, 0x5678}};
  // Describes a field one byte wide. A resolution of 256 matches the full range of such a byte.
  const auto field = [](const char* name, std::uint64_t byte, HidFieldKindTag kind) {
    HidFieldSpec f;
    f.name = name;
    f.byte_offset = byte;
    f.bit_len = 8;
    f.kind.tag = kind;
    f.kind.resolution = 256;
    return f;
  };
  // Report 1 is three bytes long: the report number, then the fader at byte 1, then the platter
  // angle at byte 2. The platter is the second field, which is why the candidate below names field
  // index 1.
  preset.hid_reports = {HidReportSpec{1, 3, {field("fader", 1, HidFieldKindTag::Axis16Bit),
                                             field("platter", 2, HidFieldKindTag::PlatterAngle)}}};
  start(preset.to_toml_string().value(), {"hid:one"});
  PortDescriptor hid = port("hid:one", "HID Deck");
  hid.transport = ControllerTransport::UsbHid;
  hid.usb_ids = {{0x1234, 0x5678}};
  hub().plug(hid);
  ASSERT_FALSE(session_->rescan_now());
  ASSERT_EQ(snapshot()["devices"][0]["presetId"], "hid-deck") << snapshot().dump();

  LearnTarget target;
  target.control = HardwareTarget(TargetKind::Jog);
  target.deck = DeckId::A;
  ASSERT_FALSE(session_->learn_begin(target, 0));
  // The first report sets the starting values and counts for nothing. After it the platter moves
  // three times, 10 to 14 to 20 to 25, and the fader once, 50 to 51, which makes four messages.
  // The platter moved more often, so it becomes the candidate, with 25 as its last value.
  for (const std::vector<std::uint8_t>& report : {std::vector<std::uint8_t>{1, 50, 10}, {1, 50, 14}, {1, 51, 20}, {1, 51, 25}}) {
    ASSERT_TRUE(hub().inject_timed("hid:one", 0, report));
  }
  nlohmann::json doc = nlohmann::json::object();
  for (int i = 0; i < 3000 && doc.value("messagesSeen", 0) < 4; ++i) {
    doc = nlohmann::json::parse(*session_->learn_capture_json());
    if (doc.value("messagesSeen", 0) < 4) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(doc["messagesSeen"], 4) << doc.dump() << " (three platter moves and one fader move)";
  EXPECT_EQ(doc["candidate"], nlohmann::json::parse(R"({"behaviour":"relative","deviceId":"hid:one",)"
                                                    R"("hid":{"bitLength":8,"fieldIndex":1,"reportId":1},)"
                                                    R"("lastValue":25,"messages":3,"relativeMode":null})"));
  EXPECT_EQ(doc["compatible"], true);

  // A report the layout refuses is the device's error and teaches nothing.
  ASSERT_TRUE(hub().inject_timed("hid:one", 0, std::vector<std::uint8_t>{1, 52}));
  for (int i = 0; i < 3000 && snapshot()["devices"][0]["lastError"].is_null(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(snapshot()["devices"][0]["lastError"], "malformed USB-HID report: HID report too short: 2 bytes, expected 3");
  EXPECT_EQ(nlohmann::json::parse(*session_->learn_capture_json())["messagesSeen"], 4);

  auto commit = session_->learn_commit_resolved(0);
  ASSERT_TRUE(commit) << commit.error().display();
  EXPECT_EQ(nlohmann::json::parse(*session_->learn_capture_json())["state"], "bound");
}

// The worker runs on the session's clock: feedback ticks 33.333 ms apart while no jog wheel
// moves, and a learn that ends when its ten seconds have passed on that clock.
TEST(SessionClock, TicksAndLearnDeadlineFollowTheSessionClock) {
  kavrel::test_support::TempDir dir;
  std::ofstream(dir.path / "deck.toml") << kDeckPreset;
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(5'000'000);
  // The hook runs on the worker's thread while the test reads the list, hence the mutex. The hook
  // shares ownership, so the list lives as long as anything may still write to it.
  struct Ticks {
    std::mutex mutex;
    std::vector<std::uint64_t> at;
  };
  auto ticks = std::make_shared<Ticks>();
  SessionConfig config;
  config.presets_dir = dir.path;
  config.accepted_device_keys = {"ble:one"};
  config.clock = [clock] { return clock->load(); };
  config.tick_hook = [ticks](std::uint64_t now) {
    std::lock_guard lock(ticks->mutex);
    ticks->at.push_back(now);
  };
  auto started = HardwareSession::start_inner(std::move(config), {}, true);
  ASSERT_TRUE(started) << started.error().display();
  HardwareSession& session = **started;
  // Returns a copy made under the lock, so the caller can compare it while the worker goes on
  // ticking.
  const auto tick_times = [&] {
    std::lock_guard lock(ticks->mutex);
    return ticks->at;
  };
  // A request is served at the top of a loop pass; the tick of that pass may come after the reply,
  // so a tick that is due is waited for (the worker is woken, since it parks on wall time).
  const auto ticks_reach = [&](std::size_t count) {
    for (int i = 0; i < 5000 && tick_times().size() < count; ++i) {
      session.shared()->waker.wake();
      std::this_thread::sleep_for(1ms);
    }
    return tick_times();
  };
  // Used before checking that no tick came. A request is answered at the top of a pass, so the
  // first reply does not show that this pass has finished; the second reply does, since it belongs
  // to a later pass.
  const auto settle = [&] {
    ASSERT_FALSE(session.rescan_now());
    ASSERT_FALSE(session.rescan_now());
  };

  session.shared()->ble_hub.plug(LoopbackSession::port("ble:one", "Deck One"));
  settle();
  const std::uint64_t t0 = 5'000'000;
  EXPECT_EQ(ticks_reach(1), std::vector<std::uint64_t>{t0}) << "the first tick comes with the first open device";
  // One microsecond short of the period must give no tick, and the exact period must give one. The
  // next tick is due at 66,666, two periods after the first, and is checked the same way on both
  // sides.
  clock->store(t0 + 33'332);
  settle();
  EXPECT_EQ(tick_times().size(), 1u);
  clock->store(t0 + 33'333);
  EXPECT_EQ(ticks_reach(2), (std::vector<std::uint64_t>{t0, t0 + 33'333}));
  clock->store(t0 + 66'665);
  settle();
  EXPECT_EQ(tick_times().size(), 2u);
  clock->store(t0 + 66'666);
  EXPECT_EQ(ticks_reach(3), (std::vector<std::uint64_t>{t0, t0 + 33'333, t0 + 66'666}));

  // A learn listens for 10 s of session time, then can only report that it timed out.
  const std::uint64_t begin = 6'000'000;
  clock->store(begin);
  LearnTarget target;
  target.control = HardwareTarget(TargetKind::Cue);
  target.deck = DeckId::A;
  ASSERT_FALSE(session.learn_begin(target, 0));
  ASSERT_TRUE(session.shared()->ble_hub.inject_timed("ble:one", 0, std::vector<std::uint8_t>{0x90, 12, 127}));
  clock->store(begin + 9'999'999);
  auto doc = nlohmann::json::parse(*session.learn_capture_json());
  EXPECT_EQ(doc["state"], "listening");
  EXPECT_EQ(doc["remainingMs"], 0);
  EXPECT_EQ(doc["candidate"]["number"], 12);
  // The candidate, note 12, was captured in time, but that does not help: once the ten seconds are
  // over the commit is refused all the same.
  clock->store(begin + 10'000'000);
  doc = nlohmann::json::parse(*session.learn_capture_json());
  EXPECT_EQ(doc["state"], "timed_out");
  const auto commit = session.learn_commit_resolved(0);
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "MIDI learn: the learn timed out before it was committed");
  EXPECT_FALSE(session.stop());
}

// The preset load grants each preset its verification level from the evidence beside it, lists
// withdrawn claims, and checks the capture evidence of HID layouts.
TEST(SessionPresets, LoadGrantsLevelsAndChecksHidLayouts) {
  kavrel::test_support::TempDir dir;
  // Derives a preset from the shared text by replacing "deck-one" and adding lines after "channels
  // = 1". The lengths 8 and 12 belong to those strings, which must both occur in the text. The
  // extra lines go in above the first table header, as TOML would otherwise count them as part of
  // that table.
  const auto with_id = [](const std::string& id, const std::string& extra) {
    std::string text = kDeckPreset;
    text.replace(text.find("deck-one"), 8, id);
    text.replace(text.find("channels = 1"), 12, "channels = 1\n" + extra);
    return text;
  };
  // This preset claims the certified level and has no evidence beside it. It still loads, but as
  // unverified, and its id is listed among the withdrawn claims.
  std::ofstream(dir.path / "claimed.toml") << with_id("claimed", "tier = \"certified\"");
  std::ofstream(dir.path / "proven.toml") << with_id("proven", "");
  std::filesystem::create_directories(dir.path / "evidence/community");
  // The evidence names the preset by id, and its table lists the very binding the preset has: note
  // 11 on channel 0 for play on deck a. That match earns the community level without any claim in
  // the preset itself.
  std::ofstream(dir.path / "evidence/community/proven.json")
      << R"({"kind":"manufacturer_spec","presetId":"proven","publisher":"demo","documentTitle":"MIDI",)"
         R"("revision":"1","retrievedOn":"2024-01-02","sourceUrl":"https://demo.example/midi","table":[)"
         R"({"message":{"type":"note","channel":0,"number":11},"target":"play","index":null,"deck":"a","layer":"normal"}]})";

  ControllerPreset hid;
  hid.id = "hid-deck";
  hid.name = "HID Deck";
  hid.brand = "Demo";
  hid.model = "H";
  hid.channels = 1;
  hid.transports = {ControllerTransport::UsbHid};
  HidFieldSpec button;
  button.name = "play";
  button.byte_offset = 1;
  button.bit_len = 1;
  hid.hid_reports = {HidReportSpec{1, 2, {button}}};
  std::ofstream(dir.path / "hid.toml") << hid.to_toml_string().value();
  // The same layout is saved again under an id that has no evidence folder. Missing evidence
  // leaves a preset loaded but unverified, whereas a folder with a file of the wrong kind, like
  // notes.txt, makes the whole preset fail. Hence hid-deck is absent from the tiers.
  hid.id = "hid-bare";
  std::ofstream(dir.path / "hid-bare.toml") << hid.to_toml_string().value();
  std::filesystem::create_directories(dir.path / "evidence/hid/hid-deck");
  std::ofstream(dir.path / "evidence/hid/hid-deck/notes.txt") << "x";

  HardwareEngine engine;
  std::map<std::string, PresetTier, std::less<>> tiers;
  std::atomic<bool> stop{false};
  auto presets = load_presets(engine, dir.path, tiers, stop);
  ASSERT_TRUE(presets) << presets.error().display();
  EXPECT_EQ(tiers, (std::map<std::string, PresetTier, std::less<>>{{"claimed", PresetTier::Unverified},
                                                                   {"hid-bare", PresetTier::Unverified},
                                                                   {"proven", PresetTier::Community}}));
  EXPECT_EQ(presets->certified_claims_withdrawn, std::vector<std::string>{"claimed"});
  ASSERT_EQ(presets->failed.size(), 1u);
  EXPECT_EQ(presets->failed[0],
            (std::pair<std::string, std::string>{
                "hid.toml", (dir.path / "evidence/hid/hid-deck/notes.txt").string() + ": expected JSON capture or README.md"}));
  ASSERT_NE(engine.get_preset("hid-bare"), nullptr);
  EXPECT_EQ(engine.get_preset("hid-bare")->layout_source, LayoutSource::Unverified);
}

// Profiles keep and move device keys: an import over an existing id keeps its keys and base
// preset, and a profile that takes a key from another stores both in one save. Every stored file
// is plain TOML that Python's tomllib reads.
TEST_F(LoopbackSession, ImportsKeepDeviceKeysAndMoveThemInOneSave) {
  // A preset that speaks just USB HID. It is written before the session starts so that it is among
  // the loaded presets, and it serves to show that choosing it for a MIDI device is refused.
  ControllerPreset hid_only;
  hid_only.id = "hid-only";
  hid_only.name = "HID Only";
  hid_only.brand = "Demo";
  hid_only.model = "H";
  hid_only.channels = 1;
  hid_only.transports = {ControllerTransport::UsbHid};
  std::ofstream(dir_.path / "hid-only.toml") << hid_only.to_toml_string().value();
  start(kDeckPreset, {"ble:one", "ble:two"}, true);
  hub().plug(port("ble:one", "Deck One"));
  hub().plug(port("ble:two", "Deck One"));
  ASSERT_FALSE(session_->rescan_now());

  const auto midi_text = session_->select_preset("ble:one", "hid-only", 0);
  ASSERT_TRUE(midi_text);
  EXPECT_EQ(midi_text->display(), "invalid input: preset `hid-only` cannot decode a MIDI device");
  EXPECT_EQ(snapshot()["devices"][0]["presetId"], "deck-one") << "a refused selection changes nothing";

  auto exported = session_->export_profile_toml("ble:one");
  ASSERT_TRUE(exported) << exported.error().display();
  auto first = session_->import_profile_toml(*exported, "ble:one");
  ASSERT_TRUE(first) << first.error().display();
  const auto folder = profiles_.path / "profiles";
  // Reads a profile back from its file instead of asking the session, since the point is what has
  // been saved. An unreadable file fails the test and gives an empty preset, so the comparisons
  // that follow can still run.
  const auto stored = [&](const std::string& id) {
    std::ifstream file(folder / (id + ".toml"));
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto read = ControllerPreset::from_toml_str(text);
    EXPECT_TRUE(read) << id;
    return read ? read.value() : ControllerPreset{};
  };
  ASSERT_EQ(stored(*first).device_keys, std::vector<std::string>{"ble:one"});

  // The same id again without keys or base preset: the stored ones stay.
  auto bare = ControllerPreset::from_toml_str(*exported).value();
  bare.id = *first;
  bare.device_keys.clear();
  bare.base_preset.reset();
  ASSERT_TRUE(session_->import_profile_toml(bare.to_toml_string().value(), std::nullopt));
  EXPECT_EQ(stored(*first).device_keys, std::vector<std::string>{"ble:one"});
  EXPECT_EQ(stored(*first).base_preset, std::optional<std::string>("deck-one"));

  // A second profile that names ble:one takes the key; the first is saved without it.
  auto taker = bare;
  taker.id = "user-taker";
  taker.device_keys = {"ble:one"};
  // The stored keys are the one named in the text plus the device given to the call, so user-taker
  // ends up with both. A key may belong to one profile at a time, which is why the first profile
  // has to be rewritten in the same save.
  const auto moved = session_->import_profile_toml(taker.to_toml_string().value(), "ble:two");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(stored("user-taker").device_keys, (std::vector<std::string>{"ble:one", "ble:two"}));
  EXPECT_TRUE(stored(*first).device_keys.empty()) << "the key moved";
  EXPECT_EQ(snapshot()["presets"]["userProfiles"], 2);

  // A second TOML reader checks the files, so a mistake shared by the session's own writer and
  // reader would still show. With -c the first argument is the option itself, so the script prints
  // the number of files passed, which is 2.
  std::vector<std::string> args = {"/usr/bin/python3", "-c",
                                   "import sys, tomllib\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    doc = tomllib.load(open(p, 'rb'))\n"
                                   "    assert doc['id'], p\n"
                                   "print(len(sys.argv) - 1)"};
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".toml") args.push_back(entry.path().string());
  const auto checked = kavrel::test_support::run(args);
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_EQ(checked.output, "2\n");
}

// A user profile claiming `key`, derived from the deck preset.
std::string user_profile_text(const std::string& id, const std::string& key) {
  // Starts from the parsed deck preset and changes just identity, base and keys, so two profiles
  // made this way differ in nothing that matters to the move of a key.
  auto profile = ControllerPreset::from_toml_str(kDeckPreset).value();
  profile.id = id;
  profile.name = id;
  profile.base_preset = "deck-one";
  profile.device_keys = {key};
  return profile.to_toml_string().value();
}

// May be called again on the same folder: existing directories are accepted, the preset is written
// just once, and profiles already there are left alone. The test below depends on this, since the
// parent, the traced child and the restart all go through it.
SessionConfig profile_folders(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "presets");
  std::filesystem::create_directories(dir / "profiles");
  if (!std::filesystem::exists(dir / "presets" / "deck.toml")) std::ofstream(dir / "presets" / "deck.toml") << kDeckPreset;
  SessionConfig config;
  config.presets_dir = dir / "presets";
  config.user_profiles_dir = dir / "profiles";
  return config;
}

// Names the folder for the traced child. When the variable is not set the child test skips itself,
// so an ordinary run of all tests does not carry it out.
constexpr const char* kMoveChildVariable = "KAVREL_PROFILE_MOVE_DIR";

// Run under strace by the test below: a session over the folder commits the new profile
// "user-b", which takes the device key of "user-a".
TEST(SessionProfileMove, TracedCommitTakingAKey) {
  const char* dir = std::getenv(kMoveChildVariable);
  if (!dir) GTEST_SKIP() << "runs under strace from SessionProfileMove.KilledAtEveryRenameNoKeyIsClaimedTwice";
  auto session = HardwareSession::start_inner(profile_folders(dir), {}, true);
  ASSERT_TRUE(session) << session.error().display();
  auto moved = (*session)->import_profile_toml(user_profile_text("user-b", "ble:one"), std::nullopt);
  ASSERT_TRUE(moved) << moved.error().display();
}

// The commit renames user-a's file to its backup, user-a's new file (without the key) into place,
// then user-b's file into place. Killed at each rename, the next start loads every file (none is
// a duplicate), at most one profile holds the key, and committing user-b again succeeds.
TEST(SessionProfileMove, KilledAtEveryRenameNoKeyIsClaimedTwice) {
  if (kavrel::test_support::run({"strace", "-V"}).status != 0) GTEST_SKIP() << "strace is not installed";
  // Lists the ids of the profiles that hold the key, read straight from the files. Backups end in
  // something other than .toml and are ignored, and a file that does not parse fails the test. The
  // result is sorted because a directory has no fixed order.
  const auto holders = [](const std::filesystem::path& folder) {
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".toml") continue;
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      auto read = ControllerPreset::from_toml_str(text);
      EXPECT_TRUE(read) << entry.path();
      if (!read) continue;
      const auto& keys = read.value().device_keys;
      if (std::find(keys.begin(), keys.end(), "ble:one") != keys.end()) ids.push_back(read.value().id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Every round starts from a fresh folder in which user-a owns the key, so a round is not
  // affected by what the previous kill left behind.
  for (int when = 1; when <= 4; ++when) {
    SCOPED_TRACE("killed at rename " + std::to_string(when));
    kavrel::test_support::TempDir dir;
    (void)profile_folders(dir.path);
    std::ofstream(dir.path / "profiles" / "user-a.toml") << user_profile_text("user-a", "ble:one");
    const auto log = dir.path / "strace.log";
    // Runs this very test program again under strace, limited to the child test, and has the
    // kernel call with the chosen number end in SIGKILL. Leak checking is switched off for the
    // child because it does not work under a tracer.
    const auto traced = kavrel::test_support::run(
        {"env", std::string(kMoveChildVariable) + "=" + dir.path.string(), "ASAN_OPTIONS=detect_leaks=0", "strace",
         "-f", "-o", log.string(), "-e", "trace=rename,renameat,renameat2", "-e",
         "inject=rename,renameat,renameat2:signal=KILL:when=" + std::to_string(when),
         std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=SessionProfileMove.TracedCommitTakingAKey"});
    // strace may be installed and yet be forbidden to trace, as in some containers. That says
    // nothing about the commit, so the test is skipped rather than failed.
    if (traced.output.rfind("strace: ", 0) == 0 && traced.output.find("Operation not permitted") != std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << traced.output;
    std::ifstream trace_file(log);
    const std::string trace((std::istreambuf_iterator<char>(trace_file)), std::istreambuf_iterator<char>());
    // Three renames: the fourth run is not killed and commits.
    EXPECT_EQ(trace.find("+++ killed by SIGKILL") != std::string::npos, when <= 3) << trace << traced.output;
    if (when == 4) {
      EXPECT_EQ(traced.status, 0) << traced.output;
      EXPECT_EQ(holders(dir.path / "profiles"), std::vector<std::string>{"user-b"});
    }
    // None is a valid answer too: once user-a's file has become a backup and before user-b's is in
    // place, no profile file holds the key. Two holders would be the failure.
    EXPECT_LE(holders(dir.path / "profiles").size(), 1u);

    // A normal start on what the kill left behind. Nothing may be skipped as a duplicate or as
    // broken, and repeating the import must reach the same end state as a commit that was not
    // interrupted.
    auto next = HardwareSession::start_inner(profile_folders(dir.path), {}, true);
    ASSERT_TRUE(next) << next.error().display();
    const auto report = nlohmann::json::parse((*next)->load_report_json());
    EXPECT_TRUE(report["profiles"]["skipped"].empty()) << report.dump();
    auto again = (*next)->import_profile_toml(user_profile_text("user-b", "ble:one"), std::nullopt);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(holders(dir.path / "profiles"), std::vector<std::string>{"user-b"});
  }
}

// A port whose output side appears after it was opened is opened again under its slot, so its
// LEDs are reached; a renamed port keeps its open port.
TEST_F(LoopbackSession, OutputSideThatAppearsLaterReopensThePort) {
  start(kDeckPreset, {"ble:one"});
  PortDescriptor input_only = port("ble:one", "Deck One");
  // The first scan sees a port without an output, so its output is reported as absent rather than
  // closed or failed.
  input_only.has_output = false;
  hub().plug(input_only);
  ASSERT_FALSE(session_->rescan_now());
  EXPECT_EQ(snapshot()["devices"][0]["output"], (nlohmann::json{{"state", "absent"}}));

  // Plugging the same key again replaces the port's description. The next scan notices the new
  // output side, closes the port and opens it again, which gives the records opened, closed and
  // opened in that order.
  hub().plug(port("ble:one", "Deck One"));
  ASSERT_FALSE(session_->rescan_now());
  const auto device = snapshot()["devices"][0];
  EXPECT_EQ(device["slot"], 0);
  EXPECT_EQ(device["output"], (nlohmann::json{{"state", "open"}}));
  const auto records = poll_until(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, records::kKindDeviceOpened);
  EXPECT_EQ(records[1].kind, records::kKindDeviceClosed);
  EXPECT_EQ(records[2].kind, records::kKindDeviceOpened);
  EXPECT_FALSE(sent_until("ble:one", 1).empty()) << "the LEDs are refreshed through the new output";

  // Again the same key, this time with another name. The snapshot shows the new name, while the
  // wait for a record runs out its full time and finds none, so no close or open took place.
  PortDescriptor renamed = port("ble:one", "Deck One (2)");
  hub().plug(renamed);
  ASSERT_FALSE(session_->rescan_now());
  EXPECT_EQ(snapshot()["devices"][0]["name"], "Deck One (2)");
  EXPECT_TRUE(poll_until(1).empty()) << "a changed name does not reopen";
}

}  // namespace devices_test
}  // namespace kavrel::hw::session
