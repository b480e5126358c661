// The library's text rules over tables of names and paths: durable keys and the canonical path,
// key tags, classification, work-material paths, artist and title resolution, and non-music,
// sample and stem detection.
#include <QtTest>

#include <QFile>

#include <optional>

#include <unistd.h>

#include "../native_bindings/test_registry.h"
#include "library/artist_title.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/non_music.h"
#include "test_music_root.h"

using namespace kavrel::app;

namespace text_rules_test {
using OptText = std::optional<QString>;
// Reads up to the terminating zero. Tests use it for characters outside Latin-1 or written as
// escapes, such as combining accents, which must reach the rule exactly as spelled.
QString u(const char16_t* text) { return QString::fromUtf16(text); }
}  // namespace text_rules_test

// Lets an optional text be a column of a test table, so that rows can tell an absent tag from an
// empty one. The macro specialises a Qt template and so has to stand at global scope, before the
// first addColumn with the type.
Q_DECLARE_METATYPE(text_rules_test::OptText)
using namespace text_rules_test;

// Pins the texts by which tracks are recognised again. Two spellings that give one key are one
// track to the library, so a change in these results would part existing entries from their keys.
class KeysTest : public QObject {
  Q_OBJECT
 private slots:
  void songAndPathKeys() {
    // Blanks at the ends go, inner runs and the tab become one blank, and letters become lower
    // case. The two parts are then joined with "|".
    QCOMPARE(durableSongKey(QStringLiteral("  My  Artist "), QStringLiteral("Some\tTitle")), QStringLiteral("song:my artist|some title"));
    // An empty artist leaves its place before the "|" empty, so the title cannot be taken for an
    // artist.
    QCOMPARE(durableSongKey(QString(), QStringLiteral("X")), QStringLiteral("song:|x"));
    // Without two blanks, a tab, LF or CR the text keeps its other white space...
    QCOMPARE(normalizeKeyPart(u(u"A\u00A0\u00A0B")), u(u"a\u00A0\u00A0b"));
    // ...with one of them every run of white space, ideographic space included, is one blank.
    QCOMPARE(normalizeKeyPart(u(u"A  B\u3000\u3000C\r\nD")), QStringLiteral("a b c d"));
    QCOMPARE(normalizeKeyPart(QStringLiteral("   ")), QString());
    // A blank path gives an empty key and not a bare "path:", so callers can test for emptiness.
    QCOMPARE(durablePathKey(QStringLiteral("  ")), QString());
    QCOMPARE(durablePathKey(QStringLiteral("C:\\Music\\Song.WAV")), QStringLiteral("path:c:/music/song.wav"));
  }

