/*
 * Parses a query into tokens once and tests tracks against them. tokenizeSearchDsl splits the
 * text, the SearchQuery constructor runs classify on each piece, and matches requires that every
 * token holds. For each track a Candidate gathers the record, its cached lower-case texts, the key
 * rule and the user's data, and matchesToken reads from it by token kind. Text searches are plain
 * substring tests on lower-cased text, so the query has to arrive lower-cased too.
 */
#include "library/view/search_dsl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/key_tags.h"
#include "library/library_keys.h"
#include "library/view/camelot_compatibility.h"
#include "library/view/track_user_facts.h"

namespace kavrel::app {

namespace {

using Kind = SearchQuery::Kind;
using Op = SearchQuery::Op;
using Token = SearchQuery::Token;

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool allDigits(QStringView text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// `\d+(?:\.\d+)?`, or `\d+` without `fraction`.
bool isNumberText(QStringView text, bool fraction) {
  // Splits at the first dot and wants digits on both sides: "128.5" passes, while "128.", ".5" and
  // "1.2.3" fail.
  const qsizetype dot = fraction ? text.indexOf(u'.') : -1;
  if (dot < 0) return allDigits(text);
  return allDigits(text.left(dot)) && allDigits(text.mid(dot + 1));
}

// `^(>=|<=|>|<|=)?(number)$`; no operator gives `fallback`, "=" gives `equal`.
bool parseComparison(QStringView value, bool fraction, Op fallback, Op equal, Op& op, double& number) {
  op = fallback;
  // Two-character operators are tried first; with ">" ahead of ">=", the text ">=7" would leave
  // "=7", which is no number.
  if (value.startsWith(u">=")) {
    op = Op::ge;
    value = value.mid(2);
  } else if (value.startsWith(u"<=")) {
    op = Op::le;
    value = value.mid(2);
  } else if (value.startsWith(u'>')) {
    op = Op::gt;
    value = value.mid(1);
  } else if (value.startsWith(u'<')) {
    op = Op::lt;
    value = value.mid(1);
  } else if (value.startsWith(u'=')) {
    op = equal;
    value = value.mid(1);
  }
  // On failure op may already be changed while number is not, so callers set the token's kind only
  // after a true result.
  if (!isNumberText(value, fraction)) return false;
  number = value.toDouble();
  return true;
}

bool compare(double value, Op op, double number) {
  switch (op) {
    case Op::ge: return value >= number;
    case Op::le: return value <= number;
    case Op::gt: return value > number;
    case Op::lt: return value < number;
    case Op::eq: return value == number;
    // A plain "bpm:128" takes this path and accepts 127 to 129, both ends included.
    case Op::near: return std::abs(value - number) <= 1;
  }
  return false;
}

bool isFlagToken(const QString& token, QLatin1StringView name) {
  return token == name || (token.startsWith(name) && token.size() > name.size() && token[name.size()] == u':');
}

QString flagValue(const QString& token) {
  const qsizetype colon = token.lastIndexOf(u':');
  return colon < 0 ? QStringLiteral("yes") : token.mid(colon + 1);
}

QString afterFirstColon(const QString& token) { return token.mid(token.indexOf(u':') + 1); }
QString afterLastColon(const QString& token) { return token.mid(token.lastIndexOf(u':') + 1); }

// Returns at the first keyword that fits. What falls through becomes free text with its keyword
// still in it, so "plays:many" is searched for as written.
Token classify(QString body) {
  Token t;
  // The size test keeps a lone "-" or "!" as searchable text. One mark is removed, so "--x"
  // becomes the negated free text "-x".
  if (body.size() >= 2 && (body[0] == u'-' || body[0] == u'!')) {
    t.negated = true;
    body.remove(0, 1);
  }
  auto flag = [&](Kind kind) {
    t.kind = kind;
    // Negation and flag value are kept apart and can cancel out: "-loved:no" is negated with flag
    // false, which holds for loved tracks.
    t.flag = !isFalseFlagValue(flagValue(body));
    return t;
  };
  if (isFlagToken(body, QLatin1StringView("loved"))) return flag(Kind::loved);
  if (body == QLatin1StringView("unplayed")) {
    t.kind = Kind::unplayed;
    return t;
  }
  if (isFlagToken(body, QLatin1StringView("mine"))) return flag(Kind::mine);
  if (isFlagToken(body, QLatin1StringView("lyrics"))) return flag(Kind::lyrics);
  if (isFlagToken(body, QLatin1StringView("stems"))) return flag(Kind::stems);
  if (isFlagToken(body, QLatin1StringView("analysed")) || isFlagToken(body, QLatin1StringView("analyzed")))
    return flag(Kind::analysed);

  if (body.startsWith(QLatin1StringView("plays:")) &&
      parseComparison(QStringView(body).mid(6), false, Op::eq, Op::eq, t.op, t.number)) {
    t.kind = Kind::plays;
    return t;
  }
  if (body.startsWith(QLatin1StringView("use:"))) {
    const QString value = body.mid(4);
    // An unknown value leaves use unset, and the token then holds for no track, or for every track
    // when negated.
    t.kind = Kind::use;
    if (value == QLatin1StringView("play")) t.use = LibraryUse::play;
    else if (value == QLatin1StringView("remix") || value == QLatin1StringView("remixsource")) t.use = LibraryUse::remixSource;
    else if (value == QLatin1StringView("samples") || value == QLatin1StringView("sample")) t.use = LibraryUse::samples;
    else if (value == QLatin1StringView("mymusic") || value == QLatin1StringView("mine")) t.use = LibraryUse::myMusic;
    return t;
  }
  if (body.startsWith(QLatin1StringView("folder:"))) {
    t.kind = Kind::folder;
    t.text = body.mid(7);
    return t;
  }
  bool bpmOutOfPattern = false;
  if (body.startsWith(QLatin1StringView("bpm:"))) {
    const QStringView value = QStringView(body).mid(4);
    // The range is tried first, since a comparison cannot contain a dash. "bpm:120-128" gives
    // number 120 and high 128; "bpm:-120" has nothing before the dash and fails both patterns.
    const qsizetype dash = value.indexOf(u'-');
    if (dash >= 0 && isNumberText(value.left(dash), true) && isNumberText(value.mid(dash + 1), true)) {
      t.kind = Kind::bpmRange;
      t.number = value.left(dash).toDouble();
      t.high = value.mid(dash + 1).toDouble();
      return t;
    }
    if (parseComparison(value, true, Op::near, Op::near, t.op, t.number)) {
      t.kind = Kind::bpmCompare;
      return t;
    }
    // Makes the token end as bpmText, which searches the whole body as free text but still demands
    // a tempo inside the window.
    bpmOutOfPattern = true;
  }
  if (body.startsWith(QLatin1StringView("key:"))) {
    QString value = body.mid(4);
    const bool wantsCompatible = value.startsWith(u'~');
    if (wantsCompatible) value.remove(0, 1);
    value = value.toUpper();
    // allDigits refuses empty text, which makes value[0] valid. The length test guards toInt,
    // which returns 0 for a number too large and would then pass the limit of 12. "key:8" takes
    // this path and matches both 8A and 8B; "key:13" goes on to keyEqual.
    if (!wantsCompatible && allDigits(value) && value[0] != u'0' && value.size() <= 2 && value.toInt() <= 12) {
      t.kind = Kind::keyNumber;
      t.number = value.toInt();
      return t;
    }
    t.kind = wantsCompatible ? Kind::keyCompatible : Kind::keyEqual;
    // For keyEqual, matchesToken puts the track's key through the same steps, normalized or else
    // upper-cased, so both sides compare alike.
    t.text = normalizeKeyTag(value).value_or(value);
    return t;
  }
  // A bare number means "at least": "energy:7" accepts 7 and up, "energy:=7" just 7. The temporary
  // string lives to the end of the condition, so parseComparison's view of it stays valid.
  if ((body.startsWith(QLatin1StringView("energy:")) || body.startsWith(QLatin1StringView("nrg:"))) &&
      parseComparison(afterLastColon(body), false, Op::ge, Op::eq, t.op, t.number)) {
    t.kind = Kind::energy;
    return t;
  }
  if ((body.startsWith(QLatin1StringView("rating:")) || body.startsWith(QLatin1StringView("stars:"))) &&
      parseComparison(afterLastColon(body), false, Op::ge, Op::eq, t.op, t.number)) {
    t.kind = Kind::rating;
    return t;
  }
  if (body.startsWith(QLatin1StringView("note:")) || body.startsWith(QLatin1StringView("notes:"))) {
    t.kind = Kind::note;
    // Cut at the first colon so that colons in the searched text survive: "note:a:b" looks for
    // "a:b".
    t.text = afterFirstColon(body);
    return t;
  }
  if (body.startsWith(QLatin1StringView("version:")) || body.startsWith(QLatin1StringView("ver:"))) {
    t.kind = Kind::version;
    // Blank parts are dropped, as an empty text would occur in every title. "version:club,,dub"
    // gives two parts, and either one is enough.
    for (const QString& part : afterFirstColon(body).split(u',')) {
      const QString trimmed = part.trimmed();
      if (!trimmed.isEmpty()) t.parts << trimmed;
    }
    return t;
  }
  if (body.startsWith(QLatin1StringView("genre:"))) {
    t.kind = Kind::genre;
    t.text = body.mid(6);
    return t;
  }
  if (body.startsWith(QLatin1StringView("artist:"))) {
    t.kind = Kind::artist;
    t.text = body.mid(7);
    return t;
  }
  t.kind = bpmOutOfPattern ? Kind::bpmText : Kind::text;
  t.text = body;
  return t;
}

bool inBpmWindow(double bpm) { return bpm >= 60 && bpm <= 210; }

// QString::contains without its set-up, which outweighs the search itself in the short texts of a
// track.
bool has(const QString& haystack, const QString& needle) {
  const qsizetype m = needle.size();
  const qsizetype n = haystack.size();
  if (m == 0) return true;
  if (m > n) return false;
  const QChar* h = haystack.constData();
  const QChar* w = needle.constData();
  const QChar first = w[0];
  // Stops at the last start that leaves room for the needle; memcmp runs only where the first
  // character already fits.
  for (qsizetype i = 0; i + m <= n; ++i)
    if (h[i] == first && std::memcmp(h + i + 1, w + 1, std::size_t(m - 1) * sizeof(QChar)) == 0) return true;
  return false;
}

// Whether `text` can occur in a formatted tempo ("128.00" or "—"), which saves formatting one.
bool couldBeTempoText(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return isAsciiDigit(c) || c == u'.' || c == QChar(0x2014); });
}

// Keeps a match from running from the end of one joined text into the start of the next. A search
// text that contains it is tested field by field instead.
constexpr QChar kJoint = QChar(0);

// One track as the tokens test it.
struct Candidate {
  const KavrelTrack& track;
  const CachedTrackMeta& meta;
  const KeyCompatibility& compatible;
  const TrackUserFacts& facts;
  // The track's joinedFreeText and its lower-cased notes, when at hand.
  const QString* joined = nullptr;
  const QString* lowerNotes = nullptr;

