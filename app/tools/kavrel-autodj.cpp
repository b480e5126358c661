// The transition brain's judgement from the command line; each command prints one JSON object on
// stdout with the result's fields under their own names.
//   kavrel-autodj hash TEXT
//       {"text", "hash"}: the stable 31-bit hash over TEXT's UTF-16 code units
//   kavrel-autodj harmony --out KEY --in KEY [--drift CENTS] [--out-confidence C] [--in-confidence C]
//                         [--vocal DENSITY] [--energy-delta D] [--percussive] [--stems]
//       the key assessment of the pair (confidences default to 0.8, the vocal density to 0.35)
//   kavrel-autodj tempo --in BPM --out BPM [--genre PROFILE] [--vocal-risk]
//       the tempo bridge of the pair (PROFILE as "houseTechHouse"; house by default)
//   kavrel-autodj decide < PAIR.json
//       the pair decision for {"incoming": TRACK, "outgoing": TRACK or null, "style", and the named
//       arguments "aiActionLevel", "allowedSignatures", "consecutivePeakTracks",
//       "preferredSignatures", "recentMoves", "recentSignatures", "stemsAvailable",
//       "tracksSinceDramaticFx", "transitionSeed", "userPreferredBlendBars"}; a TRACK holds "id",
//       "title", "artist", "genre", "bpm", "camelotKey", "durationS", "energy", "keyConfidence"
//       and "lyricWords" (a count); the decision also gives "cutLanding" and
//       "blendDurationSeconds" at the outgoing track's tempo and duration
//   kavrel-autodj sections < TRACK.json
//       {"cuePointsS", "sections"}: the track's cues and sections once generated where its own are
//       not usable; TRACK may also hold "sections" ({"label", "startS", "endS"}), "cuePointsS" and
//       "levels" (the waveform overview)
//   kavrel-autodj cues < PAIR.json
//       the cue plan {"incomingCueS", "incomingCueLabel", "incomingTimestampText", "outgoingExitS",
//       "outgoingExitLabel"} for {"incoming", "outgoing", "move", "style", "setPosition",
//       "blendSeconds", "outgoingPlayheadS", "levels"}; with "opener": true the set opener's plan
//       for "incoming" ("peakOpening" flag)
//   kavrel-autodj parse "TEXT" [--reference-bpm N]
//       the typed DJ instruction as its directive: {"text", "shape", "posture", "energyBias",
//       "bpmDelta", "targetBpm", "rampTracks", "scratchChild", "bpmRange", "transitionStyle",
//       "mixMove", "exitFx", "blendBars", "actionLevel", "preferredActionKinds",
//       "avoidedActionKinds", "preferredSignatures", "avoidedSignatures", "moods", "genrePreset",
//       "minStars", "hasManipulationChanges"}; unset fields are null
//   kavrel-autodj plan < LIBRARY.json
//       plans a set through the engine's set planner from {"tracks": [TRACK...], "ratings": {key:
//       stars}, "seed", "minutes", "style", "prompt", "genre", "bpmMin", "bpmMax"}: {"status",
//       "ok", "queue": [{"slotId", "trackId", "phaseLabel", "aiReason", "harmonicScore"}]}; a
//       rating's key is a track id or a catalog path or song key ("path:…", "song:artist|title")
//   kavrel-autodj run --tracks DIR --transitions N --trace TRACE.csv --record MIX.wav
//                     [--timeout SECONDS] [--skip-ahead SECONDS]
//       plays the folder's audio files as an AI DJ set on the default output (see autodj_run.h)
//       until N automatic mixes have completed: the engine's mix recorder writes MIX.wav and
//       TRACE.csv gets one row per frame ("time_s", "on_air", "progress", the running mix's
//       "move" and "exit_fx", per deck "track", "playing", "position_s", "fader_gain", "bpm" and
//       "sync", then "crossfader" and "status"); exits 0 after the N mixes, else 1 with the
//       failure on stderr (the timeout is 900 s unless given)
// Bad input exits with status 2 and one line on stderr.

