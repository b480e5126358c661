#pragma once
// The mixer controller's road to the engine: MixerPort answers a native status for every command
// and never raises for an expected failure. NativeMixerPort is its one implementation over
// KavrelBindings; its `feedback` derives the mixer's own view of the telemetry hub.

#include <memory>
#include <optional>
#include <vector>

#include "ffi/engine_mixer_cells.h"
#include "ffi/mixer_bindings.h"
#include "state/telemetry/telemetry_frame.h"
#include "state/value_notifier.h"

namespace kavrel::app {

class KavrelBindings;
class TelemetryHub;

inline std::size_t hashValue(KavrelEqMode m) { return hashValue(static_cast<int>(m)); }

// One deck channel as telemetry shows it.
struct MixerChannelFeedback {
  Reading<double> trimDb;
  Reading<double> faderGain;
  Reading<bool> pfl;
  Reading<KavrelEqMode> eqMode;

  bool operator==(const MixerChannelFeedback& o) const {
    return trimDb == o.trimDb && faderGain == o.faderGain && pfl == o.pfl && eqMode == o.eqMode;
  }
  std::size_t hash() const;
};

// The four channels (decks a..d) and the crossfader as observable values.
class MixerFeedback {
 public:
  using Channel = std::shared_ptr<SelectedValue<MixerChannelFeedback>>;
  using Crossfader = std::shared_ptr<SelectedValue<Reading<double>>>;

  // Throws ArgumentError "Mixer feedback requires four channels" for any other count.
  MixerFeedback(std::vector<Channel> channels, Crossfader crossfader);
  const std::vector<Channel>& channels() const { return channels_; }
  const Crossfader& crossfader() const { return crossfader_; }

 private:
  std::vector<Channel> channels_;
  Crossfader crossfader_;
};

class MixerPort {
 public:
  virtual ~MixerPort() = default;
  virtual int setFader(int channel, double gain) = 0;
  virtual int setTrimDb(int channel, double db) = 0;
  virtual int setEq(int channel, double highDb, double midDb, double lowDb) = 0;
  virtual int setEqMode(int channel, KavrelEqMode mode) = 0;
  virtual int setFilter(int channel, double value) = 0;
  virtual int setPfl(int channel, bool on) = 0;
  virtual int setCrossfader(double position) = 0;
  virtual int setCrossfaderContour(KavrelCrossfaderCurve curve) = 0;
  virtual int setCrossfaderAssign(int channel, CrossfaderAssign assign) = 0;
  virtual int setCrossfaderReverse(bool on) = 0;
  virtual int clearClip(int channel) = 0;
  // The crossfader's contour (0..1) and cut-in (0..0.1) alone, after a curve's preset; -1 where
  // the port has no road for them.
  virtual int setCrossfaderContourValue(double) { return -1; }
  virtual int setCrossfaderCutIn(double) { return -1; }
  // The mixer's controls as the engine applies them; none where the port cannot read them.
  virtual std::optional<EngineMixerCells> appliedCells() const { return std::nullopt; }
};

// 20·log10(gain); exactly 0 gives minus infinity.
double gainToDb(double gain);

class NativeMixerPort final : public MixerPort {
 public:
  explicit NativeMixerPort(KavrelBindings& bindings) : bindings_(bindings) {}

  int setFader(int channel, double gain) override;
  // Minus infinity sends gain 0; NaN, plus infinity and values outside -24..12 dB answer -2.
  int setTrimDb(int channel, double db) override;
  int setEq(int channel, double highDb, double midDb, double lowDb) override;
  int setEqMode(int channel, KavrelEqMode mode) override;
  int setFilter(int channel, double value) override;
  int setPfl(int channel, bool on) override;
  int setCrossfader(double position) override;
  int setCrossfaderContour(KavrelCrossfaderCurve curve) override;
  int setCrossfaderAssign(int channel, CrossfaderAssign assign) override;
  int setCrossfaderReverse(bool on) override;
  int clearClip(int channel) override;
  int setCrossfaderContourValue(double contour) override;
  int setCrossfaderCutIn(double cutIn) override;
  std::optional<EngineMixerCells> appliedCells() const override;

  // The mixer's feedback derived from the hub's deck and master holders.
  static MixerFeedback feedback(TelemetryHub& hub);
  static MixerChannelFeedback channelFeedback(const DeckTelemetry& deck);

 private:
  KavrelBindings& bindings_;
};

}  // namespace kavrel::app