  void fileNameKeys_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("stem");
    QTest::newRow("short extension") << "Track.flac" << "Track";
    // Four characters after the dot ("flac") are cut as an extension, six ("backup") are taken as
    // part of the name.
    QTest::newRow("six characters from the dot") << "Track.backup" << "Track.backup";
    // A dot at the very start begins a hidden name, and cutting there would leave nothing.
    QTest::newRow("hidden name") << ".hidden" << ".hidden";
    QTest::newRow("two dots") << "a.b.c" << "a.b";
    // The blank before the dot is at the end once the extension is gone, so the trimming has to
    // come after the cut.
    QTest::newRow("trimmed after") << "Song .mp3" << "Song";
    QTest::newRow("no dot") << "Song" << "Song";
  }
  void fileNameKeys() {
    QFETCH(QString, input);
    QFETCH(QString, stem);
    QCOMPARE(_stripExtension(input), stem);
  }

  void versionsAndFormats() {
    // The number counts in hundreds and the rest is added: v2b is 2 * 100 + 2 for the second
    // letter, v3 (ultimate) is 300 + 50, "master" alone is 10. With v1 and v4 in one name v4
    // decides. A number too long to hold gives 0, and a version in a folder name, as in "/v9/",
    // does not count.
    for (const auto& [path, rank] : {std::pair{"Song v2b.wav", 202}, {"Song v10.wav", 1000}, {"Song v3 (ultimate).wav", 350},
                                     {"Song master.wav", 10}, {"Song.wav", 0}, {"C:\\P\\Song v1 v4.wav", 400},
                                     {"/p/Song v99999999999999999999.wav", 0}, {"/v9/Song.wav", 0}})
      QCOMPARE(projectVersionRank(QString::fromLatin1(path)), std::int64_t(rank));
    // The version and "(final)" are cut from the name but the folder "Final" stays, so v3 (final)
    // and v2 get one key and can be compared by rank. The folder is part of the key, so equal
    // names in two folders stay apart.
    QCOMPARE(canonicalProjectVersionKey(QStringLiteral("/P/Final/Song v3 (final).wav")), QStringLiteral("/p/final|song"));
    QCOMPARE(canonicalProjectVersionKey(QStringLiteral("/P/Final/Song v2.wav")), QStringLiteral("/p/final|song"));
    QCOMPARE(canonicalProjectVersionKey(QStringLiteral("/p/Big   Song (Ultimate).wav")), QStringLiteral("/p|big song"));
    // Without a folder the "|" is still there, with nothing before it.
    QCOMPARE(canonicalProjectVersionKey(QStringLiteral("Song.wav")), QStringLiteral("|song"));
    // A higher number is the preferred format, and letter case in the extension does not matter:
    // of Song.mp3 (2) and Song.aiff (6) the AIFF ranks first. An extension such as ogg still gets
    // 1.
    for (const auto& [path, priority] : {std::pair{"X.AIF", 6}, {"x.aiff", 6}, {"x.Flac", 5}, {"x.wav", 4}, {"x.m4a", 3},
                                         {"x.aac", 3}, {"x.mp3", 2}, {"X.ogg", 1}})
      QCOMPARE(formatPriority(QString::fromLatin1(path)), priority);
    // The MP3 and the AIFF of one song in one folder share a key, as the extension is cut and the
    // case folded.
    QCOMPARE(sameFolderBasenameKey(QStringLiteral("/M/Song.mp3")), QStringLiteral("/m/song"));
    QCOMPARE(sameFolderBasenameKey(QStringLiteral("/M/song.AIFF")), QStringLiteral("/m/song"));
    // The dot belongs to the folder, so it must not be taken for the start of an extension.
    QCOMPARE(sameFolderBasenameKey(QStringLiteral("/M.dir/Song")), QStringLiteral("/m.dir/song"));
    QCOMPARE(sameFolderBasenameKey(QStringLiteral(".hidden")), QStringLiteral(".hidden"));
  }

  // Untagged fixture tracks take their genre from the path, so a random folder name that spells
  // one ("rap") made a whole library Hip-Hop; testMusicDir draws such a name again. Among a few
  // thousand random names some always spell one.
  void testMusicFoldersNeverReadAsAGenre() {
    // Shows first that the check does recognise a bad name. Without this, a check that always said
    // no would let the loop below pass.
    QVERIFY(kavrel::app::test::folderReadsAsGenre(kavrel::app::test::testMusicRoot() + QStringLiteral("/music-aRapq1")));
    // Each folder is removed at the end of its pass, when `dir` goes out of scope, so the root
    // does not fill up with 3000 of them.
    for (int i = 0; i < 3000; ++i) {
      const auto dir = kavrel::app::test::testMusicDir();
      QVERIFY2(!kavrel::app::test::folderReadsAsGenre(dir->path()),
               qPrintable(dir->path() + QStringLiteral(" reads as ") +
                          normalizeCanonicalGenre(dir->path() + QStringLiteral("/x.wav"), {}, {}, 120)));
    }
  }

  void canonicalPathsInATree() {
    // Links and letter case need real files. The folder and all that is in it go when `dir` is
    // destroyed, so it has to live until the last check.
    const auto dir = kavrel::app::test::testMusicDir();
    const QString target = dir->filePath(QStringLiteral("Target.wav"));
    // The unnamed QFile closes at the end of the statement and leaves an empty file. It must exist
    // before the link is resolved, since canonicalFilePath() gives an empty text for a missing
    // file.
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = dir->filePath(QStringLiteral("Link.wav"));
    QVERIFY(QFile::link(target, link));
    // Asked of Qt and not taken from `target`, because the test root itself may lie below a link.
    const QString resolved = QFileInfo(target).canonicalFilePath();
    // The blanks around the path are trimmed before the link is followed, so the link and its
    // target come out as one path.
    QCOMPARE(canonicalizePath(QStringLiteral("  ") + link + QStringLiteral(" ")), resolved);
    // A link into nothing is kept as given.
    const QString dangling = dir->filePath(QStringLiteral("Dangling.wav"));
    QVERIFY(QFile::link(dir->filePath(QStringLiteral("gone.wav")), dangling));
    // Resolving a link whose target is gone yields nothing, and an empty result would lose the
    // track's path altogether.
    QCOMPARE(canonicalizePath(dangling), dangling);
    QCOMPARE(canonicalizePath(QStringLiteral("  ")), QString());
    QCOMPARE(canonicalizePath(QStringLiteral("C:\\Music\\a.wav")), QStringLiteral("C:/Music/a.wav"));

    // Decomposed accents of the common Latin letters compose; other marks stay as they are.
    const QString decomposed = dir->path() + u(u"/Cafe\u0301 A\u0308.wav");
    // No such file exists, so this is the text rule alone: e with U+0301 becomes U+00E9 and A with
    // U+0308 becomes U+00C4. Below, o with a dot under it and capital Y with an acute are left as
    // two characters each.
    QCOMPARE(canonicalizePath(decomposed), dir->path() + u(u"/Caf\u00E9 \u00C4.wav"));
    QCOMPARE(canonicalizePath(dir->path() + u(u"/Yo\u0323.wav")), dir->path() + u(u"/Yo\u0323.wav"));
    QCOMPARE(canonicalizePath(dir->path() + u(u"/Y\u0301.wav")), dir->path() + u(u"/Y\u0301.wav"));  // no capital Y pair
    // The composed and the decomposed spelling of a name must give one key, or the same file would
    // be listed twice when its name arrives in the other form.
    QCOMPARE(durablePathKey(decomposed), durablePathKey(dir->path() + u(u"/Caf\u00E9 \u00C4.wav")));

    // Path keys fold letter case, so two files that differ only in case are one track.
    const QString upper = dir->filePath(QStringLiteral("Song.wav"));
    const QString lower = dir->filePath(QStringLiteral("song.wav"));
    QFile(upper).open(QIODevice::WriteOnly);
    QFile(lower).open(QIODevice::WriteOnly);
    // The next check means something only if these are two files. On a file system that ignores
    // case both names open the same one, and the test stops here.
    QVERIFY(QFileInfo(upper).canonicalFilePath() != QFileInfo(lower).canonicalFilePath());
    QCOMPARE(durablePathKey(upper), durablePathKey(lower));
  }
};

