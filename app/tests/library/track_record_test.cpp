// The track record read from catalog entries (defaults, clamps, classification, default sections
// and cue points, format errors), written back in its key order, copied, and its derived values.
#include <QtTest>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "library/cached_track_meta.h"
#include "library/kavrel_track.h"

using namespace kavrel::app;
using json = nlohmann::json;

namespace track_record_test {

// The bare entry holds nothing but this path, so the id expected in identityWithoutStoredId
// follows from it. A different path here changes that number, and one inside an archive or stems
// folder would be refused by every test that reads an entry.
constexpr const char* kPath = "/Users/me/Music/Song.mp3";

// An entry with the path and the given keys on top.
json entry(json extra = json::object()) {
  // The path goes in first, so an extra "assetPath" would replace it. The extra value must be an
  // object, because it is walked by key.
  json o = {{"assetPath", kPath}};
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return o;
}

// Turns a refused entry into an exception that names it, so tests can use the record directly. A
// TrackFormatError from fromJson passes through unchanged.
KavrelTrack read(const json& o) {
  auto t = KavrelTrack::fromJson(o);
  if (!t) throw std::runtime_error("entry rejected: " + o.dump());
  return *t;
}

// Test data columns need types known to Qt's meta-type system, so the JSON travels through the
// rows as text and is parsed again in the test.
QByteArray dump(const json& o) { return QByteArray::fromStdString(o.dump()); }

// Walks an ordered_json, which keeps insertion order, so the result shows the order in which keys
// were written. A plain json object would give them sorted.
std::vector<std::string> keysOf(const nlohmann::ordered_json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace track_record_test

using namespace track_record_test;

// Builds records from small JSON entries and compares them with expected values, then writes and
// copies such records and checks what survives. Qt Test runs each private slot as a test of its
// own, and a slot ending in _data supplies the rows for the slot of the same name. Most tests
// start from the same minimal entry and add only the keys they are about, so every other field
// holds its default. Nothing is shared between the tests, so they do not depend on their order.
class TrackRecordTest : public QObject {
  Q_OBJECT
 private slots:
  void readsNumbersWithinTheirRanges_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("expected");
    auto row = [](const char* name, json extra, const char* field, double expected) {
      QTest::newRow(name) << dump(extra) << QString::fromLatin1(field) << expected;
    };
    // Duration is clamped at both ends: 100000 becomes 86400, the seconds of one day, and -3
    // becomes 0.
    row("duration above a day", {{"durationS", 100000}}, "durationS", 86400);
    row("duration zero", {{"durationS", 0}}, "durationS", 0);
    row("duration negative", {{"durationS", -3}}, "durationS", 0);
    row("duration absent", json::object(), "durationS", 0);
    // An explicit null counts as an absent key, not as a wrong type.
    row("duration null", {{"durationS", nullptr}}, "durationS", 0);
    // Tempo is not clamped like the other numbers. A value outside the range becomes 0, meaning
    // unknown, so 240.01 gives 0 and not 240.
    row("bpm below range", {{"bpm", 39.9}}, "bpm", 0);
    row("bpm at the top", {{"bpm", 240}}, "bpm", 240);
    row("bpm above range", {{"bpm", 240.01}}, "bpm", 0);
    row("energy above range", {{"energy", 1.5}}, "energy", 0.99);
    row("energy negative", {{"energy", -0.2}}, "energy", 0);
    // The default lies inside the range of -40 to 0. It cannot be 0, as that is the loudest value
    // a track can have.
    row("loudness absent", json::object(), "integratedLufs", -14);
    row("loudness too low", {{"integratedLufs", -60}}, "integratedLufs", -40);
    row("loudness above zero", {{"integratedLufs", 3}}, "integratedLufs", 0);
    row("added time truncated", {{"addedEpochMs", 1700000000123.9}}, "addedEpochMs", 1700000000123.0);
    row("added time absent", json::object(), "addedEpochMs", 0);
  }
  void readsNumbersWithinTheirRanges() {
    QFETCH(QByteArray, extra);
    QFETCH(QString, field);
    QFETCH(double, expected);
    const KavrelTrack t = read(entry(json::parse(extra.toStdString())));
    // Any field name not listed here falls through to the added time, so a row for another field
    // needs a branch of its own.
    const double value = field == "durationS" ? t.durationS
                         : field == "bpm"     ? t.bpm
                         : field == "energy"  ? t.energy
                         : field == "integratedLufs" ? t.integratedLufs
                                                     : double(t.addedEpochMs);
    QCOMPARE(value, expected);
  }

  void readsFlagsTextsAndKeys() {
    // With only a path stored, both flags read as true, the texts get placeholders, and the
    // confidences stay empty instead of becoming 0.
    const KavrelTrack bare = read(entry());
    QVERIFY(bare.isAnalyzed);
    QVERIFY(bare.autoFiled);
    QCOMPARE(bare.title, QStringLiteral("Untitled Track"));
    QCOMPARE(bare.artist, QStringLiteral("Unknown Artist"));
    QVERIFY(!bare.keyConfidence && !bare.energyConfidence);
    QVERIFY(bare.timedLyrics.empty());

    const KavrelTrack off = read(entry({{"isAnalyzed", false}, {"autoFiled", false}}));
    QVERIFY(!off.isAnalyzed);
    QVERIFY(!off.autoFiled);
    // Only the boolean false turns them off.
    QVERIFY(read(entry({{"isAnalyzed", "false"}})).isAnalyzed);

    // A number is accepted as a title and turned into text, while a number as folderId is a format
    // error. The short key "8a" is padded and put in upper case.
    const KavrelTrack t = read(entry({{"title", 42}, {"camelotKey", "8a"}, {"musicalKey", "Am"}, {"keyConfidence", 1.7}}));
    QCOMPARE(t.title, QStringLiteral("42"));
    QCOMPARE(t.camelotKey, QStringLiteral("08A"));
    QCOMPARE(t.musicalKey, QStringLiteral("Am"));
    QCOMPARE(t.keyConfidence, std::optional<double>(1.7));  // not clamped
    // Text that names no key gives an empty key, while a key name such as "A minor" is translated
    // to its wheel code.
    QCOMPARE(read(entry({{"camelotKey", "N/A"}})).camelotKey, QString());
    QCOMPARE(read(entry({{"camelotKey", "A minor"}})).camelotKey, QStringLiteral("08A"));
  }

  // These entries are well formed but unwanted, so fromJson returns an empty result and does not
  // throw.
  void refusesEntriesThatAreNoTracks() {
    QVERIFY(!KavrelTrack::fromJson(json{{"title", "Song"}}));
    QVERIFY(!KavrelTrack::fromJson(json{{"assetPath", ""}}));
    // Only the boolean true marks a demo; the text "true" in the next check leaves the entry
    // accepted.
    QVERIFY(!KavrelTrack::fromJson(entry({{"isDemo", true}})));
    QVERIFY(KavrelTrack::fromJson(entry({{"isDemo", "true"}})));
    QVERIFY(!KavrelTrack::fromJson(json{{"assetPath", "/Users/me/Music/_archive/Song.wav"}}));
    QVERIFY(!KavrelTrack::fromJson(json{{"assetPath", "/Users/me/Music/Song Stems/Song.wav"}}));
  }

  void wrongTypesAreFormatErrors_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("key");
    auto row = [](const char* name, json extra, const char* key) {
      QTest::newRow(name) << dump(extra) << QString::fromLatin1(key);
    };
    row("duration as text", {{"durationS", "300"}}, "durationS");
    row("bpm as text", {{"bpm", "128"}}, "bpm");
    row("energy as a flag", {{"energy", true}}, "energy");
    row("loudness as text", {{"integratedLufs", "-9"}}, "integratedLufs");
    row("key confidence as text", {{"keyConfidence", "0.5"}}, "keyConfidence");
    row("energy confidence as a list", {{"energyConfidence", json::array()}}, "energyConfidence");
    row("added time as text", {{"addedEpochMs", "1"}}, "addedEpochMs");
    // The duration is needed here: without one the sections are not read, and the wrong type
    // inside them would go unnoticed.
    row("section start as text", {{"durationS", 300}, {"sections", {{{"startS", "0"}}}}}, "sections.startS");
    row("section end as text", {{"durationS", 300}, {"sections", {{{"endS", "9"}}}}}, "sections.endS");
    row("cue point as text", {{"cuePointsS", {0, "8"}}}, "cuePointsS");
    row("folder as a number", {{"folderId", 5}}, "folderId");
    // A value that is no object has no key to blame, so the error carries an empty one.
    row("entry not an object", json::array({1}), "");
  }
  void wrongTypesAreFormatErrors() {
    QFETCH(QByteArray, extra);
    QFETCH(QString, key);
    const json parsed = json::parse(extra.toStdString());
    // Only objects can be merged into an entry; the array row has to reach fromJson as it is.
    const json o = parsed.is_object() ? entry(parsed) : parsed;
    try {
      (void)KavrelTrack::fromJson(o);
      QFAIL("no format error");
    } catch (const TrackFormatError& e) {
      QCOMPARE(QString::fromStdString(e.key()), key);
      // The message has to quote the key it complains about. With an empty key there is nothing to
      // look for.
      if (!key.isEmpty()) QVERIFY(QString::fromUtf8(e.what()).contains(u'"' + key + u'"'));
    }
  }

