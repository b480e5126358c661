#pragma once

#include <cstdint>

#include "contracts/enum_text.h"

namespace kavrel::contracts {

// One of the four decks; the code is the deck index of the C interfaces.
enum class DeckId : std::uint8_t { A, B, C, D };

// One stem of a separated track; the code is the stem index of a deck's stem gain.
enum class StemRole : std::uint8_t { Vocals, Drums, Bass, Melody, Guitar, Keys };

// What a deck's EQ controls act on.
enum class EqMode : std::uint8_t { ClassicIsolator, StemEq };

// Crossfader curve presets (each sets the crossfader's contour and cut-in).
enum class CrossfaderCurve : std::uint8_t { Smooth, Club, Cut };

// Response curve of a channel fader.
enum class FaderCurve : std::uint8_t { Linear, ConstantPower, FastCut, Logarithmic };

// Loudness aimed at by a deck's automatic gain: off, -14, -12 or -9 LUFS.
enum class AutoGainTarget : std::uint8_t { Off, Lufs14, Lufs12, Lufs9 };

// The crossfader side a channel follows; "thru" (not affected) lies between the two sides.
enum class CrossfaderAssign : std::uint8_t { A, Thru, B };

// The effect in one of a deck's effect slots.
enum class FxSlotType : std::uint8_t { Echo, Reverb, Phaser, Flanger, Trans, LoopRoll, VinylBrake };

// How the master and the headphone cue reach the output device.
enum class AudioRoutingMode : std::uint8_t { QuadMasterPfl, SplitMono, SystemStereo };

// State of the engine's audio watchdog.
enum class WatchdogState : std::uint8_t { Stopped, Healthy, Recovering, Failed };

// Driver family through which an audio device is reached.
enum class AudioDriverKind : std::uint8_t {
  CoreAudioAuhal,
  CoreAudioRemoteIo,
  Asio,
  WasapiExclusive,
  WasapiShared,
  OboeAAudio,
  UsbOtgClass,
  // The portable stream layer (ALSA and JACK on Linux, CoreAudio on macOS). Added after the
  // first seven: text "port_audio"; readers that predate it refuse the text.
  PortAudio,
};

// How an audio device is connected.
enum class AudioTransport : std::uint8_t {
  BuiltIn,
  Usb,
  Thunderbolt,
  Display,
  Bluetooth,
  AirPlay,
  Virtual,
  Other
};

template <>
struct EnumTexts<DeckId> {
  static constexpr std::array<std::string_view, 4> texts{"a", "b", "c", "d"};
};
template <>
struct EnumTexts<StemRole> {
  static constexpr std::array<std::string_view, 6> texts{"vocals", "drums",  "bass",
                                                         "melody", "guitar", "keys"};
};
template <>
struct EnumTexts<EqMode> {
  static constexpr std::array<std::string_view, 2> texts{"classic_isolator", "stem_eq"};
};
template <>
struct EnumTexts<CrossfaderCurve> {
  static constexpr std::array<std::string_view, 3> texts{"smooth", "club", "cut"};
};
template <>
struct EnumTexts<FaderCurve> {
  static constexpr std::array<std::string_view, 4> texts{"linear", "constant_power", "fast_cut",
                                                         "logarithmic"};
};
template <>
struct EnumTexts<AutoGainTarget> {
  static constexpr std::array<std::string_view, 4> texts{"off", "lufs14", "lufs12", "lufs9"};
};
template <>
struct EnumTexts<CrossfaderAssign> {
  static constexpr std::array<std::string_view, 3> texts{"a", "thru", "b"};
};
template <>
struct EnumTexts<FxSlotType> {
  static constexpr std::array<std::string_view, 7> texts{
      "echo", "reverb", "phaser", "flanger", "trans", "loop_roll", "vinyl_brake"};
};
template <>
struct EnumTexts<AudioRoutingMode> {
  static constexpr std::array<std::string_view, 3> texts{"quad_master_pfl", "split_mono",
                                                         "system_stereo"};
};
template <>
struct EnumTexts<WatchdogState> {
  static constexpr std::array<std::string_view, 4> texts{"stopped", "healthy", "recovering",
                                                         "failed"};
};
template <>
struct EnumTexts<AudioDriverKind> {
  static constexpr std::array<std::string_view, 8> texts{
      "core_audio_auhal", "core_audio_remote_io", "asio",         "wasapi_exclusive",
      "wasapi_shared",    "oboe_a_audio",         "usb_otg_class", "port_audio"};
};
template <>
struct EnumTexts<AudioTransport> {
  static constexpr std::array<std::string_view, 8> texts{
      "built_in", "usb", "thunderbolt", "display", "bluetooth", "air_play", "virtual", "other"};
};

// The display form of a deck outside documents: its upper-case letter ("A" to "D").
constexpr char deck_display(DeckId deck) noexcept {
  return static_cast<char>('A' + (static_cast<int>(deck) & 3));
}

// A device layer's transport code; codes past the list are "other".
constexpr AudioTransport transport_from_device_code(std::uint32_t code) noexcept {
  return code < enum_count<AudioTransport> ? static_cast<AudioTransport>(code)
                                           : AudioTransport::Other;
}

}  // namespace kavrel::contracts