// Covers two steps with different tolerance: normalizeKeyTag takes many spellings and gives a
// two-digit Camelot code or nothing, while camelotSortOrder reads only Camelot codes.
class KeyTagsTest : public QObject {
  Q_OBJECT
 private slots:
  void normalise_data() {
    QTest::addColumn<OptText>("tag");
    QTest::addColumn<OptText>("code");
    // A null `code` means that no key is expected. It must be turned into nullopt here, as an
    // empty text would be a different answer.
    auto row = [](const char* name, OptText tag, const char* code) {
      QTest::newRow(name) << tag << (code ? OptText(QString::fromLatin1(code)) : std::nullopt);
    };
    row("lower-case Camelot", QStringLiteral("8a"), "08A");
    row("search marker", QStringLiteral("~8A"), "08A");
    // Leading zeros and inner blanks are dropped before the number is checked, so "012 B" is 12B.
    // The range is 1 to 12, which the next two rows test from both sides.
    row("padded Camelot", QStringLiteral(" 012 B "), "12B");
    row("thirteen", QStringLiteral("13A"), nullptr);
    row("zero", QStringLiteral("0A"), nullptr);
    row("A minor", QStringLiteral("A minor"), "08A");
    row("Am", QStringLiteral("Am"), "08A");
    row("A min", QStringLiteral("A min"), "08A");
    // A dash between note and mode is not understood, though the dash in "F-Sharp Minor" below is,
    // as part of the word for the sign.
    row("A-min stays unknown", QStringLiteral("A-min"), nullptr);
    row("flat sign", u(u"A\u266D major"), "04B");
    row("flat word", QStringLiteral("A flat major"), "04B");
    row("sharp word", QStringLiteral("G sharp minor"), "01A");
    row("sharp dash word", QStringLiteral("F-Sharp Minor"), "11A");
    // A note without a mode is read as major, so C sharp alone is 03B.
    row("sharp sign", u(u"C\u266F"), "03B");
    row("G#m", QStringLiteral("G#m"), "01A");
    row("Eb minor", QStringLiteral("Eb minor"), "02A");
    row("B major", QStringLiteral("B major"), "01B");
    // Open Key numbers run seven steps behind Camelot and wrap at 12: 1m is 1 + 7 = 08A, 6m is 13
    // - 12 = 01A, 12d is 19 - 12 = 07B. "m" gives the A side and "d" the B side.
    row("Open Key 1m", QStringLiteral("1m"), "08A");
    row("Open Key 01M", QStringLiteral("01M"), "08A");
    row("Open Key 6m", QStringLiteral("6m"), "01A");
    row("Open Key 12d", QStringLiteral("12d"), "07B");
    row("Open Key 13d", QStringLiteral("13d"), nullptr);
    // Cb sounds the same as B, which is 01B in a row above, but this spelling is not in the table
    // and gives nothing.
    row("enharmonic outside the table", QStringLiteral("Cb"), nullptr);
    row("N/A", QStringLiteral("n/a"), nullptr);
    row("question mark", QStringLiteral("?"), nullptr);
    row("en dash", u(u"\u2013"), nullptr);
    // An empty tag and an absent one both end as no key, though they reach the function as
    // different values.
    row("empty", QString(), nullptr);
    row("absent", std::nullopt, nullptr);
  }
  void normalise() {
    QFETCH(OptText, tag);
    QFETCH(OptText, code);
    QCOMPARE(normalizeKeyTag(tag), code);
  }

  void wheelOrder() {
    // The order is 2 * number - 1 for A and 2 * number for B: 8A is 15, 8B is 16, 12B is 24. All
    // else gets 999 and sorts last. That includes "Am" and "~8A", which normalizeKeyTag would
    // accept, so a tag has to be normalised before it is sorted.
    for (const auto& [text, order] : {std::pair{"08B", 16}, {" 12a ", 23}, {"Am", 999}, {"1A", 1}, {"1B", 2}, {"8A", 15},
                                      {"12B", 24}, {"13A", 999}, {"0B", 999}, {"~8A", 999}, {"", 999}})
      QCOMPARE(camelotSortOrder(QString::fromLatin1(text)), order);
  }
};

