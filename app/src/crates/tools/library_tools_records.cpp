/*
 * Converts the five record types to JSON objects and back, key by key. Writing starts from an
 * ordered object, so the keys keep the order of the assignments. Reading first requires an object,
 * then fills a default-constructed record, so a fallback such as `n.name` is the member
 * initializer from the header and those defaults have one home. The key strings form the file
 * format: a writer and its reader must change together.
 */
#include "crates/tools/library_tools_records.h"

#include "library/json_fields.h"

namespace kavrel::app {

namespace jf = json_fields;

namespace {

// False only for the JSON literal false.
bool unlessFalse(const nlohmann::json& o, const char* key) {
  // An absent key, a null, or a value of another type such as 0 or "false" gives true, so this
  // reader does not raise on a wrong type. The is_boolean test has to come before get<bool>, which
  // throws on a non-boolean.
  const auto it = o.find(key);
  return !(it != o.end() && it->is_boolean() && !it->get<bool>());
}

// Callers pass the field of a fresh record as `fallback`: a fixture without "startChannel" gets 1,
// one without "channelCount" gets 8.
int intOr(const nlohmann::json& o, const char* key, int fallback) {
  return jf::integer<nlohmann::json, int>(o, key).value_or(fallback);
}

}  // namespace

nlohmann::ordered_json HistoryPlayEntry::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionId"] = jf::utf8(sessionId);
  out["playedAtIso"] = jf::utf8(playedAtIso);
  out["trackId"] = jf::utf8(trackId);
  out["title"] = jf::utf8(title);
  out["artist"] = jf::utf8(artist);
  out["bpm"] = bpm;
  out["camelotKey"] = jf::utf8(camelotKey);
  out["deckLabel"] = jf::utf8(deckLabel);
  out["assetPath"] = jf::utf8(assetPath);
  return out;
}

HistoryPlayEntry HistoryPlayEntry::fromJson(const nlohmann::json& o) {
  jf::requireObject(o);
  HistoryPlayEntry e;
  e.sessionId = jf::text(o, "sessionId").value_or(QString());
  e.playedAtIso = jf::text(o, "playedAtIso").value_or(QString());
  e.trackId = jf::text(o, "trackId").value_or(QString());
  e.title = jf::text(o, "title").value_or(QString());
  e.artist = jf::text(o, "artist").value_or(QString());
  e.bpm = jf::number(o, "bpm").value_or(0.0);
  e.camelotKey = jf::text(o, "camelotKey").value_or(QString());
  // The one text of this record whose default is not empty: an entry without the key reads as deck
  // "A".
  e.deckLabel = jf::text(o, "deckLabel").value_or(e.deckLabel);
  e.assetPath = jf::text(o, "assetPath").value_or(QString());
  return e;
}

nlohmann::ordered_json PlaylistFolderNode::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = jf::utf8(id);
  out["name"] = jf::utf8(name);
  // A top-level folder gets no "parentId" key at all, and the reader turns the absence back into
  // an unset optional.
  if (parentId) out["parentId"] = jf::utf8(*parentId);
  // Starts as an explicit array because a default-constructed JSON value is null; a folder without
  // playlists is thus written as [].
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const QString& p : playlistIds) ids.push_back(jf::utf8(p));
  out["playlistIds"] = std::move(ids);
  return out;
}

PlaylistFolderNode PlaylistFolderNode::fromJson(const nlohmann::json& o) {
  jf::requireObject(o);
  PlaylistFolderNode n;
  n.id = jf::text(o, "id").value_or(QString());
  n.name = jf::text(o, "name").value_or(n.name);
  if (const auto* parent = jf::present(o, "parentId")) {
    // Tested before get_ref, which would otherwise throw the JSON library's own type error instead
    // of TrackFormatError.
    if (!parent->is_string()) throw TrackFormatError("parentId");
    n.parentId = jf::qs(parent->get_ref<const std::string&>());
  }
  if (const auto* ids = jf::present(o, "playlistIds")) {
    if (!ids->is_array()) throw TrackFormatError("playlistIds");
    // Elements pass through jf::textForm instead of a string check like the parent's; order and
    // duplicates are kept.
    for (const auto& id : *ids) n.playlistIds << jf::textForm(id);
  }
  return n;
}

nlohmann::ordered_json DmxFixtureEntry::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = jf::utf8(id);
  out["name"] = jf::utf8(name);
  out["startChannel"] = startChannel;
  out["channelCount"] = channelCount;
  out["group"] = jf::utf8(group);
  out["enabled"] = enabled;
  return out;
}

DmxFixtureEntry DmxFixtureEntry::fromJson(const nlohmann::json& o) {
  jf::requireObject(o);
  DmxFixtureEntry f;
  f.id = jf::text(o, "id").value_or(QString());
  f.name = jf::text(o, "name").value_or(f.name);
  f.startChannel = intOr(o, "startChannel", f.startChannel);
  f.channelCount = intOr(o, "channelCount", f.channelCount);
  f.group = jf::text(o, "group").value_or(f.group);
  f.enabled = unlessFalse(o, "enabled");
  return f;
}

nlohmann::ordered_json DmxLightingScene::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = jf::utf8(id);
  out["name"] = jf::utf8(name);
  out["r"] = r;
  out["g"] = g;
  out["b"] = b;
  out["dimmer"] = dimmer;
  out["strobe"] = strobe;
  out["pan"] = pan;
  out["tilt"] = tilt;
  out["beatSynced"] = beatSynced;
  out["phraseSynced"] = phraseSynced;
  return out;
}

// Each number falls back by itself, on absence and not on value: {"r": 0} gives r 0, g 163, b 61
// and dimmer 220, with both sync flags true.
DmxLightingScene DmxLightingScene::fromJson(const nlohmann::json& o) {
  jf::requireObject(o);
  DmxLightingScene s;
  s.id = jf::text(o, "id").value_or(QString());
  s.name = jf::text(o, "name").value_or(s.name);
  s.r = intOr(o, "r", s.r);
  s.g = intOr(o, "g", s.g);
  s.b = intOr(o, "b", s.b);
  s.dimmer = intOr(o, "dimmer", s.dimmer);
  s.strobe = intOr(o, "strobe", s.strobe);
  s.pan = intOr(o, "pan", s.pan);
  s.tilt = intOr(o, "tilt", s.tilt);
  s.beatSynced = unlessFalse(o, "beatSynced");
  s.phraseSynced = unlessFalse(o, "phraseSynced");
  return s;
}

nlohmann::ordered_json ActiveCensorZone::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = jf::utf8(id);
  out["startS"] = startS;
  out["endS"] = endS;
  out["mode"] = jf::utf8(mode);
  out["label"] = jf::utf8(label);
  return out;
}

ActiveCensorZone ActiveCensorZone::fromJson(const nlohmann::json& o) {
  jf::requireObject(o);
  ActiveCensorZone z;
  z.id = jf::text(o, "id").value_or(QString());
  // The two bounds fall back separately: {"endS": 4} reads as a zone from 0.0 to 4.0 in mode
  // "reverse".
  z.startS = jf::number(o, "startS").value_or(z.startS);
  z.endS = jf::number(o, "endS").value_or(z.endS);
  z.mode = jf::text(o, "mode").value_or(z.mode);
  z.label = jf::text(o, "label").value_or(z.label);
  return z;
}

}  // namespace kavrel::app
