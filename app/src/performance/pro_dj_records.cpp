/*
 * Turns the deck performance records into JSON and back, and supplies the display names, the
 * effect catalogue and the built-in presets. Writers fill an ordered object field by field, and
 * readers start from a default-constructed record and replace the fields the input provides. A
 * saved sequence hands its events to the event record's own reader and writer. The built-in pads
 * and effect presets refer to catalogue entries by number, so the row order of the catalogue is
 * part of their meaning.
 */
#include "performance/pro_dj_records.h"

#include "library/json_fields.h"

namespace kavrel::app {

using namespace json_fields;

// The three label overloads have no default case, so a compiler that checks enum coverage can
// point at an enumerator left out. A value outside the enumerators gives an empty string.
QString label(ProSyncPreference value) {
  switch (value) {
    case ProSyncPreference::simpleTempo: return QStringLiteral("Simple Sync (BPM)");
    case ProSyncPreference::smartBeat: return QStringLiteral("Smart Sync (Beat)");
    case ProSyncPreference::barPhrase: return QStringLiteral("Bar/Phrase Sync");
  }
  return {};
}

QString label(ProKeyNotation value) {
  switch (value) {
    case ProKeyNotation::camelot: return QStringLiteral("Camelot");
    case ProKeyNotation::openKey: return QStringLiteral("Open Key");
    case ProKeyNotation::musical: return QStringLiteral("Musical");
  }
  return {};
}

QString label(SamplerTriggerMode value) {
  switch (value) {
    case SamplerTriggerMode::oneShot: return QStringLiteral("One-Shot");
    case SamplerTriggerMode::gate: return QStringLiteral("Gate");
    case SamplerTriggerMode::trigger: return QStringLiteral("Trigger");
    case SamplerTriggerMode::loop: return QStringLiteral("Loop");
  }
  return {};
}

// Relies on the declaration order of the enum: simpleTempo is 0 and gives 1, barPhrase is 2 and
// gives 3. Reordering the enumerators would change the codes sent.
int engineSyncMode(ProSyncPreference value) { return static_cast<int>(value) + 1; }

namespace {

// Names the template arguments once, so the readers below can fetch an int with a fallback in one
// short call.
int intOr(const nlohmann::json& o, const char* key, int fallback) {
  return integer<nlohmann::json, int>(o, key).value_or(fallback);
}

}  // namespace

// Goes through forEachField, which leaves out loopEndS when it is unset.
nlohmann::ordered_json CustomHotCueMeta::toJson() const { return objectOfFields(*this); }

CustomHotCueMeta CustomHotCueMeta::fromJson(const nlohmann::json& o) {
  requireObject(o);
  CustomHotCueMeta meta;
  // The fallback is the value the new record already holds, so the defaults are written in the
  // struct alone. The other readers work the same way.
  meta.name = text(o, "name").value_or(meta.name);
  meta.colorSlot = intOr(o, "colorSlot", meta.colorSlot);
  // Assigned without a fallback, so a missing key stays an empty optional and is told apart from a
  // loop end of 0.
  meta.loopEndS = number(o, "loopEndS");
  return meta;
}

nlohmann::ordered_json UserPadAssignment::toJson() const {
  // An ordered object keeps keys in the order of insertion, where the plain json type would sort
  // them by name; the order of these lines is therefore the order in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["padIndex"] = padIndex;
  // Inside the member function this is the pad's own text; the member hides the free label
  // functions above.
  out["label"] = utf8(label);
  out["actionKind"] = utf8(actionKind);
  out["paramA"] = paramA;
  out["paramB"] = paramB;
  return out;
}

UserPadAssignment UserPadAssignment::fromJson(const nlohmann::json& o) {
  requireObject(o);
  UserPadAssignment pad;
  pad.padIndex = intOr(o, "padIndex", pad.padIndex);
  pad.label = text(o, "label").value_or(pad.label);
  pad.actionKind = text(o, "actionKind").value_or(pad.actionKind);
  pad.paramA = number(o, "paramA").value_or(pad.paramA);
  pad.paramB = number(o, "paramB").value_or(pad.paramB);
  return pad;
}

nlohmann::ordered_json SamplerSeqEvent::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["beatOffset"] = beatOffset;
  out["padIndex"] = padIndex;
  out["velocity"] = velocity;
  return out;
}

SamplerSeqEvent SamplerSeqEvent::fromJson(const nlohmann::json& o) {
  requireObject(o);
  SamplerSeqEvent event;
  event.beatOffset = number(o, "beatOffset").value_or(event.beatOffset);
  event.padIndex = intOr(o, "padIndex", event.padIndex);
  event.velocity = number(o, "velocity").value_or(event.velocity);
  return event;
}