// The table checks three answers of classifyTrack that depend on each other: the use, the genre
// and the folder, whose id is built from the first two. The path tests after it decide which files
// are left out of the library.
class ClassificationTest : public QObject {
  Q_OBJECT
 private slots:
  void classify_data() {
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<QStringList>("aliases");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("use");       // name, and the category after ":" for samples
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("folder");
    const QStringList none;
    // `album` comes last so that most rows can leave it out, but it is streamed before `use`. The
    // values must follow the order of the addColumn calls, whatever the order of the parameters.
    auto row = [&](const char* name, const char* artist, const char* path, const char* genre, const char* title,
                   double duration, double bpm, QStringList aliases, const char* use, const char* canonical,
                   const char* folder, const char* album = "") {
      QTest::newRow(name) << QString::fromUtf8(artist) << QString::fromUtf8(path) << QString::fromUtf8(genre)
                          << QString::fromUtf8(title) << duration << bpm << aliases << QString::fromUtf8(album)
                          << QString::fromUtf8(use)
                          << QString::fromUtf8(canonical) << QString::fromUtf8(folder);
    };
    // Twenty seconds would make it a sample, as the next row shows, but the Mixes folder overrules
    // the length.
    row("short file in a mixes folder", "DJ", "/Users/me/Music/Mixes/Set.mp3", "", "Set", 20, 0, none, "play",
        "Uncategorized", "play:genre:uncategorized");
    row("short file", "DJ", "/Users/me/Music/Set.mp3", "", "Set", 20, 0, none, "samples:fxOneShots", "Uncategorized",
        "samples:fxOneShots");
    // Genre, title and length all speak for a sample here and the folder still wins. The genre
    // itself is kept, so the folder id names a sample genre below "play".
    row("full tracks folder is never samples", "DJ", "/Users/me/04 Full Tracks/Set.mp3", "Samples & Loops", "Riser",
        10, 0, none, "play", "DJ Tools / Acapellas", "play:genre:dj tools / acapellas");
    row("sample genre", "A", "/Users/me/Music/Song.mp3", "Samples & Loops", "Song", 300, 0, none,
        "samples:fxOneShots", "DJ Tools / Acapellas", "samples:fxOneShots");
    row("FX title", "A", "/Users/me/Music/Song.mp3", "", "Big Riser (FX 2)", 300, 0, none, "samples:fxOneShots",
        "Uncategorized", "samples:fxOneShots");
    // At 1.5 seconds a vocal is a one-shot, at 8 seconds in the next row a vocal tool. Nothing
    // else differs between the two.
    row("short vocal sample", "A", "/Users/me/Samples/Vocals/Hey.wav", "", "Hey Vocal", 1.5, 0, none,
        "samples:fxOneShots", "Uncategorized", "samples:fxOneShots");
    row("vocal sample", "A", "/Users/me/Samples/Vocals/Hey.wav", "", "Hey Vocal", 8, 0, none,
        "samples:acapellasVocalTools", "Uncategorized", "samples:acapellasVocalTools");
    row("top loop", "A", "/Users/me/Music/Loops/Shaker Groove.wav", "", "Shaker Groove", 60, 0, none,
        "samples:topPercLoops", "Uncategorized", "samples:topPercLoops");
    row("bass loop", "A", "/Users/me/Music/Loops/Dark Bass Loop 124.wav", "", "Dark Bass Loop 124", 60, 0, none,
        "samples:bassSynthLoops", "Uncategorized", "samples:bassSynthLoops");
    row("drum loop", "A", "/Users/me/Music/Loops/Kick 01.wav", "", "Kick 01", 60, 0, none, "samples:kickdrumsBeats",
        "Uncategorized", "samples:kickdrumsBeats");
    row("beats mix", "A", "/Users/me/Music/Song.mp3", "", "Song (Beats Mix)", 120, 0, none, "samples:kickdrumsBeats",
        "Uncategorized", "samples:kickdrumsBeats");
    row("sample album", "A", "/Users/me/Music/Song.mp3", "", "Song", 300, 0, none, "samples:fxOneShots",
        "Uncategorized", "samples:fxOneShots", "Vocal One Shots Vol 2");
    row("plain album", "A", "/Users/me/Music/Song.mp3", "", "Song", 300, 0, none, "play", "Uncategorized",
        "play:genre:uncategorized", "Greatest Hits");
    row("ID3 number", "A", "/Users/me/Music/Song.mp3", "(17)Rock", "Song", 300, 0, none, "play", "Rock", "play:genre:rock");
    // The number in brackets is dropped and not looked up. The row above gets its genre from the
    // word after the number, and with no word nothing is left.
    row("ID3 number alone", "A", "/Users/me/Music/Song.mp3", "(17)", "Song", 300, 0, none, "play", "Uncategorized",
        "play:genre:uncategorized");
    row("filler before a genre", "A", "/Users/me/Music/Song.mp3", "Electronic|Tech House", "Song", 300, 0, none,
        "play", "Tech House", "play:genre:tech house");
    // The tag matches no genre, so the search goes on to the path. A tag that did match would have
    // decided.
    row("store name leaves it to the path", "A", "/Users/me/Music/Deep House/Song.mp3", "Beatport Top 100", "Song",
        300, 0, none, "play", "Deep House", "play:genre:deep house");
    row("techno at 128", "A", "/Users/me/Music/Song.mp3", "Techno", "Song", 300, 128, none, "play",
        "Techno (Raw / Deep / Hypnotic)", "play:genre:techno (raw / deep / hypnotic)");
    // With the row above this puts the limit between 128 and 133. Melodic techno below has a row
    // of its own and is not split by tempo, even at 140.
    row("techno at 133", "A", "/Users/me/Music/Song.mp3", "Techno", "Song", 300, 133, none, "play",
        "Techno (Peak Time / Driving)", "play:genre:techno (peak time / driving)");
    row("melodic techno", "A", "/Users/me/Music/Song.mp3", "Melodic Techno", "Song", 300, 140, none, "play",
        "Melodic House & Techno", "play:genre:melodic house & techno");
    row("dub techno by tempo", "A", "/Users/me/Music/Song.mp3", "Dub Techno", "Song", 300, 135, none, "play",
        "Techno (Peak Time / Driving)", "play:genre:techno (peak time / driving)");
    row("dub mix is no reggae", "A", "/Users/me/Music/Song.mp3", "Dub Mix", "Song", 300, 0, none, "play",
        "Uncategorized", "play:genre:uncategorized");
    // The genre table is searched row by row, so its order decides and not the position in the
    // text: "Trance" comes first in the tag, but the Tech House row is reached earlier.
    row("rows win in table order, not text order", "A", "/Users/me/Music/Song.mp3", "Trance / Tech House", "Song", 300, 0,
        none, "play", "Tech House", "play:genre:tech house");
    // Only the reggae row is skipped for a dub mix, and the search goes on, so "Rock" is still
    // found. Plain "Dub" in the next row does give reggae.
    row("a dub mix skips only the reggae row", "A", "/Users/me/Music/Song.mp3", "Dub Mix Rock", "Song", 300, 0, none,
        "play", "Rock", "play:genre:rock");
    row("dub is reggae", "A", "/Users/me/Music/Song.mp3", "Dub", "Song", 300, 0, none, "play", "Reggae / Dancehall",
        "play:genre:reggae / dancehall");
    row("pop as a word", "A", "/Users/me/Music/Song.mp3", "K-Pop", "Song", 300, 0, none, "play", "Pop", "play:genre:pop");
    // Genre words must stand alone. The dash in "K-Pop" ends a word, the letters after "Pop" in
    // "Popcorn" do not.
    row("popcorn is no pop", "A", "/Users/me/Music/Song.mp3", "Popcorn", "Song", 300, 0, none, "play",
        "Uncategorized", "play:genre:uncategorized");
    // The alias equals the artist and is still ignored, since one character would turn up in far
    // too many names.
    row("one-character alias ignored", "N", "/Users/me/Music/Song.mp3", "", "Song", 300, 0, {QStringLiteral("N")},
        "play", "Uncategorized", "play:genre:uncategorized");
    // The alias is trimmed before use and matched in the remix label, so a remix by the user
    // counts as own work although the artist is someone else.
    row("alias remix in the title", "Someone", "/Users/me/Music/Song.mp3", "", "Track (Nova Sound Remix)", 300, 0,
        {QStringLiteral(" Nova Sound ")}, "myMusic", "Uncategorized", "myMusic:studio");
    row("alias in the artist", "Nova Sound feat. Guest", "/Users/me/Music/Song.mp3", "", "Track (Extended Mix)",
        300, 0, {QStringLiteral("nova sound")}, "myMusic", "Uncategorized", "myMusic:club");
    row("own folder, radio edit", "Me", "/Users/me/My Music/Song.wav", "", "Song (Radio Edit)", 200, 0, none,
        "myMusic", "Uncategorized", "myMusic:radio");
    // The genre is still worked out, but the folder id stays the bare "remixSource" and does not
    // take it up.
    row("remix source", "A", "/Users/me/Remix Sources/Song.wav", "House", "Song", 300, 0, none, "remixSource", "House",
        "remixSource");
    row("remix without a genre", "A", "/Users/me/Music/Song.mp3", "", "Song (Remix)", 300, 0, none, "play",
        "Uncategorized", "play:remixes");
    row("remix with a genre", "A", "/Users/me/Music/Song.mp3", "House", "Song (Remix)", 300, 0, none, "play", "House",
        "play:genre:house");
    // "Bootleg" is a word of a genre row itself, so a genre is found and the title never gets to
    // the remixes folder, unlike "(Remix)" two rows above.
    row("bootleg matches a genre row", "A", "/Users/me/Music/Song.mp3", "", "Song (Bootleg)", 300, 0, none, "play",
        "DJ Edits", "play:genre:dj edits");
  }
  void classify() {
    QFETCH(QString, artist);
    QFETCH(QString, path);
    QFETCH(QString, genre);
    QFETCH(QString, title);
    QFETCH(double, duration);
    QFETCH(double, bpm);
    QFETCH(QStringList, aliases);
    QFETCH(QString, album);
    QFETCH(QString, use);
    QFETCH(QString, canonical);
    QFETCH(QString, folder);
    ClassifyOptions options;
    options.bpm = bpm;
    options.ownArtistAliases = aliases;
    options.album = album;
    const TrackClassification c = classifyTrack(artist, path, genre, title, duration, options);
    QString got = enumName(c.libraryUse);
    // The category is added whenever there is one, whatever the use, so a category left on a
    // "play" track would fail the comparison.
    if (c.sampleCategory) got += u':' + enumName(*c.sampleCategory);
    QCOMPARE(got, use);
    QCOMPARE(c.canonicalGenre, canonical);
    QCOMPARE(c.folderId, folder);
  }

