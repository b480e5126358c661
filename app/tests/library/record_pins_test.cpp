// What reading a catalog entry gives, pinned: the record's use, category, folder and genre and its
// cached facts, for a table of varied entries and for a sweep over the pattern corpus. The answers
// were taken from the straightforward rules; a quicker path must give the same ones, byte for byte.
#include <QtTest>

#include <QCryptographicHash>
#include <QFile>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "library/cached_track_meta.h"
#include "library/library_classification.h"

using namespace kavrel::app;
using json = nlohmann::json;

namespace record_pins_test {

// Writes one character for each bit in the order given, so the six flags in a line are read by
// position: "001100" is a full song and a club mix, with the other four off.
QString flags(std::initializer_list<bool> bits) {
  QString out;
  for (const bool bit : bits) out += bit ? u'1' : u'0';
  return out;
}

// One line of everything the read and the facts say of an entry.
QString lineOf(const json& entry) {
  // An entry that fromJson refuses becomes "-". That lets the table pin that an entry is left out,
  // and lets the sweep count the kept ones by comparing with it. Only past this check may `t` be
  // dereferenced.
  const std::optional<KavrelTrack> t = KavrelTrack::fromJson(entry);
  if (!t) return QStringLiteral("-");
  const CachedTrackMeta m = TrackMetaCache::compute(*t);
  // The order of the fields is part of each expected line. "~" stands for an absent category or
  // folder, so it stays apart from an empty text: a song without a key shows as "||". The song
  // identity key has a "|" of its own ("song:artist|song"), so a line can be compared whole but
  // not split back into fields.
  return QStringList{enumName(t->libraryUse), t->sampleCategory ? enumName(*t->sampleCategory) : QStringLiteral("~"),
                     t->folderId.value_or(QStringLiteral("~")), t->genre, t->camelotKey,
                     flags({m.isNonMusic, m.isSampleOrStem, m.isFullSong, m.isClubMix, m.isRemix, m.isStorePreview}),
                     m.baseTitle, m.mixVersion, QString::number(m.camelotOrder), m.songIdentityKey, m.bpmZone}
      .join(u'|');
}

// Gives the same leading fields as lineOf, but from the classifier's direct answer with no record
// in between. folderId is a plain text here, so only the category needs the "~".
QString classifyLine(const TrackClassification& c) {
  return QStringList{enumName(c.libraryUse), c.sampleCategory ? enumName(*c.sampleCategory) : QStringLiteral("~"),
                     c.folderId, c.canonicalGenre}
      .join(u'|');
}

json entry(const char* title, const char* path, double duration,
           std::initializer_list<std::pair<const char*, json>> more = {}) {
  // The artist is fixed, which is why so many expected lines have "song:artist|" near their end. A
  // row that tests the artist passes its own in `more`.
  json e = {{"title", title}, {"artist", "Artist"}, {"assetPath", path}, {"durationS", duration}};
  // Runs after the shared keys are set, so a pair in `more` replaces one of the same name:
  // {"artist", "drums"} leaves nothing of "Artist".
  for (const auto& [key, value] : more) e[key] = value;
  return e;
}

}  // namespace record_pins_test

using namespace record_pins_test;