nlohmann::ordered_json SavedSamplerSequence::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["slotIndex"] = slotIndex;
  out["name"] = utf8(name);
  out["lengthBeats"] = lengthBeats;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Events are written in vector order and read back in the same order; neither side sorts them by
  // beatOffset.
  for (const SamplerSeqEvent& e : events) list.push_back(e.toJson());
  out["events"] = std::move(list);
  return out;
}

SavedSamplerSequence SavedSamplerSequence::fromJson(const nlohmann::json& o) {
  requireObject(o);
  SavedSamplerSequence sequence;
  sequence.slotIndex = intOr(o, "slotIndex", sequence.slotIndex);
  sequence.name = text(o, "name").value_or(sequence.name);
  sequence.lengthBeats = number(o, "lengthBeats").value_or(sequence.lengthBeats);
  // A missing or null list leaves the sequence without events, while a value of another type, such
  // as a number, is an error.
  if (const nlohmann::json* events = present(o, "events")) {
    if (!events->is_array()) throw TrackFormatError("events");
    // Elements that are not objects are skipped, so a list of one event object and the number 5
    // gives one event. A wrong type inside an event object still throws and ends the reading of
    // the whole sequence.
    for (const nlohmann::json& e : *events)
      if (e.is_object()) sequence.events.push_back(SamplerSeqEvent::fromJson(e));
  }
  return sequence;
}

nlohmann::ordered_json ProFxPreset::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = utf8(id);
  out["name"] = utf8(name);
  out["fxId"] = fxId;
  out["wet"] = wet;
  out["divisionBeats"] = divisionBeats;
  out["param"] = param;
  out["tone"] = tone;
  out["stemMask"] = stemMask;
  return out;
}

// An object holding just an id gives a usable preset: name "Preset", effect 1, wet 0.55 and stem
// mask 15.
ProFxPreset ProFxPreset::fromJson(const nlohmann::json& o) {
  requireObject(o);
  ProFxPreset p;
  p.id = text(o, "id").value_or(p.id);
  p.name = text(o, "name").value_or(p.name);
  p.fxId = intOr(o, "fxId", p.fxId);
  p.wet = number(o, "wet").value_or(p.wet);
  p.divisionBeats = number(o, "divisionBeats").value_or(p.divisionBeats);
  p.param = number(o, "param").value_or(p.param);
  p.tone = number(o, "tone").value_or(p.tone);
  p.stemMask = intOr(o, "stemMask", p.stemMask);
  return p;
}

nlohmann::ordered_json GrooveCircuitPreset::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = utf8(id);
  out["name"] = utf8(name);
  out["mode"] = mode;
  out["patternIndex"] = patternIndex;
  out["gain"] = gain;
  return out;
}

