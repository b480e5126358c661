#pragma once
// The text facts the library views filter, sort and group by, computed once per track record and
// kept with it: sorting and filtering then compare prepared strings and integers only.

#include <QString>

#include <cstdint>
#include <memory>

#include "library/kavrel_track.h"

namespace kavrel::app {

struct RecordTexts;

struct CachedTrackMeta {
  // The asset path with "\" turned into "/", lower-cased.
  QString lowerPath;
  QString lowerTitle;
  QString lowerArtist;
  QString lowerAlbum;
  // The trimmed genre, "Uncategorized" when blank; and lower-cased.
  QString genreLabel;
  QString lowerGenre;
  // The title's song and its version labels ("Original" when none).
  QString baseTitle;
  QString mixVersion;
  QString lowerVersion;
  // The durable song key of artist and base title.
  QString songIdentityKey;
  // "path:" and the lower path, or the song key for a blank path.
  QString trackMemoryKey;
  // A download store's preview clip or a preview cache file.
  bool isStorePreview = false;
  // The Camelot wheel position, 999 without a key.
  int camelotOrder = 999;
  bool isNonMusic = false;
  bool isSampleOrStem = false;
  bool isFullSong = false;
  bool isClubMix = false;
  bool isRemix = false;
  // "< 100", "100–115", ... "140+"; empty outside 60..210.
  QString bpmZone;
  // "Warmup (1–4)" ... "Banger (9–10)"; empty without energy.
  QString energyTier;
};

// The facts of a record, computed on first request and kept in the record (copies made after
// that share them; copyWith makes a record without them). A record's fields must not be changed
// once its facts have been read.
class TrackMetaCache {
 public:
  static std::shared_ptr<const CachedTrackMeta> of(const KavrelTrack& track);
  // The same facts without a share of them, for loops over records that stay as they are: valid
  // while the record keeps them (until it is assigned to or destroyed).
  static const CachedTrackMeta& ref(const KavrelTrack& track);
  // The facts of the record's values, computed afresh.
  static CachedTrackMeta compute(const KavrelTrack& track);
  // The same with the record's texts worked out already (those of its artist, path, title and
  // album), as the catalog read has them from classifying the record.
  static CachedTrackMeta compute(const KavrelTrack& track, const RecordTexts& texts);
  // How many times facts were computed in this process (for checks that sorting reuses them).
  static std::uint64_t computedCount();
};

// The tempo zone label of a BPM, and the energy tier label of an energy (0..1).
QString bpmZoneOf(double bpm);
QString energyTierOf(double energy);

}  // namespace kavrel::app