  void makesDefaultSectionsAndCuePoints_data() {
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<double>("introEnd");   // -1: no default sections
    QTest::addColumn<double>("dropStart");
    // Sixteen beats at 126 take 60 / 126 * 16, about 7.619 s, which is both the end of the intro
    // and the start of the drop.
    QTest::newRow("200 s, no tempo: 16 beats at 126") << 200.0 << 0.0 << 60.0 / 126 * 16 << 60.0 / 126 * 16;
    QTest::newRow("30 s at 120") << 30.0 << 120.0 << 8.0 << 8.0;
    QTest::newRow("12 s: too short") << 12.0 << 120.0 << -1.0 << -1.0;
    // A tempo of 50 is valid for the record itself, but the default sections are laid out as if it
    // were 126. The next rows show that 60 is used as it is.
    QTest::newRow("slow tempo counts as 126") << 100.0 << 50.0 << 60.0 / 126 * 16 << 60.0 / 126 * 16;
    // Sixteen beats at 60 take 16 s. Half the track is 20 s, which is later, so the drop stays at
    // 16.
    QTest::newRow("drop at half of a short track") << 40.0 << 60.0 << 16.0 << 16.0;
    // Half of 31 s is 15.5, earlier than the 16 s of sixteen beats, so the drop starts at 15.5.
    // The intro still runs to 16, so the two sections overlap by half a second.
    QTest::newRow("31 s at 60: intro cut at the end") << 31.0 << 60.0 << 16.0 << 15.5;
  }
  void makesDefaultSectionsAndCuePoints() {
    QFETCH(double, duration);
    QFETCH(double, bpm);
    QFETCH(double, introEnd);
    QFETCH(double, dropStart);
    const KavrelTrack t = read(entry({{"durationS", duration}, {"bpm", bpm}}));
    if (introEnd < 0) {
      QVERIFY(t.sections.empty());
      QVERIFY(t.cuePointsS.empty());
      return;
    }
    const std::vector<TrackSection> expected{{QStringLiteral("INTRO"), 0, std::min(duration, introEnd)},
                                             {QStringLiteral("DROP"), dropStart, duration}};
    QCOMPARE(t.sections, expected);
    // The vectors are compared with ==, without the tolerance QCOMPARE gives single doubles. The
    // expected values are therefore written as the same arithmetic and not as rounded decimals.
    QCOMPARE(t.cuePointsS, (std::vector<double>{0, dropStart}));
  }

