/*
 * Writes loops, cues, edit regions and overlays as JSON objects and reads them back. The readers
 * of the first three start from a default-constructed record and keep its value for whatever the
 * object lacks, so the header's initializers double as defaults for stored data. The overlay
 * instead keeps absence as unset in both directions. Readers name their keys by hand, so a new
 * field needs a line in fromJson as well as in what is written.
 */
#include "library/track_companions.h"

#include "library/json_fields.h"

namespace kavrel::app {

using namespace json_fields;

namespace {

// A text field that must hold text when present.
std::optional<QString> strictText(const nlohmann::json& o, const char* key) {
  const nlohmann::json* value = present(o, key);
  if (!value) return std::nullopt;
  // Checked before the access so that a number or object under the key surfaces as a
  // TrackFormatError naming it; get_ref would raise nlohmann's own type error.
  if (!value->is_string()) throw TrackFormatError(key);
  return qs(value->get_ref<const std::string&>());
}

}  // namespace

nlohmann::ordered_json TrackSavedLoop::toJson() const { return objectOfFields(*this); }

TrackSavedLoop TrackSavedLoop::fromJson(const nlohmann::json& o) {
  requireObject(o);
  // Fields are filled independently and never compared: an object holding just startS 8 yields a
  // loop from 8 to the default endS of 2.
  TrackSavedLoop loop;
  loop.id = text(o, "id").value_or(loop.id);
  loop.startS = number(o, "startS").value_or(loop.startS);
  loop.endS = number(o, "endS").value_or(loop.endS);
  loop.beats = number(o, "beats").value_or(loop.beats);
  loop.name = text(o, "name").value_or(loop.name);
  loop.isActiveLoop = flag(o, "isActiveLoop");
  loop.colorSlot = integer<nlohmann::json, int>(o, "colorSlot").value_or(loop.colorSlot);
  return loop;
}

nlohmann::ordered_json TrackMemoryCue::toJson() const { return objectOfFields(*this); }

TrackMemoryCue TrackMemoryCue::fromJson(const nlohmann::json& o) {
  requireObject(o);
  TrackMemoryCue cue;
  cue.id = text(o, "id").value_or(cue.id);
  cue.positionS = number(o, "positionS").value_or(cue.positionS);
  cue.name = text(o, "name").value_or(cue.name);
  cue.colorSlot = integer<nlohmann::json, int>(o, "colorSlot").value_or(cue.colorSlot);
  return cue;
}

nlohmann::ordered_json TrackEditRegion::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = utf8(id);
  out["label"] = utf8(label);
  out["startS"] = startS;
  out["endS"] = endS;
  out["repeatCount"] = repeatCount;
  out["muted"] = muted;
  return out;
}

TrackEditRegion TrackEditRegion::fromJson(const nlohmann::json& o) {
  requireObject(o);
  TrackEditRegion region;
  region.id = text(o, "id").value_or(region.id);
  region.label = text(o, "label").value_or(region.label);
  region.startS = number(o, "startS").value_or(region.startS);
  region.endS = number(o, "endS").value_or(region.endS);
  region.repeatCount = integer<nlohmann::json, int>(o, "repeatCount").value_or(region.repeatCount);
  region.muted = flag(o, "muted");
  return region;
}

TrackEditRegion TrackEditRegion::copyWith(std::optional<int> repeatCountValue, std::optional<bool> mutedValue) const {
  TrackEditRegion next = *this;
  // The test is for presence, not value, so passing false for mutedValue unmutes the copy while
  // leaving it out keeps the old state.
  if (repeatCountValue) next.repeatCount = *repeatCountValue;
  if (mutedValue) next.muted = *mutedValue;
  return next;
}

nlohmann::ordered_json TrackProOverlay::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Presence decides, not content: an empty title, a tempo of 0 or colour slot 0 is still written,
  // and so reads back as set.
  if (title) out["title"] = utf8(*title);
  if (artist) out["artist"] = utf8(*artist);
  if (album) out["album"] = utf8(*album);
  if (genre) out["genre"] = utf8(*genre);
  if (camelotKey) out["camelotKey"] = utf8(*camelotKey);
  if (bpm) out["bpm"] = *bpm;
  if (comment) out["comment"] = utf8(*comment);
  if (colorSlot) out["colorSlot"] = *colorSlot;
  // The tags and the lock have no unset state. Their empty and false values are left out, which
  // loses nothing because the reader gives the same values for missing keys.
  if (!myTags.isEmpty()) {
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const QString& tag : myTags) tags.push_back(utf8(tag));
    out["myTags"] = std::move(tags);
  }
  if (analysisLocked) out["analysisLocked"] = true;
  return out;
}

TrackProOverlay TrackProOverlay::fromJson(const nlohmann::json& o) {
  requireObject(o);
  TrackProOverlay overlay;
  overlay.title = strictText(o, "title");
  overlay.artist = strictText(o, "artist");
  overlay.album = strictText(o, "album");
  overlay.genre = strictText(o, "genre");
  overlay.camelotKey = strictText(o, "camelotKey");
  overlay.comment = strictText(o, "comment");
  overlay.bpm = number(o, "bpm");
  overlay.colorSlot = integer<nlohmann::json, int>(o, "colorSlot");
  // Unlike the text fields, a myTags value that is no array is passed over without an error, and
  // the overlay keeps an empty list.
  if (const auto tags = o.find("myTags"); tags != o.end() && tags->is_array())
    for (const nlohmann::json& tag : *tags) overlay.myTags.append(textForm(tag));
  overlay.analysisLocked = flag(o, "analysisLocked");
  return overlay;
}

TrackProOverlay TrackProOverlay::copyWith(const Changes& c) const {
  TrackProOverlay next = *this;
  if (c.title) next.title = c.title;
  if (c.artist) next.artist = c.artist;
  if (c.album) next.album = c.album;
  if (c.genre) next.genre = c.genre;
  if (c.comment) next.comment = c.comment;
  if (c.colorSlot) next.colorSlot = c.colorSlot;
  // A list that is set but empty replaces the old tags with none; likewise analysisLocked set to
  // false unlocks.
  if (c.myTags) next.myTags = *c.myTags;
  if (c.analysisLocked) next.analysisLocked = *c.analysisLocked;
  return next;
}

}  // namespace kavrel::app
