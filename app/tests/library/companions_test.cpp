// Saved loops, memory cues, edit regions and overlays: reader defaults, truncated slots, flags
// true only for the boolean true, key orders, format errors and the copy rules.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"
#include "library/track_companions.h"

using namespace kavrel::app;
using json = nlohmann::json;

// Pins the JSON contract of four record types by feeding small objects to their fromJson readers,
// comparing whole structs, and comparing dumped text with exact strings. Reading is lenient about
// absent keys and some odd values, while other wrong types raise TrackFormatError carrying the
// offending key. Written text is parsed and read back to show that a record survives the round
// trip. The data-driven slot takes its rows from the function with the same name plus _data. Each
// slot builds its own records, so none depends on another having run.
class CompanionsTest : public QObject {
  Q_OBJECT
 private slots:
  void emptyObjectsGiveDefaults() {
    const TrackSavedLoop loop = TrackSavedLoop::fromJson(json::object());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The default slot is 2 for a loop but 0 for a cue, so the two defaults can't be
    // merged.
    QCOMPARE(loop, (TrackSavedLoop{QString(), 0, 2, 4, QStringLiteral("LOOP"), false, 2}));
    const TrackMemoryCue cue = TrackMemoryCue::fromJson(json::object());
    QCOMPARE(cue, (TrackMemoryCue{QString(), 0, QStringLiteral("MEM"), 0}));
    const TrackEditRegion region = TrackEditRegion::fromJson(json::object());
    QCOMPARE(region, (TrackEditRegion{QString(), QStringLiteral("SECTION"), 0, 16, 1, false}));
    const TrackProOverlay overlay = TrackProOverlay::fromJson(json::object());
    QCOMPARE(overlay, TrackProOverlay{});
    // An absent slot stays distinct from slot 0: the optional is empty, and only colorSlotOrZero
    // turns that into 0.
    QVERIFY(!overlay.colorSlot);
    QCOMPARE(overlay.colorSlotOrZero(), 0);
    QCOMPARE(overlay.toJson().dump(), std::string("{}"));
  }

  void readsAsStored() {
    // A numeric id becomes the text "7", slot 3.7 is cut to 3 rather than rounded to 4, and a null
    // name counts as absent, giving "LOOP".
    const TrackSavedLoop loop = TrackSavedLoop::fromJson(
        {{"id", 7}, {"startS", 9}, {"endS", 3.5}, {"colorSlot", 3.7}, {"isActiveLoop", "true"}, {"name", nullptr}});
    QCOMPARE(loop.id, QStringLiteral("7"));
    QCOMPARE(loop.startS, 9.0);  // an end before the start is kept
    QCOMPARE(loop.endS, 3.5);
    QCOMPARE(loop.colorSlot, 3);
    QVERIFY(!loop.isActiveLoop);
    QCOMPARE(loop.name, QStringLiteral("LOOP"));
    QVERIFY(TrackSavedLoop::fromJson({{"isActiveLoop", true}}).isActiveLoop);
    // Truncation goes toward zero, so -2.9 becomes -2 and not -3; negative positions and slots are
    // not clamped.
    QCOMPARE(TrackMemoryCue::fromJson({{"positionS", -4}, {"colorSlot", -2.9}}), (TrackMemoryCue{QString(), -4, QStringLiteral("MEM"), -2}));
    QCOMPARE(TrackEditRegion::fromJson({{"repeatCount", 2.9}, {"muted", 1}}).repeatCount, 2);
    QVERIFY(!TrackEditRegion::fromJson({{"muted", 1}}).muted);
  }

  void writesKeysInOrder() {
    const TrackSavedLoop loop{QStringLiteral("l1"), 1, 3, 8, QStringLiteral("DROP"), true, 5};
    // Times and beats are doubles, so a whole number is dumped with a decimal part, 1 as 1.0,
    // while the integer slot stays 5.
    QCOMPARE(loop.toJson().dump(),
             std::string(R"({"id":"l1","startS":1.0,"endS":3.0,"beats":8.0,"name":"DROP","isActiveLoop":true,"colorSlot":5})"));
    // The json alias sorts object keys, so this round trip also shows that reading doesn't depend
    // on the written key order.
    QCOMPARE(TrackSavedLoop::fromJson(json::parse(loop.toJson().dump())), loop);
    QCOMPARE((TrackMemoryCue{QStringLiteral("m"), 2.5, QStringLiteral("MEM"), 1}).toJson().dump(),
             std::string(R"({"id":"m","positionS":2.5,"name":"MEM","colorSlot":1})"));
    QCOMPARE((TrackEditRegion{QStringLiteral("e"), QStringLiteral("VERSE"), 4, 20, 2, true}).toJson().dump(),
             std::string(R"({"id":"e","label":"VERSE","startS":4.0,"endS":20.0,"repeatCount":2,"muted":true})"));

    TrackProOverlay onlyBpm;
    onlyBpm.bpm = 124;
    QCOMPARE(onlyBpm.toJson().dump(), std::string(R"({"bpm":124.0})"));
    TrackProOverlay full;
    // Fields are set in the reverse of the expected output, which makes it plain that toJson alone
    // decides the key order.
    full.analysisLocked = true;
    full.myTags = {QStringLiteral("warmup"), QStringLiteral("vocal")};
    // Zero is a set value here, so the key must still be written, unlike the empty slot of a
    // default overlay.
    full.colorSlot = 0;
    full.comment = QStringLiteral("c");
    full.bpm = 120;
    full.camelotKey = QStringLiteral("08A");
    full.genre = QStringLiteral("House");
    full.album = QStringLiteral("Al");
    full.artist = QStringLiteral("Ar");
    full.title = QStringLiteral("Ti");
    QCOMPARE(full.toJson().dump(),
             std::string(R"({"title":"Ti","artist":"Ar","album":"Al","genre":"House","camelotKey":"08A","bpm":120.0,)"
                         R"("comment":"c","colorSlot":0,"myTags":["warmup","vocal"],"analysisLocked":true})"));
    QCOMPARE(TrackProOverlay::fromJson(json::parse(full.toJson().dump())), full);
  }

