/*
 * Picks the tracks of a library that suit a set brief and ranks them for the set planner. The
 * brief and the typed prompt are first turned into limits (stars, curation, tempo, genres, words),
 * then one pass drops the tracks outside them and scores the rest. Ranking, ranking by pointer and
 * plain counting share that pass, so their matched counts agree. Catalogue ratings are indexed by
 * id, path and song beforehand, and a lookup tries them in that order. A long ranking is finally
 * cut to at most 500 tracks, mixing the best ones with picks for the energy stages and a seeded
 * spread.
 */
#include "autodj/setplan/set_brief_filter.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_keys.h"

namespace kavrel::app {

namespace {

// The Unicode option makes \b, \s and \d follow Unicode classes, so an accented letter counts as
// part of a word and does not end it.
QRegularExpression ci(const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

// Three of these patterns, dawDraftPath, strippedUtility and roughDraftVersion, are paired with
// word lists in run(). An alternative added here needs a word there too, or the pattern is never
// tried on a plain ASCII text that holds only the new wording.
struct Patterns {
  // Needs a whole folder name between two slashes: "/demos/" matches, "/demos2/" does not, and a
  // file name at the end of the path does not count.
  QRegularExpression dawDraftPath = ci(QStringLiteral(
      R"(/(ableton|logic\s*pro|fl\s*studio|bounces?|my\s*projects?|demos?|wip|drafts?|sketches?|unmastered|garageband)/)"));
  QRegularExpression strippedUtility = ci(QStringLiteral(
      R"((\(|\[|\b)(instrumental|inst\.?\s*mix|acapella|a\s+cappella|dj\s+tool|beat\s+tool|perc\s+tool|bonus\s+beats)(\)|\]|\b))"));
  QRegularExpression roughDraftVersion = ci(QStringLiteral(
      R"((\(|\[|\b)(demo|wip|work\s+in\s+progress|sketch|rough\s+mix|rough|draft|unmastered|pre[\s\-]?master|test\s+mix|test\s+bounce|idea\s*\d*)(\)|\]|\b))"));
  QRegularExpression wantsOwnMusic =
      ci(QStringLiteral(R"(\b(my\s+music|my\s+songs|my\s+tracks|my\s+productions|originals)\b)"));
  QRegularExpression wantsStrippedOrOwn = ci(QStringLiteral(
      R"(\b(instrumental|acapella|dub\s+tool|dj\s+tool|demo|sketch|my\s+music|my\s+songs|my\s+tracks|my\s+productions|originals)\b)"));
  QRegularExpression bpmRange = ci(QStringLiteral(R"(\b(\d{2,3})\s*(?:-|–|—|to)\s*(\d{2,3})\s*(?:bpm)?\b)"));
  QRegularExpression curated = ci(QStringLiteral(R"(\b(curated\s+only|curated)\b)"));
  QRegularExpression hitsOnly =
      ci(QStringLiteral(R"(\b(hits?\s+only|only\s+hits?|top\s+hits?|bangers?\s+only|floor\s+fillers?\s+only)\b)"));
  QRegularExpression threeStar = ci(QStringLiteral(R"(\b(3[\s\-]?stars?|three[\s\-]?stars?|3★)\b)"));
  QRegularExpression fourStar = ci(QStringLiteral(R"(\b(4[\s\-]?stars?(\s*\+|\s+and\s+up)?|four[\s\-]?stars?|4★)\b)"));
  QRegularExpression fiveStar = ci(QStringLiteral(R"(\b(5[\s\-]?stars?|five[\s\-]?stars?|5★)\b)"));
  // Has no case option, so the text must be lower-cased first; a capital letter would act as a
  // separator.
  QRegularExpression tokenSplit = QRegularExpression(QStringLiteral("[^a-z0-9]+"));
  // Also expects lower-cased text. "rap" must stand as a word of its own, so a genre of "trap"
  // does not pass as hip-hop.
  QRegularExpression hipHopGenre = QRegularExpression(QStringLiteral(R"(hip[ -]?hop|\brap\b)"));
  QRegularExpression houseWord = ci(QStringLiteral(R"(\bhouse\b)"));
};

// The expressions are built on the first call and shared from then on, as building them for each
// track would be costly.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool matches(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }

// Finds plain substrings, not whole words, and is case-sensitive: callers pass lower-cased text
// and lower-case words.
bool filterTextHasAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QString::fromUtf8(w))) return true;
  return false;
}

// Anything outside 1..5 adds nothing, which places an unrated track just below three stars (2) and
// above two stars (-12).
double ratingValue(int stars) {
  switch (stars) {
    case 5: return 24;
    case 4: return 14;
    case 3: return 2;
    case 2: return -12;
    case 1: return -1000;
    default: return 0;
  }
}

