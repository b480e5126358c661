#pragma once
// The library's search language, shared by the search field, smart crates and the track pickers.
// A query is a list of tokens separated by blanks (double quotes group words into one token), and
// a track matches when every token holds. A token of two or more characters starting with "-" or
// "!" must not hold. A token is a flag ("loved", "unplayed", "mine", "lyrics", "stems",
// "analysed"), a keyword filter ("bpm:120-128", "key:~8a", "energy:>=7", "rating:4", "plays:>2",
// "use:play", "folder:", "note:", "version:", "genre:", "artist:") or free text. A filter value
// that misses its pattern is free text, never an error.
//
// Callers pass the query trimmed and lower-cased; keywords are compared as written.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "library/kavrel_track.h"

namespace kavrel::app {

class TrackMetadataStore;
class TrackUserFacts;
struct CachedTrackMeta;

// Whether two Camelot key texts mix; the caller chooses the rule (see camelot_compatibility.h).
using KeyCompatibility = std::function<bool(const QString& wanted, const QString& trackKey)>;

// The tokens of a query: a double quote toggles quoting and is dropped; outside quotes a blank,
// tab or line feed ends a token; no empty token is made; an open quote runs to the end.
QStringList tokenizeSearchDsl(const QString& query);

// "no", "false" and "0": the flag values that turn a flag token around.
bool isFalseFlagValue(const QString& value);

// A query read once, to be tested against many tracks.
class SearchQuery {
 public:
  explicit SearchQuery(const QString& query);

  // No tokens: every track matches.
  bool isEmpty() const { return tokens_.empty(); }
  bool matches(const KavrelTrack& track, const KeyCompatibility& compatible, const TrackMetadataStore& store) const;
  // The same with the track's cached facts at hand, and optionally its joinedFreeText, which
  // spares looking into four texts one by one.
  bool matches(const KavrelTrack& track, const CachedTrackMeta& meta, const KeyCompatibility& compatible,
               const TrackMetadataStore& store, const QString* joinedText = nullptr) const;
  // The same with the DJ's data read from `facts`, and with the track's notes lower-cased at hand
  // when `lowerNotes` is given (the notes are then not looked up).
  bool matches(const KavrelTrack& track, const CachedTrackMeta& meta, const KeyCompatibility& compatible,
               const TrackUserFacts& facts, const QString* joinedText, const QString* lowerNotes) const;
  // Whether a token searches free text.
  bool hasFreeText() const;
  // Whether a token looks into the notes (free text, or "note:" with a text).
  bool readsNotes() const;

  enum class Kind {
    loved, unplayed, mine, lyrics, stems, analysed,
    plays, use, folder,
    bpmRange, bpmCompare, bpmText,
    keyNumber, keyCompatible, keyEqual,
    energy, rating, note, version, genre, artist,
    text,
  };
  enum class Op { ge, le, gt, lt, eq, near };

  struct Token {
    bool negated = false;
    Kind kind = Kind::text;
    // The flag's wanted value; false after a false flag value.
    bool flag = true;
    Op op = Op::eq;
    double number = 0;
    double high = 0;
    // The text the token compares (a key, a folder, a note, free text); empty for "any".
    QString text;
    std::optional<LibraryUse> use;
    QStringList parts;
  };
  const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::vector<Token> tokens_;
};

// The lower-cased title, artist, album and genre that free text looks into, joined by U+0000.
QString joinedFreeText(const CachedTrackMeta& meta);

// Whether `track` matches `query` with `compatible` as the rule of "key:~" filters.
bool matchesSearchDsl(const KavrelTrack& track, const QString& query, const KeyCompatibility& compatible,
                      const TrackMetadataStore& store);
// The same with the controller's rule (areCamelotCompatible): the controller's track list and its
// smart crate groups use this one.
bool controllerMatchesSearchDsl(const KavrelTrack& track, const QString& query, const TrackMetadataStore& store);

}  // namespace kavrel::app
