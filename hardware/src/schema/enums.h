#pragma once
// Closed enumerations of the controller vocabulary: one-byte codes in memory, written names in
// every text form, UpperCamelCase identifiers in display texts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contracts/audio.h"

namespace kavrel::hw {

// The shared deck identifier of the contracts.
using DeckId = contracts::DeckId;
enum class ControllerLayer : std::uint8_t { Normal, Shift };
enum class ControllerTransport : std::uint8_t { UsbMidi, BleMidi, UsbHid };
enum class ControllerSupportTier : std::uint8_t { NativeFlagship, CompiledPreset, ClassCompliantMidiLearn };
enum class PresetTier : std::uint8_t { Generic, Unverified, Community, Certified };
enum class LayoutSource : std::uint8_t { Unverified, Captured };
enum class MidiMsgType : std::uint8_t { Note, Cc, PitchBend };
enum class RelativeMode : std::uint8_t { Auto, TwosComplement, Centered64 };
enum class TakeoverMode : std::uint8_t { Jump, Pickup, Scaled };
enum class MotorFeedbackMode : std::uint8_t { Auto, MidiCc, MackieControl, Off };
enum class MotorEncoding : std::uint8_t { SevenBitCc, PitchBend14Bit, McuVPotBoostCut, McuVPotFill };
enum class PadMode : std::uint8_t { HotCue, BeatLoop, BeatJump, Sampler, PitchPlay, StemFx };
enum class ShowmanLockMode : std::uint8_t { Off, StageSafe, FullLock };
enum class HyperAction : std::uint8_t {
  LoopRoll, LiveRemix, DropNow, BuildSwap, VocalThrow, Acappella, Instrumental,
  SteerLift, SteerDeeper, SteerHold, SteerRescue,
};
enum class LearnControlKind : std::uint8_t { Button, Absolute, Relative };

// Written names of each enumeration, in code order.
template <class E>
struct EnumNames;

#define KAVREL_HW_ENUM_NAMES(E, TYPE_NAME, ...)                                  \
  template <>                                                                    \
  struct EnumNames<E> {                                                          \
    static constexpr std::string_view type_name = TYPE_NAME;                     \
    static constexpr std::string_view list[] = {__VA_ARGS__};                    \
  };

KAVREL_HW_ENUM_NAMES(DeckId, "DeckId", "a", "b", "c", "d")
KAVREL_HW_ENUM_NAMES(ControllerLayer, "ControllerLayer", "normal", "shift")
KAVREL_HW_ENUM_NAMES(ControllerTransport, "ControllerTransport", "usb_midi", "ble_midi", "usb_hid")
KAVREL_HW_ENUM_NAMES(ControllerSupportTier, "ControllerSupportTier", "native_flagship",
                     "compiled_preset", "class_compliant_midi_learn")
KAVREL_HW_ENUM_NAMES(PresetTier, "PresetTier", "generic", "unverified", "community", "certified")
KAVREL_HW_ENUM_NAMES(LayoutSource, "LayoutSource", "unverified", "captured")
KAVREL_HW_ENUM_NAMES(MidiMsgType, "MidiMsgType", "note", "cc", "pitch_bend")
KAVREL_HW_ENUM_NAMES(RelativeMode, "RelativeMode", "auto", "twos_complement", "centered64")
KAVREL_HW_ENUM_NAMES(TakeoverMode, "TakeoverMode", "jump", "pickup", "scaled")
KAVREL_HW_ENUM_NAMES(MotorFeedbackMode, "MotorFeedbackMode", "auto", "midi_cc", "mackie_control", "off")
KAVREL_HW_ENUM_NAMES(MotorEncoding, "MotorEncoding", "seven_bit_cc", "pitch_bend14_bit",
                     "mcu_v_pot_boost_cut", "mcu_v_pot_fill")
KAVREL_HW_ENUM_NAMES(PadMode, "PadMode", "hot_cue", "beat_loop", "beat_jump", "sampler", "pitch_play",
                     "stem_fx")
KAVREL_HW_ENUM_NAMES(ShowmanLockMode, "ShowmanLockMode", "off", "stage_safe", "full_lock")
KAVREL_HW_ENUM_NAMES(HyperAction, "HyperAction", "loop_roll", "live_remix", "drop_now", "build_swap",
                     "vocal_throw", "acappella", "instrumental", "steer_lift", "steer_deeper",
                     "steer_hold", "steer_rescue")
KAVREL_HW_ENUM_NAMES(LearnControlKind, "LearnControlKind", "button", "absolute", "relative")

#undef KAVREL_HW_ENUM_NAMES

template <class E>
constexpr std::span<const std::string_view> enum_names() {
  return EnumNames<E>::list;
}

template <class E>
constexpr std::size_t enum_count() {
  return std::size(EnumNames<E>::list);
}

// The written name ("pitch_bend"); empty for a code outside the enumeration.
template <class E>
constexpr std::string_view enum_name(E value) {
  const auto code = static_cast<std::size_t>(value);
  return code < enum_count<E>() ? EnumNames<E>::list[code] : std::string_view();
}

// The variant whose written name is exactly `name` (no case folding, no trimming).
template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  const auto names = enum_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The variant with the one-byte `code`, or nothing when the code is out of range.
template <class E>
constexpr std::optional<E> enum_from_code(std::uint8_t code) {
  if (code >= enum_count<E>()) return std::nullopt;
  return static_cast<E>(code);
}

template <class E>
constexpr std::uint8_t enum_code(E value) {
  return static_cast<std::uint8_t>(value);
}

// A written name in UpperCamelCase: each piece between underscores with its first ASCII letter
// upper-cased ("pitch_bend" -> "PitchBend", "axis14_bit" -> "Axis14Bit").
std::string upper_camel(std::string_view written_name);

// The identifier used in display texts ("PitchBend", "Shift", "A").
template <class E>
std::string enum_ident(E value) {
  return upper_camel(enum_name(value));
}

// "unknown variant `x`, expected one of `a`, `b`, `c`" (two names: "expected `a` or `b`").
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);

// The next showman lock level, wrapping from full_lock to off.
constexpr ShowmanLockMode next_showman_lock(ShowmanLockMode mode) {
  return static_cast<ShowmanLockMode>((enum_code(mode) + 1) % enum_count<ShowmanLockMode>());
}

}  // namespace kavrel::hw
