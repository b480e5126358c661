/*
 * Decides from a track's path, names, genre and length what the library uses it for, which genre
 * and automatic folder it gets, and whether its path is studio material to leave out.
 * Classification works on lower-cased texts prepared once per record: a canonical genre is found
 * first, then the uses are tried in a fixed order and the first that fits wins. The exclusion half
 * looks at the path alone, folder by folder and then by file name. The phrase tables are built on
 * first use and shared, while the remembered answers belong to one thread each, so nothing here
 * takes a lock of its own.
 */
#include "library/library_classification.h"

#include <QSet>

#include <array>
#include <tuple>

#include "library/library_keys.h"
#include "library/phrase_index.h"
#include "library/text_patterns.h"

namespace kavrel::app {

namespace {

// A thread's last answer, kept for the same question: reading a record asks of its path and names
// twice over (before taking it, then for its facts).
template <class Answer, class... Keys>
class LastAnswer {
 public:
  // `compute` must depend on nothing but the keys: if it read anything else, that could change
  // while the kept answer is still handed out.
  template <class Compute>
  Answer operator()(Compute&& compute, const Keys&... keys) {
    // Without `valid_`, a first question about empty texts would equal the default keys and get
    // the default answer with nothing computed.
    if (!valid_ || keys_ != std::tie(keys...)) {
      answer_ = compute();
      keys_ = std::tuple<Keys...>(keys...);
      valid_ = true;
    }
    return answer_;
  }