// Looks in genre, title and artist together, first for the preset's own name and then for the
// looser words listed for it. For "Deep Tech", a track tagged "Deep House" passes through the word
// "deep".
bool matchesGenre(const QString& preset, const CachedTrackMeta& meta, const KavrelTrack& track) {
  const QString p = preset.toLower();
  const QString text = (track.genre + QLatin1Char(' ') + track.title + QLatin1Char(' ') + track.artist).toLower();
  if (p == QLatin1String("hip-hop") && matches(patterns().hipHopGenre, text)) return true;
  if (text.contains(p)) return true;
  (void)meta;
  if (p == QLatin1String("drum & bass")) return filterTextHasAny(text, {"dnb", "drum and bass", "jungle"});
  if (p == QLatin1String("peak-time techno")) return text.contains(QLatin1String("techno"));
  if (p == QLatin1String("deep tech")) return filterTextHasAny(text, {"deep", "tech house"});
  if (p == QLatin1String("progressive house")) return filterTextHasAny(text, {"progressive", "house"});
  if (p == QLatin1String("melodic techno")) return filterTextHasAny(text, {"melodic", "techno"});
  if (p == QLatin1String("bass groove")) return filterTextHasAny(text, {"bass", "uk garage", "house"});
  return false;
}

// The letters a..z and digits a lower-cased text holds as bits; every bit for a text with any
// character beyond ASCII, whose (case-blind) matches only a real search can tell.
std::uint64_t charMask(QStringView lower) {
  // Letters take bits 0 to 25 and digits bits 26 to 35; other ASCII characters have no bit and so
  // never rule a text out. "wip" gives bits 22, 8 and 15.
  static const std::array<std::uint64_t, 128> bits = [] {
    std::array<std::uint64_t, 128> out{};
    for (int c = 'a'; c <= 'z'; ++c) out[std::size_t(c)] = std::uint64_t{1} << (c - 'a');
    for (int c = '0'; c <= '9'; ++c) out[std::size_t(c)] = std::uint64_t{1} << (26 + c - '0');
    return out;
  }();
  std::uint64_t mask = 0;
  const char16_t* text = lower.utf16();
  for (qsizetype i = 0, n = lower.size(); i < n; ++i) {
    if (text[i] >= 0x80) return ~std::uint64_t{0};
    mask |= bits[text[i]];
  }
  return mask;
}

// Whether a text of mask `text` can hold a word of mask `word` at all.
bool mayHold(std::uint64_t text, std::uint64_t word) { return (word & text) == word; }

// A word that a pattern cannot match without, with the bits of its letters.
struct Anchor {
  // A view that owns nothing: the words must be string literals or live as long as the anchor.
  // They must also be lower case, as they are searched for in lower-cased text.
  QLatin1StringView word;
  std::uint64_t chars;
};

template <std::size_t N>
std::array<Anchor, N> anchors(const char* const (&words)[N]) {
  std::array<Anchor, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = {QLatin1StringView(words[i]), charMask(QString::fromLatin1(words[i]))};
  return out;
}

// Whether a lower-cased text may match a pattern that needs one of `words`: most titles and paths
// hold none of them and skip the (much dearer) match.
template <std::size_t N>
bool mayMatch(const QString& lower, std::uint64_t mask, const std::array<Anchor, N>& words) {
  // All bits set can only mean a text beyond ASCII, since a plain one reaches at most the lowest
  // 36. The letters tell nothing then, so the pattern has to be tried.
  if (mask == ~std::uint64_t{0}) return true;
  for (const Anchor& a : words)
    if (mayHold(mask, a.chars) && lower.contains(a.word)) return true;
  return false;
}

// Points into the caller's track vector, so sorting moves small entries and not whole tracks. idx
// is the place in the order of arrival and settles equal scores.
struct ScoredEntry {
  int idx;
  double score;
  const KavrelTrack* track;
};

}  // namespace