#include <QCoreApplication>
#include <QStringList>

#include <array>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tool_cli.h"
#include "autodj/brain/dj_set_psychology.h"
#include "autodj_run.h"
#include "autodj/brain/pro_dj_brain.h"
#include "autodj/set_planner.h"
#include "autodj/setplan/auto_cue_generator.h"
#include "autodj/setplan/auto_cue_plans.h"

using namespace kavrel::app;
using ordered_json = nlohmann::ordered_json;
using kavrel::tools::BadInput;
using kavrel::tools::numberArgument;
using kavrel::tools::print;
using kavrel::tools::utf8;
using json = nlohmann::json;

namespace {

ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

constexpr std::array<const char*, 12> kMoveNames{"fade",     "phraseBlend", "eqSwap",     "bassSwap",
                                                 "filterBlend", "cut",      "dropMix",    "dropSwap",
                                                 "doubleDrop", "fxExit",    "stemBuild",  "tease"};
constexpr std::array<const char*, 4> kExitNames{"none", "echo", "wash", "brake"};

template <class E, class Names>
E byName(const std::string& name, const Names& names, int count, const char* what) {
  for (int i = 0; i < count; ++i)
    if (name == names(static_cast<E>(i))) return static_cast<E>(i);
  throw BadInput{std::string("unknown ") + what + ": " + name};
}

DjTransitionSignature signatureNamed(const std::string& name) {
  return byName<DjTransitionSignature>(name, [](DjTransitionSignature s) { return utf8(transitionSignatureName(s)); },
                                       kDjTransitionSignatureCount, "signature");
}

KavrelMixMove moveNamed(const std::string& name) {
  return byName<KavrelMixMove>(name, [](KavrelMixMove m) { return std::string(kMoveNames[static_cast<std::size_t>(m)]); },
                               12, "mix move");
}

ordered_json harmonyJson(const HarmonicAssessment& h) {
  ordered_json out = ordered_json::object();
  out["score"] = number(h.score);
  out["transitionClass"] = utf8(harmonicTransitionClassName(h.transitionClass));
  out["semitoneShift"] = h.semitoneShift;
  out["needsKeyCorrection"] = h.needsKeyCorrection;
  out["label"] = utf8(h.label);
  out["energyBoost"] = h.energyBoost;
  out["superBoost"] = h.superBoost;
  out["modalPivot"] = h.modalPivot;
  out["allowsMelodicBlend"] = h.allowsMelodicBlend();
  out["isHardClash"] = h.isHardClash();
  return out;
}

ordered_json tempoJson(const TempoBridgeAssessment& t) {
  ordered_json out = ordered_json::object();
  out["bridge"] = utf8(tempoBridgeName(t.bridge));
  out["confidence"] = number(t.confidence);
  out["ratioError"] = number(t.ratioError);
  out["pitchDriftCents"] = number(t.pitchDriftCents);
  out["keyLockAdvised"] = t.keyLockAdvised;
  out["needsTempoRamp"] = t.needsTempoRamp;
  out["label"] = utf8(t.label);
  out["isBeatmatchSafe"] = t.isBeatmatchSafe();
  return out;
}

int hashCommand(const QStringList& args) {
  if (args.size() != 1) throw BadInput{"usage: kavrel-autodj hash TEXT"};
  ordered_json out = ordered_json::object();
  out["text"] = utf8(args[0]);
  out["hash"] = DjCraftRepertoire::stableHash(args[0]);
  print(out);
  return 0;
}

// "--name value" pairs and bare flags.
struct Options {
  std::map<QString, QString> values;
  std::set<QString> flags;
};

Options readOptions(const QStringList& args, const std::set<QString>& flagNames, const std::set<QString>& valueNames) {
  Options o;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& option = args[i];
    if (!option.startsWith(QStringLiteral("--"))) throw BadInput{"unexpected argument: " + utf8(option)};
    const QString name = option.mid(2);
    if (flagNames.count(name)) {
      o.flags.insert(name);
    } else if (valueNames.count(name)) {
      if (i + 1 >= args.size()) throw BadInput{utf8(option) + " needs a value"};
      o.values[name] = args[++i];
    } else {
      throw BadInput{"unknown option: " + utf8(option)};
    }
  }
  return o;
}

