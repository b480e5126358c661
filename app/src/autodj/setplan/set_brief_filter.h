#pragma once
// The library narrowed to what a set brief and the DJ's typed prompt allow, ranked for the set
// planner, and cut to at most 500 tracks that still cover the set's energy phases. Any thread;
// the input list must not change while a call runs.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "autodj/setplan/set_brief.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

struct TrackUserMetadata;

struct SetBriefFilterResult {
  // The kept tracks, ranked (none from `count`).
  std::vector<KavrelTrack> tracks;
  // How many tracks were kept.
  int matchedCount = 0;
  // Tracks dropped for not being full songs (samples, stems, remix sources, under 60 s).
  int excludedCount = 0;
  // The typed prompt, else the brief's own (not built-in) vibe prompt, else empty.
  QString prompt;
  // Why nothing was kept; none when something was.
  std::optional<QString> emptyMessage;
};

// The catalog's ratings looked up by track. The catalog keeps a track's stars under its id and,
// from catalog files and imported ratings, under its path ("path:" and the lower-cased path, the
// lower-cased path alone, or the path as written) and under its song ("song:", artist, "|",
// title); the id counts first, then the path keys, then the song key.
class CatalogRatings {
 public:
  CatalogRatings() = default;
  explicit CatalogRatings(const std::vector<std::pair<QString, int>>& ratings);

  // The stars (0..5) held for the track, none when the catalog holds no rating for it.
  std::optional<int> find(const KavrelTrack& track) const;
  // The stars held under exactly `key`, 0 when none.
  int starsUnder(const QString& key) const { return stars_.value(key, 0); }
  int size() const { return static_cast<int>(stars_.size()); }

 private:
  // Every key as held.
  QHash<QString, int> stars_;
  // The paths of the path keys: after "path:" (these count first), or as written.
  QHash<QString, int> paths_;
  // What may follow a "|" in a song key: a track whose title is none of these has no song key,
  // so that the key is made only for the few that may.
  QSet<QString> songTitles_;
  // Some path key is written other than lower-cased and trimmed: paths are looked up as written too.
  bool writtenPaths_ = false;
};

struct SetBriefFilterInputs {
  // The catalog's stars 0..5 of a track, none when it holds no rating for the track.
  std::function<std::optional<int>(const KavrelTrack&)> catalogRating;
  // The selected AI-set scopes' label, none without a scope.
  std::optional<QString> scopeLabel;
  QString typedPrompt;
  // The DJ's ratings, loves and notes of a track (TrackMetadataStore::metaFor); the catalog
  // ratings alone without it.
  std::function<TrackUserMetadata(const KavrelTrack&)> userMetadata;
};

class SetBriefFilter {
 public:
  SetBriefFilter() = delete;

  static SetBriefFilterResult filter(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                     const SetBriefFilterInputs& inputs);
  // The same answer with the kept tracks, ranked, as places in `tracks` (`ranked`) rather than
  // copies (the answer's own list stays empty): for a large library that a plan only narrows.
  static SetBriefFilterResult filterInPlace(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                            const SetBriefFilterInputs& inputs,
                                            std::vector<const KavrelTrack*>& ranked);
  // The same answer without the kept tracks themselves, for views that tell only how many match.
  static SetBriefFilterResult count(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                    const SetBriefFilterInputs& inputs);
  // At most 500 of the ranked tracks: the pinned ones, the first 300, some per energy phase, then
  // a spread over the rest that starts at a place the seed gives; one version of each song.
  static std::vector<KavrelTrack> shortlistForPlanner(const std::vector<KavrelTrack>& tracks,
                                                      const KavrelSetBrief& brief, const QStringList& pinnedIds,
                                                      std::int64_t seed);
  static std::vector<KavrelTrack> shortlistForPlanner(const std::vector<const KavrelTrack*>& tracks,
                                                      const KavrelSetBrief& brief, const QStringList& pinnedIds,
                                                      std::int64_t seed);
  // The genres a prompt names or implies ("techno" gives techno, hard techno and melodic house &
  // techno), in order.
  static QStringList inferPromptGenres(const QString& text);
  // The prompt's words of 3 or more characters, common words left out.
  static QStringList tokenizePrompt(const QString& text);

 private:
  static SetBriefFilterResult run(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                  const SetBriefFilterInputs& inputs, bool keepTracks,
                                  std::vector<const KavrelTrack*>* ranked = nullptr);
};

}  // namespace kavrel::app