  void overlayReading() {
    // Tags that aren't text are turned into text one by one: 3 gives "3" and true gives "true".
    const TrackProOverlay o = TrackProOverlay::fromJson({{"myTags", {"a", 3, true}}, {"colorSlot", 4.6}, {"analysisLocked", "yes"}});
    QCOMPARE(o.myTags, (QStringList{QStringLiteral("a"), QStringLiteral("3"), QStringLiteral("true")}));
    QCOMPARE(o.colorSlot, std::optional<int>(4));
    QVERIFY(!o.analysisLocked);
    // A bare string in place of the list yields no tags instead of a format error, unlike a wrong
    // type for the title or comment.
    QVERIFY(TrackProOverlay::fromJson({{"myTags", "a"}}).myTags.isEmpty());
  }

  void wrongTypesAreFormatErrors_data() {
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<int>("record");  // 0 loop, 1 cue, 2 region, 3 overlay
    QTest::addColumn<QString>("key");
    // The object travels as dumped bytes because QByteArray is a type Qt's test table already
    // knows; the test slot parses it again.
    auto row = [](const char* name, json o, int record, const char* key) {
      QTest::newRow(name) << QByteArray::fromStdString(o.dump()) << record << QString::fromLatin1(key);
    };
    row("loop start as text", {{"startS", "1"}}, 0, "startS");
    row("loop slot as text", {{"colorSlot", "2"}}, 0, "colorSlot");
    row("cue position as a flag", {{"positionS", false}}, 1, "positionS");
    row("region repeat as text", {{"repeatCount", "2"}}, 2, "repeatCount");
    row("overlay title as a number", {{"title", 5}}, 3, "title");
    row("overlay comment as a list", {{"comment", {1}}}, 3, "comment");
    row("overlay bpm as text", {{"bpm", "120"}}, 3, "bpm");
    row("overlay slot as text", {{"colorSlot", "1"}}, 3, "colorSlot");
  }
  void wrongTypesAreFormatErrors() {
    // The names and types fetched must match the columns added in the data function.
    QFETCH(QByteArray, object);
    QFETCH(int, record);
    QFETCH(QString, key);
    const json o = json::parse(object.toStdString());
    try {
      if (record == 0) (void)TrackSavedLoop::fromJson(o);
      if (record == 1) (void)TrackMemoryCue::fromJson(o);
      if (record == 2) (void)TrackEditRegion::fromJson(o);
      if (record == 3) (void)TrackProOverlay::fromJson(o);
      // Reached only when the chosen reader accepted the bad value; without it such a row would
      // pass silently.
      QFAIL("no format error");
    } catch (const TrackFormatError& e) {
      QCOMPARE(QString::fromStdString(e.key()), key);
    }
  }

  void copies() {
    TrackProOverlay o;
    o.camelotKey = QStringLiteral("05B");
    o.bpm = 122;
    o.myTags = {QStringLiteral("peak")};
    o.colorSlot = 3;
    // Only the named field changes; the tags, slot, key and tempo left out of the braces carry
    // over from the source.
    const TrackProOverlay c = o.copyWith({.comment = QStringLiteral("tight intro")});
    QCOMPARE(c.comment, std::optional<QString>(QStringLiteral("tight intro")));
    QCOMPARE(c.camelotKey, o.camelotKey);
    QCOMPARE(c.bpm, o.bpm);
    QCOMPARE(c.myTags, o.myTags);
    QCOMPARE(c.colorSlot, o.colorSlot);
    QCOMPARE(o.copyWith({.colorSlot = 6, .analysisLocked = true}).colorSlot, std::optional<int>(6));

    const TrackEditRegion r{QStringLiteral("r"), QStringLiteral("CHORUS"), 10, 26, 3, false};
    // The arguments are positional, repeat count then muted, so nullopt is needed to keep the
    // count at 3 while changing the flag.
    const TrackEditRegion muted = r.copyWith(std::nullopt, true);
    QCOMPARE(muted, (TrackEditRegion{QStringLiteral("r"), QStringLiteral("CHORUS"), 10, 26, 3, true}));
    QCOMPARE(r.copyWith(5).repeatCount, 5);
  }
};

KAVREL_TEST_SUITE(CompanionsTest)
#include "companions_test.moc"
