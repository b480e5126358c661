#pragma once
// The library narrowed to what a set brief and the DJ's typed prompt allow, ranked for the set
// planner, and cut to at most 500 tracks that still cover the set's energy phases. UI thread;
// the input list must not change while a call runs.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "autodj/setplan/set_brief.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class TrackMetadataStore;

struct SetBriefFilterResult {
  // The kept tracks, ranked.
  std::vector<KavrelTrack> tracks;
  // Tracks dropped for not being full songs (samples, stems, remix sources, under 60 s).
  int excludedCount = 0;
  // The typed prompt, else the brief's own (not built-in) vibe prompt, else empty.
  QString prompt;
  // Why nothing was kept; none when something was.
  std::optional<QString> emptyMessage;
};

struct SetBriefFilterInputs {
  // Whether the catalog holds a rating for a track id, and its stars 0..5.
  std::function<bool(const QString& trackId)> hasRating;
  std::function<int(const QString& trackId)> starRating;
  // The selected AI-set scopes' label, none without a scope.
  std::optional<QString> scopeLabel;
  QString typedPrompt;
  // The DJ's ratings, loves and notes; the catalog ratings alone without it.
  const TrackMetadataStore* metadata = nullptr;
};

class SetBriefFilter {
 public:
  SetBriefFilter() = delete;

  static SetBriefFilterResult filter(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                     const SetBriefFilterInputs& inputs);
  // At most 500 of the ranked tracks: the pinned ones, the first 300, some per energy phase, then
  // a spread over the rest that starts at a place the seed gives; one version of each song.
  static std::vector<KavrelTrack> shortlistForPlanner(const std::vector<KavrelTrack>& tracks,
                                                      const KavrelSetBrief& brief, const QStringList& pinnedIds,
                                                      std::int64_t seed);
  // The genres a prompt names or implies ("techno" gives techno, hard techno and melodic house &
  // techno), in order.
  static QStringList inferPromptGenres(const QString& text);
  // The prompt's words of 3 or more characters, common words left out.
  static QStringList tokenizePrompt(const QString& text);
};

}  // namespace kavrel::app
