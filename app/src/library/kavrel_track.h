#pragma once
// The library's record of one track: a song, remix source, sample or stem known by its audio
// file. An immutable value: a change makes a new record through copyWith. Its JSON object is the
// catalog's track entry (written in field order; the reader fills in what is missing and refuses
// a value of the wrong type under a typed key).
//
// This folder's record and text rules include nothing of the rest of the application, so every
// folder may include them.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/library_enums.h"

namespace kavrel::app {

// One section of a track: its label ("INTRO", "DROP", ...) and its bounds in seconds.
struct TrackSection {
  QString label;
  double startS = 0;
  double endS = 0;
  bool operator==(const TrackSection&) const = default;
};

// One timed word of a track's lyrics (held in memory only, never stored in the catalog).
struct TimedLyricWord {
  QString word;
  double startS = 0;
  double endS = 0;
  bool operator==(const TimedLyricWord&) const = default;
};

// A value of the wrong JSON type under a typed key of a stored record. key() names the key
// ("bpm", "sections.startS", "cuePointsS").
class TrackFormatError : public std::runtime_error {
 public:
  // The message names the key ("\"bpm\" has the wrong type") unless one is given.
  explicit TrackFormatError(std::string key, const std::string& message = {});
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

struct CachedTrackMeta;
class TrackEntryFields;

// The place a record's cached facts are kept once computed; copies of a record made after that
// share them. Equality of records ignores it.
class TrackMetaSlot {
 public:
  TrackMetaSlot() = default;
  // Never throws, so that lists of records move their records when they grow instead of copying them.
  TrackMetaSlot(const TrackMetaSlot& other) noexcept : facts_(other.facts_.load()) {
    raw_.store(facts_.load().get(), std::memory_order_release);
  }
  TrackMetaSlot& operator=(const TrackMetaSlot& other) noexcept {
    std::shared_ptr<const CachedTrackMeta> facts = other.facts_.load();
    raw_.store(facts.get(), std::memory_order_release);
    facts_.store(std::move(facts));
    return *this;
  }
  // A move hands the facts over without touching their count of holders (a large list that grows
  // or takes records in front moves all of its records); the slot moved from is empty.
  TrackMetaSlot(TrackMetaSlot&& other) noexcept
      : facts_(other.facts_.exchange(nullptr)), raw_(other.raw_.exchange(nullptr, std::memory_order_acq_rel)) {}
  TrackMetaSlot& operator=(TrackMetaSlot&& other) noexcept {
    std::shared_ptr<const CachedTrackMeta> facts = other.facts_.exchange(nullptr);
    other.raw_.store(nullptr, std::memory_order_release);
    raw_.store(facts.get(), std::memory_order_release);
    facts_.store(std::move(facts));
    return *this;
  }
  bool operator==(const TrackMetaSlot&) const { return true; }

  std::shared_ptr<const CachedTrackMeta> load() const { return facts_.load(); }
  // The facts without taking a share of them (none before they are computed): valid while this
  // record keeps them, that is until the record is assigned to or destroyed.
  const CachedTrackMeta* peek() const { return raw_.load(std::memory_order_acquire); }
  // Keeps `facts` unless another thread filled the slot first; returns the kept facts.
  std::shared_ptr<const CachedTrackMeta> fill(std::shared_ptr<const CachedTrackMeta> facts) const;