// Each group of trigger words is tested on its own, so one prompt can gather several genres: "tech
// house and disco" gives tech house, funky house, nu disco and jackin house. The order of the
// calls sets the order of the names, and a name already present is not added again.
QStringList SetBriefFilter::inferPromptGenres(const QString& input) {
  const QString text = input.toLower();
  QStringList genres;
  const auto add = [&](std::initializer_list<const char*> words, std::initializer_list<const char*> names) {
    if (!filterTextHasAny(text, words)) return;
    for (const char* n : names)
      if (!genres.contains(QString::fromUtf8(n))) genres << QString::fromUtf8(n);
  };
  add({"house party", "pool party", "day party"},
      {"house", "tech house", "funky house", "nu disco", "dance / pop", "bass house", "afro house"});
  add({"tech house"}, {"tech house"});
  add({"deep house"}, {"deep house"});
  add({"bass house"}, {"bass house"});
  add({"afro", "amapiano"}, {"afro house", "amapiano"});
  add({"funky", "disco"}, {"funky house", "nu disco", "jackin house"});
  add({"techno"}, {"techno", "hard techno", "melodic house & techno"});
  add({"melodic"}, {"melodic house & techno", "progressive house", "organic house"});
  add({"progressive"}, {"progressive house"});
  add({"trance"}, {"trance", "psy-trance"});
  add({"dnb", "drum & bass", "drum and bass", "jungle"}, {"drum & bass"});
  add({"garage", "ukg", "bassline"}, {"uk garage"});
  add({"hip hop", "hip-hop", "rap"}, {"hip-hop", "r&b"});
  add({"r&b", "rnb"}, {"r&b"});
  add({"latin", "reggaeton"}, {"latin"});
  add({"chill", "sunset", "warmup", "warm-up", "lounge"},
      {"organic house", "deep house", "electronica", "afro house", "nu disco"});
  // A fallback for a prompt that names house and nothing more specific. It needs the whole word,
  // so "warehouse" does not trigger it.
  if (genres.isEmpty() && matches(patterns().houseWord, text))
    genres = {QStringLiteral("house"), QStringLiteral("tech house"), QStringLiteral("deep house"),
              QStringLiteral("funky house"), QStringLiteral("bass house")};
  return genres;
}

// "Play deep vocal house at 128" gives deep, vocal, house and 128: "play" is a stop word and "at"
// is too short. Repeated words are kept, so a word said twice scores twice in run().
QStringList SetBriefFilter::tokenizePrompt(const QString& input) {
  static const QSet<QString> stopWords = [] {
    QSet<QString> words;
    for (const char* w : {"the", "and", "for", "with", "set", "mix", "music", "songs", "tracks", "play", "build",
                          "from", "into", "that", "this", "party", "good", "best", "night", "club", "energy", "vibe",
                          "smooth", "gradually", "toward", "hour", "harmonic", "blends", "only", "hits", "star", "stars"})
      words.insert(QString::fromLatin1(w));
    return words;
  }();
  const QString text = input.trimmed().toLower();
  QStringList tokens;
  if (text.isEmpty()) return tokens;
  for (const QString& token : text.split(patterns().tokenSplit, Qt::SkipEmptyParts))
    if (token.size() >= 3 && !stopWords.contains(token)) tokens << token;
  return tokens;
}

namespace {

// The empty test must come first, as front() and back() need at least one character.
bool hasOuterSpace(const QString& text) { return !text.isEmpty() && (text.front().isSpace() || text.back().isSpace()); }

// Two blanks in a row, a tab, a line feed or a carriage return: what the song keys squeeze.
bool hasWhiteSpaceRun(const QString& text) {
  // Starts as the null character, so a single leading blank is not taken for a run.
  QChar before;
  for (const QChar c : text) {
    if (c == u'\t' || c == u'\n' || c == u'\r' || (c == u' ' && before == u' ')) return true;
    before = c;
  }
  return false;
}

}  // namespace

// Every key goes into stars_ before the second loop, because that loop asks whether a "path:" twin
// exists and the answer must not depend on the order of the pairs. If a key comes twice, the later
// pair wins.
CatalogRatings::CatalogRatings(const std::vector<std::pair<QString, int>>& ratings) {
  stars_.reserve(static_cast<qsizetype>(ratings.size()));
  for (const auto& [key, stars] : ratings) stars_.insert(key, stars);
  for (const auto& [key, stars] : ratings) {
    if (key.startsWith(QLatin1String("song:"))) {
      // An artist or a title may itself hold a bar, so the text after each bar is kept as a
      // possible title: "song:a|b|c" stores "b|c" and "c". A wrong guess does no harm, as find()
      // still looks up the full key.
      for (qsizetype bar = key.indexOf(u'|'); bar >= 0; bar = key.indexOf(u'|', bar + 1))
        songTitles_.insert(key.mid(bar + 1));
    } else if (key.startsWith(QLatin1String("path:"))) {
      paths_.insert(key.mid(5), stars);
    } else if (key.contains(u'/') || key.contains(u'\\')) {
      // A bare path yields to the same path with the "path:" prefix, whichever comes first in the
      // list.
      if (!stars_.contains(QStringLiteral("path:") + key)) paths_.insert(key, stars);
      // Set when a bare key is not in normalized form, because the lower-cased path of a track
      // would then miss it; find() makes its extra lookups only in that case.
      if (hasOuterSpace(key) || normalizedLowerPath(key) != key) writtenPaths_ = true;
    }
  }
}

