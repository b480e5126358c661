// Song families of titles, and what a venue remembers of earlier sets.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::engine::set_plan {

namespace crowd_memory {
// "07 Losing It (Extended Mix)" → "losing it": ASCII lower case, cut before " (", letters,
// digits and blanks only, a leading track number of up to three digits dropped.
std::string normalize_song_family(std::string_view title);
}  // namespace crowd_memory

// The memory of one venue: how many remembered sets played each track and each song family,
// and which tracks opened a set.
struct CrowdMemoryProfile {
  std::map<std::string, std::uint32_t, std::less<>> track_counts;
  std::map<std::string, std::uint32_t, std::less<>> family_counts;
  std::set<std::string, std::less<>> openers;
  // Pair entries "from->to" or "from→to".
  std::vector<std::string> pairs;

  bool empty() const noexcept {
    return track_counts.empty() && family_counts.empty() && openers.empty() && pairs.empty();
  }

  // Penalty for repeating a remembered track or family; `lenient` (a loved, proven or familiar
  // track) softens repeats and rewards an unseen track.
  double track_score_delta(std::string_view id, std::string_view family_key, bool lenient) const;
  double opener_score_delta(std::string_view id, std::string_view family_key, bool lenient) const;
};

}  // namespace kavrel::engine::set_plan