int harmonyCommand(const QStringList& args) {
  const Options o = readOptions(args, {QStringLiteral("percussive"), QStringLiteral("stems")},
                                {QStringLiteral("out"), QStringLiteral("in"), QStringLiteral("drift"),
                                 QStringLiteral("out-confidence"), QStringLiteral("in-confidence"),
                                 QStringLiteral("vocal"), QStringLiteral("energy-delta")});
  if (!o.values.count(QStringLiteral("out")) || !o.values.count(QStringLiteral("in")))
    throw BadInput{"harmony needs --out KEY and --in KEY"};
  auto value = [&o](const char* name, double fallback) {
    const auto it = o.values.find(QString::fromLatin1(name));
    return it == o.values.end() ? fallback : numberArgument(it->first, it->second);
  };
  const HarmonicAssessment h = ProDjBrain::evaluateHarmony(
      o.values.at(QStringLiteral("out")), o.flags.count(QStringLiteral("percussive")) > 0,
      o.flags.count(QStringLiteral("stems")) > 0, o.values.at(QStringLiteral("in")), value("drift", 0),
      value("out-confidence", 0.8), value("vocal", 0.35), value("energy-delta", 0), value("in-confidence", 0.8));
  print(harmonyJson(h));
  return 0;
}

DjGenreProfile genreNamed(const std::string& name) {
  return byName<DjGenreProfile>(name, [](DjGenreProfile g) { return std::string(genreFacts(g).name); }, 7,
                                "genre profile");
}

int tempoCommand(const QStringList& args) {
  const Options o = readOptions(args, {QStringLiteral("vocal-risk")},
                                {QStringLiteral("in"), QStringLiteral("out"), QStringLiteral("genre")});
  if (!o.values.count(QStringLiteral("in")) || !o.values.count(QStringLiteral("out")))
    throw BadInput{"tempo needs --in BPM and --out BPM"};
  const auto genre = o.values.find(QStringLiteral("genre"));
  const TempoBridgeAssessment t = ProDjBrain::evaluateTempoBridge(
      genre == o.values.end() ? DjGenreProfile::houseTechHouse : genreNamed(utf8(genre->second)),
      o.flags.count(QStringLiteral("vocal-risk")) > 0, numberArgument(QStringLiteral("in"), o.values.at(QStringLiteral("in"))),
      numberArgument(QStringLiteral("out"), o.values.at(QStringLiteral("out"))));
  print(tempoJson(t));
  return 0;
}

// ---- decide ----

template <class T>
T field(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    throw BadInput{std::string("\"") + key + "\" has the wrong type"};
  }
}

