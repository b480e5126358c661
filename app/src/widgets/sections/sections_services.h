#pragma once
// What the studio section views read and call of the services around the central controller:
// the studio mashup service (clip slots, the stem house-remix bounce, the microphone's voice state and dry takes)
// and the set planner's exports (mixdown render, tracklist copy).
//
// (The drum steps of the step grid are the routine pack service's.)
//
// InMemorySectionsServices keeps the same state in memory, records each call as one line
// ("studio.toggleClipSlot(3)") and stands in until the services themselves are wired. The clip
// slots, the bounce, the voice effects and the exports only change the stand-in's own state.

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// One slot of the sixteen-slot clip looper.
struct StudioClipSlot {
  int index = 0;
  QString label;
  QString role;
  int lengthBars = 4;
  bool playing = false;
  bool captured = false;
  bool operator==(const StudioClipSlot&) const = default;
};

// One recorded dry microphone take.
struct StudioDryTake {
  QString label;
  QString wavPath;
  double durationS = 0;
  bool operator==(const StudioDryTake&) const = default;
};

// The microphone voice effects, in chip order.
inline constexpr std::array<const char*, 6> kVoiceFxIds{"deess", "comp", "verb", "doubler", "aiclean", "voxswap"};

class SectionsServicesPort {
 public:
  virtual ~SectionsServicesPort() = default;
  // Tells of a change of anything below.
  virtual app::Listenable changes() = 0;

  // ---- Studio mashup: clip looper ----
  virtual std::vector<StudioClipSlot> clipSlots() = 0;
  virtual void toggleClipSlot(int index) = 0;
  virtual void captureDeckLoopToClipSlot(int index) = 0;

  // ---- Studio mashup: stem house remix ----
  virtual QString remixGrooveTemplate() = 0;
  virtual void setRemixGrooveTemplate(const QString& name) = 0;
  virtual double remixTargetBpm() = 0;
  // Clamped to 90..175.
  virtual void setRemixTargetBpm(double bpm) = 0;
  // The status text of the last bounce; empty before the first.
  virtual QString remixStatusText() = 0;
  // Starts the bounce and returns at once; progress and result show in the status text.
  virtual void bounceStemHouseRemix() = 0;

  // ---- Studio mashup: microphone voice state ----
  virtual double guideVocalLevel() = 0;
  virtual void setGuideVocalLevel(double value) = 0;
  // One of kVoiceFxIds; false for any other id.
  virtual bool voiceFxOn(const QString& id) = 0;
  virtual void toggleVoiceFx(const QString& id) = 0;
  virtual bool dryTakeRecording() = 0;
  virtual std::vector<StudioDryTake> dryTakes() = 0;
  virtual void toggleDryMicTakeRecording() = 0;
  virtual void triggerVocalSwapVoiceDrop(const QString& phrase) = 0;

  // ---- Set planning exports ----
  virtual void renderPlannedSetMixdownWav() = 0;
  virtual void copyTracklistToClipboard() = 0;
};

class InMemorySectionsServices final : public QObject, public SectionsServicesPort {
  Q_OBJECT
 public:
  // `controller` (optional) receives the engine sends and the deck calls the real services make:
  // the guide level to deck A's vocal stem, voice drops.
  explicit InMemorySectionsServices(app::KavrelController* controller = nullptr);

  // One line per call, in call order.
  QStringList calls;
  QStringList callsOf(const QString& prefix) const;
  // Notifies listeners (tests change the fields below and then call this).
  void touch() { emit changed(); }

  std::vector<StudioClipSlot> clips;
  QString grooveTemplate = QStringLiteral("Peak Tech House");
  double targetBpm = 128;
  QString remixStatus;
  double guideLevel = 0.15;
  std::array<bool, 6> voiceFx{true, true, false, false, true, true};
  bool recordingTake = false;
  std::vector<StudioDryTake> takes;

  app::Listenable changes() override { return app::Listenable::of(this, &InMemorySectionsServices::changed); }
  std::vector<StudioClipSlot> clipSlots() override { return clips; }
  void toggleClipSlot(int index) override;
  void captureDeckLoopToClipSlot(int index) override;
  QString remixGrooveTemplate() override { return grooveTemplate; }
  void setRemixGrooveTemplate(const QString& name) override;
  double remixTargetBpm() override { return targetBpm; }
  void setRemixTargetBpm(double bpm) override;
  QString remixStatusText() override { return remixStatus; }
  void bounceStemHouseRemix() override;
  double guideVocalLevel() override { return guideLevel; }
  void setGuideVocalLevel(double value) override;
  bool voiceFxOn(const QString& id) override;
  void toggleVoiceFx(const QString& id) override;
  bool dryTakeRecording() override { return recordingTake; }
  std::vector<StudioDryTake> dryTakes() override { return takes; }
  void toggleDryMicTakeRecording() override;
  void triggerVocalSwapVoiceDrop(const QString& phrase) override;
  void renderPlannedSetMixdownWav() override;
  void copyTracklistToClipboard() override;

  // The sixteen clips the studio service seeds.
  static std::vector<StudioClipSlot> seededClipSlots();

 signals:
  void changed();

 private:
  app::KavrelController* controller_;
};

// The controller's section services: the port attached with setSectionsServices, else an
// in-memory stand-in made for that controller on first use.
SectionsServicesPort& sectionsServicesOf(app::KavrelController& controller);
// Attaches `port` to `controller` (replacing any earlier one); null detaches.
void setSectionsServices(app::KavrelController& controller, std::shared_ptr<SectionsServicesPort> port);

}  // namespace kavrel::widgets
