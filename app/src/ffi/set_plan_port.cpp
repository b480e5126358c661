/*
 * Sends a set plan request to the native planner as JSON and turns its JSON answer into a typed
 * outcome. plan() encodes the request, refuses non-finite numbers, passes a NUL-terminated copy to
 * the engine, then parses and decodes the reply. The small readers throw Invalid at the first
 * wrong shape, and decodeSetPlanOutcome catches it, so an answer is accepted whole or not at all.
 * Failures come back as SetPlanFailed values rather than exceptions.
 */
#include "ffi/set_plan_port.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ffi/ffi_json.h"

namespace kavrel::app {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

const QString kInvalidResponse = QStringLiteral("E_INVALID_RESPONSE");

SetPlanFailed failed(const char* error, const char* message) {
  return {QString::fromLatin1(error), QString::fromUtf8(message)};
}

SetPlanFailed invalidResponse() { return failed("E_INVALID_RESPONSE", "Engine returned an invalid set plan"); }

std::string wireText(const QString& s) { return s.toStdString(); }

// An absent value is written as an explicit null, so the key stays in the document.
ordered_json textOrNull(const std::optional<QString>& s) { return s ? ordered_json(wireText(*s)) : ordered_json(nullptr); }
ordered_json numberOrNull(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// Walks arrays and objects to any depth. Only floats need the test, since an integer cannot be NaN
// or infinite. Without it the JSON library would write such a float as null, and the engine would
// see a missing value instead of a refused request.
bool allFinite(const ordered_json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& item : v)
      if (!allFinite(item)) return false;
  return true;
}

// Thrown by the answer readers below; turned into E_INVALID_RESPONSE.
struct Invalid : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reference points into the given object, which must outlive its use.
const json& member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) throw Invalid(std::string("Missing ") + key);
  return *it;
}

QString text(const json& v) {
  if (!v.is_string()) throw Invalid("Expected text");
  return QString::fromStdString(v.get_ref<const std::string&>());
}