  void workMaterialPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("excluded");
    // "demo" in a file name counts only inside certain folders: here FINAL makes it work material,
    // while the same name directly in Music is kept in the next row.
    QTest::newRow("draft inside a final folder") << "/Users/me/Projects/Song/FINAL/Song demo.wav" << true;
    QTest::newRow("draft name elsewhere") << "/Users/me/Music/Song demo.wav" << false;
    QTest::newRow("underscore folder") << "/Users/me/Music/_archive/Song.wav" << true;
    QTest::newRow("hidden folder, backslashes") << "C:\\Users\\me\\Music\\.sync\\a.wav" << true;
    // "Stems" counts as a word of its own, even at the end of a longer folder name. "Stemsational"
    // below only begins with it and is kept.
    QTest::newRow("named stem folder") << "/Users/me/Music/Song Stems/Song.wav" << true;
    QTest::newRow("stem-like word") << "/Users/me/Music/Stemsational/Song.wav" << false;
    QTest::newRow("studio folder name") << "/Users/me/Music/Logic/Song.wav" << true;
    // This row and the next are the reason the fixtures need a music root: below a temporary or
    // build folder, every test track would be left out.
    QTest::newRow("temporary folder") << "/tmp/music/Song.wav" << true;
    QTest::newRow("build tree") << "/home/me/src/kavreldj/build/test/Song.wav" << true;
    QTest::newRow("segment list entry") << "/Users/me/Library/Sounds/Song.wav" << true;
    QTest::newRow("mashup round") << "/Users/me/Music/Mashups/Round 2/Song.wav" << true;
    QTest::newRow("mashup season") << "/Users/me/Music/Mashups/Summer Season 3 Edits/Song.wav" << true;
    QTest::newRow("mashup draft") << "/Users/me/Music/Mashups/Song (test).wav" << true;
    QTest::newRow("plain mashup") << "/Users/me/Music/Mashups/Song.wav" << false;
    // The last part of a path is the file, so folder names are not looked for in it.
    QTest::newRow("file named like a folder") << "/Users/me/Music/build.wav" << false;
    QTest::newRow("export edit name") << "/Users/me/Exports/edit_b.wav" << true;
    QTest::newRow("library file") << "/Users/me/Music/Artist - Song.mp3" << false;
    // An exception for one folder: ".kavreldj" is hidden and would shut the file out, and in the
    // next rows so would "tmp" and the draft name. It holds only for files directly in
    // MashupVault/FINAL, as the last three rows show with a subfolder, the stems and another vault
    // folder.
    QTest::newRow("the studio's own bounce") << "/home/me/.kavreldj/MashupVault/FINAL/night_drive_122bpm_remix.wav" << false;
    QTest::newRow("the studio's bounce without a home") << "/tmp/.kavreldj/MashupVault/FINAL/deck_a_126bpm_remix.wav" << false;
    QTest::newRow("a draft name among the bounces") << "/home/me/.kavreldj/MashupVault/FINAL/demo_128bpm_remix.wav" << false;
    QTest::newRow("below the bounce folder") << "/home/me/.kavreldj/MashupVault/FINAL/old/a_128bpm_remix.wav" << true;
    QTest::newRow("the studio's separated stems") << "/home/me/.kavreldj/separated_stems/a/vocals.wav" << true;
    QTest::newRow("another vault folder") << "/home/me/.kavreldj/MashupVault/WIP/a.wav" << true;
  }
  void workMaterialPaths() {
    QFETCH(QString, path);
    QFETCH(bool, excluded);
    QCOMPARE(isExcludedStudioOrWipPath(path), excluded);
  }

  void skippedDirectories() {
    // The name is compared without its outer blanks and letter case.
    QVERIFY(isSkippedStudioDirectory(QStringLiteral(" Stems "), QStringLiteral("/Users/me/Music/Stems")));
    QVERIFY(isSkippedStudioDirectory(QStringLiteral(".git"), QStringLiteral("/x/.git")));
    // The name "Song" is harmless, but a folder above it is "work", so the whole path has to be
    // passed and not just the name.
    QVERIFY(isSkippedStudioDirectory(QStringLiteral("Song"), QStringLiteral("C:\\Users\\me\\work\\Song")));
    QVERIFY(!isSkippedStudioDirectory(QStringLiteral("House"), QStringLiteral("/Users/me/Music/House")));
  }
};