 private:
  bool valid_ = false;
  std::tuple<Keys...> keys_;
  Answer answer_{};
};

using P = LibraryPattern;

QSet<QString> setOf(std::initializer_list<const char*> items) {
  QSet<QString> set;
  for (const char* item : items) set.insert(QString::fromUtf8(item));
  return set;
}

QStringList listOf(std::initializer_list<const char*> items) {
  QStringList list;
  for (const char* item : items) list.append(QString::fromUtf8(item));
  return list;
}

// A genre has to equal an entry as a whole. The entries here and in the tables below are
// lower-case because they are compared with lower-cased text; one with a capital would never
// match.
const QSet<QString>& sampleGenres() {
  static const QSet<QString> set = setOf(
      {"samples & loops", "samples and loops", "sounds, samples & loops", "sounds samples & loops", "efx / dj tools",
       "dj tools / acapellas", "beats & drum loops", "acapellas & vocal tools", "dj tools", "sample pack",
       "sample packs", "samples", "sound effects", "sfx", "acapella", "acapellas", "loops"});
  return set;
}

// The generic sample-library folders (vendor, pack and producer names are not listed).
const QStringList& sampleFolders() {
  // An entry between slashes names a whole folder, so "/fx/" leaves "/fxmix/" alone. One without
  // slashes, such as "sample tool", is found inside longer folder and file names too.
  static const QStringList list = listOf(
      {"/samples/", "/sample packs/", "/sample_packs/", "/samplepack/", "/loops/", "/loop packs/", "/oneshots/",
       "/one shots/", "/one-shots/", "/fx/", "/sfx/", "/fx_parts/", "/drum hits/", "/1. the kicks/", "/toppers/",
       "/subs/", "/atmospheres/", "/vocals/", "/acapellas/", "/acappellas/", "/dj tools/", "/dj_tools/",
       "/djtools/", "/percussion/", "/bass hits/", "/synth hits/", "/drum kits/", "/drum_kits/", "/drumkits/",
       "sample tool", "just for kicks", "wav-files", "audio:midi", "01. loops", "02. bonus samples",
       "sounds_and_fx", "musical loops", "modern effects", "mainroom fx", "vocal one shots"});
  return list;
}

// Each entry is compared with one whole folder name. studioSegments below is searched for in the
// path as a whole instead, so it can also name a run of folders such as "/target/debug/".
const QSet<QString>& studioNames() {
  static const QSet<QString> set = setOf(
      {"out", "work", "rework", "build", "parts", "fx_parts", "music_parts", "pack", "pack_audition",
       "approved-print", "scratch", "qa", "audition_clips", "seed", "hit", "out_phone", "topline2", "clips",
       "singer_pack", "suno_edit", "bench", "demo_fx", "older", "retired", "recording kit", "your vocal", "temp",
       "tmp", "cache", "caches", "stems", "stem_cache", "stem-cache", "stem_splits", "stems_output", "audio_stems",
       "sources", "originals", "src_new", "preparedaudio", "analysis", "layers", "conformed", "varispeed",
       "page_audio", "palette_audition", "_ideas", "options", "ext_remix", "demucs", "htdemucs", "separated",
       "youtube_production", "harvester", "bounces", ".git", ".trash", "node_modules", "audiobooks", "audiobook",
       "podcasts", "podcast", "voice memos", "voicememos", "recordings", "application support", "containers",
       "group containers", "screen recordings", "capcut", "imovie", "final cut", "premiere", "davinci", "whatsapp",
       "telegram", "slack", "discord", "zoom", "garageband", "audio music apps", "logic", "logic pro"});
  return set;
}

const QStringList& studioSegments() {
  static const QStringList list = listOf(
      {"/out/", "/work/", "/rework/", "/build/", "/parts/", "/fx_parts/", "/music_parts/", "/pack/",
       "/pack_audition/", "/approved-print/", "/scratch/", "/qa/", "/audition_clips/", "/seed/", "/hit/",
       "/out_phone/", "/topline2/", "/clips/", "/singer_pack/", "/suno_edit/", "/bench/", "/demo_fx/", "/older/",
       "/retired/", "/recording kit/", "/your vocal/", "/temp/", "/tmp/", "/cache/", "/caches/", "/stems/",
       "/stem_cache/", "/stem-cache/", "/stem_splits/", "/stems_output/", "/audio_stems/", "/sources/",
       "/originals/", "/src_new/", "/preparedaudio/", "/analysis/", "/layers/", "/conformed/", "/varispeed/",
       "/page_audio/", "/palette_audition/", "/_ideas/", "/options/", "/ext_remix/", "/demucs/", "/htdemucs/",
       "/separated/", "/video_engine/", "/youtube_production/", "/harvester/", "/app data/",
       "/mashups/signature drop/", "/volumes/devprojects/", "/node_modules/", "/.git/", "/.trash/",
       "/target/debug/", "/target/release/", "/library/caches/", "/library/audio/", "/library/sounds/",
       "/system/library/", "/application support/", "/containers/", "/group containers/"});
  return list;
}

// A part of a genre tag is passed over only when it equals an entry as a whole: "electronic" is
// skipped, while "electronica" goes on to the genre rows.
const QSet<QString>& skippedGenreParts() {
  static const QSet<QString> set = setOf(
      {"unknown", "unknown genre", "other", "music", "beatport", "traxsource", "local", "imported", "imported audio",
       "audio", "electronic", "dance", "none", "n/a", "no genre", "andere", "?", "-", "\u2014", "\u2013", "tbd",
       "unreadable", "misc", "miscellaneous", "genre", "uncategorized"});
  return set;
}

struct GenreRow {
  std::vector<const char*> phrases;
  const char* genre;
};

// The phrase rows in order; the techno row (37), the reggae row (41) and the two word rows (49,
// 50) are tested in place by _matchCanonicalGenreText.
const std::vector<std::pair<QStringList, QString>>& genreRows() {
  // Order decides between overlapping phrases: "deep dubstep" stands ahead of "dubstep", and
  // "melodic techno" ahead of "techno". A new row belongs above any row whose shorter phrase is
  // contained in one of its own.
  static const std::vector<std::pair<QStringList, QString>> rows = [] {
    const std::vector<GenreRow> table{
        {{"140 / deep dubstep", "deep dubstep", "grime"}, "140 / Deep Dubstep / Grime"},
        {{"organic house", "organic / downtempo"}, "Organic House"},
        {{"melodic house", "melodic techno"}, "Melodic House & Techno"},
        {{"minimal / deep tech", "minimal", "deep tech"}, "Minimal / Deep Tech"},
        {{"techno (peak time", "peak time / driving", "peak-time techno"}, "Techno (Peak Time / Driving)"},
        {{"techno (raw", "raw / deep / hypnotic"}, "Techno (Raw / Deep / Hypnotic)"},
        {{"hard techno", "industrial techno"}, "Hard Techno"},
        {{"hard dance", "hardcore", "neo rave", "hardstyle"}, "Hard Dance / Hardcore / Neo Rave"},
        {{"tech house", "tech-house"}, "Tech House"},
        {{"bass house", "bass-house"}, "Bass House"},
        {{"afro house", "afro-house", "afro tech"}, "Afro House"},
        {{"amapiano"}, "Amapiano"},
        {{"deep house", "deep-house", "soulful house"}, "Deep House"},
        {{"progressive house", "prog house"}, "Progressive House"},
        {{"funky house", "funky / groove / jackin"}, "Funky House"},
        {{"jackin house", "jackin"}, "Jackin House"},
        {{"uk garage", "bassline", "2-step", "ukg"}, "UK Garage / Bassline"},
        {{"drum & bass", "drum and bass", "d&b", "dnb", "jungle"}, "Drum & Bass"},
        {{"nu disco", "nu-disco", "disco"}, "Nu Disco / Disco"},
        {{"indie tech"}, "Indie Tech"},
        {{"indie dance", "indi dance", "dark disco"}, "Indie Dance"},
        {{"psy-trance", "psytrance", "psy trance"}, "Psy-Trance"},
        {{"trance (raw", "progressive trance"}, "Trance (Raw / Deep / Hypnotic)"},
        {{"trance"}, "Trance (Main Floor)"},
        {{"mainstage", "big room", "bigroom", "future rave", "electro house"}, "Mainstage"},
        {{"dance / pop", "dance / electro pop", "electro pop"}, "Dance / Pop"},
        {{"breaks", "breakbeat", "uk bass"}, "Breaks / Breakbeat / UK Bass"},
        {{"dubstep"}, "Dubstep"},
        {{"trap", "future bass", "wave"}, "Trap / Future Bass"},
        {{"bass / club", "jersey club", "baile", "footwork"}, "Bass / Club"},
        {{"brazilian funk"}, "Brazilian Funk"},
        {{"electro (classic", "detroit electro"}, "Electro (Classic / Detroit / Modern)"},
        {{"dj tools", "sounds, samples", "samples & loops"}, "DJ Tools / Acapellas"},
        {{"downtempo"}, "Downtempo"},
        {{"electronica", "chillout", "chill out"}, "Electronica"},
        {{"ambient", "experimental"}, "Ambient / Experimental"},
        {{"techno"}, ""},  // row 37: by BPM
        {{"dj edit", "mashup", "bootleg"}, "DJ Edits"},
        {{"hip-hop", "hip hop", "rap"}, "Hip-Hop"},
        {{"r&b", "rnb", "neo soul"}, "R&B"},
        {{"reggae", "dancehall", "dub"}, "Reggae / Dancehall"},  // row 41: not for a dub mix or version
        {{"latin electronic", "latin house", "latin tech"}, "Latin Electronic"},
        {{"latin", "reggaeton", "salsa", "bachata", "demboiw", "dembow"}, "Latin"},
        {{"country", "americana"}, "Country"},
        {{"rock", "metal", "punk", "alternative"}, "Rock"},
        {{"soul", "funk"}, "Soul / Funk"},
        {{"african", "afrobeats"}, "African"},
        {{"caribbean", "soca", "calypso"}, "Caribbean"},
    };
    std::vector<std::pair<QStringList, QString>> out;
    for (const GenreRow& row : table) {
      QStringList phrases;
      for (const char* phrase : row.phrases) phrases.append(QString::fromUtf8(phrase));
      out.emplace_back(phrases, QString::fromUtf8(row.genre));
    }
    return out;
  }();
  return rows;
}

// The rows as one index, and one without the reggae row for texts naming a dub mix or version.
const PhraseIndex& genreIndex(bool withReggae) {
  // The reggae row is replaced by an empty group, not dropped, because a group's position is used
  // as an index into genreRows. Dropping it would shift the rows behind it by one, and a "latin
  // house" text would come back as reggae.
  static const auto build = [](bool reggae) {
    std::vector<QStringList> groups;
    for (const auto& [phrases, genre] : genreRows())
      groups.push_back(!reggae && phrases.first() == QStringLiteral("reggae") ? QStringList() : phrases);
    return PhraseIndex(groups);
  };
  static const PhraseIndex all = build(true);
  static const PhraseIndex noReggae = build(false);
  return withReggae ? all : noReggae;
}

const PhraseIndex& sampleFolderIndex() {
  static const PhraseIndex index(sampleFolders());
  return index;
}

const PhraseIndex& studioSegmentIndex() {
  static const PhraseIndex index(studioSegments());
  return index;
}

// Doubles as the sign that no genre was found: classifyTrack compares with it before it files a
// track under remixes.
const QString kUncategorized = QStringLiteral("Uncategorized");

}  // namespace

// `text` must already be lower-case, as the phrases are. The rows come before the single words, so
// "tech house" gets its own genre and only a text that no row knows can fall back to "Pop" or
// "House".
std::optional<QString> _matchCanonicalGenreText(const QString& text, double bpm) {
  if (text.isEmpty()) return std::nullopt;
  const bool dubVersion = text.contains(QLatin1String("dub mix")) || text.contains(QLatin1String("dub version"));
  if (const int row = genreIndex(!dubVersion).firstGroupIn(text); row >= 0) {
    const auto& [phrases, genre] = genreRows()[std::size_t(row)];
    // The techno row is known by its first phrase, so rows can be added above it without a change
    // here. Its stored genre is empty and must not be returned; the tempo picks one instead: 133
    // and up gives the peak time genre, 128 or an unmeasured 0 the raw one.
    if (phrases.first() == QLatin1String("techno"))
      return bpm >= 133 ? QStringLiteral("Techno (Peak Time / Driving)") : QStringLiteral("Techno (Raw / Deep / Hypnotic)");
    return genre;
  }
  // The substring test spares a text without these letters the cost of the pattern; the pattern
  // then decides.
  if (text.contains(QLatin1String("pop")) && patternMatches(P::popWord, text)) return QStringLiteral("Pop");
  if (text.contains(QLatin1String("house")) && patternMatches(P::houseWord, text)) return QStringLiteral("House");
  return std::nullopt;
}

// The genre tag is asked first, part by part, then the path, then the title, and the first match
// wins. For "Electronic|Techno" at 128 BPM the first part is skipped and the second gives "Techno
// (Raw / Deep / Hypnotic)", whatever the path and title say.
QString normalizeCanonicalGenre(const QString& path, const QString& genre, const QString& title, double bpm) {
  static const PhraseIndex addressParts(listOf({"http://", "https://", "www.", ".com", ".net", ".org", "best of "}));
  // The parts between NUL characters and "|".
  QStringList parts;
  qsizetype from = 0;
  // The index runs one past the end so that the last part is taken too; the size test stands
  // first, so no character is read there. An empty genre gives one empty part, which the next loop
  // skips.
  for (qsizetype i = 0; i <= genre.size(); ++i) {
    if (i == genre.size() || genre[i] == u'\0' || genre[i] == u'|') {
      parts.append(genre.mid(from, i - from));
      from = i + 1;
    }
  }
  for (QString part : parts) {
    part = part.trimmed();
    if (part.isEmpty()) continue;
    // The pattern starts with "(": a part that does not is left as it is.
    while (part.startsWith(u'(')) {
      const auto m = libraryPattern(P::id3GenreNumber).match(part);
      if (!m.hasMatch()) break;
      // Only the second capture is kept in each round, so several prefixes in a row come off one
      // by one. Nothing may be left afterwards, hence the second test for an empty part below.
      part = m.captured(2).trimmed();
    }
    if (part.isEmpty()) continue;
    part = lowerText(part);
    if (skippedGenreParts().contains(part) || patternMatches(P::allDigits, part) || addressParts.anyIn(part) ||
        part.endsWith(QStringLiteral(" recordings")) || part.endsWith(QStringLiteral(" records")))
      continue;
    if (auto found = _matchCanonicalGenreText(part, bpm)) return *found;
  }
  if (auto found = _matchCanonicalGenreText(normalizedLowerPath(path), bpm)) return *found;
  if (auto found = _matchCanonicalGenreText(lowerText(title), bpm)) return *found;
  return kUncategorized;
}

// The first hit decides, with vocals ahead of the rest. A vocal match of 1.5 s also needs the
// vocal tools pattern, or it ends among the one-shots; a length of 0 does not stand in its way.
// What no pattern knows is filed as a one-shot too.
SampleCategory classifySampleCategory(const QString& path, const QString& genre, const QString& title,
                                      double durationS, const QString& artist) {
  // The spaces keep the end of one field and the start of the next from forming a word that
  // neither holds.
  const QString s = normalizedLowerPath(path) + u' ' + lowerText(title.trimmed()) + u' ' + lowerText(artist) + u' ' +
                    lowerText(genre.trimmed());
  if (patternMatches(P::categoryVocal, s) &&
      (patternMatches(P::categoryVocalTools, s) || durationS == 0 || durationS >= 2))
    return SampleCategory::acapellasVocalTools;
  if (durationS > 0 && durationS < 2) return SampleCategory::fxOneShots;
  if (patternMatches(P::categoryFx, s)) return SampleCategory::fxOneShots;
  if (patternMatches(P::categoryTopPerc, s)) return SampleCategory::topPercLoops;
  if (patternMatches(P::categoryBassSynth, s)) return SampleCategory::bassSynthLoops;
  if (patternMatches(P::categoryKickBeats, s)) return SampleCategory::kickdrumsBeats;
  return SampleCategory::fxOneShots;
}

namespace {

// What the title and file name patterns say of a title and a file name. Reading a record asks
// this of its title and file name twice over (for its use, then for its facts), so the last
// answer of the thread is kept for the same two texts.
struct NamePatterns {
  // A sample title or a standalone effect or stem name.
  bool sampleName = false;
  // A "(beats mix)" label.
  bool beatsMix = false;
};

NamePatterns namePatternsOf(const QString& t, const QString& f) {
  thread_local LastAnswer<NamePatterns, QString, QString> last;
  return last(
      [&] {
        static const PatternUnion sampleNames{P::sampleTitle, P::standaloneFxStem};
        NamePatterns answer;
        // A file name equal to the title is not tested again, since the answer would be the same.
        answer.sampleName = sampleNames.matches(t) || (f != t && sampleNames.matches(f));
        // Both texts are lower-cased, and the pattern needs a "(" and the word "mix".
        const auto beatsMix = [](const QString& text) {
          return text.contains(u'(') && text.contains(QLatin1String("mix")) && patternMatches(P::beatsMixTitle, text);
        };
        answer.beatsMix = beatsMix(t) || (f != t && beatsMix(f));
        return answer;
      },
      t, f);
}

// Whether a lower-cased path names a sample folder.
bool inSampleFolder(const QString& p) {
  // The folder search depends on the path alone, so its answer is kept apart from that of the
  // names and survives a change of title or genre.
  thread_local LastAnswer<bool, QString> last;
  return last([&] { return sampleFolderIndex().anyIn(p); }, p);
}

// One sign is enough. The texts must be lower-cased as RecordTexts prepares them. A length of 0
// fits neither of the two length rules, so such a file is judged by its folder and names alone.
bool isSample(const QString& p, const QString& t, const QString& a, const QString& g, const QString& l,
              const QString& f, double d) {
  static const PhraseIndex setFolders(listOf({"kavreldj recordings", "/mixes/", "/sets/"}));
  static const PhraseIndex genreParts(listOf({"sample", "dj tool", "acapella", "drum loop"}));
  static const PhraseIndex artistParts(listOf({"sample tools", "sample tool"}));
  static const PhraseIndex albumParts(listOf({"sample pack", "sample tool", "just for kicks", "vocal one shots"}));
  // A 30 s file is a sample by its length, except in one of the set folders. There it goes on to
  // the tests below, which can still find it to be a sample.
  if (d > 0 && d < 38 && !setFolders.anyIn(p)) return true;
  if (!g.isEmpty() && (sampleGenres().contains(g) || genreParts.anyIn(g))) return true;
  if (inSampleFolder(p)) return true;
  if (!a.isEmpty() && artistParts.anyIn(a)) return true;
  const NamePatterns names = namePatternsOf(t, f);
  if (names.sampleName) return true;
  // At 120 s a beats mix is a sample; at 300 s the label no longer counts and only the album is
  // left to decide.
  if (d > 0 && d < 150 && names.beatsMix) return true;
  return !l.isEmpty() && albumParts.anyIn(l);
}

}  // namespace

RecordTexts RecordTexts::of(const QString& artist, const QString& path, const QString& title, const QString& album) {
  RecordTexts texts;
  texts.path = normalizedLowerPath(path);
  texts.title = lowerText(title.trimmed());
  texts.artist = lowerText(artist.trimmed());
  texts.album = lowerText(album.trimmed());
  // Taken from the normalised path, so the file name is lower-case like the title and the two can
  // be compared directly.
  texts.fileName = _stripExtension(lastPathSegment(texts.path));
  return texts;
}

bool classifiesAsSample(const RecordTexts& texts, const QString& genre, double durationS) {
  const QString& p = texts.path;
  // A file in this folder is never a sample, however short it is or whatever its names say.
  // classifyTrack repeats the test because it calls isSample directly; the two have to agree.
  if (p.contains(QLatin1String("/04 full tracks/"))) return false;
  return isSample(p, texts.title, texts.artist, lowerText(genre.trimmed()), texts.album, texts.fileName, durationS);
}

bool classifiesAsSample(const QString& artist, const QString& path, const QString& genre, const QString& title,
                        double durationS, const QString& album) {
  return classifiesAsSample(RecordTexts::of(artist, path, title, album), genre, durationS);
}

TrackClassification classifyTrack(const QString& artist, const QString& path, const QString& genre,
                                  const QString& title, double durationS, const ClassifyOptions& options) {
  return classifyTrack(RecordTexts::of(artist, path, title, options.album), artist, path, genre, title, durationS, options);
}

// `texts` must come from the same artist, path, title and album as the other arguments: the use is
// judged from the prepared texts, while the genre and the sample category are worked out from the
// raw ones. options.album is not read here; texts.album stands for it.
TrackClassification classifyTrack(const RecordTexts& texts, const QString& artist, const QString& path,
                                  const QString& genre, const QString& title, double durationS,
                                  const ClassifyOptions& options) {
  const QString& p = texts.path;
  const QString& t = texts.title;
  const QString& a = texts.artist;
  const QString g = lowerText(genre.trimmed());
  const QString& l = texts.album;
  const QString& f = texts.fileName;
  const QString c = normalizeCanonicalGenre(path, genre, title, options.bpm);

  // The uses are tried in the order sample, remix source, own music, play. A 20 s file below "/my
  // music/" is therefore filed as a sample, not as own music.
  if (!p.contains(QStringLiteral("/04 full tracks/")) && isSample(p, t, a, g, l, f, durationS)) {
    const SampleCategory category = classifySampleCategory(path, genre, title, durationS, artist);
    return {LibraryUse::samples, category, c, QStringLiteral("samples:") + enumName(category)};
  }
  static const PhraseIndex remixFolders(listOf({"/remix source/", "/remix_source/", "/remix sources/"}));
  if (remixFolders.anyIn(p)) return {LibraryUse::remixSource, std::nullopt, c, QStringLiteral("remixSource")};

  static const PhraseIndex ownFolders(listOf({"/my music/", "/my productions/", "/my tracks/"}));
  bool own = ownFolders.anyIn(p);
  for (qsizetype i = 0; !own && i < options.ownArtistAliases.size(); ++i) {
    const QString alias = lowerText(options.ownArtistAliases[i].trimmed());
    // An empty alias is contained in every text and would claim the whole library as own music; a
    // single letter would claim each artist whose name holds it.
    if (alias.size() < 2) continue;
    // The artist may hold the alias anywhere, but in the title it counts only right before "remix"
    // or "edit": with the alias "kav", "song (kav remix)" is own music and "song for kav" is not.
    own = a.contains(alias) || t.contains(alias + QStringLiteral(" remix")) || t.contains(alias + QStringLiteral(" edit"));
  }
  if (own) {
    QString folder = QStringLiteral("myMusic:studio");
    // Radio is tested before club, so "song (extended radio mix)" goes to the radio folder. A
    // title with none of these words stays in the studio folder.
    if (t.contains(QStringLiteral("radio")) || t.contains(QStringLiteral("hype")))
      folder = QStringLiteral("myMusic:radio");
    else if (t.contains(QLatin1String("extended")) || t.contains(QLatin1String("club")) || t.contains(QLatin1String("original")))
      folder = QStringLiteral("myMusic:club");
    return {LibraryUse::myMusic, std::nullopt, c, folder};
  }
  static const PhraseIndex remixWords(listOf({"remix", "bootleg", "rework", "mashup"}));
  // The remix word decides only where no genre was found. "Song (Kav Remix)" tagged "Tech House"
  // goes to "play:genre:tech house"; without a genre in its tag, path or title it goes to
  // "play:remixes".
  if (remixWords.anyIn(t) && c == kUncategorized)
    return {LibraryUse::play, std::nullopt, c, QStringLiteral("play:remixes")};
  return {LibraryUse::play, std::nullopt, c, QStringLiteral("play:genre:") + lowerText(c)};
}

namespace {

bool excludedStudioOrWipPath(const QString& path);

}  // namespace

bool isExcludedStudioOrWipPath(const QString& path) {
  // The key is the path as given, so two spellings of one file count as two questions.
  // excludedStudioFolderOf asks about several made-up paths in a row and so replaces the answer
  // kept here.
  thread_local LastAnswer<bool, QString> last;
  return last([&] { return excludedStudioOrWipPath(path); }, path);
}

namespace {

// A file directly inside the folder the studio bounces its remixes to (".kavreldj/MashupVault/FINAL"
// of the home folder, or of the temporary folder without one); `lower` is a normalised lower-case
// path.
bool isStudioBouncePath(const QString& lower) {
  static const QLatin1StringView folder("/.kavreldj/mashupvault/final/");
  // The last occurrence counts, so only what follows the innermost such folder has to be free of
  // slashes. A path may also begin with the folder without its leading slash; the name then starts
  // at 28, not at 29 as it does for a match at 0.
  const qsizetype at = lower.lastIndexOf(folder);
  if (at < 0 && !lower.startsWith(folder.mid(1))) return false;
  const qsizetype name = at < 0 ? folder.size() - 1 : at + folder.size();
  // The first test refuses a path that ends with the folder itself and names no file.
  return name < lower.size() && lower.indexOf(u'/', name) < 0;
}

// The test for bounced remixes has to come first: their path runs through ".kavreldj", whose
// leading dot would exclude them in the loop below.
bool excludedStudioOrWipPath(const QString& path) {
  // The studio names looked up by view, so that the folders need no copies of their own.
  static const QSet<QStringView> names = [] {
    QSet<QStringView> views;
    // The views point into strings that studioNames owns. Its static set is finished before this
    // one, so it is destroyed later and the views stay valid.
    for (const QString& name : studioNames()) views.insert(QStringView(name));
    return views;
  }();
  const QString p = normalizedLowerPath(path);
  // The remixes the application bounces itself are finished songs, wherever the home folder lies.
  if (isStudioBouncePath(p)) return false;
  const QStringView all(p);
  QStringView file;
  qsizetype from = 0;
  // `file` trails one segment behind, and a segment is tested as a folder only once another
  // follows it: "/music/stems/a.wav" is excluded, while a file "/music/stems" passes. The index
  // runs one past the end so that the last name ends up in `file`.
  for (qsizetype i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != u'/') continue;
    const QStringView segment = all.mid(from, i - from);
    from = i + 1;
    if (segment.isEmpty()) continue;
    if (!file.isEmpty()) {
      // The segment before this one is a folder.
      if (file.startsWith(u'.') || file.startsWith(u'_') || names.contains(file) ||
          (file.contains(QLatin1String("stem")) && patternMatches(P::namedStemDir, file.toString())))
        return true;
    }
    file = segment;
  }
  // Finds what the loop cannot see one segment at a time, such as "/target/debug/", where neither
  // folder name is excluded by itself.
  if (studioSegmentIndex().anyIn(p)) return true;
  const QString name = file.toString();
  // Below a mashups folder these two patterns have the last word, and the release folders are not
  // consulted. Elsewhere a draft name excludes a file only inside one of those release folders.
  if (p.contains(QLatin1String("/mashups/")))
    return patternMatches(P::studioRoundOrSeasonDir, p) || patternMatches(P::wipDraftFile, name);
  static const PhraseIndex releaseFolders(listOf({"/final/", "/projects/", "/bounces/", "/exports/"}));
  return releaseFolders.anyIn(p) && patternMatches(P::wipDraftFile, name);
}

}  // namespace