// Tries the track's id, then its path, then its song key, and stops at the first hit. An empty
// result means no entry at all, which differs from a stored rating of 0.
std::optional<int> CatalogRatings::find(const KavrelTrack& track) const {
  if (stars_.isEmpty()) return std::nullopt;
  const auto in = [](const QHash<QString, int>& hash, const QString& key) -> std::optional<int> {
    const auto it = hash.constFind(key);
    return it == hash.cend() ? std::nullopt : std::optional<int>(*it);
  };
  if (const auto byId = in(stars_, track.id)) return byId;
  if (paths_.isEmpty() && songTitles_.isEmpty()) return std::nullopt;
  // The track's lower-cased path and title are made once per record; most lookups need nothing more.
  const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
  if (!paths_.isEmpty() && !meta->lowerPath.isEmpty()) {
    const QString& lower = meta->lowerPath;
    if (const auto byPath = in(paths_, hasOuterSpace(lower) ? lower.trimmed() : lower)) return byPath;
    // Keys kept as they were written are compared with the path as the track has it, first trimmed
    // and then, if trimming changed it, with its padding.
    if (writtenPaths_) {
      const QString written = track.assetPath.trimmed();
      if (const auto byPath = in(paths_, written)) return byPath;
      if (written.size() != track.assetPath.size())
        if (const auto byPath = in(paths_, track.assetPath)) return byPath;
    }
  }
  // The title set is a cheap first test: the song key is built only when some rated song could
  // have this title. The rating itself comes from the full key, so an equal title by another
  // artist is not enough.
  if (!songTitles_.isEmpty() && !meta->lowerTitle.isEmpty()) {
    const QString& lowerTitle = meta->lowerTitle;
    // A padded title, or one with runs of white space, has its key part trimmed and squeezed: its
    // key is always made.
    if (hasOuterSpace(lowerTitle) || hasWhiteSpaceRun(lowerTitle) || songTitles_.contains(lowerTitle))
      return in(stars_, durableSongKey(track.artist, track.title));
  }
  return std::nullopt;
}

SetBriefFilterResult SetBriefFilter::filter(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                            const SetBriefFilterInputs& in) {
  return run(tracks, brief, in, true);
}

// The ranking is returned as pointers into `tracks`, so it holds only while that vector lives and
// is not changed. The old content of `ranked` is dropped first, and the result's own track list
// stays empty.
SetBriefFilterResult SetBriefFilter::filterInPlace(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                                   const SetBriefFilterInputs& in, std::vector<const KavrelTrack*>& ranked) {
  ranked.clear();
  return run(tracks, brief, in, true, &ranked);
}

// Applies the same tests as filter() but skips scoring, sorting and copying; matchedCount is the
// answer and the track list stays empty.
SetBriefFilterResult SetBriefFilter::count(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                           const SetBriefFilterInputs& in) {
  return run(tracks, brief, in, false);
}

