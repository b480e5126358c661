#pragma once
// The strict mixer family over the engine's output-section exports: every argument is checked
// before the call (nothing is clamped) and a non-zero native status raises MixerCommandException.
// The mixer's enumerations and their engine codes live here too. UI thread only.

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

#include "ffi/native_library.h"

namespace kavrel::app {

// Engine codes are the members' positions.
enum class ChannelFaderCurve : std::uint8_t { linear, constantPower, fastCut, logarithmic };
enum class ChannelAutoGainTarget : std::uint8_t { off, lufs14, lufs12, lufs9 };
enum class ChannelCrossfaderAssign : std::uint8_t { a, thru, b };
enum class KavrelCrossfaderCurve : std::uint8_t { smooth, club, cut };
enum class KavrelEqMode : std::uint8_t { classicIsolator, stemEq };
// The mixer state's own crossfader side; mapped by name onto ChannelCrossfaderAssign.
enum class CrossfaderAssign : std::uint8_t { a, thru, b };
enum class MasterLimiterCeiling { minusPointThree, minusOne };

inline double limiterCeilingDb(MasterLimiterCeiling c) { return c == MasterLimiterCeiling::minusOne ? -1.0 : -0.3; }
QString crossfaderCurveName(KavrelCrossfaderCurve c);
QString eqModeName(KavrelEqMode m);
QString crossfaderAssignName(CrossfaderAssign a);

// +6 dB and +12 dB as linear gain.
inline constexpr double kGainPlus6Db = 1.9952623;
inline constexpr double kGainPlus12Db = 3.9810717;

// A mixer command the engine refused: "Set trim failed (native status -3)".
class MixerCommandException : public std::runtime_error {
 public:
  MixerCommandException(QString operation, int status);
  const QString& operation() const { return operation_; }
  int status() const { return status_; }

 private:
  QString operation_;
  int status_;
};

// The exports kept by the family (prefix kavrel_engine_ left out), with their C signatures.
#define KAVREL_MIXER_EXPORTS(X)                                   \
  X(set_trim, std::uint8_t, float)                                \
  X(set_channel_fader, std::uint8_t, float)                       \
  X(set_fader_curve, std::uint8_t, std::uint8_t)                  \
  X(set_auto_gain_target, std::uint8_t, std::uint8_t)             \
  X(set_crossfader_assign, std::uint8_t, std::uint8_t)            \
  X(set_crossfader_reverse, std::uint8_t)                         \
  X(clear_clip, std::uint8_t)                                     \
  X(set_crossfader_contour, float)                                \
  X(set_crossfader_cut_in, float)                                 \
  X(set_cue_mix, float)                                           \
  X(set_headphone_gain, float)                                    \
  X(set_master_gain, float)                                       \
  X(set_booth_gain, float)                                        \
  X(set_limiter_ceiling, float)                                   \
  X(set_split_cue, std::uint8_t)                                  \
  X(set_sampler_cue, std::uint8_t)                                \
  X(set_master_mono, std::uint8_t)                                \
  X(set_booth_mono, std::uint8_t)

class MixerBindings {
 public:
  // The engine handle of the moment; null while there is none.
  using HandleSource = std::function<void*()>;

  // Resolves the family's exports (and three it only checks for) in the opened engine library;
  // a missing one throws an ArgumentError naming it.
  MixerBindings(const NativeLibrary& library, HandleSource handle);

  void setTrim(int deck, double gain);
  void setChannelFader(int deck, double gain);
  void setFaderCurve(int deck, ChannelFaderCurve curve);
  void setAutoGainTarget(int deck, ChannelAutoGainTarget target);
  void setCrossfaderAssign(int deck, ChannelCrossfaderAssign assign);
  void setCrossfaderReverse(bool on);
  void clearClip(int deck);
  void setCrossfaderContour(double contour);
  void setCrossfaderCutIn(double lag);
  void setCueMix(double mix);
  void setHeadphoneGain(double gain);
  void setMasterGain(double gain);
  void setBoothGain(double gain);
  void setLimiterCeiling(MasterLimiterCeiling ceiling);
  void setSplitCue(bool on);
  void setSamplerCue(bool on);
  void setMasterMono(bool on);
  void setBoothMono(bool on);

 private:
  void* handle() const;
  template <class Fn, class... Args>
  void call(const char* label, Fn fn, Args... args);

  HandleSource handle_;
#define KAVREL_MIXER_FN(name, ...) std::int32_t (*name##_)(void*, __VA_ARGS__) = nullptr;
  KAVREL_MIXER_EXPORTS(KAVREL_MIXER_FN)
#undef KAVREL_MIXER_FN
};

}  // namespace kavrel::app
