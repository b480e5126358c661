/*
 * Reduces titles to a song family and turns a venue's remembered sets into score adjustments. Both
 * adjustments ask about the exact track first and about its family only when the track is unseen,
 * and they return the first match instead of adding penalties up. Keys are compared exactly, so a
 * family passed in must have the same form as the stored ones. Nothing here changes the profile.
 */
#include "set_plan/crowd_memory.h"

#include <vector>

#include "contracts/text_util.h"
#include "set_plan/text.h"

namespace kavrel::engine::set_plan {
namespace crowd_memory {

std::string normalize_song_family(std::string_view title) {
  std::string lower = ascii_lower(title);
  // Needs a blank before the bracket, so a title that opens with "(" is not cut to nothing.
  if (const auto cut = lower.find(" ("); cut != std::string::npos) lower.resize(cut);

  std::string kept;
  kept.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    char32_t c = 0;
    // Whole code points are judged and their bytes copied unchanged, so accented letters survive.
    // Dropped punctuation leaves no blank: "re-work" becomes "rework".
    const std::size_t len = contracts::utf8_next(lower, pos, c);
    // Invalid bytes decode as U+FFFD, which is neither letter nor digit: they are dropped.
    if (c == U' ' || (c != U'\uFFFD' && is_alnum(c))) kept.append(lower, pos, len);
    pos += len;
  }

  // The words are views into kept, which must stay unchanged until they are joined below.
  std::vector<std::string_view> words;
  std::string_view rest = kept;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // A number goes only when another word follows, so the title "99" stays, while "99 problems"
  // becomes "problems". Four digits, as in "1999 song", stay too.
  if (words.size() >= 2 && words[0].size() <= 3 &&
      words[0].find_first_not_of("0123456789") == std::string_view::npos)
    words.erase(words.begin());

  // Joining with single blanks also removes leading, trailing and doubled ones.
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace crowd_memory

namespace {

// The count of a key, 0 when absent (a count of 0 reads as not found).
std::uint32_t count_of(const std::map<std::string, std::uint32_t, std::less<>>& counts,
                       std::string_view key) {
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

double CrowdMemoryProfile::track_score_delta(std::string_view id, std::string_view family_key,
                                             bool lenient) const {
  const std::uint32_t n = count_of(track_counts, id);
  if (n == 1) return lenient ? -18.0 : -38.0;
  if (n >= 2) return lenient ? -30.0 : -55.0;
  if (!family_key.empty()) {
    // Reached only for an unseen track; these family penalties are the same for lenient tracks.
    const std::uint32_t f = count_of(family_counts, family_key);
    if (f == 1) return -12.0;
    if (f >= 2) return -18.0;
  }
  return lenient ? 5.0 : 0.0;
}

double CrowdMemoryProfile::opener_score_delta(std::string_view id, std::string_view family_key,
                                              bool lenient) const {
  // Strongest case first: a track that opened a set and was also counted gets -45, not -45 and -28
  // together.
  if (openers.find(id) != openers.end()) return -45.0;
  if (count_of(track_counts, id) >= 1) return -28.0;
  if (!family_key.empty() && count_of(family_counts, family_key) >= 1) return -15.0;
  return lenient ? 5.0 : 0.0;
}

}  // namespace kavrel::engine::set_plan
