#pragma once
// What a deck's actions lane shows and the mid-track performer reads: every entry of the deck's
// plan with its status (upcoming, active, done, dimmed), the text that explains it and the bars
// until it fires, the deck's one-line status and the entry that runs now. Built afresh on every
// query; holds no widget and no reference into the director.

#include <QString>

#include <optional>
#include <vector>

#include "director/mid_track_plan.h"

namespace kavrel::app {

struct AiDeckTimelineSnapshot {
  // One copy per plan entry, in plan order, with `status`, `statusDetail` and `barsUntilStart`
  // filled in; empty without a plan.
  std::vector<AiScheduledAction> actions;
  // "NEXT · BAS in 4B (BASS SWAP)", "LIVE · BASS SWAP (00:28–00:30)", "Ready · 9 club moves armed"…
  QString statusLine;
  // The first entry whose status is active.
  std::optional<AiScheduledAction> activeAction;
};

}  // namespace kavrel::app