QString excludedStudioFolderOf(const QString& path) {
  if (!isExcludedStudioOrWipPath(path)) return {};
  // A plain song name in each folder in turn, from the outermost: the first folder that leaves
  // it out is the one.
  const QString slashed = QString(path).replace(u'\\', u'/');
  // Swapping one character for another keeps the length, so `end` also fits the unchanged `path`.
  // For "/m/stems/a.wav" the folder "/m" lets the plain name through and "/m/stems" does not, so
  // "/m/stems" is returned. The result is empty when no folder leaves the plain name out, even
  // though the path itself is excluded.
  for (qsizetype end = slashed.indexOf(u'/', 1); end > 0; end = slashed.indexOf(u'/', end + 1))
    if (isExcludedStudioOrWipPath(slashed.left(end) + QStringLiteral("/Artist - Song.wav"))) return path.left(end);
  return {};
}

// Judges a folder by itself, before any file in it is known. A name that is empty after trimming
// counts as skipped.
bool isSkippedStudioDirectory(const QString& name, const QString& path) {
  const QString folder = lowerText(name.trimmed());
  if (folder.isEmpty() || folder.startsWith(u'.') || folder.startsWith(u'_') || studioNames().contains(folder) ||
      patternMatches(P::namedStemDir, folder))
    return true;
  // The added slash closes the last folder, so that "/x/target/debug" can match the entry
  // "/target/debug/".
  return studioSegmentIndex().anyIn(normalizedLowerPath(path) + u'/');
}

}  // namespace kavrel::app
