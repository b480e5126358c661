#pragma once
// What the groove, remix lab and vocal booth views read and call of the studio's live tools: the
// sixteen clip slots on the sampler pads, the stem house-remix bounce, the microphone's voice
// effects, dry takes, voice drops and the guide vocal level. No widget in here: the studio
// service implements the port.

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// One slot of the sixteen-slot clip looper; slot i plays on sampler pad i + 32.
struct StudioClipSlot {
  int index = 0;
  QString label;
  // "DRUMS", "BASS", "SYNTH" or "VOX".
  QString role;
  // The loop's length in bars (four beats each).
  int bars = 4;
  bool isPlaying = false;
  // The pad already holds a captured loop.
  bool hasClip = false;

  // The slot playing or not (and relabelled when asked); once played it holds a clip for good.
  StudioClipSlot copyWith(bool playing, const std::optional<QString>& newLabel = std::nullopt) const;
  bool operator==(const StudioClipSlot&) const = default;
};

// One finished dry microphone take.
struct StudioDryTake {
  QString label;
  QString wavPath;
  double durationS = 0;
  bool operator==(const StudioDryTake&) const = default;
};

// The microphone voice effects, in chip order; "voxswap" ducks deck A's vocals on voice drops.
inline constexpr std::array<const char*, 6> kVoiceFxIds{"deess", "comp", "verb", "doubler", "aiclean", "voxswap"};

class StudioLiveToolsPort {
 public:
  virtual ~StudioLiveToolsPort() = default;
  // Tells of a change of anything below.
  virtual app::Listenable changes() = 0;

  // ---- Clip looper ----
  virtual std::vector<StudioClipSlot> clipSlots() const = 0;
  virtual void toggleClipSlot(int index) = 0;
  virtual void captureDeckLoopToClipSlot(int index) = 0;

  // ---- Stem house remix ----
  virtual QString remixGrooveTemplate() const = 0;
  virtual void setRemixGrooveTemplate(const QString& name) = 0;
  virtual double remixTargetBpm() const = 0;
  // Clamped to 90..175.
  virtual void setRemixTargetBpm(double bpm) = 0;
  // The status text of the last bounce; empty before the first.
  virtual QString remixStatusText() const = 0;
  // Starts the bounce and returns at once; progress and result show in the status text.
  virtual void startStemHouseRemixBounce() = 0;

  // ---- Microphone voice state ----
  virtual double guideVocalLevel() const = 0;
  virtual void setGuideVocalLevel(double level) = 0;
  // One of kVoiceFxIds; false for any other id.
  virtual bool voiceFxOn(const QString& id) const = 0;
  virtual void toggleVoiceFx(const QString& id) = 0;
  virtual bool dryTakeRecording() const = 0;
  // Newest first.
  virtual std::vector<StudioDryTake> dryTakes() const = 0;
  virtual void toggleDryMicTakeRecording() = 0;
  virtual void triggerVocalSwapVoiceDrop(const QString& phrase) = 0;
};

// The controller's live tools: its mashup studio (made on first use).
StudioLiveToolsPort& studioLiveToolsOf(app::KavrelController& controller);

}  // namespace kavrel::widgets