SetBriefFilterResult SetBriefFilter::run(const std::vector<KavrelTrack>& tracks, const KavrelSetBrief& brief,
                                         const SetBriefFilterInputs& in, bool keepTracks,
                                         std::vector<const KavrelTrack*>* ranked) {
  const Patterns& re = patterns();
  const QString typed = in.typedPrompt.trimmed();
  const QString vibe = brief.vibePrompt.trimmed();
  const bool vibeCounts = !vibe.isEmpty() && !SetPlanBriefAdapter::isDefaultVibePrompt(vibe);
  // The tempo range and the reported prompt come from this text, in which a typed prompt replaces
  // the vibe and a built-in vibe counts for nothing. The star, curation, genre and word tests read
  // `combined`, which includes the vibe prompt even when it is a built-in one.
  const QString effective = !typed.isEmpty() ? typed : vibeCounts ? vibe : QString();
  const QString combined = (typed + QLatin1Char(' ') + vibe).trimmed();

  int starFloor = std::clamp(brief.minStars, 0, 5);
  bool askedForStars = true;
  // The highest rating is tested first, and the prompt can raise the floor but not lower it: with
  // minStars 4, "3 stars" leaves 4. It still counts as asking for stars, which shuts out unrated
  // tracks below.
  if (matches(re.fiveStar, combined))
    starFloor = std::max(starFloor, 5);
  else if (matches(re.fourStar, combined))
    starFloor = std::max(starFloor, 4);
  else if (matches(re.threeStar, combined))
    starFloor = std::max(starFloor, 3);
  else
    askedForStars = false;

  QString curationText = brief.curationMode;
  // Words for hits override any mode, while "curated" changes the mode only if the brief says
  // "All".
  if (matches(re.hitsOnly, combined))
    curationText = QStringLiteral("Hits Only");
  else if (curationText == QLatin1String("All") && matches(re.curated, combined))
    curationText = QStringLiteral("Curated");
  const SetPlanCuration curation = curationText == QLatin1String("Hits Only") ? SetPlanCuration::hitsOnly
                                   : curationText == QLatin1String("Curated") ? SetPlanCuration::chartsAndClub
                                                                               : SetPlanCuration::deepCrate;

  double low = brief.bpmMin, high = brief.bpmMax;
  // 118 to 136 is the brief's default window and is taken as no tempo wish, so a track at 140
  // passes until the range is changed.
  bool rangeActive = std::abs(low - 118) > 0.01 || std::abs(high - 136) > 0.01;
  if (const QRegularExpressionMatch m = re.bpmRange.match(effective); m.hasMatch()) {
    bool okA = false, okB = false;
    const int a = m.captured(1).toInt(&okA), b = m.captured(2).toInt(&okB);
    // A range in the prompt counts only if it rises and lies within 60 to 220; "128-124" is
    // ignored and the brief's window stays. Typing "118-136" does switch the window on, unlike the
    // untouched default.
    if (okA && okB && a >= 60 && b <= 220 && a < b) low = a, high = b, rangeActive = true;
  }

  // Unrated tracks may stay only if all four conditions hold: the brief allows them, the prompt
  // names no stars, the floor is below five and the mode is not hits only.
  const bool excludeUnrated =
      !(brief.includeUnrated && !askedForStars && starFloor < 5 && curation != SetPlanCuration::hitsOnly);
  int floor = starFloor;
  // Curated lifts a lower floor to four. Hits only sets it to four whatever the brief says, unless
  // five was asked for.
  if (curation == SetPlanCuration::chartsAndClub) floor = std::max(floor, 4);
  if (curation == SetPlanCuration::hitsOnly) floor = starFloor == 5 ? 5 : 4;

  const QStringList genres = inferPromptGenres(combined);
  const QStringList tokens = tokenizePrompt(combined);
  std::vector<std::uint64_t> tokenChars;
  for (const QString& token : tokens) tokenChars.push_back(charMask(token));
  const QStringList noteTokens = in.userMetadata ? TrackMetadataStore::tokenizePrompt(combined) : QStringList();

  // The range starts at the opening target and is widened by each stage, so a brief without stages
  // still has a valid one. The clamp turns stage energy 1 into 0.2 and 10 into 0.98.
  double lowestEnergy = SetPlanBriefAdapter::openingEnergyTarget(brief), highestEnergy = lowestEnergy;
  for (const KavrelPhaseStage& s : brief.phases) {
    const double e = std::clamp(s.targetEnergy / 10.0, 0.2, 0.98);
    lowestEnergy = std::min(lowestEnergy, e);
    highestEnergy = std::max(highestEnergy, e);
  }
  const bool peakOpening = SetPlanBriefAdapter::isPeakOpeningBrief(brief);
  const bool wantsOwn = brief.songSource == QLatin1String("Originals") || matches(re.wantsOwnMusic, combined);
  const bool wantsStripped = matches(re.wantsStrippedOrOwn, combined);
  const bool originalsOnly = brief.songSource == QLatin1String("Originals");
  const bool genreFilter = brief.genrePreset != QLatin1String("All Genres");

  // What the draft, utility and draft folder patterns cannot match without (see Patterns).
  static const auto roughDraftWords =
      anchors({"demo", "wip", "work", "sketch", "rough", "draft", "master", "test", "idea"});
  // Each alternative of strippedUtility contains one of these: "inst" covers both instrumental and
  // inst mix, and "tool" covers the dj, beat and perc tools.
  static const auto utilityWords = anchors({"inst", "acapella", "cappella", "tool", "bonus"});
  static const auto draftFolderWords = anchors(
      {"ableton", "logic", "studio", "bounce", "project", "demo", "wip", "draft", "sketch", "unmastered", "garageband"});

  SetBriefFilterResult result;
  result.prompt = effective;
  std::vector<ScoredEntry> kept;
  bool oddTrack = false, negative = false;
  int counted = 0;
  for (const KavrelTrack& track : tracks) {
    const CachedTrackMeta* meta = &TrackMetaCache::ref(track);
    // excludedCount grows only here and in the length test below, as the empty message reports it
    // as samples and stems. The later tests drop tracks without counting them.
    if (!meta->isFullSong || track.libraryUse == LibraryUse::samples || track.libraryUse == LibraryUse::remixSource) {
      ++result.excludedCount;
      continue;
    }
    // A length of 0 or less is taken as unknown and passes.
    if (track.durationS > 0 && track.durationS < 60) {
      ++result.excludedCount;
      continue;
    }
    if (originalsOnly && meta->isRemix) continue;

    // The tempo window drops without counting, as the rating tests after it do: it goes first, being
    // the cheapest, so that the ratings and the DJ's metadata are looked up only for tracks in it.
    if (rangeActive && track.bpm > 0) {
      // Half and double tempo count as the same beat, with half a BPM of slack: for 120 to 128, a
      // track at 62 fits as 124. Tracks without a tempo are not tested.
      const auto fits = [&](double b) { return b >= low - 0.5 && b <= high + 0.5; };
      if (!fits(track.bpm) && !fits(track.bpm * 2) && !fits(track.bpm / 2)) continue;
    }
    const std::optional<int> held = in.catalogRating ? in.catalogRating(track) : std::nullopt;
    const int catalog = held ? std::clamp(*held, 0, 5) : 0;
    const bool catalogHas = held.has_value();
    TrackUserMetadata user;
    if (in.userMetadata) user = in.userMetadata(track);
    // The DJ's own rating beats the catalogue's, even when it is lower: 3 against a catalogue 5
    // gives 3.
    const int effectiveRating = user.rating >= 1 ? user.rating : catalog;
    const bool rated = user.rating >= 1 || catalogHas;
    // One star drops a track even when no star floor is set.
    if (rated && effectiveRating == 1) continue;
    if (in.userMetadata && TrackMetadataStore::matchesDoNotPlay(user.notes)) continue;
    if (floor > 0) {
      // A stored rating of 0 is treated as unrated. Such tracks answer to excludeUnrated and not
      // to the floor: with floor 4 and unrated tracks allowed, they stay while a three-star track
      // goes.
      if (!rated || effectiveRating < 1) {
        if (excludeUnrated) continue;
      } else if (effectiveRating < floor) {
        continue;
      }
    }
    if (genreFilter && !matchesGenre(brief.genrePreset, *meta, track)) continue;
    // A count reads no score.
    if (!keepTracks) {
      ++counted;
      continue;
    }

    // ---- score ----
    double score = 0;
    if (in.userMetadata) {
      score += TrackMetadataStore::aiPriorityScore(user, noteTokens);
      // The catalogue's stars add to the score only where the DJ has given no rating.
      if (user.rating == 0 && catalog >= 1) score += ratingValue(catalog);
    } else {
      score += ratingValue(catalog);
    }
    const bool bpmValid = std::isfinite(track.bpm) && track.bpm >= 60 && track.bpm <= 210;
    const bool keyValid = meta->camelotOrder < 900;
    score += bpmValid ? 12 : -20;
    score += keyValid ? 10 : -8;
    if (meta->genreLabel != QLatin1String("Uncategorized")) score += 8;
    // Comes on top of the two penalties above: a track with neither a usable tempo nor a key, and
    // not analysed, loses 36 in all.
    if (!bpmValid && !keyValid && !track.isAnalyzed) score -= 8;
    if (meta->isClubMix) score += 10;
    if (track.durationS > 0 && track.durationS < 140) score -= 12;
    const double lufs = track.integratedLufs;
    // Loudness counts only if it was analysed, finite and below zero, so a 0 is not read as a very
    // loud track. Between -13.5 and -11.5 it changes nothing.
    const bool loudnessKnown = track.isAnalyzed && std::isfinite(lufs) && lufs < 0;
    if (loudnessKnown) {
      if (lufs < -16)
        score -= peakOpening ? 44 : 28;
      else if (lufs < -13.5)
        score -= peakOpening ? 16 : 8;
      else if (lufs >= -11.5 && lufs <= -4)
        score += 8;
    }
    // Computed once, as both the title patterns and the prompt words use it. It stays 0 only when
    // neither will read it.
    const std::uint64_t titleLetters = !wantsStripped || !tokens.isEmpty() ? charMask(meta->lowerTitle) : 0;
    if (!wantsStripped) {
      // The draft test goes first and the two are exclusive, so a title that is both a demo and an
      // instrumental loses 38 and not both amounts.
      if (mayMatch(meta->lowerTitle, titleLetters, roughDraftWords) && matches(re.roughDraftVersion, track.title))
        score -= 38;
      else if (mayMatch(meta->lowerTitle, titleLetters, utilityWords) && matches(re.strippedUtility, track.title))
        score -= peakOpening ? 32 : 22;
    }
    const double energy = track.energy;
    const bool weak = track.isAnalyzed && energy > 0 && energy < 0.55;
    const bool quiet = loudnessKnown && lufs < -15;
    const bool lovedOrTop = user.favorite || user.rating == 5 || catalog == 5;
    // Holds back the DJ's own music and files from draft folders, more so if they are quiet or low
    // in energy. Asking for own music, a favourite mark or five stars lifts this.
    if (!wantsOwn && !lovedOrTop &&
        (track.libraryUse == LibraryUse::myMusic ||
         (mayMatch(meta->lowerPath, charMask(meta->lowerPath), draftFolderWords) && matches(re.dawDraftPath, meta->lowerPath))))
      score -= quiet || weak ? 38 : 20;
    if (track.isAnalyzed && energy > 0) {
      score += 5;
      if (!peakOpening) {
        if (energy >= lowestEnergy - 0.12 && energy <= highestEnergy + 0.12) score += 8;
      } else {
        // With the 5 points above, energy 0.75 gains 27 and 0.5 loses 13, so a set that opens at
        // its peak pushes calm tracks well down.
        score += energy >= 0.72 ? 22 : energy >= 0.6 ? 10 : energy >= 0.48 ? -18 : -48;
      }
    }
    if (track.isAnalyzed) {
      // Takes the first drop or chorus in the order of the list. If it starts at 65 seconds or
      // later in a quiet or low-energy track, the track loses 26.
      const auto drop = std::find_if(track.sections.begin(), track.sections.end(), [](const TrackSection& s) {
        const QString u = s.label.toUpper();
        return u.contains(QLatin1String("DROP")) || u.contains(QLatin1String("CHORUS"));
      });
      if (drop != track.sections.end() && drop->startS >= 65 && ((energy > 0 && energy < 0.52) || quiet)) score -= 26;
    }
    if (!genres.isEmpty()) {
      const bool named = std::any_of(genres.begin(), genres.end(), [&](const QString& g) { return meta->lowerGenre.contains(g); });
      score += named ? 26 : -10;
    }
    if (!tokens.isEmpty()) {
      // The letters of artist and title are pooled for a quick refusal. A word may find its
      // letters spread over both, so the real search still decides. It earns 16 once, even if both
      // fields contain it.
      const std::uint64_t named = charMask(meta->lowerArtist) | titleLetters;
      for (qsizetype i = 0; i < tokens.size(); ++i)
        if (mayHold(named, tokenChars[std::size_t(i)]) &&
            (meta->lowerArtist.contains(tokens[i]) || meta->lowerTitle.contains(tokens[i])))
          score += 16;
    }

    if (!bpmValid || !keyValid) oddTrack = true;
    if (score < 0) negative = true;
    kept.push_back({static_cast<int>(kept.size()), score, &track});
  }

  result.matchedCount = keepTracks ? static_cast<int>(kept.size()) : counted;
  if (keepTracks) {
    // Up to 500 tracks keep the caller's order if no genre was named, all tempos and keys are
    // usable and no score is negative. Above 500 the sort is needed, as the shortlist favours the
    // front of the list.
    if (kept.size() >= 2 && (!genres.isEmpty() || oddTrack || negative || kept.size() > 500))
      std::stable_sort(kept.begin(), kept.end(), [](const ScoredEntry& a, const ScoredEntry& b) {
        return a.score != b.score ? a.score > b.score : a.idx < b.idx;
      });
    if (ranked) {
      ranked->reserve(kept.size());
      for (const ScoredEntry& e : kept) ranked->push_back(e.track);
    } else {
      result.tracks.reserve(kept.size());
      for (const ScoredEntry& e : kept) result.tracks.push_back(*e.track);
    }
  }

  if (result.matchedCount == 0) {
    QStringList parts;
    if (in.scopeLabel && !in.scopeLabel->trimmed().isEmpty()) parts << in.scopeLabel->trimmed();
    if (floor > 0)
      parts << QString::number(floor) +
                   (curation == SetPlanCuration::hitsOnly ? QStringLiteral("★ Hits Only") : QStringLiteral("★+ rating"));
    if (rangeActive)
      parts << QString::number(std::llround(low)) + QStringLiteral("–") + QString::number(std::llround(high)) +
                   QStringLiteral(" BPM");
    if (genreFilter) parts << brief.genrePreset;
    // With floor 4, a window of 120 to 128 and 12 exclusions it reads "No full songs match 4★+
    // rating, 120–128 BPM (12 samples/stems excluded)." and then the advice. At floor 5 the advice
    // turns to rating songs, since broader sources alone may not help.
    result.emptyMessage =
        QStringLiteral("No full songs match ") +
        (parts.isEmpty() ? QStringLiteral("current filters") : parts.join(QStringLiteral(", "))) +
        QStringLiteral(" (") + QString::number(result.excludedCount) + QStringLiteral(" samples/stems excluded). ") +
        (floor < 5 ? QStringLiteral("Broaden your Source Crates or Music tab filters to include more full songs.")
                   : QStringLiteral("Rate songs 5★ in your library or decks, or lower the star filter."));
  }
  return result;
}