  QString notes() const { return lowerNotes ? *lowerNotes : lowerText(facts.noteFor(track)); }
};

bool matchesFreeText(const QString& text, const Candidate& c) {
  const KavrelTrack& track = c.track;
  const CachedTrackMeta& meta = c.meta;
  if (c.joined && !text.contains(kJoint)) {
    if (has(*c.joined, text)) return true;
  } else if (has(meta.lowerTitle, text) || has(meta.lowerArtist, text) || has(meta.lowerAlbum, text) ||
             has(meta.lowerGenre, text)) {
    return true;
  }
  if (track.camelotKey.size() >= text.size() && has(lowerText(track.camelotKey), text)) return true;
  if (couldBeTempoText(text) && has(track.formattedBpm(), text)) return true;
  const QString note = c.notes();
  return !note.isEmpty() && has(note, text);
}

// "12B" gives 12. A key without digits gives 0, which equals no keyNumber, as those run from 1 to
// 12.
int keyDigits(const QString& key) {
  QString digits;
  for (QChar c : key)
    if (isAsciiDigit(c)) digits += c;
  return digits.toInt();
}

// Answers as if the token were not negated; matches applies the negation. A track without a usable
// tempo therefore fails "bpm:120-128" and passes "-bpm:120-128".
bool matchesToken(const Token& t, const Candidate& c) {
  const KavrelTrack& track = c.track;
  const CachedTrackMeta& meta = c.meta;
  const TrackUserFacts& facts = c.facts;
  switch (t.kind) {
    case Kind::loved: return facts.isFavorite(track) == t.flag;
    case Kind::unplayed: return facts.playCountFor(track) == 0;
    case Kind::mine: return (track.libraryUse == LibraryUse::myMusic) == t.flag;
    case Kind::lyrics: return !track.timedLyrics.empty() == t.flag;
    case Kind::stems: return (track.isAnalyzed && track.durationS >= 38) == t.flag;
    case Kind::analysed: return track.isAnalyzed == t.flag;
    case Kind::plays: return compare(facts.playCountFor(track), t.op, t.number);
    case Kind::use: return t.use && track.libraryUse == *t.use;
    case Kind::folder:
      return t.text.isEmpty() || has(meta.lowerPath, t.text) || (track.folderId && has(lowerText(*track.folderId), t.text));
    case Kind::bpmRange: return inBpmWindow(track.bpm) && t.number - 0.01 <= track.bpm && track.bpm <= t.high + 0.01;
    case Kind::bpmCompare: return inBpmWindow(track.bpm) && compare(track.bpm, t.op, t.number);
    case Kind::bpmText: return inBpmWindow(track.bpm) && matchesFreeText(t.text, c);
    case Kind::keyNumber:
      return !track.camelotKey.trimmed().isEmpty() && keyDigits(track.camelotKey) == int(t.number);
    case Kind::keyCompatible: return !track.camelotKey.trimmed().isEmpty() && c.compatible(t.text, track.camelotKey);
    case Kind::keyEqual:
      return !track.camelotKey.trimmed().isEmpty() &&
             normalizeKeyTag(track.camelotKey).value_or(track.camelotKey.toUpper()) == t.text;
    // A track without a positive energy fails whatever the comparison, even "energy:0".
    case Kind::energy: return track.energy > 0 && compare(track.energyRating(), t.op, t.number);
    case Kind::rating: return compare(std::clamp(facts.ratingFor(track), 0, 5), t.op, t.number);
    case Kind::note: return t.text.isEmpty() || has(c.notes(), t.text);
    case Kind::version:
      return t.parts.isEmpty() || std::any_of(t.parts.begin(), t.parts.end(), [&](const QString& part) {
               return has(meta.lowerVersion, part) || has(meta.lowerTitle, part);
             });
    case Kind::genre: return t.text.isEmpty() || has(meta.lowerGenre, t.text);
    case Kind::artist: return t.text.isEmpty() || has(meta.lowerArtist, t.text);
    case Kind::text: return matchesFreeText(t.text, c);
  }
  return false;
}

}  // namespace

