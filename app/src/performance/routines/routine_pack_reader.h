#pragma once
// The records of a routine pack (a folder with the manifest "routine_v1.json" and the audio files
// it names) and the lenient manifest reader: absent or null keys take their defaults, a numeric
// key of another type fails the whole document, files must stay inside the pack folder.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

// One hot cue of a pad: from a routine pack entry, or made from a library track's cue point
// (empty label, no colour, no loop).
struct RoutineHotCue {
  int slot = 0;
  double positionS = 0;
  QString label;
  std::optional<QString> color;
  std::optional<double> loopEndS;
  std::optional<double> loopBeats;
  bool operator==(const RoutineHotCue&) const = default;
};

// One routine sampler slot; the fields carry the names of their JSON keys.
struct RoutineSamplerSlot {
  int slotIndex = 0;
  QString path;
  QString label = QStringLiteral("Sample");
  double gain = 1;
  int chokeGroup = 0;
  bool oneShot = true;
  QString quantize = QStringLiteral("off");
  bool gateMode = false;
  int trimBars = 0;
  bool cueSend = false;
  bool operator==(const RoutineSamplerSlot&) const = default;

  nlohmann::ordered_json toJson() const;
  // Raises TrackFormatError when a numeric key holds another type.
  static RoutineSamplerSlot fromJson(const nlohmann::json& object);
};

// The keyboard pads of a pack track: the hot cue they jump to and the eight pad semitones.
struct RoutineKeyboardConfig {
  int cueSlot = 0;
  std::vector<int> semitones;
  bool operator==(const RoutineKeyboardConfig&) const = default;
};

struct RoutineTrackEntry {
  QString id;
  // The resolved file path.
  QString path;
  QString title;
  QString artist;
  double bpm = 128;
  double firstBeatS = 0;
  QString camelot = QStringLiteral("08A");
  double gainDb = 0;
  std::optional<double> memoryCueS;
  // Sorted by slot; equal slots keep their document order.
  std::vector<RoutineHotCue> hotCues;
  std::optional<RoutineKeyboardConfig> keyboard;
  bool operator==(const RoutineTrackEntry&) const = default;
};

struct ParsedRoutinePack {
  QString name = QStringLiteral("Routine Pack");
  double lengthS = 120;
  double quantizeBeats = 1;
  bool keyLock = true;
  double tempoRangePct = 10;
  QString crossfaderCurve = QStringLiteral("cut");
  bool lockCues = false;
  bool hotCueGateWhenPaused = true;
  bool vinylMode = true;
  // In document order.
  std::vector<RoutineTrackEntry> tracks;
  // Entry ids in library order.
  QStringList crate;
  std::vector<RoutineSamplerSlot> sampler;
  std::optional<QString> initialTrackA;
  std::optional<QString> initialTrackB;

  // The entries in library order: those `crate` names (an unknown id skipped, a repeated one
  // twice; for a shared id the later entry), then every other entry in document order.
  std::vector<const RoutineTrackEntry*> orderedTracks() const;
  // The entry with this id (the later one when two share it), or null.
  const RoutineTrackEntry* entryById(const QString& id) const;
};

// A manifest or mount failure; what() is the text shown to the DJ.
class RoutinePackError : public std::runtime_error {
 public:
  explicit RoutinePackError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString text() const { return QString::fromStdString(what()); }
};

// Reads the manifest at `path` (or "routine_v1.json" inside the folder `path`).
ParsedRoutinePack readRoutinePack(const QString& path);
// "01A".."12B" for a Camelot code or a key name ("8a", "A minor", "C♯m"); none otherwise.
std::optional<QString> normalizeToCamelot(const QString& text);
// The library cue points of a pack track: eight slots of -1 filled from the hot cues, cut after
// the highest one set; empty without cues.
std::vector<double> routineCuePoints(const RoutineTrackEntry& entry);

}  // namespace kavrel::app