namespace {

// The shortlist over `count` ranked tracks, the one at place i being `at(i)`.
template <class At>
std::vector<KavrelTrack> shortlistOf(std::size_t count, At at, const KavrelSetBrief& brief, const QStringList& pinnedIds,
                                     std::int64_t seed) {
  // The vector overload of shortlistForPlanner() repeats this number for its early return; change
  // both together.
  constexpr std::size_t kLimit = 500;
  if (count <= kLimit) {
    std::vector<KavrelTrack> all;
    all.reserve(count);
    for (std::size_t i = 0; i < count; ++i) all.push_back(at(i));
    return all;
  }
  std::vector<KavrelTrack> taken;
  taken.reserve(kLimit);
  QSet<QString> takenIds, takenSongs;
  // Adds a track unless the list is full or it already holds the same id or song, and tells
  // whether it did. Versions of one song share artist and base title, so only the first gets in.
  // Pinned tracks skip the song test, yet are noted and block later versions.
  const auto take = [&](const KavrelTrack& t, bool allowDupVersion = false) {
    if (taken.size() >= kLimit || takenIds.contains(t.id)) return false;
    const auto meta = TrackMetaCache::of(t);
    const QString song = meta->lowerArtist + QLatin1Char('|') + meta->baseTitle.toLower();
    if (!allowDupVersion && takenSongs.contains(song)) return false;
    taken.push_back(t);
    takenIds.insert(t.id);
    takenSongs.insert(song);
    return true;
  };
  const QSet<QString> pinned(pinnedIds.begin(), pinnedIds.end());
  // Pinned tracks go first so that the limit cannot squeeze them out. They are added in ranked
  // order, and a pinned id that is not among these tracks is passed over.
  for (std::size_t i = 0; i < count; ++i)
    if (pinned.contains(at(i).id)) take(at(i), true);
  // The 300 includes the pinned tracks; the other 200 places are left for the stages and the
  // spread.
  for (std::size_t i = 0; i < count && taken.size() < 300; ++i) take(at(i));

  const std::size_t scan = std::min<std::size_t>(3000, count);
  if (brief.phases.size() >= 2 && taken.size() < kLimit) {
    // Four stages get 32 places each, two get 63, and the lower bound gives 12 when there are many
    // stages.
    const int quota = std::clamp(static_cast<int>(std::ceil(125.0 / static_cast<double>(brief.phases.size()))), 12, 80);
    for (const KavrelPhaseStage& phase : brief.phases) {
      const double target = std::clamp(phase.targetEnergy / 10.0, 0.2, 0.98);
      int added = 0;
      for (std::size_t i = 0; i < scan && added < quota && taken.size() < kLimit; ++i) {
        const KavrelTrack& t = at(i);
        // Written as !(energy > 0) so that a NaN is refused too. A stage at energy 6 accepts about
        // 0.44 to 0.76.
        if (takenIds.contains(t.id) || !t.isAnalyzed || !(t.energy > 0) || std::abs(t.energy - target) > 0.16) continue;
        if (take(t)) ++added;
      }
    }
  }
  const std::size_t n = std::max<std::size_t>(1, scan);
  // The seed moves the starting place, so another seed can bring other tracks while the same one
  // repeats the list. With 3000 places, seed 1 starts at 997 and seed 2 at 1994.
  const std::size_t start = static_cast<std::size_t>((static_cast<std::uint64_t>(std::llabs(seed)) * 997u) % n);
  if (taken.size() < kLimit) {
    const std::size_t missing = kLimit - taken.size();
    // Spreads the picks over the scanned ranks: 100 free places among 3000 give steps of 30.
    const std::size_t stride = std::clamp<std::size_t>(n / missing, 1, n);
    for (std::size_t i = 0; i < n && taken.size() < kLimit; ++i) take(at((start + stride * i) % n));
  }
  // Steps may land on tracks already taken, so this pass visits every rank once, including those
  // beyond 3000. Fewer than 500 come back only if too few different songs exist.
  for (std::size_t i = 0; i < count && taken.size() < kLimit; ++i) take(at((start + i) % count));
  return taken;
}

}  // namespace

std::vector<KavrelTrack> SetBriefFilter::shortlistForPlanner(const std::vector<KavrelTrack>& tracks,
                                                             const KavrelSetBrief& brief, const QStringList& pinnedIds,
                                                             std::int64_t seed) {
  if (tracks.size() <= 500) return tracks;
  // The lambda names a reference as its return type; without it each call of at() would copy a
  // whole track.
  return shortlistOf(tracks.size(), [&](std::size_t i) -> const KavrelTrack& { return tracks[i]; }, brief, pinnedIds, seed);
}

// Takes the pointers that filterInPlace() fills in. They must not be null and their tracks must
// still exist, while the returned tracks are copies that no longer depend on them.
std::vector<KavrelTrack> SetBriefFilter::shortlistForPlanner(const std::vector<const KavrelTrack*>& tracks,
                                                             const KavrelSetBrief& brief, const QStringList& pinnedIds,
                                                             std::int64_t seed) {
  return shortlistOf(tracks.size(), [&](std::size_t i) -> const KavrelTrack& { return *tracks[i]; }, brief, pinnedIds, seed);
}

}  // namespace kavrel::app
