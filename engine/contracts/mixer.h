#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/record_fields.h"

namespace kavrel::contracts {

// The physical output channels; the code is the value the typed C export takes.
enum class OutputChannel : std::uint8_t {
  MasterLeft,
  MasterRight,
  CueLeft,
  CueRight,
  BoothLeft,
  BoothRight
};

// The test signal: a sine tone or pink noise.
enum class TestSignal : std::uint8_t { Sine, Pink };

template <>
struct EnumTexts<OutputChannel> {
  static constexpr std::array<std::string_view, 6> texts{
      "master_left", "master_right", "cue_left", "cue_right", "booth_left", "booth_right"};
};
template <>
struct EnumTexts<TestSignal> {
  static constexpr std::array<std::string_view, 2> texts{"sine", "pink"};
};

namespace mixer_output {

struct CueMix {
  float position = 0.0f;  // 0 the cue bus alone .. 1 the master alone
  KAVREL_RECORD(CueMix, "cue_mix", position)
};
struct SplitCue {
  bool enabled = false;
  KAVREL_RECORD(SplitCue, "split_cue", enabled)
};
struct HeadphoneGain {
  float gain_linear = 0.0f;
  KAVREL_RECORD(HeadphoneGain, "headphone_gain", gain_linear)
};
struct SamplerCue {
  bool enabled = false;
  KAVREL_RECORD(SamplerCue, "sampler_cue", enabled)
};
struct MasterGain {
  float gain_linear = 0.0f;
  KAVREL_RECORD(MasterGain, "master_gain", gain_linear)
};
struct MasterMono {
  bool enabled = false;
  KAVREL_RECORD(MasterMono, "master_mono", enabled)
};
struct LimiterCeiling {
  float db = 0.0f;
  KAVREL_RECORD(LimiterCeiling, "limiter_ceiling", db)
};
struct BoothGain {
  float gain_linear = 0.0f;
  KAVREL_RECORD(BoothGain, "booth_gain", gain_linear)
};
struct BoothMono {
  bool enabled = false;
  KAVREL_RECORD(BoothMono, "booth_mono", enabled)
};
struct BoothEq {
  float low_db = 0.0f;
  float mid_db = 0.0f;
  float high_db = 0.0f;
  KAVREL_RECORD(BoothEq, "booth_eq", low_db, mid_db, high_db)
};
struct TestTone {
  OutputChannel channel{};
  TestSignal signal{};
  KAVREL_RECORD(TestTone, "test_tone", channel, signal)
};
struct StopTestTone {
  KAVREL_UNIT_RECORD(StopTestTone, "stop_test_tone")
};

}  // namespace mixer_output

// A command for the output side of the mixer. Plain data of fixed size: it travels whole inside a
// real-time command record.
class MixerOutputCommand {
 public:
  using CueMix = mixer_output::CueMix;
  using SplitCue = mixer_output::SplitCue;
  using HeadphoneGain = mixer_output::HeadphoneGain;
  using SamplerCue = mixer_output::SamplerCue;
  using MasterGain = mixer_output::MasterGain;
  using MasterMono = mixer_output::MasterMono;
  using LimiterCeiling = mixer_output::LimiterCeiling;
  using BoothGain = mixer_output::BoothGain;
  using BoothMono = mixer_output::BoothMono;
  using BoothEq = mixer_output::BoothEq;
  using TestTone = mixer_output::TestTone;
  using StopTestTone = mixer_output::StopTestTone;

  // In tag order: the index is also the tag's numeric form.
  using Variant =
      std::variant<CueMix, SplitCue, HeadphoneGain, SamplerCue, MasterGain, MasterMono,
                   LimiterCeiling, BoothGain, BoothMono, BoothEq, TestTone, StopTestTone>;

  MixerOutputCommand() = default;
  template <class T,
            class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                     !std::is_same_v<std::remove_cvref_t<T>, MixerOutputCommand>>>
  MixerOutputCommand(T&& variant)
      : value(std::forward<T>(variant)) {}  // NOLINT: implicit on purpose

  // Whether the output section may take the command: cue mix within 0..1, gains within 0..+6 dB
  // (1.9952623), a limiter ceiling of exactly -0.3 or -1.0 dB, booth EQ bands within -60..+12 dB.
  // NaN and infinities lie in no range. Constant time, no allocation, no lock.
  bool is_valid() const noexcept;

  std::size_t index() const noexcept { return value.index(); }

  // Reads a held value: an object with "type" anywhere or an array with the tag first; the tag may
  // also be the variant's index.
  static json::Result<MixerOutputCommand> from_json_value(json::Value v);
  static json::Result<MixerOutputCommand> from_json(std::string_view text);
  void write_json(json::Writer& w) const;
  std::string to_json() const;

  friend bool operator==(const MixerOutputCommand&, const MixerOutputCommand&) = default;

  Variant value;
};

static_assert(std::is_trivially_copyable_v<MixerOutputCommand>,
              "travels inside fixed-size real-time records");

// The largest linear output gain, +6 dB.
inline constexpr float kMaxOutputGain = 1.9952623f;

}  // namespace kavrel::contracts