 private:
  mutable std::atomic<std::shared_ptr<const CachedTrackMeta>> facts_;
  mutable std::atomic<const CachedTrackMeta*> raw_{nullptr};
};

// Replacements of copyWith: an unset member keeps the old value. For the two confidences and
// the sample category an engaged member holding none clears the field (`cleared`).
struct KavrelTrackChanges {
  std::optional<QString> album{};
  std::optional<QString> artist{};
  std::optional<double> bpm{};
  std::optional<QString> camelotKey{};
  std::optional<double> durationS{};
  std::optional<double> energy{};
  std::optional<std::optional<double>> energyConfidence{};
  std::optional<QString> genre{};
  std::optional<double> integratedLufs{};
  std::optional<bool> isAnalyzed{};
  std::optional<std::optional<double>> keyConfidence{};
  std::optional<LibraryUse> libraryUse{};
  std::optional<QString> musicalKey{};
  std::optional<std::optional<SampleCategory>> sampleCategory{};
  std::optional<std::vector<TrackSection>> sections{};
  std::optional<QString> title{};
};

struct KavrelTrack {
  QString id;
  QString title;
  QString artist;
  // The canonical genre.
  QString genre;
  // Beats per minute; 0 when not measured; meaningful only in 40..240.
  double bpm = 0;
  // Canonical Camelot code ("08A"), empty when unknown.
  QString camelotKey;
  double durationS = 0;
  // Absolute path of the audio file; never empty in a stored record.
  QString assetPath;
  std::vector<TrackSection> sections;
  std::vector<TimedLyricWord> timedLyrics;
  // Cue points in seconds; the first is the main cue.
  std::vector<double> cuePointsS;
  // 0..0.99.
  double energy = 0;
  QString album;
  // The key as text (for example from a tag), empty when missing.
  QString musicalKey;
  // -40..0.
  double integratedLufs = -14;
  // The tempo, key, energy and sections are real analysis results, not placeholders.
  bool isAnalyzed = false;
  // Milliseconds since the Unix epoch; 0 when missing.
  std::int64_t addedEpochMs = 0;
  std::optional<double> keyConfidence;
  std::optional<double> energyConfidence;
  LibraryUse libraryUse = LibraryUse::play;
  // Set only for samples.
  std::optional<SampleCategory> sampleCategory;
  // The automatic folder the classification filed the track into.
  std::optional<QString> folderId;
  bool autoFiled = false;

  TrackMetaSlot metaSlot;

  bool operator==(const KavrelTrack&) const = default;

  // ---- JSON ----
  // The catalog object, keys in the catalog's order; confidences, sample category and folder id
  // only when set; timed lyrics never.
  nlohmann::ordered_json toJson() const;
  // The text of that object as toJson().dump() gives it, appended to `out` without building it.
  void appendJsonText(std::string& out) const;
  // The record of a catalog entry, or none for an entry that is not a usable library entry (no
  // path, an old demo entry, studio or work-in-progress material). Throws TrackFormatError for a
  // value of the wrong type under a typed key. The record comes with its cached facts, worked out
  // in the same pass as its classification: change it through copyWith only.
  static std::optional<KavrelTrack> fromJson(const nlohmann::json& object);
  static std::optional<KavrelTrack> fromJson(const nlohmann::ordered_json& object);
  // The same for an entry whose members a streaming reader gathered (library/track_entry_fields.h).
  static std::optional<KavrelTrack> fromEntryFields(const TrackEntryFields& fields);

  // ---- Copy ----
  using Changes = KavrelTrackChanges;
  // A new record with the given cue points and replacements; id, asset path, added time, folder
  // id, auto-filed flag and timed lyrics carry over. The copy has no cached facts.
  KavrelTrack copyWith(std::vector<double> cuePoints, const Changes& changes = {}) const;

  // ---- Derived values ----
  // energy × 10 rounded half away from zero, clamped to 1..10.
  int energyRating() const;
  // 1 for a key ending in "A", 2 for "B", 0 otherwise.
  int camelotMode() const;
  // The number before the key's last character ("08A" gives 8); 0 when there is none.
  int camelotNumber() const;
  // The tempo with two decimals when in 40..240, else "—".
  QString formattedBpm() const;
  // What the DJ's per-track data outside the library (overlays, edits, loops, cues) is filed
  // under: the asset path, else the id.
  const QString& perTrackKey() const { return assetPath.isEmpty() ? id : assetPath; }
  // Minutes, ":" and two-digit seconds; "—" for a duration that is not finite or not above 0.
  QString formattedDuration() const;
};

// A library's tracks as one shared immutable list: taken on the UI thread, readable anywhere.
using SharedTrackList = std::shared_ptr<const std::vector<KavrelTrack>>;

// The replacement that clears an optional field through KavrelTrack::copyWith:
// `track.copyWith(cues, {.keyConfidence = cleared<double>()})`.
template <class T>
constexpr std::optional<std::optional<T>> cleared() {
  return std::optional<std::optional<T>>(std::in_place, std::nullopt);
}

// The identity of a track without a stored id: "local_" and a hash of its path that is the same
// in every process and on every machine.
QString localTrackId(const QString& assetPath);

// The tempo with two decimals when finite and within 40..240, else "—".
QString formattedBpm(double bpm);

// The text for a duration: "—" when not finite or not above 0, else whole minutes (not folded
// into hours), ":" and two-digit seconds, rounded to the nearest second.
QString formattedDuration(double seconds);

}  // namespace kavrel::app
