#pragma once
// The automatic groups of the library sidebar for the current group mode: the full songs by
// genre, energy band, Camelot key or tempo band, or the members of each smart crate (four built
// in, then the user's own). Groups are computed afresh on every rebuild.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "library/catalog/catalog_reading.h"
#include "library/kavrel_track.h"
#include "library/view/library_group_mode.h"

namespace kavrel::app {

struct KavrelAutoGroup {
  QString id;
  QString title;
  // The number of members in decimal.
  QString countLabel;
  // In library order.
  QStringList trackIds;
  bool operator==(const KavrelAutoGroup&) const = default;
};

// A search-language test of one track against a query (lower-cased by the caller).
using TrackQueryTest = std::function<bool(const KavrelTrack& track, const QString& query)>;

// "Peak Time Thumpers", "Peak Hour (124–132 BPM)", "Loved Favorites" and "Warm-Up Gems".
const std::vector<KavrelSmartCrateRule>& builtInSmartCrates();

// The groups of `mode` over the full songs of `tracks`; none for the mode all or no tracks. Groups
// of the energy, tempo and smart crate modes without members are left out.
std::vector<KavrelAutoGroup> buildAutoGroups(const std::vector<KavrelTrack>& tracks,
                                             const std::vector<KavrelSmartCrateRule>& smartCrates,
                                             const TrackQueryTest& matchesQuery, KavrelLibraryGroupMode mode);

}  // namespace kavrel::app
