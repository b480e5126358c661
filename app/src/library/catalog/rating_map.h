#pragma once
// Star ratings by key in the order the keys were first added; a key set again takes the new value
// in its first place. The catalog document's "ratings" object is built through it: setting keys
// one by one on a JSON object with ordered keys searches the whole object each time, which for a
// large library costs seconds.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

class RatingMap {
 public:
  void set(const std::string& key, int stars) {
    const auto [slot, added] = slots_.try_emplace(key, entries_.size());
    if (added) entries_.emplace_back(key, stars);
    else entries_[slot->second].second = stars;
  }
  const std::vector<std::pair<std::string, int>>& entries() const { return entries_; }
  // The JSON object, keys in order.
  nlohmann::ordered_json toJson() const;

 private:
  std::vector<std::pair<std::string, int>> entries_;
  std::unordered_map<std::string, std::size_t> slots_;
};

}  // namespace kavrel::app
