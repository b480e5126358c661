#pragma once
// The records and choices of the deck performance store: hot cue names, user pads, sampler
// sequences, FX and groove presets, and the sync, key notation and sampler trigger choices. Each
// record writes its keys in field order; a reader takes a missing or null key as the default,
// truncates integers, takes the text form of a non-text value under a text key and raises
// TrackFormatError for a non-number under a numeric key.

#include <QString>

#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

enum class ProSyncPreference { simpleTempo, smartBeat, barPhrase };
enum class ProKeyNotation { camelot, openKey, musical };
enum class SamplerTriggerMode { oneShot, gate, trigger, loop };

QString label(ProSyncPreference value);
QString label(ProKeyNotation value);
QString label(SamplerTriggerMode value);
// The code of the engine's set-sync-mode call (0 there is sync off).
int engineSyncMode(ProSyncPreference value);

struct CustomHotCueMeta {
  QString name = QStringLiteral("CUE");
  int colorSlot = 0;
  std::optional<double> loopEndS;
  bool operator==(const CustomHotCueMeta&) const = default;

  // Calls `field(key, value)` for each stored field in stored order.
  template <class Field>
  void forEachField(Field&& field) const {
    field("name", name);
    field("colorSlot", colorSlot);
    if (loopEndS) field("loopEndS", *loopEndS);
  }
  nlohmann::ordered_json toJson() const;
  static CustomHotCueMeta fromJson(const nlohmann::json& object);
};

struct UserPadAssignment {
  int padIndex = 0;
  QString label = QStringLiteral("USER");
  // "hot_cue", "auto_loop", "beat_jump", "fx", "sampler", "censor", "groove" or "key_shift".
  QString actionKind = QStringLiteral("hot_cue");
  double paramA = 0;
  double paramB = 0;
  bool operator==(const UserPadAssignment&) const = default;

  nlohmann::ordered_json toJson() const;
  static UserPadAssignment fromJson(const nlohmann::json& object);
};

struct SamplerSeqEvent {
  double beatOffset = 0;
  int padIndex = 0;
  double velocity = 1;
  bool operator==(const SamplerSeqEvent&) const = default;

  nlohmann::ordered_json toJson() const;
  static SamplerSeqEvent fromJson(const nlohmann::json& object);
};

struct SavedSamplerSequence {
  int slotIndex = 0;
  QString name = QStringLiteral("SEQ");
  double lengthBeats = 16;
  std::vector<SamplerSeqEvent> events;
  bool operator==(const SavedSamplerSequence&) const = default;

  nlohmann::ordered_json toJson() const;
  static SavedSamplerSequence fromJson(const nlohmann::json& object);
};

struct ProFxPreset {
  QString id;
  QString name = QStringLiteral("Preset");
  int fxId = 1;
  double wet = 0.55;
  double divisionBeats = 0.5;
  double param = 0.55;
  double tone = 0.5;
  int stemMask = 15;
  bool operator==(const ProFxPreset&) const = default;

  nlohmann::ordered_json toJson() const;
  static ProFxPreset fromJson(const nlohmann::json& object);
};

// Written with the preferences, never read back.
struct GrooveCircuitPreset {
  QString id;
  QString name;
  int mode = 0;
  int patternIndex = 0;
  double gain = 1;
  bool operator==(const GrooveCircuitPreset&) const = default;

  nlohmann::ordered_json toJson() const;
};

// One effect of the extended FX catalogue; the engine receives only the id.
struct ProSoundFxItem {
  int id = 0;
  QString name;
  QString label;
  // 0 club, 1 creative, 2 filter and transition.
  int bank = 0;
  double divisionBeats = 0.5;
  double wet = 0.5;
};

// The 35 effects, in id order (1..35).
const std::vector<ProSoundFxItem>& proSoundFxCatalog();

std::array<UserPadAssignment, 8> builtInUserPads();
std::vector<ProFxPreset> builtInFxPresets();
std::vector<GrooveCircuitPreset> builtInGroovePresets();

}  // namespace kavrel::app