KavrelTrack trackFrom(const json& object, const char* role) {
  if (!object.is_object()) throw BadInput{std::string("\"") + role + "\" must be an object"};
  KavrelTrack t;
  t.id = QString::fromStdString(field<std::string>(object, "id", ""));
  t.title = QString::fromStdString(field<std::string>(object, "title", ""));
  t.artist = QString::fromStdString(field<std::string>(object, "artist", ""));
  t.genre = QString::fromStdString(field<std::string>(object, "genre", ""));
  t.bpm = field<double>(object, "bpm", 0);
  t.camelotKey = QString::fromStdString(field<std::string>(object, "camelotKey", ""));
  t.durationS = field<double>(object, "durationS", 0);
  t.energy = field<double>(object, "energy", 0);
  if (object.contains("keyConfidence") && !object["keyConfidence"].is_null())
    t.keyConfidence = field<double>(object, "keyConfidence", 0.8);
  const int words = field<int>(object, "lyricWords", 0);
  if (words < 0) throw BadInput{"\"lyricWords\" must not be negative"};
  t.timedLyrics.resize(static_cast<std::size_t>(words));
  t.assetPath = QString::fromStdString(field<std::string>(object, "assetPath", ""));
  t.isAnalyzed = field<bool>(object, "isAnalyzed", false);
  t.cuePointsS = field<std::vector<double>>(object, "cuePointsS", {});
  if (const auto it = object.find("sections"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) throw BadInput{"\"sections\" must be a list"};
    for (const json& section : *it) {
      if (!section.is_object()) throw BadInput{"a section must be an object"};
      t.sections.push_back({QString::fromStdString(field<std::string>(section, "label", "")),
                            field<double>(section, "startS", 0), field<double>(section, "endS", 0)});
    }
  }
  return t;
}

json readJsonInput(const char* what) {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  try {
    json in = json::parse(text);
    if (!in.is_object()) throw BadInput{std::string("the ") + what + " must be an object"};
    return in;
  } catch (const json::exception&) {
    throw BadInput{std::string("the ") + what + " is not JSON"};
  }
}

template <class E, class Read>
std::vector<E> listFrom(const json& object, const char* key, Read read) {
  std::vector<E> out;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array()) throw BadInput{std::string("\"") + key + "\" must be a list"};
  for (const json& v : *it) {
    if (!v.is_string()) throw BadInput{std::string("\"") + key + "\" holds a value that is not a name"};
    out.push_back(read(v.get<std::string>()));
  }
  return out;
}

int decideCommand(const QStringList& args) {
  if (!args.isEmpty()) throw BadInput{"usage: kavrel-autodj decide < PAIR.json"};
  json in = readJsonInput("pair");
  if (!in.contains("incoming")) throw BadInput{"the pair needs \"incoming\""};
  const KavrelTrack incoming = trackFrom(in["incoming"], "incoming");
  std::optional<KavrelTrack> outgoing;
  if (in.contains("outgoing") && !in["outgoing"].is_null()) outgoing = trackFrom(in["outgoing"], "outgoing");
  const std::string style = field<std::string>(in, "style", "club");
  const KavrelTransitionStyle s = byName<KavrelTransitionStyle>(
      style, [](KavrelTransitionStyle v) { return utf8(transitionStyleName(v)); }, 4, "style");
  PairTransitionOptions o;
  o.aiActionLevel = byName<KavrelAiActionLevel>(field<std::string>(in, "aiActionLevel", "balanced"),
                                                [](KavrelAiActionLevel v) { return utf8(aiActionLevelName(v)); }, 4,
                                                "level");
  if (in.contains("allowedSignatures") && !in["allowedSignatures"].is_null())
    o.allowedSignatures = listFrom<DjTransitionSignature>(in, "allowedSignatures", signatureNamed);
  o.consecutivePeakTracks = field<int>(in, "consecutivePeakTracks", 0);
  o.preferredSignatures = listFrom<DjTransitionSignature>(in, "preferredSignatures", signatureNamed);
  o.recentMoves = listFrom<KavrelMixMove>(in, "recentMoves", moveNamed);
  o.recentSignatures = listFrom<DjTransitionSignature>(in, "recentSignatures", signatureNamed);
  o.stemsAvailable = field<bool>(in, "stemsAvailable", false);
  o.tracksSinceDramaticFx = field<int>(in, "tracksSinceDramaticFx", 8);
  o.transitionSeed = field<int>(in, "transitionSeed", 0);
  if (in.contains("userPreferredBlendBars") && !in["userPreferredBlendBars"].is_null())
    o.userPreferredBlendBars = field<int>(in, "userPreferredBlendBars", 0);

  const ProTransitionDecision d =
      ProDjBrain::planPairTransition(incoming, outgoing ? &*outgoing : nullptr, s, o);
  const KavrelTrack& out = outgoing ? *outgoing : incoming;
  ordered_json r = ordered_json::object();
  r["mixMove"] = kMoveNames[static_cast<std::size_t>(d.mixMove)];
  r["exitFx"] = kExitNames[static_cast<std::size_t>(d.exitFx)];
  r["signature"] = utf8(transitionSignatureName(d.signature));
  r["blendBars"] = d.blendBars;
  r["genre"] = genreFacts(d.genre).name;
  r["harmony"] = harmonyJson(d.harmony);
  r["tempo"] = tempoJson(d.tempo);
  r["vocalProtection"] = utf8(vocalProtectionName(d.vocalProtection));
  r["keyShiftSemitones"] = d.keyShiftSemitones;
  r["keyLock"] = d.keyLock;
  r["tempoRamp"] = d.tempoRamp;
  r["loopOutgoing"] = d.loopOutgoing;
  r["echoDivisionBeats"] = number(d.echoDivisionBeats);
  r["dropBreath"] = d.dropBreath;
  r["swapPoint"] = number(d.swapPoint);
  r["gradualBass"] = d.gradualBass;
  r["title"] = utf8(d.title);
  r["reason"] = utf8(d.reason);
  r["cutLanding"] = number(d.cutLanding());
  r["blendDurationSeconds"] = number(d.blendDurationSeconds(out.bpm, out.durationS));
  print(r);
  return 0;
}