// Integers are accepted too: 3 reads as 3.0. Null and numeric text such as "3" are rejected.
double finite(const json& v) {
  if (!v.is_number()) throw Invalid("Expected number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) throw Invalid("Non-finite number");
  return d;
}

// Returns its argument so that the check can sit inside a loop header or another reader's call.
const json& list(const json& v) {
  if (!v.is_array()) throw Invalid("Expected list");
  return v;
}

const json& object(const json& v) {
  if (!v.is_object()) throw Invalid("Expected object");
  return v;
}

QStringList texts(const json& v) {
  QStringList out;
  for (const json& item : list(v)) out.append(text(item));
  return out;
}

// The match is exact and case-sensitive; an unfamiliar grade rejects the whole answer instead of
// falling back to unknown.
SetPlanFactGrade grade(const json& v) {
  const QString name = text(v);
  if (name == QStringLiteral("measured")) return SetPlanFactGrade::measured;
  if (name == QStringLiteral("estimated")) return SetPlanFactGrade::estimated;
  if (name == QStringLiteral("unknown")) return SetPlanFactGrade::unknown;
  throw Invalid("Unknown fact grade");
}

// Every key read here is required, though its list may be empty, and keys not read are ignored.
// List lengths are not compared with plannedOrder, so a consumer must not assume that they match.
SetPlanOk decodeOk(const json& answer) {
  SetPlanOk ok;
  ok.plannedOrder = texts(member(answer, "plannedOrder"));
  ok.score = finite(member(answer, "score"));
  for (const json& item : list(member(answer, "chapters"))) {
    object(item);
    ok.chapters.push_back({text(member(item, "name")), texts(member(item, "trackKeys"))});
  }
  for (const json& item : list(member(answer, "facts"))) {
    object(item);
    // Of the four grades only the key's is kept. The others are still read, so a missing or
    // unfamiliar one fails the decoding.
    SetPlanTrackFacts facts{text(member(item, "trackId")), SetPlanFactGrade::unknown};
    (void)grade(member(item, "bpm"));
    facts.key = grade(member(item, "key"));
    (void)grade(member(item, "energy"));
    (void)grade(member(item, "vocal"));
    ok.facts.push_back(facts);
  }
  for (const json& item : list(member(answer, "excluded"))) {
    object(item);
    // Only the track id is kept, but the reason must still be present as text.
    SetPlanExcluded excluded{text(member(item, "trackId"))};
    (void)text(member(item, "reason"));
    ok.excluded.push_back(excluded);
  }
  for (const json& item : list(member(answer, "why"))) {
    object(item);
    SetPlanWhy why;
    why.trackId = text(member(item, "trackId"));
    why.linkScore = finite(member(item, "linkScore"));
    why.reasons = texts(member(item, "reasons"));
    ok.why.push_back(why);
  }
  for (const json& item : list(member(answer, "startSeconds"))) ok.startSeconds.push_back(finite(item));
  return ok;
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// text sent.
ordered_json encodeSetPlanRequest(const SetPlanRequest& request) {
  const std::optional<SetPlanWireOverrides>& overrides = request.wireOverrides;
  ordered_json doc = ordered_json::object();
  doc["schemaVersion"] = 1;
  doc["prompt"] = wireText(request.prompt);
  doc["style"] = wireText(setPlanWireName(request.style));
  // A pace override replaces the request's own pace; without one the enum's wire name is sent.
  doc["pace"] = wireText(overrides && overrides->pace ? *overrides->pace : setPlanWireName(request.pace));
  doc["targetMinutes"] = request.targetMinutes;
  doc["seed"] = request.seed;
  doc["startTrackId"] = textOrNull(request.startTrackId);
  ordered_json exclude = ordered_json::array();
  for (const QString& id : request.exclude) exclude.push_back(wireText(id));
  doc["exclude"] = std::move(exclude);
  doc["arcStartSecond"] = request.night.arcStartSecond;
  ordered_json moods = ordered_json::array();
  for (SetPlanMood mood : request.night.moods) moods.push_back(wireText(setPlanWireName(mood)));
  doc["moods"] = std::move(moods);
  doc["curation"] = wireText(setPlanWireName(request.night.curation));
  // Without overrides this whole group of keys is left out. With them, "surprise" and "harmony"
  // are always written, while "occasion" and "clockStartHour" appear only when set.
  if (overrides) {
    if (overrides->occasion) doc["occasion"] = wireText(*overrides->occasion);
    doc["surprise"] = overrides->surprise;
    if (overrides->clockStartHour) doc["clockStartHour"] = *overrides->clockStartHour;
    ordered_json harmony = ordered_json::object();
    harmony["keyStyle"] = wireText(overrides->keyStyle);
    harmony["keyPriority"] = overrides->keyPriority;
    // Fixed here; the overrides cannot change it.
    harmony["bpmTolerance"] = 6.0;
    doc["harmony"] = std::move(harmony);
  }
  ordered_json phases = ordered_json::array();
  for (const SetPlanPhase& phase : request.night.phases) {
    ordered_json p = ordered_json::object();
    p["kind"] = wireText(setPlanWireName(phase.kind));
    p["share"] = phase.share;
    p["targetEnergy"] = phase.targetEnergy;
    p["bpmLift"] = phase.bpmLift;
    phases.push_back(std::move(p));
  }
  doc["phases"] = std::move(phases);
  ordered_json tracks = ordered_json::array();
  for (const SetPlanTrack& track : request.tracks) {
    ordered_json t = ordered_json::object();
    t["id"] = wireText(track.id);
    t["uri"] = wireText(track.uri);
    t["title"] = wireText(track.title);
    t["artist"] = wireText(track.artist);
    t["genre"] = textOrNull(track.genre);
    t["durationS"] = track.durationS;
    t["rating"] = track.rating;
    t["analysed"] = track.analysed;
    t["bpm"] = numberOrNull(track.bpm);
    t["camelot"] = textOrNull(track.camelot);
    t["energy"] = numberOrNull(track.energy);
    // Confidences are omitted, not sent as null, unless the track is analysed and has a value. A
    // track with analysed false and a confidence of 0.9 sends no such key.
    if (track.analysed && track.keyConfidence) t["keyConfidence"] = *track.keyConfidence;
    if (track.analysed && track.energyConfidence) t["energyConfidence"] = *track.energyConfidence;
    t["popularityTier"] = nullptr;
    tracks.push_back(std::move(t));
  }
  doc["tracks"] = std::move(tracks);
  return doc;
}

std::optional<std::string> writeSetPlanRequest(const ordered_json& document) {
  if (!allFinite(document)) return std::nullopt;
  return document.dump();
}

SetPlanOutcome decodeSetPlanOutcome(const json& answer) {
  try {
    object(answer);
    const auto ok = answer.find("ok");
    // A refusal needs a real boolean false plus textual "error" and "message"; if either is
    // missing, the result is the invalid-response failure instead.
    if (ok != answer.end() && ok->is_boolean() && !ok->get<bool>())
      return SetPlanFailed{text(member(answer, "error")), text(member(answer, "message"))};
    // A missing "ok" or a non-boolean one, such as the text "true", is not taken as success.
    if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) throw Invalid("Missing outcome");
    return decodeOk(answer);
  } catch (const Invalid&) {
    return invalidResponse();
  }
}

NativeSetPlanPort::NativeSetPlanPort(std::optional<NativeLoader> loader) {
  if (!loader) loader.emplace();
  NativeLoadResult<AiPlanBindings> load =
      loader->load<AiPlanBindings>(QStringLiteral("kavrel_engine"), &AiPlanBindings::bind);
  // A missing library or export leaves this null without a throw, and plan() then answers
  // engine_unavailable.
  bindings_ = load.value;
}

SetPlanOutcome NativeSetPlanPort::plan(const SetPlanRequest& request) {
  if (bindings_ == nullptr) return failed("engine_unavailable", "Native set planner is unavailable");
  // Declared outside the try so that the handler can free it.
  char* copy = nullptr;
  try {
    const std::optional<std::string> text = writeSetPlanRequest(encodeSetPlanRequest(request));
    if (!text) return failed("E_INVALID_REQUEST", "Set request contains an invalid value");
    // The request travels as a NUL-terminated copy from the system allocator.
    copy = static_cast<char*>(std::malloc(text->size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    // The extra byte carries the terminator of c_str().
    std::memcpy(copy, text->c_str(), text->size() + 1);
    NativeReply reply(bindings_->planSetV2Json(copy), bindings_->freeString);
    std::free(copy);
    // Cleared after the free, because parsing and decoding below may still throw and the handler
    // frees this pointer again; freeing null does nothing.
    copy = nullptr;
    if (reply.isNull()) return failed("E_PLANNER", "Engine returned no set plan");
    const QByteArray bytes = reply.bytes();
    // The final false turns a syntax error into a discarded value instead of an exception.
    const json answer = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (answer.is_discarded()) return invalidResponse();
    return decodeSetPlanOutcome(answer);
  } catch (...) {
    // Allocation failure and other exceptions also end here, so E_INVALID_RESPONSE does not prove
    // that the engine answered.
    std::free(copy);
    return invalidResponse();
  }
}

}  // namespace kavrel::app
