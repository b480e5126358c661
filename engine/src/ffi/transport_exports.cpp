// The multiplexed transport operation entry and the deck copy.
#include <cmath>

#include "decks/deck_transport.h"
#include "ffi/engine_handle.h"
#include "ffi/transport_rules.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

// Checks the values against the rule of one command code. Codes in the long list that ends in true
// place no limit on a or b here; their callers in transport_record restrict the values first. An
// unlisted code is refused. NaN fails each ranged rule, since comparisons with it are false.
bool transport_command_valid(std::uint8_t code, double a, double b) {
  switch (code) {
    case 2:
    case 8: return a >= 0.03125 && a <= 32.0;
    case 3: return a == 0.5 || a == 2.0;
    // The limit is on the magnitude, so negative values pass while zero and anything closer to it
    // than 0.03125 do not.
    case 4: return std::fabs(a) >= 0.03125 && std::fabs(a) <= 64.0;
    // The range is half-open and cannot be empty: 4 and 8 pass, 8 and 8 do not.
    case 7: return a >= 0.0 && a < b;
    case 9: return a >= 0.0;
    case 11: return std::fabs(a) >= 0.125 && std::fabs(a) <= 64.0;
    case 12:
      // Exact comparison works because zero and these powers of two are represented exactly in a
      // double. A value such as 0.3 matches none and is refused.
      for (double g : {0.0, 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0})
        if (a == g) return true;
      return false;
    case 16: return a >= 0.0 && a <= 6.0 && b >= 0.0 && b <= 6.0;
    case 18: return std::fabs(a) >= 0.0001 && std::fabs(a) <= 16.0;
    // Either both values are zero, or they form a range that starts at zero or later and ends
    // after its start. So 0 and 0 pass, 2 and 6 pass, and 6 and 6 do not.
    case 19: return (a == 0.0 && b == 0.0) || (a >= 0.0 && a < b);
    case 0:
    case 1:
    case 5:
    case 6:
    case 10:
    case 13:
    case 14:
    case 15:
    case 17: return true;
    default: return false;
  }
}

namespace {

// Operands that act as switches must be exactly 0 or 1; 0.5 is refused, not rounded.
bool is01(double v) { return v == 0.0 || v == 1.0; }
// Both ends are included, and NaN is outside any range.
bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }
std::uint8_t rounded_u8(double v) { return clamp_u8(std::round(v)); }

// A transport command of `code` for the deck as kind 0, or an empty answer when it breaks the
// command's validity rule.
std::optional<RtAudioCommand> tc(std::uint8_t deck, std::uint8_t code, bool flag, double a, double b) {
  // The last check before a transport record is made, so cases that end in tc can leave the range
  // of a to the command's own rule.
  if (!transport_command_valid(code, a, b)) return std::nullopt;
  return rt::transport(deck, TransportCommand{code, static_cast<std::uint8_t>(flag ? 1 : 0), a, b});
}

RtAudioCommand on_deck(RtKind kind, std::uint8_t deck) { return RtAudioCommand::for_deck(kind, deck); }
RtAudioCommand global(RtKind kind) { return RtAudioCommand::of(kind); }

}  // namespace

