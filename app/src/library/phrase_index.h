#pragma once
// Tests of a text against many literal phrases at once ("does the path contain one of these 70
// folder segments"): one pass over the text, trying at each place only the phrases that start
// with the character found there. Each phrase belongs to a group (a row of a table); the answer
// is the smallest group with a phrase contained anywhere in the text.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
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
    for (qsizetype at = 0; at < text.size(); ++at) {
      for (const Entry& e : bucket(text[at].unicode())) {
        if (best >= 0 && e.group >= best) continue;
        const qsizetype n = e.phrase.size();
        if (text.size() - at < n) continue;
        const QChar* from = text.data() + at;
        const QChar* phrase = e.phrase.constData();
        qsizetype k = 1;
        while (k < n && from[k] == phrase[k]) ++k;
        if (k == n) {
          best = e.group;
          if (best == 0) return 0;
        }
      }
    }
    return best;
  }
  bool anyIn(QStringView text) const { return firstGroupIn(text) >= 0; }

 private:
  struct Entry {
    QString phrase;
    int group;
  };
  void add(const QString& phrase, int group) {
    if (phrase.isEmpty()) return;
    buckets_[slot(phrase[0].unicode())].push_back({phrase, group});
  }
  static std::size_t slot(char16_t c) { return c < 128 ? c : 128; }
  const std::vector<Entry>& bucket(char16_t c) const { return buckets_[slot(c)]; }

  // ASCII first characters by value, every other one in the last bucket (checked in full).
  std::array<std::vector<Entry>, 129> buckets_;
};

}  // namespace kavrel::app