  void readsStoredSectionsAndCuePoints() {
    const KavrelTrack t = read(entry({{"durationS", 300},
                                      {"sections", {{{"label", "BUILD"}, {"startS", -5}, {"endS", 999}}, "junk", {{"startS", 40}}}},
                                      {"cuePointsS", {12.5, 3}}}));
    // The start of -5 is raised to 0 and the end of 999 is cut to the duration. The text "junk" is
    // skipped without an error, and the last section gets the label PART and the track's end for
    // what it lacks.
    const std::vector<TrackSection> expected{{QStringLiteral("BUILD"), 0, 300}, {QStringLiteral("PART"), 40, 300}};
    QCOMPARE(t.sections, expected);
    // Stored cue points keep their order, even when it is not ascending.
    QCOMPARE(t.cuePointsS, (std::vector<double>{12.5, 3}));
    // Without a duration no sections are read and none are made; cue points come from the list only.
    const KavrelTrack none = read(entry({{"sections", {{{"label", "X"}}}}, {"cuePointsS", {1}}}));
    QVERIFY(none.sections.empty());
    QCOMPARE(none.cuePointsS, std::vector<double>{1});
    // An empty stored list reads no section, so the defaults are made.
    QCOMPARE(read(entry({{"durationS", 200}, {"sections", json::array()}})).sections.size(), std::size_t(2));
  }