// ---- sections, cues and plan ----

ordered_json sectionsJson(const std::vector<TrackSection>& sections) {
  ordered_json out = ordered_json::array();
  for (const TrackSection& s : sections)
    out.push_back(ordered_json{{"label", utf8(s.label)}, {"startS", number(s.startS)}, {"endS", number(s.endS)}});
  return out;
}

int sectionsCommand(const QStringList& args) {
  if (!args.isEmpty()) throw BadInput{"usage: kavrel-autodj sections < TRACK.json"};
  const json in = readJsonInput("track");
  const std::vector<double> levels = field<std::vector<double>>(in, "levels", {});
  const KavrelTrack t = AutoCueGenerator::ensureCuesAndSections(trackFrom(in, "track"), levels);
  ordered_json r = ordered_json::object();
  r["cuePointsS"] = ordered_json::array();
  for (double c : t.cuePointsS) r["cuePointsS"].push_back(number(c));
  r["sections"] = sectionsJson(t.sections);
  print(r);
  return 0;
}

KavrelTransitionStyle styleFrom(const json& in) {
  return byName<KavrelTransitionStyle>(field<std::string>(in, "style", "club"),
                                       [](KavrelTransitionStyle v) { return utf8(transitionStyleName(v)); }, 4, "style");
}

int cuesCommand(const QStringList& args) {
  if (!args.isEmpty()) throw BadInput{"usage: kavrel-autodj cues < PAIR.json"};
  const json in = readJsonInput("pair");
  if (!in.contains("incoming")) throw BadInput{"the pair needs \"incoming\""};
  const KavrelTrack incoming = trackFrom(in["incoming"], "incoming");
  std::optional<KavrelTrack> outgoing;
  if (in.contains("outgoing") && !in["outgoing"].is_null()) outgoing = trackFrom(in["outgoing"], "outgoing");
  const std::vector<double> levels = field<std::vector<double>>(in, "levels", {});
  SmartTransitionCuePlan plan;
  if (field<bool>(in, "opener", false)) {
    plan = AutoCuePlans::openerCues(incoming, field<bool>(in, "peakOpening", false), styleFrom(in), levels);
  } else {
    TransitionCueRequest r;
    r.incoming = &incoming;
    r.outgoing = outgoing ? &*outgoing : nullptr;
    r.move = moveNamed(field<std::string>(in, "move", "phraseBlend"));
    r.style = styleFrom(in);
    r.setPosition = field<int>(in, "setPosition", 0);
    r.blendSeconds = field<double>(in, "blendSeconds", 16);
    r.outgoingPlayheadS = field<double>(in, "outgoingPlayheadS", 0);
    r.levels = levels;
    plan = AutoCuePlans::selectTransitionCues(r);
  }
  ordered_json out = ordered_json::object();
  out["incomingCueS"] = number(plan.incomingCueS);
  out["incomingCueLabel"] = utf8(plan.incomingCueLabel);
  out["incomingTimestampText"] = utf8(plan.incomingTimestampText());
  out["outgoingExitS"] = number(plan.outgoingExitS);
  out["outgoingExitLabel"] = utf8(plan.outgoingExitLabel);
  print(out);
  return 0;
}