const std::vector<ProSoundFxItem>& proSoundFxCatalog() {
  // Built on the first call and kept for the life of the program, so callers may hold the
  // reference. The language makes this initialization run once even when threads call at the same
  // time.
  static const std::vector<ProSoundFxItem> items = [] {
    struct Row {
      const char* name;
      const char* label;
      int bank;
      double division, wet;
    };
    // Columns are name, short label, bank, division in beats and wet amount. Rows read left to
    // right, then down, and that order sets the ids, so a row put in the middle would renumber
    // those after it.
    static const Row rows[] = {
        {"Echo", "ECHO", 0, 0.75, 0.55},          {"Echo Out", "ECHO OUT", 0, 0.75, 0.8},
        {"Delay", "DELAY", 0, 0.5, 0.5},          {"Reverb", "REVERB", 0, 4.0, 0.45},
        {"Hall Reverb", "HALL REV", 0, 4.0, 0.52}, {"Flanger", "FLANGER", 0, 4.0, 0.6},
        {"Phaser", "PHASER", 0, 8.0, 0.6},        {"Chorus", "CHORUS", 0, 4.0, 0.55},
        {"Filter", "FILTER", 2, 2.0, 0.75},       {"LFO Filter", "LFO FLT", 2, 2.0, 0.72},
        {"Noise", "NOISE", 2, 4.0, 0.55},         {"Dub Echo", "DUB ECHO", 0, 0.75, 0.62},
        {"Space", "SPACE", 2, 4.0, 0.58},         {"Sweep", "SWEEP", 2, 2.0, 0.65},
        {"Crush", "CRUSH", 1, 1.0, 0.6},          {"Bitcrusher", "BITCRUSH", 1, 1.0, 0.68},
        {"Distortion", "DISTORT", 1, 1.0, 0.6},   {"Tremolo", "TREMOLO", 1, 0.5, 0.72},
        {"Trans", "TRANS", 0, 0.5, 0.85},         {"Transform", "TRNSFRM", 1, 0.5, 0.88},
        {"Roll", "ROLL", 0, 0.5, 1.0},            {"Slip Roll", "SLIP ROLL", 0, 0.5, 1.0},
        {"Spiral", "SPIRAL", 1, 0.5, 0.6},        {"Spiral Up", "SPIRAL UP", 1, 0.5, 0.62},
        {"Spiral Down", "SPIRAL DN", 1, 0.5, 0.62}, {"Ping Pong Delay", "PING PONG", 0, 0.5, 0.58},
        {"Vinyl Brake", "BRAKE", 2, 2.0, 1.0},    {"Backspin", "BACKSPIN", 2, 1.0, 1.0},
        {"Repeater", "REPEATER", 1, 0.5, 0.9},    {"Stutter", "STUTTER", 1, 0.25, 0.95},
        {"Stretch", "STRETCH", 1, 1.0, 0.85},     {"Wah Filter", "WAH FLT", 2, 1.0, 0.72},
        {"Helix", "HELIX", 1, 1.0, 0.58},         {"Halftime", "HALFTIME", 1, 2.0, 0.85},
        {"Combo FX", "COMBO FX", 2, 0.75, 0.68}};
    std::vector<ProSoundFxItem> out;
    // Ids start at 1, so an entry's index in the vector is its id minus one: Echo Out is id 2 at
    // index 1.
    int id = 1;
    for (const Row& r : rows)
      out.push_back({id++, QString::fromLatin1(r.name), QString::fromLatin1(r.label), r.bank, r.division, r.wet});
    return out;
  }();
  return items;
}

// Each pad's number equals its place in the array. For the "fx" pads paramA is a catalogue id: 2
// is Echo Out, 26 Ping Pong Delay and 28 Backspin.
std::array<UserPadAssignment, 8> builtInUserPads() {
  auto pad = [](int i, const char* label, const char* kind, double a, double b) {
    return UserPadAssignment{i, QString::fromLatin1(label), QString::fromLatin1(kind), a, b};
  };
  return {pad(0, "LOOP 4B", "auto_loop", 4, 0), pad(1, "JUMP +4", "beat_jump", 4, 0),
          pad(2, "ECHO OUT", "fx", 2, 0.78),    pad(3, "CENSOR", "censor", 0, 0),
          pad(4, "DRM SWAP", "groove", 1, 0),   pad(5, "PING PNG", "fx", 26, 0.62),
          pad(6, "AIR HORN", "sampler", 0, 0),  pad(7, "BACKSPIN", "fx", 28, 1.0)};
}

// Values are given by position: id, name, fxId, wet, divisionBeats, param, tone, stemMask. Four
// neighbouring fields are doubles, so reordering them in the struct would still compile but swap
// their meaning. The effect ids 2, 30 and 24 are Echo Out, Stutter and Spiral Up.
std::vector<ProFxPreset> builtInFxPresets() {
  return {{QStringLiteral("preset_vox_throw"), QStringLiteral("Vocal Echo Throw"), 2, 0.78, 0.75, 0.72, 0.65, 1},
          {QStringLiteral("preset_drum_stutter"), QStringLiteral("Drum Stutter 1/8"), 30, 0.95, 0.25, 0.6, 0.5, 2},
          {QStringLiteral("preset_club_spiral"), QStringLiteral("Spiral Up Build"), 24, 0.64, 0.5, 0.7, 0.6, 15}};
}

// After id and name come mode, patternIndex and gain, so "gc_techno" is mode 1, pattern 1 at gain
// 1.05. Each call builds a new vector that the caller owns.
std::vector<GrooveCircuitPreset> builtInGroovePresets() {
  return {{QStringLiteral("gc_house"), QStringLiteral("House Swap"), 1, 0, 1.0},
          {QStringLiteral("gc_techno"), QStringLiteral("Techno Rumble"), 1, 1, 1.05},
          {QStringLiteral("gc_afro"), QStringLiteral("Afro Layer"), 2, 4, 0.85},
          {QStringLiteral("gc_garage"), QStringLiteral("UKG 2-Step"), 1, 6, 1.0}};
}

}  // namespace kavrel::app