  void classifiesWhatIsNotStored() {
    // The leading "(17)" is dropped from the genre, and the folder is then built from the cleaned
    // name in lower case.
    const KavrelTrack song = read(entry({{"genre", "(17)Rock"}, {"sampleCategory", "fxOneShots"}, {"durationS", 240}}));
    QCOMPARE(song.genre, QStringLiteral("Rock"));
    QVERIFY(song.libraryUse == LibraryUse::play);
    QVERIFY(!song.sampleCategory);  // a category only for samples
    QCOMPARE(song.folderId, std::optional<QString>(QStringLiteral("play:genre:rock")));

    // An unknown use is no format error. "banana" is treated as not stored, and the use is worked
    // out from the rest of the entry.
    const json sample = {{"assetPath", "/Users/me/Samples/Big Riser (FX 2).wav"}, {"durationS", 6}, {"libraryUse", "banana"}};
    const KavrelTrack s = read(sample);
    QVERIFY(s.libraryUse == LibraryUse::samples);
    QVERIFY(s.sampleCategory == SampleCategory::fxOneShots);
    QCOMPARE(s.folderId, std::optional<QString>(QStringLiteral("samples:fxOneShots")));

    // A stored use wins; a sample without a stored category gets one.
    const KavrelTrack kept = read(entry({{"libraryUse", "samples"}, {"folderId", "mine"}, {"durationS", 240}}));
    QVERIFY(kept.libraryUse == LibraryUse::samples);
    QVERIFY(kept.sampleCategory.has_value());
    QCOMPARE(kept.folderId, std::optional<QString>(QStringLiteral("mine")));
  }

  void identityWithoutStoredId() {
    const KavrelTrack a = read(entry());
    // The literal number catches a changed derivation, which comparing two reads within one run
    // could not.
    QCOMPARE(a.id, QStringLiteral("local_1121212935"));  // the same on every machine
    QCOMPARE(read(entry()).id, a.id);
    QVERIFY(read(json{{"assetPath", "/Users/me/Music/Other.mp3"}}).id != a.id);
    QCOMPARE(read(entry({{"id", "t1"}})).id, QStringLiteral("t1"));
  }

  void writesKeysInOrder() {
    KavrelTrack t = read(entry({{"durationS", 200}, {"genre", "House"}}));
    // The confidences and the sample category are empty here, so their keys are left out and not
    // written as null.
    QCOMPARE(keysOf(t.toJson()),
             (std::vector<std::string>{"id", "title", "artist", "genre", "album", "bpm", "camelotKey", "musicalKey",
                                       "durationS", "assetPath", "energy", "integratedLufs", "isAnalyzed",
                                       "addedEpochMs", "libraryUse", "folderId", "autoFiled", "cuePointsS", "sections"}));
    t.folderId.reset();
    const nlohmann::ordered_json minimal = t.toJson();
    for (const char* key : {"keyConfidence", "energyConfidence", "sampleCategory", "folderId"}) QVERIFY(!minimal.contains(key));
    // Reading the text back fills the missing folder from the genre, so a record written without a
    // folder does not come back without one.
    const KavrelTrack back = read(json::parse(minimal.dump()));
    QVERIFY(!back.keyConfidence && !back.energyConfidence);
    QCOMPARE(back.folderId, std::optional<QString>(QStringLiteral("play:genre:house")));

    t.keyConfidence = 0.8;
    t.energyConfidence = 0.4;
    t.libraryUse = LibraryUse::samples;
    t.sampleCategory = SampleCategory::topPercLoops;
    t.folderId = QStringLiteral("samples:topPercLoops");
    t.timedLyrics = {{QStringLiteral("la"), 1, 2}};
    const nlohmann::ordered_json full = t.toJson();
    QCOMPARE(keysOf(full),
             (std::vector<std::string>{"id", "title", "artist", "genre", "album", "bpm", "camelotKey", "musicalKey",
                                       "durationS", "assetPath", "energy", "integratedLufs", "isAnalyzed",
                                       "keyConfidence", "energyConfidence", "addedEpochMs", "libraryUse",
                                       "sampleCategory", "folderId", "autoFiled", "cuePointsS", "sections"}));
    QCOMPARE(full["sampleCategory"].get<std::string>(), std::string("topPercLoops"));
    // Numbers are written as doubles, so a start of zero appears as 0.0.
    QCOMPARE(full["sections"][0].dump(), std::string(R"({"label":"INTRO","startS":0.0,"endS":7.619047619047619})"));
    KavrelTrack again = read(json::parse(full.dump()));
    // The lyrics are not among the written keys, so they are put back by hand before the whole
    // records are compared.
    again.timedLyrics = t.timedLyrics;
    QCOMPARE(again, t);
  }