int planCommand(const QStringList& args) {
  if (!args.isEmpty()) throw BadInput{"usage: kavrel-autodj plan < LIBRARY.json"};
  const json in = readJsonInput("library");
  const auto tracks = in.find("tracks");
  if (tracks == in.end() || !tracks->is_array()) throw BadInput{"the library needs \"tracks\" as a list"};
  std::vector<std::pair<QString, int>> held;
  if (const auto it = in.find("ratings"); it != in.end() && !it->is_null()) {
    if (!it->is_object()) throw BadInput{"\"ratings\" must be an object"};
    for (const auto& [key, stars] : it->items()) {
      if (!stars.is_number_integer()) throw BadInput{"a rating must be a whole number"};
      held.emplace_back(QString::fromStdString(key), stars.get<int>());
    }
  }
  const auto ratings = std::make_shared<const CatalogRatings>(held);
  SetPlanSituation situation;
  std::vector<KavrelTrack> library;
  for (const json& t : *tracks) library.push_back(trackFrom(t, "track"));
  situation.library = std::make_shared<const std::vector<KavrelTrack>>(std::move(library));
  situation.catalogRating = [ratings](const KavrelTrack& t) { return ratings->find(t); };
  situation.ratingCount = ratings->size();
  situation.style = styleFrom(in);
  situation.boothWhisper = QString::fromStdString(field<std::string>(in, "prompt", ""));
  situation.brief.durationMinutes = field<int>(in, "minutes", situation.brief.durationMinutes);
  situation.brief.genrePreset = QString::fromStdString(field<std::string>(in, "genre", "All Genres"));
  situation.brief.bpmMin = field<double>(in, "bpmMin", situation.brief.bpmMin);
  situation.brief.bpmMax = field<double>(in, "bpmMax", situation.brief.bpmMax);
  std::optional<std::uint32_t> seed;
  if (in.contains("seed") && !in["seed"].is_null()) seed = field<std::uint32_t>(in, "seed", 0);

  SetPlanSession session(std::make_shared<SetPlanService>(std::make_shared<NativeSetPlanPort>()),
                         [&situation] { return SetPlanBriefAdapter::nightFromBrief(situation.brief); }, seed);
  KavrelSetPlanner planner(session);
  const SetPlanOutcome outcome = planner.runSetPlan(situation, {});
  ordered_json r = ordered_json::object();
  r["status"] = utf8(planner.lastStatus());
  r["ok"] = std::holds_alternative<SetPlanOk>(outcome);
  r["queue"] = ordered_json::array();
  for (const KavrelPlannedSlot& slot : planner.queue()) {
    ordered_json s = ordered_json::object();
    s["slotId"] = utf8(slot.slotId);
    s["trackId"] = utf8(slot.track.id);
    s["phaseLabel"] = utf8(slot.phaseLabel);
    s["aiReason"] = utf8(slot.aiReason);
    s["harmonicScore"] = slot.harmonicScore ? ordered_json(*slot.harmonicScore) : ordered_json(nullptr);
    r["queue"].push_back(s);
  }
  print(r);
  return 0;
}

