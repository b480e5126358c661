#pragma once
// The per-controller service behind the deck pads and routine packs: the mounted pack (its
// tracks shown as the library while it is mounted, their cues and keyboard setups), each deck's
// pad mode, key shift and loop roll, the quantize division of every deck (kept in "quantize_v1.json"), the routine sampler
// settings of 16 slots (kept in "sampler_v1.json"), the step grid of the drum pattern player and
// the file name of a new mix recording. UI thread only; found through `of`. In smoke mode it
// neither reads nor writes its files.

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/kavrel_track.h"
#include "performance/data_folder_file.h"
#include "performance/routines/extended_pad_mode.h"
#include "performance/routines/routine_pack_reader.h"
#include "state/deck_action_bus.h"

namespace kavrel::app {

class KavrelController;
struct KavrelDeckState;

struct HardwareControlEvent;

// What the deck's pads hand to the performance pads service: word and melody pads, the hot cues a
// flip records, the melody follow flag and octave. That service registers itself here.
class RoutinePadForwards {
 public:
  virtual ~RoutinePadForwards() = default;
  virtual void triggerWordPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual void triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual void recordFlipCueTrigger(KavrelDeckId deck, double positionS) = 0;
  virtual void shiftMelodyOctave(KavrelDeckId deck, int delta) = 0;
  virtual bool followsOtherDeck(KavrelDeckId deck) const = 0;
};

class RoutinePackService : public QObject {
  Q_OBJECT
 public:
  static RoutinePackService& of(KavrelController& controller);

  // ---- Pads ----
  std::array<ExtendedPadMode, 4> padModes{};
  std::array<int, 4> deckKeyShift{};
  std::array<int, 4> keyboardCueSlot{};
  std::array<int, 4> keyboardRangeShift{};
  std::array<bool, 4> keepSyncOnLoad{};
  std::array<std::optional<int>, 4> activeRollPad{};
  bool lockCues = false;
  bool hotCueGateWhenPaused = true;
  // The performance pads, once that service exists; the pads stay plain hot cues and keyboard
  // pads without it.
  RoutinePadForwards* padForwards = nullptr;

  // ---- Routine packs ----
  std::optional<ParsedRoutinePack> mountedPack;
  // The library's track list before the first mount, while a pack is mounted.
  std::optional<std::vector<KavrelTrack>> catalogBackup;
  std::map<QString, RoutineTrackEntry> entriesByTrackId;
  std::map<QString, RoutineTrackEntry> entriesByPath;
  // The duration in the header of an audio file, none when it cannot be read; the engine's
  // header probe unless replaced.
  std::function<std::optional<double>(const QString& path)> probeDurationS;

  static ParsedRoutinePack parseRoutinePack(const QString& path) { return readRoutinePack(path); }
  static std::optional<QString> normalizeToCamelot(const QString& text) { return app::normalizeToCamelot(text); }
  // Mounts the pack at `path` (its manifest or its folder): the pack's tracks become the
  // library (not persisted), decks A and B take its settings, its sounds reach the sampler and
  // its starting tracks are loaded. Raises RoutinePackError; up to and including the header
  // checks a failure changes nothing.
  ParsedRoutinePack loadRoutinePack(const QString& path);
  // Puts the library back as it was before the first mount; nothing without a pack.
  void unloadRoutinePack();
  bool hasActivePack() const { return mountedPack.has_value(); }
  std::optional<RoutineTrackEntry> overlayForTrack(const KavrelTrack* track) const;
  std::optional<double> firstBeatForTrack(const KavrelTrack* track) const;
  // What the library catalog saves: the backup while a pack is mounted, else the library's tracks.
  std::vector<KavrelTrack> persistedCatalogTracks() const;

  // ---- Quantize ----
  std::array<double, 4> deckQuantizeBeats{1, 1, 1, 1};
  std::array<double, 4> lastDeckQuantizeBeats{1, 1, 1, 1};
  double lastQuantizeBeats = 1;

  // ---- Sampler and drum grid ----
  std::array<std::optional<RoutineSamplerSlot>, 16> samplerSlots{};
  double samplerMasterVolume = 1;

  // Sets one deck's division (any value but an allowed one counts as 1), tells the engine through
  // the transport session (or, without an engine, sets the deck's quantize flag) and the hardware,
  // saves and notifies.
  void setQuantizeBeats(KavrelDeckId deck, double beats);
  // Keeps a division the caller has already sent to the engine.
  void recordDeckQuantizeCommand(KavrelDeckId deck, double beats);
  void setGlobalQuantizeBeats(double beats);
  void toggleGlobalQuantize();
  bool isDeckQuantizeOn(KavrelDeckId deck) const;
  bool isGlobalQuantizeOn() const;
  double activeQuantizeBeatsFor(KavrelDeckId deck) const;
  double globalQuantizeBeats() const;
  QString quantizeLabelFor(KavrelDeckId deck) const { return formatQuantizeLabel(activeQuantizeBeatsFor(deck)); }
  QString globalQuantizeLabel() const;
  // "OFF", "1/16", "1/8", "1/4", "1/2", else the whole number of beats and "B".
  static QString formatQuantizeLabel(double beats);
  // 1, 1/2, 1/4, 1/8, 1/16, 2, 4, off, and round again.
  void cycleQuantize(KavrelDeckId deck);
  // A position placed on the deck's beat grid while its quantize is on; `firstBeatS` is where the
  // track's grid starts.
  double snapSecondsToBeatGrid(const KavrelDeckState& deck, double seconds, double firstBeatS = 0) const;
  // A division from a stored value: numbers, flags and texts such as "1/4", "2b", "bar", "off".
  static double _parseQuantizeBeats(const nlohmann::json* value);
  static bool isAllowedQuantizeDivision(double beats);

