#pragma once
// Tests of a text against many literal phrases at once ("does the path contain one of these 70
// folder segments"): one pass over the text, trying at each place only the phrases that start
// with the character found there. Each phrase belongs to a group (a row of a table); the answer
// is the smallest group with a phrase contained anywhere in the text.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::app {

class PhraseIndex {
 public:
  PhraseIndex() = default;
  // Every phrase of `groups[i]` belongs to group i.
  explicit PhraseIndex(const std::vector<QStringList>& groups) {
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const QString& phrase : groups[g]) add(phrase, int(g));
  }
  // One group holding every phrase.
  explicit PhraseIndex(const QStringList& phrases) {
    for (const QString& phrase : phrases) add(phrase, 0);
  }

  // The smallest group of a phrase contained in the text, or -1.
  int firstGroupIn(QStringView text) const {
    int best = -1;
    const char16_t* data = reinterpret_cast<const char16_t*>(text.data());
    const qsizetype size = text.size();
    const auto consider = [&](const Entry& e, qsizetype at) {
      if ((best >= 0 && e.group >= best) || e.size > size - at || e.first != data[at]) return;
      if (e.size > 1 && e.second != data[at + 1]) return;
      const char16_t* from = data + at;
      const char16_t* phrase = pool_.data() + e.offset;
      qsizetype k = 2;
      while (k < e.size && from[k] == phrase[k]) ++k;
      if (k >= e.size) best = e.group;
    };
    for (qsizetype at = 0; at < size; ++at) {
      const char16_t first = data[at];
      if (first < 128 && !(starts_[first >> 6] >> (first & 63) & 1)) continue;
      for (const Entry& e : singles_) consider(e, at);
      if (at + 1 < size)
        for (const Entry& e : pairs_[pairSlot(first, data[at + 1])]) consider(e, at);
      if (best == 0) return 0;
    }
    return best;
  }
  bool anyIn(QStringView text) const { return firstGroupIn(text) >= 0; }

 private:
  // A phrase as a place in the pool, with its first two characters at hand.
  struct Entry {
    std::size_t offset;
    qsizetype size;
    char16_t first;
    char16_t second;
    int group;
  };
  void add(const QString& phrase, int group) {
    if (phrase.isEmpty()) return;
    const char16_t first = phrase[0].unicode();
    const char16_t second = phrase.size() > 1 ? char16_t(phrase[1].unicode()) : char16_t(0);
    const Entry entry{pool_.size(), phrase.size(), first, second, group};
    if (phrase.size() == 1)
      singles_.push_back(entry);
    else
      pairs_[pairSlot(first, second)].push_back(entry);
    pool_.append(reinterpret_cast<const char16_t*>(phrase.constData()), std::size_t(phrase.size()));
    if (first < 128) starts_[first >> 6] |= std::uint64_t(1) << (first & 63);
  }
  static std::size_t pairSlot(char16_t first, char16_t second) { return (std::size_t(first) * 131u + second) & 1023u; }

  // Every phrase's characters, one after another.
  std::u16string pool_;
  // The ASCII characters some phrase starts with (a character past ASCII is always tried).
  std::array<std::uint64_t, 2> starts_{};
  // The one-character phrases, and the longer ones by their first two characters (shared slots
  // are told apart by the characters kept in each entry).
  std::vector<Entry> singles_;
  std::array<std::vector<Entry>, 1024> pairs_;
};

}  // namespace kavrel::app