// Maps an operation to its record. Operations 0 to 17 use their own number as the transport code,
// but from 18 on the numbers part: 18 and 19 build other records, while 20 and 21 send codes 18
// and 19. The number given to put is the place of a value in the record, so type and place must
// match what the reader of that kind expects. Callers must pass finite values, because tests of
// the form fabs(b) > 1.0 let NaN through.
std::optional<RtAudioCommand> transport_record(std::uint8_t deck, std::uint8_t op, double a, double b) {
  using std::nullopt;
  // An operand that an operation does not use must be zero, so a stray value is refused instead of
  // ignored.
  const bool b0 = b == 0.0;
  const bool a0b0 = a == 0.0 && b0;
  switch (op) {
    case 0:
    case 1:
    case 5:
    case 6:
    case 10:
      if (!a0b0) return nullopt;
      return tc(deck, op, false, 0.0, 0.0);
    case 2:
    case 3:
    case 4:
    case 11:
    case 12:
      if (!b0) return nullopt;
      return tc(deck, op, false, a, 0.0);
    case 7: return tc(deck, 7, false, a, b);
    case 8:
    case 9:
      if (!is01(b)) return nullopt;
      // Here b travels twice, as the flag and as the second value.
      return tc(deck, op, b != 0.0, a, b);
    case 13:
    case 14:
    case 15:
    case 17:
      if (!is01(a) || !b0) return nullopt;
      return tc(deck, op, a != 0.0, a, b);
    case 16: return tc(deck, 16, false, a, b);
    case 18: {
      // This a is a choice among three exact values, so 1.5 is refused although it lies between
      // them.
      if (!(a == 0.0 || a == 1.0 || a == 2.0) || !in(b, 0.03125, 32.0)) return nullopt;
      RtAudioCommand c = on_deck(RtKind::SetFxSlotBeats, deck);
      return c.put<std::uint8_t>(9, static_cast<std::uint8_t>(a)).put<float>(12, static_cast<float>(b));
    }
    case 19:
      if (!is01(a) || !b0) return nullopt;
      return on_deck(RtKind::SetResamplingQuality, deck).put<std::uint8_t>(9, a != 0.0);
    case 20:
      if (!is01(a)) return nullopt;
      // The switch goes into the flag and b fills both values, because the rule for code 18 tests
      // the first one. With a at 1 and b at 0.5 the command carries flag 1 and the values 0.5 and
      // 0.5.
      return tc(deck, 18, a != 0.0, b, b);
    case 21: return tc(deck, 19, false, a, b);
    case 22:
      if (!in(a, 0, 35) || !in(b, 0, 1)) return nullopt;
      return on_deck(RtKind::SetExtendedFx, deck).put<std::uint8_t>(9, clamp_u8(a)).put<float>(12, static_cast<float>(b));
    case 23:
      if (!in(a, 0, 1) || !in(b, 0, 1)) return nullopt;
      return on_deck(RtKind::SetExtendedFxParams, deck)
          .put<float>(12, static_cast<float>(a))
          .put<float>(16, static_cast<float>(b));
    case 24:
      if (!in(a, 0.0625, 16) || !in(b, 0, 15)) return nullopt;
      return on_deck(RtKind::SetExtendedFxDivStem, deck)
          .put<float>(12, static_cast<float>(a))
          .put<std::uint8_t>(16, clamp_u8(b));
    case 25:
      if (!in(a, 0, 6) || std::fabs(b) > 1.0) return nullopt;
      return on_deck(RtKind::SetColorFx, deck).put<std::uint8_t>(9, clamp_u8(a)).put<float>(12, static_cast<float>(b));
    case 26:
      if (!in(a, 0, 3) || !b0) return nullopt;
      return on_deck(RtKind::TriggerReleaseFx, deck).put<std::uint8_t>(9, clamp_u8(a));
    case 27:
      if (!in(a, 0, 5) || std::fabs(b) > 1.0) return nullopt;
      return on_deck(RtKind::SetMergeFx, deck).put<std::uint8_t>(9, clamp_u8(a)).put<float>(12, static_cast<float>(b));
    case 28:
      // Zero is accepted beside the range 40 to 240; values between 0 and 40 are not.
      if (!(a == 0.0 || in(a, 40, 240)) || !b0) return nullopt;
      return on_deck(RtKind::SetFxBpmOverride, deck).put<double>(16, a);
    case 29:
      if (!is01(a) || !b0) return nullopt;
      return on_deck(RtKind::SetClassicEqShelving, deck).put<std::uint8_t>(9, a != 0.0);
    case 30:
      // b has a lower limit of -1 and no upper one. Writing the test as a negated comparison makes
      // NaN fail.
      if (!(a == 0.0 || in(a, 40, 260)) || !(b >= -1.0)) return nullopt;
      return on_deck(RtKind::SetLiveBeatgrid, deck).put<double>(16, a).put<double>(24, b);
    case 31:
      if (!in(a, 0, 2) || !in(b, 0, 8)) return nullopt;
      return on_deck(RtKind::SetGrooveCircuitMode, deck)
          .put<std::uint8_t>(9, clamp_u8(a))
          .put<std::uint8_t>(10, clamp_u8(b));
    case 32:
      if (!in(a, -1, 2) || !in(b, -1, 4)) return nullopt;
      return on_deck(RtKind::SetGrooveCircuitGainRoll, deck)
          .put<float>(12, static_cast<float>(a))
          .put<float>(16, static_cast<float>(b));
    case 33:
      if (!in(a, -1, 2) || !in(b, 0, 3)) return nullopt;
      return on_deck(RtKind::SetGrooveCircuitTransRelease, deck)
          .put<float>(12, static_cast<float>(a))
          .put<std::uint8_t>(16, clamp_u8(b));
    case 34:
      if (!in(a, 1, 16) || !b0) return nullopt;
      return on_deck(RtKind::StartGrooveCapture, deck).put<double>(16, a);
    case 35:
      if (!is01(a) || !b0) return nullopt;
      // A global record holds no deck of its own, so the deck is the payload when a is 1, and 255
      // takes its place when a is 0.
      return global(RtKind::SetMasterDeckOverride).put<std::uint8_t>(8, a == 1.0 ? deck : 255);
    case 36:
      if (!in(a, -12, 0) || !b0) return nullopt;
      return global(RtKind::SetMasterHeadroom).put<float>(8, static_cast<float>(a));
    case 37:
      if (!in(a, 0, 2) || !b0) return nullopt;
      return on_deck(RtKind::SetDvsMode, deck).put<std::uint8_t>(9, clamp_u8(a));
    case 38:
      if (!in(a, 0, 2) || !in(b, 0, 15)) return nullopt;
      return global(RtKind::SetMicControl).put<float>(8, static_cast<float>(a)).put<std::uint8_t>(12, clamp_u8(b));
    case 39:
      // One wide range for b serves all selectors from 0 to 5; it is not narrowed per selector at
      // this point.
      if (!in(a, 0, 5) || !in(b, -60, 255)) return nullopt;
      return global(RtKind::SetMicParam).put<std::uint8_t>(8, clamp_u8(a)).put<float>(12, static_cast<float>(b));
    case 40:
      if (!in(a, 0, 4) || !in(b, 0, 6)) return nullopt;
      return global(RtKind::SetRecordingConfig).put<float>(8, static_cast<float>(a)).put<std::uint8_t>(12, clamp_u8(b));
    case 41:
      if (!is01(a) || !b0) return nullopt;
      return global(RtKind::SetExternalMixerMode).put<std::uint8_t>(8, a != 0.0);
    case 42: {
      if (!in(a, 0, 63) || std::fabs(b) > 240.0) return nullopt;
      // b packs two things: its magnitude is the tempo and its sign the switch stored last. -128
      // gives 128 with the switch off, 174 gives 174 with it on, and a magnitude below 40 is
      // replaced by 120, so 20 gives 120 with the switch on.
      const double bpm = std::fabs(b) < 40.0 ? 120.0 : std::fabs(b);
      return global(RtKind::SetSamplerPadSyncQuantize)
          .put<std::uint8_t>(8, clamp_u8(a))
          .put<float>(12, static_cast<float>(bpm))
          .put<std::uint8_t>(16, deck & 1)
          .put<std::uint8_t>(17, b > 0.0);
    }
    case 44:
      if (!is01(a) || !b0) return nullopt;
      return global(RtKind::SetMasterCue).put<std::uint8_t>(8, a != 0.0);
    case 45: {
      if (!in(a, 0, 1223) || !in(b, 0, 2)) return nullopt;
      // Rounding comes before the split, so 999.5 becomes 1000 and falls in the upper group.
      const double value = std::clamp(std::round(a), 0.0, 65535.0);
      // a packs an index and a flag: 1000 is added to the index to set the flag. 1100 gives index
      // 100 with the flag on, and 100 gives the same index with it off.
      const bool hamster = value >= 1000.0;
      const double index = hamster ? value - 1000.0 : value;
      // The first range test also admits the gap between the two groups, so a value such as 500 is
      // turned away here.
      if (index > 223.0) return nullopt;
      return on_deck(RtKind::SetScratchRoutine, deck)
          .put<std::uint16_t>(10, static_cast<std::uint16_t>(index))
          .put<float>(12, b > 0.0 ? static_cast<float>(b) : 1.0f)
          .put<std::uint8_t>(16, hamster);
    }
    case 46:
      if (!in(a, 0, 3) || !b0) return nullopt;
      // Rounds to the nearest whole number first, so 2.6 is sent as 3.
      return on_deck(RtKind::SetCrossfaderFlip, deck).put<std::uint8_t>(9, rounded_u8(a));
    case 47:
      if (std::fabs(a) > 2400.0 || !is01(b)) return nullopt;
      return on_deck(RtKind::SetTonePlay, deck).put<float>(12, static_cast<float>(a)).put<std::uint8_t>(16, b != 0.0);
    // Operation 43 ends here as well as unknown numbers, which is why the export has to deal with
    // it before calling this function.
    default: return nullopt;
  }
}

}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_transport(KavrelEngineHandle* handle, uint8_t deck, uint8_t op, double a,
                                              double b) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr) return kErrNullPtr;
    // The finite test has to come before transport_record, whose magnitude tests would not stop a
    // NaN.
    if (!deck_ok(deck) || !is_finite(a) || !is_finite(b) || op > kLastTransportOp) return kErrInvalidArg;
    if (op == kCaptureLoopToSamplerOp) {
      if (!(a >= 0.0 && a <= 63.0) || !(b >= 0.25 && b <= 32.0)) return kErrInvalidArg;
      // The cast drops any fraction, so 12.7 addresses pad 12; the range test above keeps the
      // value within 0 to 63.
      const auto pad = static_cast<std::uint8_t>(a);
      return handle->engine->capture_deck_loop_to_sampler(deck, pad, b) ? kOk : kErrBackend;
    }
    const auto record = transport_record(deck, op, a, b);
    if (!record) return kErrInvalidArg;
    // The status of push is the result of the call, so success here refers to the queueing of the
    // record.
    return push(handle, *record);
  });
}

KAVREL_EXPORT int32_t kavrel_engine_copy_deck(KavrelEngineHandle* handle, uint8_t source, uint8_t target) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::RtAudioCommand;
  using kavrel::engine::RtKind;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr) return kErrNullPtr;
    if (!deck_ok(source) || !deck_ok(target) || source == target) return kErrInvalidArg;
    // A refusal by the engine is reported as a full queue, whereas the loop capture above reports
    // kErrBackend.
    return handle->engine->copy_deck(source, target) ? kOk : kErrQueueFull;
  });
}
}