  // ---- Pads ----
  void setSamplerMasterVolume(double volume);
  void setKeyShift(KavrelDeckId deck, int semitones);
  void shiftKeyboardRange(KavrelDeckId deck, int step);
  // The eight pad semitones of the keyboard pads (4, 5, 6, 7, 0, 1, 2, 3 by default) plus the
  // deck's range shift, clamped to an octave either way.
  // The track's pack keyboard setup replaces the defaults; no track means the deck's loaded one.
  std::array<int, 8> keyboardSemitonesFor(KavrelDeckId deck, const KavrelTrack* track = nullptr) const;
  void setLoopRoll(KavrelDeckId deck, int pad, bool on, double beats);
  // The hot cue of a pad: the track's cue point at that index when it is 0 or more.
  std::optional<RoutineHotCue> hotCueForTrack(const KavrelTrack& track, int pad) const;
  // Press: recalls a loop cue, jumps to a cue (held while the deck is paused, when gated), or on
  // an empty pad stores the snapped playhead as the pad's cue and lights it (no engine call).
  // Release: lets the hot cue go.
  void triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed);
  // Clears the pad's cue of the loaded track and turns its light off; nothing while cues are locked.
  void clearHotCuePad(KavrelDeckId deck, int pad);
  // How long after a hot cue was set or cleared the library is saved (a burst saves once).
  static constexpr std::chrono::milliseconds kHotCueSaveDelay{1000};
  // Where the keyboard pads play from on the deck: the cue of the track's keyboard setup (else the
  // deck's keyboard cue slot), else cue 0, else the deck's playhead.
  double keyboardCuePositionS(KavrelDeckId deck, const KavrelTrack& track) const;
  // A hot cue played at the pad's key shift; shifted presses of pads 4, 6 and 7 move the range.
  void triggerKeyboardPad(KavrelDeckId deck, int pad, bool pressed, bool shifted = false);
  // After the controller sent a load: key shift back to 0 and key lock as the deck shows it.
  void onTrackLoadedToDeck(KavrelDeckId deck, const KavrelTrack& track);
  void setExtendedPadMode(KavrelDeckId deck, ExtendedPadMode mode);

  // ---- Drum pattern grid (8 lanes of 16 steps) ----
  void setDrumStep(int lane, int step, double velocity, double probability);
  double drumStepVelocity(int lane, int step) const;
  double drumStepProbability(int lane, int step) const;

  // "<home>/Music/KavrelDJ Recordings/KavrelDJ_Mix_YYYYMMDD_HHMMSS" (the folder made when
  // missing), else "kavreldj_mix_session".
  static QString resolveRecordingOutputPath();

  const std::optional<QString>& _samplerSettingsPath() const { return samplerFile_.path(); }
  const std::optional<QString>& quantizeSettingsPath() const { return quantizeFile_.path(); }

 signals:
  void changed();

 private:
  // The deck's hot cues of `deckTrack` into the library's entry of the track, saved soon.
  void keepHotCuesInLibrary(const KavrelTrack& deckTrack);
  explicit RoutinePackService(KavrelController& controller);
  // Pad controls of the hot-cue action (code 12): pad releases 0..7, keyboard pads 16..23, pad
  // mode keys 28..31 and the key-shift control 40..47.
  void _onHardwareControlEvent(const HardwareControlEvent& event);
  void keepDivision(KavrelDeckId deck, double beats);
  void sendQuantizeFeedback(int deck, double beats);
  void _loadPersistentQuantizeSettings();
  void _savePersistentQuantizeSettings();
  void _loadPersistentSamplerSettings();
  void _savePersistentSamplerSettings();
  bool bindingsAvailable() const;
  std::optional<double> probeHeaderDurationS(const QString& path) const;

  KavrelController& controller_;
  bool persist_ = true;
  DataFolderFile quantizeFile_{QStringLiteral("quantize_v1.json"), true};
  DataFolderFile samplerFile_{QStringLiteral("sampler_v1.json"), true};
  std::array<std::array<double, 16>, 8> drumVelocity_{};
  std::array<std::array<double, 16>, 8> drumProbability_{};
};

}  // namespace kavrel::app