  // The text written straight from a record is the object's own dump, whatever the texts and
  // numbers hold.
  void writesTextLikeItsObject() {
    KavrelTrack plain = read(entry({{"durationS", 200}, {"genre", "House"}}));
    KavrelTrack odd = plain;
    // Covers the escaped quote and backslash, the short escapes, other control characters, and
    // characters of two, three and four UTF-8 bytes. The space after \x7f ends that escape;
    // without it the letters "caf" would be read as hex digits.
    odd.title = QStringLiteral("Quote \" back\\slash \b\f\n\r\t \x01\x1f\x7f caf\u00e9 \u2028 \U0001F3B5");
    odd.artist = QString();
    odd.bpm = -0.0;
    odd.durationS = 1e21;
    // JSON has no form for NaN or infinity, and the library's dump writes null for them, so the
    // direct writer must do the same.
    odd.energy = std::numeric_limits<double>::quiet_NaN();
    odd.integratedLufs = -std::numeric_limits<double>::infinity();
    // The sum is 0.30000000000000004, which needs 17 digits to be kept exactly. The value below it
    // is the smallest positive double.
    odd.keyConfidence = 0.1 + 0.2;
    odd.energyConfidence = 5e-324;
    // This value has no positive counterpart in 64 bits, so a writer that negates it first would
    // overflow.
    odd.addedEpochMs = std::numeric_limits<std::int64_t>::min();
    odd.libraryUse = LibraryUse::samples;
    odd.sampleCategory = SampleCategory::fxOneShots;
    odd.folderId.reset();
    odd.isAnalyzed = false;
    odd.autoFiled = false;
    odd.cuePointsS = {};
    odd.sections = {{QStringLiteral("A\0B"), 1.5, 2}, {QString(), 0, 123456789.125}};
    // Texts that leave ASCII early, late or with a lone half of a surrogate pair.
    std::vector<KavrelTrack> tracks{plain, odd};
    // A lone half of a pair has no UTF-8 form, so both ways of writing must put the same
    // substitute in its place.
    for (const QString& title : {QStringLiteral("\u00e9 \"tail\"\n\x02"), QStringLiteral("tail \U0001F3B5\\"),
                                 QString(QChar(0xd83c)) + QStringLiteral("x\""), QStringLiteral("x") + QChar(0xdfb5)}) {
      tracks.push_back(plain);
      tracks.back().title = title;
    }
    for (const KavrelTrack& t : tracks) {
      // The writer appends, so each track needs a fresh string.
      std::string text;
      t.appendJsonText(text);
      QCOMPARE(text, t.toJson().dump());
    }
  }

  void copyTellsOmittedFromCleared() {
    KavrelTrack t = read(entry({{"durationS", 200}, {"keyConfidence", 0.7}, {"energyConfidence", 0.2}}));
    t.timedLyrics = {{QStringLiteral("hey"), 1, 1.5}};
    t.libraryUse = LibraryUse::samples;
    t.sampleCategory = SampleCategory::kickdrumsBeats;
    (void)TrackMetaCache::of(t);

    // The cue points are an argument of their own and always replace the old ones. In the second
    // argument, a field that is not named keeps the value of t.
    const KavrelTrack kept = t.copyWith({4}, {.bpm = 128});
    QCOMPARE(kept.bpm, 128.0);
    QCOMPARE(kept.cuePointsS, std::vector<double>{4});
    QCOMPARE(kept.keyConfidence, t.keyConfidence);
    QCOMPARE(kept.energyConfidence, t.energyConfidence);
    QCOMPARE(kept.sampleCategory, t.sampleCategory);
    QCOMPARE(kept.timedLyrics, t.timedLyrics);
    QCOMPARE(kept.id, t.id);
    QCOMPARE(kept.folderId, t.folderId);
    QVERIFY(!kept.metaSlot.load());  // a copy gets its own facts

    // cleared() is a given value that happens to be empty, which differs from leaving the field
    // out. The named fields must follow their order of declaration, as C++ requires.
    const KavrelTrack wiped = t.copyWith(t.cuePointsS, {.energyConfidence = cleared<double>(),
                                                          .keyConfidence = cleared<double>(),
                                                          .sampleCategory = cleared<SampleCategory>()});
    QVERIFY(!wiped.keyConfidence && !wiped.energyConfidence && !wiped.sampleCategory);
    QCOMPARE(wiped.bpm, t.bpm);
    const KavrelTrack replaced = t.copyWith({}, {.keyConfidence = std::optional<double>(0.1), .title = QStringLiteral("New")});
    QCOMPARE(replaced.keyConfidence, std::optional<double>(0.1));
    QCOMPARE(replaced.title, QStringLiteral("New"));
  }