QStringList tokenizeSearchDsl(const QString& query) {
  QStringList tokens;
  QString current;
  bool quoted = false;
  for (QChar c : query) {
    // The quote is dropped wherever it stands, so note:"big room" gives the single token note:big
    // room. classify does not see quotes, and a quoted "-live" is still negated.
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u' ' || c == u'\t' || c == u'\n')) {
      if (!current.isEmpty()) tokens << std::exchange(current, QString());
    } else {
      current += c;
    }
  }
  if (!current.isEmpty()) tokens << current;
  return tokens;
}

bool isFalseFlagValue(const QString& value) {
  return value == QLatin1StringView("no") || value == QLatin1StringView("false") || value == QLatin1StringView("0");
}

SearchQuery::SearchQuery(const QString& query) {
  for (const QString& token : tokenizeSearchDsl(query)) tokens_.push_back(classify(token));
}

bool SearchQuery::matches(const KavrelTrack& track, const KeyCompatibility& compatible,
                          const TrackMetadataStore& store) const {
  if (tokens_.empty()) return true;
  return matches(track, *TrackMetaCache::of(track), compatible, store);
}

bool SearchQuery::matches(const KavrelTrack& track, const CachedTrackMeta& meta, const KeyCompatibility& compatible,
                          const TrackMetadataStore& store, const QString* joinedText) const {
  return matches(track, meta, compatible, StoreUserFacts(store), joinedText, nullptr);
}