// Qt Test calls entries_data() for the rows and then entries() once for each of them. The table
// names the rule behind a difference, while the sweep only tells that some answer changed, so a
// new rule is best given a row here as well.
class RecordPinsTest : public QObject {
  Q_OBJECT
 private slots:
  void entries_data() {
    // The column names and types must match the QFETCH lines in entries(), which look them up by
    // name at run time.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("line");
    const auto row = [](const char* name, const json& e, const char* line) {
      // The entry travels as JSON text and is parsed again in entries(). A double keeps its point
      // in the dump (360 becomes 360.0) and an int does not, so both kinds of number reach
      // fromJson. The expected line is read as UTF-8 for characters such as the en dash in the
      // tempo zone.
      QTest::newRow(name) << QString::fromStdString(e.dump()) << QString::fromUtf8(line);
    };
    // A path that decides nothing by itself: at 300 seconds and with a plain title it gives "play"
    // and Uncategorized. Rows that use it therefore show the effect of the one other field they
    // change.
    const char* music = "/Users/me/Music/Song.mp3";
    // Several derived values at once: "8A" is stored as "08A" and sorts at 2 * 8 - 1 = 15, 126
    // falls in the zone 124–129, and the identity key uses the title without "(Extended Mix)", so
    // other mixes of the song would share it.
    row("song with tags",
        entry("Artist - Song (Extended Mix)", "/Users/me/Music/Artist - Song (Extended Mix).mp3", 360,
              {{"genre", "Tech House"}, {"bpm", 126}, {"camelotKey", "8A"}}),
        "play|~|play:genre:tech house|Tech House|08A|001100|Artist - Song|Extended Mix|15|song:artist|artist - song|124\u2013129");
    row("short clip", entry("Song", music, 20),
        "samples|fxOneShots|samples:fxOneShots|Uncategorized||010000|Song|Original|999|song:artist|song|");
    // The same 20 seconds as the clip above, but the Sets folder keeps it in "play". The second
    // flag is still 1: the length marks it as a sample in the facts even where the classification
    // does not.
    row("short set intro", entry("Intro", "/Users/me/Music/Sets/intro.mp3", 20),
        "play|~|play:genre:uncategorized|Uncategorized||010000|Intro|Original|999|song:artist|intro|");
    // 200 seconds is no short clip, so here the genre text alone makes it a sample. The three rows
    // after the next one do the same through the artist, the title and the mix name.
    row("sample genre", entry("Song", music, 200, {{"genre", "Samples & Loops"}}),
        "samples|fxOneShots|samples:fxOneShots|DJ Tools / Acapellas||010000|Song|Original|999|song:artist|song|");
    row("sample folder", entry("Kick 01", "/Users/me/Music/Samples/Loops/kick 01.wav", 200),
        "samples|kickdrumsBeats|samples:kickdrumsBeats|Uncategorized||010000|Kick 01|Original|999|song:artist|kick 01|");
    row("sample tool artist", entry("Song", music, 200, {{"artist", "Sample Tools by Cr2"}}),
        "samples|fxOneShots|samples:fxOneShots|Uncategorized||010000|Song|Original|999|song:sample tools by cr2|song|");
    row("vocal chops title", entry("Vocal Chops 128", music, 200),
        "samples|acapellasVocalTools|samples:acapellasVocalTools|Uncategorized||010000|Vocal Chops 128|Original|999|song:artist|vocal chops 128|");
    row("beats mix", entry("Song (Beats Mix)", music, 120),
        "samples|kickdrumsBeats|samples:kickdrumsBeats|Uncategorized||010000|Song|Beats Mix|999|song:artist|song|");
    // The same title as the row above and only the length differs: 120 seconds is a drum tool, 200
    // seconds is a song. The limit lies between the two.
    row("beats mix long", entry("Song (Beats Mix)", music, 200),
        "play|~|play:genre:uncategorized|Uncategorized||001000|Song|Beats Mix|999|song:artist|song|");
    row("one-shot album", entry("Song", music, 200, {{"album", "Vocal One Shots Vol 2"}}),
        "samples|fxOneShots|samples:fxOneShots|Uncategorized||010000|Song|Original|999|song:artist|song|");
    // The full tracks folder wins over the Samples folder around it, the drum word and the 20
    // seconds, yet the sample flag stays set.
    row("full tracks folder", entry("Kick", "/Users/me/Samples/04 Full Tracks/kick.wav", 20),
        "play|~|play:genre:uncategorized|Uncategorized||010000|Kick|Original|999|song:artist|kick|");
    row("remix source", entry("Song", "/Users/me/Music/Remix Source/song.wav", 200),
        "remixSource|~|remixSource|Uncategorized||000000|Song|Original|999|song:artist|song|");
    // The folder makes the track the user's own and the title picks the part: a radio edit goes to
    // "radio", "Extended" in the next row to "club", and a title with neither to "studio".
    row("own radio", entry("Song (Radio Edit)", "/Users/me/Music/My Music/song.wav", 200),
        "myMusic|~|myMusic:radio|Uncategorized||001000|Song|Radio Edit|999|song:artist|song|");
    row("own club", entry("Song (Extended)", "/Users/me/Music/My Productions/song.wav", 400),
        "myMusic|~|myMusic:club|Uncategorized||001100|Song|Extended|999|song:artist|song|");
    row("own studio", entry("Song", "/Users/me/Music/My Tracks/song.wav", 200),
        "myMusic|~|myMusic:studio|Uncategorized||001000|Song|Original|999|song:artist|song|");
    // A remix goes to the remixes folder here because no genre was found for it. The fifth flag
    // marks the remix.
    row("remix without genre", entry("Song (Someone Remix)", music, 300),
        "play|~|play:remixes|Uncategorized||001110|Song|Someone Remix|999|song:artist|song|");
    // Plain "Techno" is split by tempo: 140 gives the peak time genre, 128 in the next row the
    // deep one. Without a tempo, as in the dub techno row, it is the deep one too.
    row("peak techno", entry("Song", music, 300, {{"genre", "Techno"}, {"bpm", 140}}),
        "play|~|play:genre:techno (peak time / driving)|Techno (Peak Time / Driving)||001100|Song|Original|999|song:artist|song|140+");
    row("deep techno", entry("Song", music, 300, {{"genre", "Techno"}, {"bpm", 128}}),
        "play|~|play:genre:techno (raw / deep / hypnotic)|Techno (Raw / Deep / Hypnotic)||001100|Song|Original|999|song:artist|song|124\u2013129");
    row("dub techno", entry("Song", music, 300, {{"genre", "Dub Techno"}}),
        "play|~|play:genre:techno (raw / deep / hypnotic)|Techno (Raw / Deep / Hypnotic)||001100|Song|Original|999|song:artist|song|");
    // "dub mix" names a version and not a style, so the reggae genre is passed over even though
    // the text also says "Reggae".
    row("dub mix reggae", entry("Song", music, 300, {{"genre", "Reggae dub mix"}}),
        "play|~|play:genre:uncategorized|Uncategorized||001100|Song|Original|999|song:artist|song|");
    row("id3 number", entry("Song", music, 300, {{"genre", "(17)Rock"}}),
        "play|~|play:genre:rock|Rock||001100|Song|Original|999|song:artist|song|");
    row("genre list", entry("Song", music, 300, {{"genre", "Electronic|Deep House"}}),
        "play|~|play:genre:deep house|Deep House||001100|Song|Original|999|song:artist|song|");
    row("label genre", entry("Song", music, 300, {{"genre", "Toolroom Records"}}),
        "play|~|play:genre:uncategorized|Uncategorized||001100|Song|Original|999|song:artist|song|");
    // With no genre tag the genre is read from the words of the path, and in the next row from the
    // title.
    row("genre from path", entry("Song", "/Users/me/Music/Drum & Bass/song.mp3", 300),
        "play|~|play:genre:drum & bass|Drum & Bass||001100|Song|Original|999|song:artist|song|");
    row("genre from title", entry("Pop Song", music, 300),
        "play|~|play:genre:pop|Pop||001100|Pop Song|Original|999|song:artist|pop song|");
    row("house word", entry("Song", "/Users/me/Music/House/song.mp3", 300),
        "play|~|play:genre:house|House||001100|Song|Original|999|song:artist|song|");
    // A podcast folder makes fromJson refuse the entry. The audiobook in the next row is kept as a
    // record and only gets the non-music flag, so the two kinds of spoken file leave the library
    // at different stages.
    row("podcast folder", entry("Episode", "/Users/me/Podcasts/show.mp3", 3000), "-");
    row("audiobook file", entry("Book", "/Users/me/Books/book.m4b", 3000),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Book|Original|999|song:artist|book|");
    // The title is plain, so the file name alone sets the non-music flag: a hex name below a
    // folder of its first two characters. The next two rows do it with a UUID and with a date and
    // time.
    row("sharded cache", entry("Song", "/Users/me/data/ab/ab12cd34ef56.mp3", 300),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Song|Original|999|song:artist|song|");
    row("uuid name", entry("Song", "/Users/me/Music/0f8fad5b-d9cb-469f-a165-70867728950e.mp3", 300),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Song|Original|999|song:artist|song|");
    row("timestamp name", entry("Song", "/Users/me/Music/2023-04-01 12-30.m4a", 300),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Song|Original|999|song:artist|song|");
    row("episode title", entry("Episode 4", music, 300),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Episode 4|Original|999|song:artist|episode 4|");
    row("stem folder", entry("Song", "/Users/me/Projects/Stems/song.wav", 300), "-");
    // "draft" counts against a file only below folders such as Mashups, and "test" below Exports
    // in the next row. The record is then refused, not just flagged.
    row("draft in mashups", entry("Song draft", "/Users/me/Music/Mashups/song draft.wav", 300), "-");
    row("draft in exports", entry("Song", "/Users/me/Music/Exports/song (test).wav", 300), "-");
    row("demo marker", entry("Song", music, 300, {{"isDemo", true}}), "-");
    row("stem title", entry("Vocals", music, 300),
        "samples|acapellasVocalTools|samples:acapellasVocalTools|Uncategorized||010100|Vocals|Original|999|song:artist|vocals|");
    // The bracketed stem word sets the stem flag, but it is no version label: the base title keeps
    // "(Vocals)" and the mix stays "Original". The classification remains "play", unlike the bare
    // title "Vocals" above.
    row("isolated stem", entry("Song (Vocals)", music, 300),
        "play|~|play:genre:uncategorized|Uncategorized||010100|Song (Vocals)|Original|999|song:artist|song (vocals)|");
    row("stem artist", entry("Song", music, 300, {{"artist", "stems_song"}}),
        "play|~|play:genre:uncategorized|Uncategorized||010100|Song|Original|999|song:stems_song|song|");
    row("version artist", entry("Song", music, 300, {{"artist", "v12"}}),
        "play|~|play:genre:uncategorized|Uncategorized||010100|Song|Original|999|song:v12|song|");
    row("layer artist", entry("Kick", music, 300, {{"artist", "drums"}}),
        "samples|kickdrumsBeats|samples:kickdrumsBeats|Uncategorized||010100|Kick|Original|999|song:drums|kick|");
    // Both rows with the artist "drums" carry the stem flag, but only the short title "Kick" is
    // filed under samples. This long title stays in "play".
    row("layer artist long title", entry("A Long Song Title Here", music, 300, {{"artist", "drums"}}),
        "play|~|play:genre:uncategorized|Uncategorized||010100|A Long Song Title Here|Original|999|song:drums|a long song title here|");
    row("hex artist", entry("ab12cd", music, 300, {{"artist", "ab"}}),
        "play|~|play:genre:uncategorized|Uncategorized||110100|ab12cd|Original|999|song:ab|ab12cd|");
    row("spoken artist", entry("Song", music, 300, {{"artist", "The Podcast Crew"}}),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Song|Original|999|song:the podcast crew|song|");
    // A spoken genre text gives no non-music flag here and the genre reads as Uncategorized, while
    // spoken words in the artist or the album, in the rows on either side, do set the flag.
    row("spoken genre", entry("Song", music, 300, {{"genre", "Spoken Word"}}),
        "play|~|play:genre:uncategorized|Uncategorized||001100|Song|Original|999|song:artist|song|");
    row("spoken album", entry("Song", music, 300, {{"album", "Audiobook Part 1"}}),
        "play|~|play:genre:uncategorized|Uncategorized||110100|Song|Original|999|song:artist|song|");
    row("built-in", entry("Song", "assets/audio/song.mp3", 20),
        "samples|fxOneShots|samples:fxOneShots|Uncategorized||010000|Song|Original|999|song:artist|song|");
    row("store preview", entry("Song", "/Users/me/Music/Beatport Library/song.mp3", 120),
        "play|~|play:genre:uncategorized|Uncategorized||001001|Song|Original|999|song:artist|song|");
    row("preview folder", entry("Song", "/Users/me/Previews/song.mp3", 300),
        "play|~|play:genre:uncategorized|Uncategorized||001101|Song|Original|999|song:artist|song|");
    // 300 seconds would make a plain title a club mix, but the radio label turns the fourth flag
    // off.
    row("radio edit", entry("Song (Radio Edit)", music, 300),
        "play|~|play:genre:uncategorized|Uncategorized||001000|Song|Radio Edit|999|song:artist|song|");
    // Both labels are cut from the title and joined with a middle dot. The word "Dub" in the title
    // also gives the genre, and the club flag is set at 200 seconds, where a beats mix of that
    // length has none.
    row("dub and clean", entry("Song (Dub) [Clean]", music, 200),
        "play|~|play:genre:reggae / dancehall|Reggae / Dancehall||001100|Song|Dub \u00B7 Clean|999|song:artist|song|");
    // Open Key 1m is 08A, which sorts at 15. F# minor below is 11A at 2 * 11 - 1 = 21 and Eb major
    // is 05B at 2 * 5 = 10. Entries without a key sort last, at 999.
    row("open key", entry("Song", music, 300, {{"camelotKey", "1m"}}),
        "play|~|play:genre:uncategorized|Uncategorized|08A|001100|Song|Original|15|song:artist|song|");
    row("named key", entry("Song", music, 300, {{"camelotKey", "F# minor"}}),
        "play|~|play:genre:uncategorized|Uncategorized|11A|001100|Song|Original|21|song:artist|song|");
    row("flat key", entry("Song", music, 300, {{"camelotKey", "Eb major"}}),
        "play|~|play:genre:uncategorized|Uncategorized|05B|001100|Song|Original|10|song:artist|song|");
    // A stored use wins over the computed one and gets a default category, but the folder is still
    // the one computed for "play". The stem flag follows the stored use, as nothing else differs
    // from a plain song.
    row("stored sample use", entry("Song", music, 300, {{"libraryUse", "samples"}}),
        "samples|fxOneShots|play:genre:uncategorized|Uncategorized||010100|Song|Original|999|song:artist|song|");
    row("stored category", entry("Song", music, 300, {{"libraryUse", "samples"}, {"sampleCategory", "bassSynthLoops"}}),
        "samples|bassSynthLoops|play:genre:uncategorized|Uncategorized||010100|Song|Original|999|song:artist|song|");
    row("stored folder", entry("Song", music, 300, {{"folderId", "play:remixes"}}),
        "play|~|play:remixes|Uncategorized||001100|Song|Original|999|song:artist|song|");
    row("acapella", entry("Song Acapella", "/Users/me/Music/Acapellas/song.wav", 200),
        "samples|acapellasVocalTools|samples:acapellasVocalTools|Uncategorized||010000|Song Acapella|Original|999|song:artist|song acapella|");
    // One second is too short for a vocal tool, so the word "Vocal" does not count and the file is
    // a one-shot. The rows below last 8 seconds, and there the words decide the category.
    row("vocal loop", entry("Vocal Loop", "/Users/me/Music/Samples/vocal loop.wav", 1),
        "samples|fxOneShots|samples:fxOneShots|Uncategorized||010000|Vocal Loop|Original|999|song:artist|vocal loop|");
    row("top loop", entry("Top Loop 3", "/Users/me/Music/Samples/top loop 3.wav", 8),
        "samples|topPercLoops|samples:topPercLoops|Uncategorized||010000|Top Loop 3|Original|999|song:artist|top loop 3|");
    row("bass loop", entry("Bass Loop", "/Users/me/Music/Samples/bass loop.wav", 8),
        "samples|bassSynthLoops|samples:bassSynthLoops|Uncategorized||010000|Bass Loop|Original|999|song:artist|bass loop|");
    row("kick", entry("Kick 2", "/Users/me/Music/Samples/kick 2.wav", 8),
        "samples|kickdrumsBeats|samples:kickdrumsBeats|Uncategorized||010000|Kick 2|Original|999|song:artist|kick 2|");
    row("riser", entry("Riser", "/Users/me/Music/Samples/riser.wav", 8),
        "samples|fxOneShots|samples:fxOneShots|Uncategorized||010000|Riser|Original|999|song:artist|riser|");
    // Built without entry(), which would set a title and an artist. The fallback names then go
    // into the identity key too, so untitled entries without an artist share one key.
    row("no title", json{{"assetPath", music}, {"durationS", 300}},
        "play|~|play:genre:uncategorized|Uncategorized||001100|Untitled Track|Original|999|song:unknown artist|untitled track|");
    // A fractional tempo just below the limit: 99.5 is still "< 100". The line has no field for
    // the energy, so the row only pins that its presence changes nothing else.
    row("energy and tempo", entry("Song", music, 300, {{"bpm", 99.5}, {"energy", 0.72}}),
        "play|~|play:genre:uncategorized|Uncategorized||001100|Song|Original|999|song:artist|song|< 100");
  }
  void entries() {
    QFETCH(QString, entry);
    QFETCH(QString, line);
    QCOMPARE(lineOf(json::parse(entry.toStdString())), line);
  }

  void ownArtistAliases() {
    // The second alias has one character and must be ignored, or "Song (x Remix)" below would
    // count as the user's own work.
    const ClassifyOptions options{.ownArtistAliases = {QStringLiteral("DJ Me"), QStringLiteral("x")}};
    const QString music = QStringLiteral("/Users/me/Music/song.mp3");
    QStringList lines;
    for (const auto& [artist, title] : {std::pair{"DJ Me", "Song"}, {"Other", "Song (DJ Me Remix)"},
                                        {"Other", "Song (DJ Me Edit) (Radio)"}, {"Other", "Song (x Remix)"}})
      lines << classifyLine(classifyTrack(QString::fromUtf8(artist), music, QString(), QString::fromUtf8(title), 300, options));
    // One line for each pair above: the alias as the artist, as the remixer and as the editor all
    // give myMusic, the third under "radio" for its "(Radio)". The last title has only the ignored
    // alias and stays an ordinary remix.
    QCOMPARE(lines.join(u'\n'), QStringLiteral("myMusic|~|myMusic:studio|Uncategorized\nmyMusic|~|myMusic:studio|Uncategorized\nmyMusic|~|myMusic:radio|Uncategorized\nplay|~|play:remixes|Uncategorized"));
  }

  // Every corpus text as a title, a file name, an artist, an album and a genre, at lengths and
  // tempos that reach the sample, dub and techno rules.
  void corpusSweep() {
    QFile corpusFile(QStringLiteral(KAVREL_TEST_SOURCE_DIR "/pattern_corpus.json"));
    QVERIFY(corpusFile.open(QIODevice::ReadOnly));
    const json texts = json::parse(corpusFile.readAll().toStdString());
    // Five lengths and three tempos have no common factor, so the index runs through all 15 pairs
    // before one repeats: text 7 gets 30 seconds and tempo 128. Adding or moving a text in the
    // corpus shifts the pairs of those after it and so changes the digest.
    const double durations[] = {0, 1.5, 30, 120, 300};
    const double tempos[] = {0, 128, 140};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int i = 0;
    int kept = 0;
    for (const json& item : texts) {
      const std::string s = item.get<std::string>();
      // A corpus text with a slash is used as a whole path. Any other becomes a file name in the
      // plain music folder.
      const std::string file = s.find('/') == std::string::npos ? "/Users/me/Music/" + s + ".wav" : s;
      const double d = durations[i % 5];
      const double bpm = tempos[i % 3];
      ++i;
      // The artist variant has a fixed length and no tempo, so its answer hangs on the artist text
      // alone. The last variant has no artist, which also takes the fallback name through the
      // sweep.
      const json variants[] = {
          {{"title", s}, {"artist", "Artist"}, {"assetPath", "/Users/me/Music/Downloads/x.mp3"}, {"durationS", d}, {"bpm", bpm}},
          {{"title", "Song"}, {"artist", "Artist"}, {"assetPath", file}, {"durationS", d}, {"bpm", bpm}},
          {{"title", "Song"}, {"artist", s}, {"assetPath", "/Users/me/Music/song.mp3"}, {"durationS", 300}},
          {{"title", "Song"}, {"album", s}, {"genre", s}, {"assetPath", "/Users/me/Music/song.mp3"}, {"durationS", d}, {"bpm", bpm}},
      };
      for (const json& v : variants) {
        const QString line = lineOf(v);
        kept += line != QStringLiteral("-");
        // Refused entries are hashed as "-", so one that turns from kept to refused shows up as
        // well. The line break keeps neighbouring lines apart: without it, text moving from one
        // line's end to the next one's start would give the same digest.
        hash.addData(line.toUtf8() + '\n');
      }
    }
    // Guards against a digest over little more than "-" lines. With four variants for each text,
    // more than 1000 kept lines need at least 251 texts.
    QVERIFY(kept > 1000);
    // The digest covers every line in order, so a mismatch says that an answer changed but not
    // which one. To find it, write out the lines before and after the change and compare them.
    QCOMPARE(QString::fromLatin1(hash.result().toHex()), QStringLiteral("a0518a5ac8357e5401e990b3f0314e84ab0c5ee3bcf618b3488994b3a9d222c5"));
  }
};

KAVREL_TEST_SUITE(RecordPinsTest)
#include "record_pins_test.moc"