template <class T, class F>
ordered_json optionalJson(const std::optional<T>& value, F&& convert) {
  return value ? ordered_json(convert(*value)) : ordered_json(nullptr);
}

template <class E, class F>
ordered_json namesJson(const OrderedSet<E>& set, F&& name) {
  ordered_json out = ordered_json::array();
  for (E v : set) out.push_back(utf8(name(v)));
  return out;
}

int parseCommand(const QStringList& args) {
  if (args.isEmpty() || args[0].startsWith(QStringLiteral("--")))
    throw BadInput{"usage: kavrel-autodj parse TEXT [--reference-bpm N]"};
  const Options o = readOptions(args.mid(1), {}, {QStringLiteral("reference-bpm")});
  std::optional<double> reference;
  if (const auto it = o.values.find(QStringLiteral("reference-bpm")); it != o.values.end())
    reference = numberArgument(it->first, it->second);
  const DjInstructionDirective d = DjSetPsychologyService::parseInstruction(args[0], reference);
  auto text = [](const QString& v) { return utf8(v); };
  ordered_json out = ordered_json::object();
  out["text"] = utf8(d.text);
  out["shape"] = optionalJson(d.shape, [&](DjSetShape v) { return text(setShapeName(v)); });
  out["posture"] = optionalJson(d.posture, [&](DjManipulationPosture v) { return text(manipulationPostureName(v)); });
  out["energyBias"] = number(d.energyBias);
  out["bpmDelta"] = number(d.bpmDelta);
  out["targetBpm"] = optionalJson(d.targetBpm, [](double v) { return v; });
  out["rampTracks"] = optionalJson(d.rampTracks, [](int v) { return v; });
  out["scratchChild"] = optionalJson(d.scratchChild, [&](DjScratchChild v) { return text(scratchChildName(v)); });
  out["bpmRange"] = d.bpmRange ? ordered_json::array({d.bpmRange->first, d.bpmRange->second}) : ordered_json(nullptr);
  out["transitionStyle"] =
      optionalJson(d.transitionStyle, [&](KavrelTransitionStyle v) { return text(transitionStyleName(v)); });
  out["mixMove"] = optionalJson(d.mixMove, [](KavrelMixMove v) { return std::string(kMoveNames[static_cast<std::size_t>(v)]); });
  out["exitFx"] = optionalJson(d.exitFx, [](KavrelExitFx v) { return std::string(kExitNames[static_cast<std::size_t>(v)]); });
  out["blendBars"] = optionalJson(d.blendBars, [](int v) { return v; });
  out["actionLevel"] = optionalJson(d.actionLevel, [&](KavrelAiActionLevel v) { return text(aiActionLevelName(v)); });
  out["preferredActionKinds"] = namesJson(d.preferredActionKinds, aiActionKindName);
  out["avoidedActionKinds"] = namesJson(d.avoidedActionKinds, aiActionKindName);
  out["preferredSignatures"] = namesJson(d.preferredSignatures, transitionSignatureName);
  out["avoidedSignatures"] = namesJson(d.avoidedSignatures, transitionSignatureName);
  out["moods"] = ordered_json::array();
  for (const QString& mood : d.moods) out["moods"].push_back(utf8(mood));
  out["genrePreset"] = optionalJson(d.genrePreset, text);
  out["minStars"] = optionalJson(d.minStars, [](int v) { return v; });
  out["hasManipulationChanges"] = d.hasManipulationChanges();
  print(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kavrel::tools::runSubcommand(
      "kavrel-autodj", "usage: kavrel-autodj hash|harmony|tempo|decide|sections|cues|plan|parse|run ...", app.arguments().mid(1),
      {{"hash", hashCommand},
       {"harmony", harmonyCommand},
       {"tempo", tempoCommand},
       {"decide", decideCommand},
       {"sections", sectionsCommand},
       {"cues", cuesCommand},
       {"plan", planCommand},
       {"parse", parseCommand},
       {"run", kavrel::tools::autodj_run::run}});
}