bool SearchQuery::matches(const KavrelTrack& track, const CachedTrackMeta& meta, const KeyCompatibility& compatible,
                          const TrackUserFacts& facts, const QString* joinedText, const QString* lowerNotes) const {
  const Candidate candidate{track, meta, compatible, facts, joinedText, lowerNotes};
  // One token decides against the track: the two are equal when a plain token does not hold or a
  // negated one does.
  for (const Token& t : tokens_)
    if (matchesToken(t, candidate) == t.negated) return false;
  return true;
}

bool SearchQuery::readsNotes() const {
  // These are the cases in which matchesToken can call Candidate::notes; a new kind that reads
  // notes must be added here too.
  return std::any_of(tokens_.begin(), tokens_.end(), [](const Token& t) {
    return t.kind == Kind::text || t.kind == Kind::bpmText || (t.kind == Kind::note && !t.text.isEmpty());
  });
}

bool SearchQuery::hasFreeText() const {
  // bpmText counts because it also goes through matchesFreeText, which is where the joined text is
  // read.
  return std::any_of(tokens_.begin(), tokens_.end(),
                     [](const Token& t) { return t.kind == Kind::text || t.kind == Kind::bpmText; });
}

QString joinedFreeText(const CachedTrackMeta& meta) {
  return meta.lowerTitle + kJoint + meta.lowerArtist + kJoint + meta.lowerAlbum + kJoint + meta.lowerGenre;
}

bool matchesSearchDsl(const KavrelTrack& track, const QString& query, const KeyCompatibility& compatible,
                      const TrackMetadataStore& store) {
  // The query is parsed anew on each call, so a kept SearchQuery is cheaper for many tracks.
  return SearchQuery(query).matches(track, compatible, store);
}

bool controllerMatchesSearchDsl(const KavrelTrack& track, const QString& query, const TrackMetadataStore& store) {
  static const KeyCompatibility rule = areCamelotCompatible;
  return SearchQuery(query).matches(track, rule, store);
}

}  // namespace kavrel::app