  void derivedValues() {
    // The fields are set directly, so the limits applied on reading do not help here. An energy of
    // 2.0 really reaches energyRating, which has to limit it itself.
    KavrelTrack t;
    // The rating is ten times the energy, rounded and held between 1 and 10: 0.44 gives 4, 0.45
    // gives 5, and 0 still gives 1.
    for (const auto& [energy, rating] : {std::pair{0.0, 1}, {0.44, 4}, {0.45, 5}, {0.46, 5}, {0.99, 10}, {2.0, 10}}) {
      t.energy = energy;
      QCOMPARE(t.energyRating(), rating);
    }
    // Number and mode are read independently: "A" has a mode but no number, and "XB" gives 0 and
    // 2. Mode 0 means that no letter was found.
    for (const auto& [key, number, mode] : {std::tuple{"", 0, 0}, {"A", 0, 1}, {"08A", 8, 1}, {"12B", 12, 2}, {"XB", 0, 2}}) {
      t.camelotKey = QString::fromLatin1(key);
      QCOMPARE(t.camelotNumber(), number);
      QCOMPARE(t.camelotMode(), mode);
    }
    for (const auto& [bpm, text] : {std::pair{128.0, "128.00"}, {39.99, "\u2014"}, {240.0, "240.00"}, {0.0, "\u2014"}}) {
      t.bpm = bpm;
      QCOMPARE(t.formattedBpm(), QString::fromUtf8(text));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Seconds are rounded before they are split, so 59.5 gives 1:00 and not 0:60. Minutes run past
    // 60 without an hour part: 3725 is 62 * 60 + 5. The dash depends on the unrounded value, so
    // 0.4 gives 0:00.
    for (const auto& [seconds, text] :
         {std::pair{0.0, "\u2014"}, {-5.0, "\u2014"}, {nan, "\u2014"}, {59.5, "1:00"}, {65.4, "1:05"}, {3725.0, "62:05"}, {0.4, "0:00"}}) {
      t.durationS = seconds;
      QCOMPARE(t.formattedDuration(), QString::fromUtf8(text));
    }
  }

  void enumerationTexts() {
    // enumText puts the type name in front, while the FromName functions below take the bare name.
    QCOMPARE(enumText(LibraryUse::myMusic), QStringLiteral("LibraryUse.myMusic"));
    QCOMPARE(enumText(SampleCategory::acapellasVocalTools), QStringLiteral("SampleCategory.acapellasVocalTools"));
    QCOMPARE(enumText(LibrarySortColumn::plays), QStringLiteral("LibrarySortColumn.plays"));
    QCOMPARE(enumText(LibraryDensityMode::rich), QStringLiteral("LibraryDensityMode.rich"));
    QCOMPARE(displayLabel(LibraryUse::remixSource), QStringLiteral("Remix Source"));
    QCOMPARE(displayLabel(SampleCategory::topPercLoops), QStringLiteral("Samples \u00B7 Top & Percussion Loops"));
    QCOMPARE(displayLabel(LibraryDensityMode::compact), QStringLiteral("Compact"));
    QVERIFY(libraryUseFromName(QStringLiteral("remixSource")) == LibraryUse::remixSource);
    // Names must match in case, and an unknown or empty name gives an empty result, not a default.
    QVERIFY(!libraryUseFromName(QStringLiteral("RemixSource")));
    QVERIFY(!sampleCategoryFromName(QString()));
    QVERIFY(librarySortColumnFromName(QStringLiteral("version")) == LibrarySortColumn::version);
  }
};

KAVREL_TEST_SUITE(TrackRecordTest)
#include "track_record_test.moc"
