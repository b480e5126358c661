#include "library/view/track_user_facts.h"

namespace kavrel::app {

int CatalogStarsCopy::starsFor(const QString& key) const {
  std::call_once(indexed_, [this] {
    byKey_.reserve(qsizetype(ratings_.size()));
    for (const auto& [k, stars] : ratings_) byKey_.insert(k, stars);
  });
  return byKey_.value(key, 0);
}

TrackUserMetadata CopiedUserFacts::metaFor(const KavrelTrack& track) const {
  return userMetadataFrom(entries_.lookup(track), [&] { return catalogStars(track); });
}

int CopiedUserFacts::ratingFor(const KavrelTrack& track) const {
  return userRatingFrom(entries_.lookup(track), [&] { return catalogStars(track); });
}

bool CopiedUserFacts::isFavorite(const KavrelTrack& track) const { return userFavoriteFrom(entries_.lookup(track)); }

}  // namespace kavrel::app