// The rules weigh three sources against each other: the tags, the file name and the folders. The
// later tests cover the parts they rest on, the version labels and the folder names that cannot be
// an artist.
class ArtistTitleTest : public QObject {
  Q_OBJECT
 private slots:
  void resolve_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<OptText>("tagArtist");
    QTest::addColumn<OptText>("tagTitle");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    auto row = [](const char* name, const char* path, OptText a, OptText t, const char* artist, const char* title) {
      QTest::newRow(name) << QString::fromUtf8(path) << a << t << QString::fromUtf8(artist) << QString::fromUtf8(title);
    };
    const OptText none;
    row("usable tags", "/M/x.mp3", QStringLiteral("Artist A"), QStringLiteral("Song"), "Artist A", "Song");
    // A title that is only a mix label shows that the tags are no use, so the artist tag is
    // dropped with it, and both names come from the file.
    row("mix label as title drops both tags", "/M/Artist B - Song.mp3", QStringLiteral("Artist A"),
        QStringLiteral("Extended Mix"), "Artist B", "Song");
    // "01" is a track number and Downloads is no artist folder, so there is no source left for the
    // artist.
    row("numbered file in Downloads", "/M/Downloads/01 - Song.mp3", none, none, "Unknown Artist", "Song");
    row("number, artist and title", "/M/12 - Artist - Song (Extended Mix).wav", none, none, "Artist",
        "Song (Extended Mix)");
    // The part after the dash is a plain label, so the part before it is the title and not the
    // artist. The label goes back on in brackets.
    row("label after the dash", "/Music/Downloads/Artist - Extended Mix.wav", none, none, "Unknown Artist",
        "Artist (Extended Mix)");
    // Here the label names someone, so the remixer becomes the artist, and the full label stays
    // with the title.
    row("remixer from the label", "/Music/Downloads/Song - Remixer Name Remix.mp3", none, none, "Remixer Name",
        "Song (Remixer Name Remix)");
    // "99" could be an artist, but two digits before a dash are taken as a track number, and the
    // artist comes from the folder.
    row("two-digit artist part", "/M/Some Artist/99 - Problems.mp3", none, none, "Some Artist", "Problems");
    row("number with a dot", "/Music/Downloads/07. Title Here.flac", none, none, "Unknown Artist", "Title Here");
    row("en dash", "/Music/Downloads/Artist – Song.mp3", none, none, "Artist", "Song");
    // The folder directly above the file is the album, so the artist is one level higher. In the
    // next row "Song - Single" is passed over as a release folder in the same way.
    row("Apple Music layout", "/Music/Media.localized/Music/Artist/Album/track.mp3", none, none, "Artist", "track");
    row("single folder", "/Users/me/Music/Artist/Song - Single/track.mp3", none, none, "Artist", "track");
    row("top of a drive", "/Volumes/USB/track.mp3", none, none, "Unknown Artist", "track");
    row("underscores and backslashes", "C:\\Music\\Artist\\Song_Name.mp3", none, none, "Artist", "Song Name");
    // A tag is checked by the same kind of rule as a folder: "Downloads" is refused as an artist,
    // and a title of blanks counts as missing.
    row("invalid tag artist", "/Music/Downloads/Name.mp3", QStringLiteral("Downloads"), QStringLiteral("  "),
        "Unknown Artist", "Name");
    // The two names are decided separately: the usable title tag stays, and only the artist is
    // taken from the file name.
    row("tag title kept, artist from the file", "/Music/Downloads/Someone - Other.mp3", none, QStringLiteral("Real"),
        "Someone", "Real");
    // With a slash at the end there is no file name to fall back on, so both placeholders are
    // used.
    row("no file name", "/Music/Downloads/", none, none, "Unknown Artist", "Untitled Track");
  }
  void resolve() {
    QFETCH(QString, path);
    QFETCH(OptText, tagArtist);
    QFETCH(OptText, tagTitle);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    const auto [a, t] = resolveArtistAndTitle(path, tagArtist, tagTitle);
    QCOMPARE(a, artist);
    QCOMPARE(t, title);
  }

  void versions_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("song");
    QTest::addColumn<QString>("version");
    // Labels are taken from the end, and "[Remastered]" is none, so nothing is cut and "(Extended
    // Mix)" in front of it stays in the title too.
    QTest::newRow("no version word") << "Song (Extended Mix) [Remastered]" << "Song (Extended Mix) [Remastered]" << "Original";
    QTest::newRow("two labels") << "Song (Radio Edit) [Clean]" << "Song" << u(u"Radio Edit \u00B7 Clean");
    // Cutting the label would leave an empty title, so it is kept and the version is "Original".
    QTest::newRow("label alone") << "(Extended Mix)" << "(Extended Mix)" << "Original";
    QTest::newRow("plain") << "  Song  " << "Song" << "Original";
    // The word is found whatever its case, but the version keeps the spelling of the title.
    QTest::newRow("case of the word") << "Song (LIVE)" << "Song" << "LIVE";
    QTest::newRow("word inside a word") << "Song (Remixed Edition)" << "Song (Remixed Edition)" << "Original";
  }
  void versions() {
    QFETCH(QString, title);
    QFETCH(QString, song);
    QFETCH(QString, version);
    const auto [s, v] = splitBaseSongAndVersion(title);
    QCOMPARE(s, song);
    QCOMPARE(v, version);
  }

  void artistFolderNames() {
    // Two letters are too few for a name, while "abc" below passes. A leading "01" is refused as a
    // number, but a digit that belongs to the name is not. The failure message is the name itself,
    // since the loop has no row names.
    for (const char* name : {"Downloads", " music ", "Hits - EP", "01 Disc", "ab", "my_parts", "Sample Vault", ""})
      QVERIFY2(_isInvalidArtistFolder(QString::fromLatin1(name)), name);
    for (const char* name : {"Some Artist", "abc", "2Pac", "Masters At Work"})
      QVERIFY2(!_isInvalidArtistFolder(QString::fromLatin1(name)), name);
    QVERIFY(_isPureMixOrRemixLabel(QStringLiteral("[Someone Remix]")));
    // The brackets enclose a title with a label of its own, so cutting this as a mere label would
    // lose the song name.
    QVERIFY(!_isPureMixOrRemixLabel(QStringLiteral("(Song (Dub Mix))")));
    QVERIFY(!_isPureMixOrRemixLabel(QStringLiteral("Song")));
  }
};

class NonMusicTest : public QObject {
  Q_OBJECT
 private slots:
  // A cache path: a two-character hex folder over a long hex name, by the pattern or by the
  // segments (empty ones skipped).
  void shardedHexCache() {
    // The two ways differ in what they ask. The pattern needs single slashes but takes any hex
    // name of ten digits, so "/x/ab/0123456789.mp3" matches. The segments allow doubled slashes
    // but want the name to begin with the folder, so "/x//ab//ab12cd34ef.mp3" matches and
    // "/x//ab//0123456789.mp3" does not. Seven digits, a three-character folder or a name that is
    // not hex match neither.
    const std::pair<const char*, bool> cases[] = {
        {"/x/ab/ab12cd34ef.mp3", true},     {"/x/ab/0123456789.mp3", true},   {"/x/ab/0123456789", true},
        {"/x//ab//ab12cd34ef.mp3", true},   {"/x/ab/ab12cd34ef.mp3/", true},  {"ab/ab12cd34ef", true},
        {"/x/ab/0123456.mp3", false},       {"/x/abc/abc12cd34ef.mp3", false}, {"/x/ab/zz12cd34ef.mp3", false},
        {"/x//ab//0123456789.mp3", false},  {"/ab12cd34ef.mp3", false},       {"", false},
    };
    for (const auto& [path, sharded] : cases)
      QVERIFY2(isShardedHexCachePath(QString::fromLatin1(path)) == sharded, path);
  }
  void detect_data() {
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("nonMusic");
    QTest::addColumn<bool>("sampleOrStem");
    // The defaults describe an ordinary five-minute song that neither check reports, so a row
    // states only what it changes and what it expects. The named fields of a row must come in the
    // order declared here.
    struct Row {
      const char* name;
      QString album = {};
      QString artist = QStringLiteral("Artist");
      QString genre = QStringLiteral("House");
      QString path = QStringLiteral("/Users/me/Music/Song.mp3");
      QString title = QStringLiteral("Song");
      double duration = 300;
      bool nonMusic = false;
      bool sampleOrStem = false;
    };
    // Each non-music row also expects the sample or stem result, but not the other way round: a
    // stem or a short file is still music. Rows that look alike mark a limit: paths below
    // "assets/" are exempt from the audiobook and the length rules, and "ab34" is too short for
    // the hex rule that "ab34f0" meets.
    const std::vector<Row> rows{
        {.name = "plain song"},
        {.name = "audiobook container", .path = QStringLiteral("/Users/me/Music/Book.m4b"), .nonMusic = true, .sampleOrStem = true},
        {.name = "built-in audiobook", .path = QStringLiteral("assets/Book.m4b")},
        {.name = "sharded hex cache", .path = QStringLiteral("/x/ab/ab12cd34ef.mp3"), .nonMusic = true, .sampleOrStem = true},
        {.name = "short hex stem", .path = QStringLiteral("/x/ab/ab12cd3.mp3")},
        {.name = "cache folder", .path = QStringLiteral("C:\\Users\\me\\Library\\Caches\\x.mp3"), .nonMusic = true, .sampleOrStem = true},
        {.name = "voice memo title", .title = QStringLiteral("Voice Memo 12"), .nonMusic = true, .sampleOrStem = true},
        {.name = "voice memo with a no-break space", .title = u(u"Voice\u00A0Memo 3"), .nonMusic = true, .sampleOrStem = true},
        {.name = "chapter", .title = QStringLiteral("Chapter 3 - Intro"), .nonMusic = true, .sampleOrStem = true},
        {.name = "take", .title = QStringLiteral("Take 2"), .nonMusic = true, .sampleOrStem = true},
        {.name = "original mix", .title = QStringLiteral("Original Mix")},
        {.name = "hex title", .title = QStringLiteral("a1b2c3d4e5f6"), .nonMusic = true, .sampleOrStem = true},
        {.name = "hex word", .title = QStringLiteral("deadbeef")},
        {.name = "date and time", .title = QStringLiteral("2024-01-05 10-30"), .nonMusic = true, .sampleOrStem = true},
        {.name = "hex artist and title", .artist = QStringLiteral("ab"), .title = QStringLiteral("ab34f0"), .nonMusic = true, .sampleOrStem = true},
        {.name = "short hex title", .artist = QStringLiteral("ab"), .title = QStringLiteral("ab34")},
        {.name = "podcast genre", .genre = QStringLiteral("Podcast"), .nonMusic = true, .sampleOrStem = true},
        {.name = "podcast mix genre", .genre = QStringLiteral("Podcast Mix")},
        {.name = "spoken album", .album = QStringLiteral("The Audiobook Vol 1"), .nonMusic = true, .sampleOrStem = true},
        {.name = "narrator artist", .artist = QStringLiteral("The Narrator"), .nonMusic = true, .sampleOrStem = true},
        {.name = "bare stem", .title = QStringLiteral("Vocals"), .sampleOrStem = true},
        {.name = "stem prefix", .title = QStringLiteral("Drums - Song Name"), .sampleOrStem = true},
        {.name = "stem in brackets", .title = QStringLiteral("Song (Vocals)"), .sampleOrStem = true},
        {.name = "stem after a dash", .title = QStringLiteral("Song - Vocals"), .sampleOrStem = true},
        {.name = "stem with a hash", .title = QStringLiteral("Song vocals_3fa9c1"), .sampleOrStem = true},
        {.name = "dotted word is no stem", .title = QStringLiteral("Song.vocals")},
        {.name = "short file", .duration = 30, .sampleOrStem = true},
        {.name = "short built-in file", .path = QStringLiteral("assets/Song.mp3"), .duration = 30},
        {.name = "layer artist, few words", .artist = QStringLiteral("music"), .title = QStringLiteral("Loop 1"), .sampleOrStem = true},
        {.name = "layer artist, a real title", .artist = QStringLiteral("music"), .title = QStringLiteral("Big Room Intro Part Two")},
        {.name = "stem word as artist", .artist = QStringLiteral("drums"), .sampleOrStem = true},
        {.name = "version artist", .artist = QStringLiteral("v12"), .sampleOrStem = true},
        {.name = "work material path", .path = QStringLiteral("/Users/me/Music/Bounces/Song.wav"), .sampleOrStem = true},
        {.name = "sample pack code", .title = QStringLiteral("ab_bass_c#m124"), .sampleOrStem = true},
    };
    // The stream operator stores copies of the values in the test table, so `rows` may go when
    // this function returns.
    for (const Row& r : rows)
      QTest::newRow(r.name) << r.album << r.artist << r.genre << r.path << r.title << r.duration << r.nonMusic << r.sampleOrStem;
  }
  void detect() {
    QFETCH(QString, album);
    QFETCH(QString, artist);
    QFETCH(QString, genre);
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(double, duration);
    QFETCH(bool, nonMusic);
    QFETCH(bool, sampleOrStem);
    // The two functions take the genre and the path in opposite order. Both are QString, so a swap
    // would compile and only show as wrong answers.
    QCOMPARE(isNonMusicAudioFile(album, artist, genre, path, title), nonMusic);
    QCOMPARE(isSampleOrStemTrack(album, artist, path, genre, title, duration), sampleOrStem);
  }
};

KAVREL_TEST_SUITE(KeysTest)
KAVREL_TEST_SUITE(KeyTagsTest)
KAVREL_TEST_SUITE(ClassificationTest)
KAVREL_TEST_SUITE(ArtistTitleTest)
KAVREL_TEST_SUITE(NonMusicTest)
#include "text_rules_test.moc"
