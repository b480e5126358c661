// The kavrel-library tool: the key order of a written track checked by jq, format errors and bad
// arguments exiting with status 2 and one line, one "local_" identity across runs, and the key
// and classify commands.
#include <QtTest>

#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include "../native_bindings/test_registry.h"

using json = nlohmann::json;

namespace library_tool_test {

// Holds what one finished process left behind. The -1 stands until a normal exit replaces it, so a
// program that did not start or that crashed cannot pass a check for 0 or 2.
struct Run {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

// Runs one program to its end and collects both output streams. It serves the tool and jq alike,
// which lets a test feed the output of one into the other through `input`. A program that cannot
// start gives the default Run, with code -1 and empty streams.
Run run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted()) return {};
  p.write(input);
  // Closing standard input after the write tells the program that no more data follows. A program
  // that reads to the end of its input would otherwise go on waiting, even when `input` is empty.
  p.closeWriteChannel();
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

Run tool(const QStringList& args, const QByteArray& input = {}) {
  return run(QStringLiteral(KAVREL_BIN_DIR "/kavrel-library"), args, input);
}

// A track with the optional fields filled in. Its camelotKey is lower case and has no leading
// zero, so the written "08A" shows that the tool normalises the key. Its addedEpochMs does not fit
// in 32 bits.
const char* kFull = R"({"id":"t9","title":"Song","artist":"Artist","genre":"Sample Pack","album":"A","bpm":126,
  "camelotKey":"8a","musicalKey":"Am","durationS":240,"assetPath":"/Users/me/Samples/Song.wav","energy":0.7,
  "integratedLufs":-9,"isAnalyzed":true,"keyConfidence":0.9,"energyConfidence":0.6,"addedEpochMs":1700000000000,
  "libraryUse":"samples","sampleCategory":"topPercLoops","folderId":"samples:topPercLoops","autoFiled":false,
  "cuePointsS":[0,7.6],"sections":[{"label":"INTRO","startS":0,"endS":8}]})";

}  // namespace library_tool_test

using namespace library_tool_test;

// Each slot starts the built tool as a separate process, so nothing in memory carries over from
// one run to the next. Results are compared as bytes where key order and spacing matter, and as
// parsed JSON where only single values do.
class LibraryToolTest : public QObject {
  Q_OBJECT
 private slots:
  // The order has to be read by jq, because nlohmann::json keeps object keys sorted and would hide
  // the order the tool wrote. keys_unsorted lists them as they come, and -c puts the list on one
  // line that can be compared as text.
  void trackKeyOrderPassesJq() {
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (jq.isEmpty()) QSKIP("jq is not on PATH");
    const Run full = tool({QStringLiteral("track")}, kFull);
    QCOMPARE(full.code, 0);
    QCOMPARE(run(jq, {QStringLiteral("-c"), QStringLiteral("keys_unsorted")}, full.out).out.trimmed(),
             QByteArray(R"(["id","title","artist","genre","album","bpm","camelotKey","musicalKey","durationS","assetPath",)"
                        R"("energy","integratedLufs","isAnalyzed","keyConfidence","energyConfidence","addedEpochMs",)"
                        R"("libraryUse","sampleCategory","folderId","autoFiled","cuePointsS","sections"])"));
    const json back = json::parse(full.out.toStdString());
    QCOMPARE(back["camelotKey"], json("08A"));
    QCOMPARE(back["autoFiled"], json(false));
    // Comparing the dumped text also pins the number's type. A value that had become floating
    // point would be dumped as 1700000000000.0, yet would still compare equal as a JSON number.
    QCOMPARE(back["addedEpochMs"].dump(), std::string("1700000000000"));

    // This input names assetPath before durationS, while the expected list has durationS first, so
    // the order comes from the tool and not from the entry. Missing fields are mostly written
    // anyway, but sampleCategory, keyConfidence and energyConfidence are left out altogether.
    const Run minimal = tool({QStringLiteral("track")}, R"({"assetPath":"/Users/me/Music/Artist - Song.mp3","durationS":200})");
    QCOMPARE(minimal.code, 0);
    QCOMPARE(run(jq, {QStringLiteral("-c"), QStringLiteral("keys_unsorted")}, minimal.out).out.trimmed(),
             QByteArray(R"(["id","title","artist","genre","album","bpm","camelotKey","musicalKey","durationS","assetPath",)"
                        R"("energy","integratedLufs","isAnalyzed","addedEpochMs","libraryUse","folderId","autoFiled",)"
                        R"("cuePointsS","sections"])"));
  }

  // The entry carries no id, so the tool has to make one. Two processes must agree on it, which
  // rules out an id drawn at random or taken from the clock.
  void oneIdentityAcrossRuns() {
    const QByteArray entry = R"({"assetPath":"/Users/me/Music/Night Drive.flac"})";
    const json first = json::parse(tool({QStringLiteral("track")}, entry).out.toStdString());
    const json second = json::parse(tool({QStringLiteral("track")}, entry).out.toStdString());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    QVERIFY(first["id"].get<std::string>().rfind("local_", 0) == 0);
    QCOMPARE(first["id"], second["id"]);
  }

  void rejectedEntries() {
    QCOMPARE(tool({QStringLiteral("track")}, R"({"assetPath":"/tmp/Song.wav"})").out.trimmed(), QByteArray(R"({"rejected":true})"));
    // The path here is an ordinary one outside /tmp, which leaves isDemo as the reason for the
    // rejection.
    QCOMPARE(tool({QStringLiteral("track")}, R"({"assetPath":"/M/a.wav","isDemo":true})").out.trimmed(), QByteArray(R"({"rejected":true})"));
  }

  // Qt Test runs the slot below once for each row. The column names and types must match its
  // QFETCH lines, and `mentions` is text that the error message has to contain.
  void badInputExitsWithOneLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("bpm as text") << QStringList{"track"} << QByteArray(R"({"assetPath":"/M/a.wav","bpm":"128"})") << "\"bpm\"";
    QTest::newRow("section start as text")
        << QStringList{"track"} << QByteArray(R"({"assetPath":"/M/a.wav","durationS":60,"sections":[{"startS":"1"}]})")
        << "startS";
    QTest::newRow("not JSON") << QStringList{"track"} << QByteArray("{nope") << "not JSON";
    QTest::newRow("not an object") << QStringList{"track"} << QByteArray("[1]") << "object";
    QTest::newRow("no command") << QStringList{} << QByteArray() << "usage";
    QTest::newRow("unknown command") << QStringList{"scan"} << QByteArray() << "scan";
    QTest::newRow("key without a tag") << QStringList{"key"} << QByteArray() << "usage";
    // A valid --title is given, so the complaint must be about the absent --path and not about an
    // empty command line.
    QTest::newRow("classify without a path") << QStringList{"classify", "--title", "x"} << QByteArray() << "--path";
    QTest::newRow("duration not a number") << QStringList{"classify", "--path", "/M/a.wav", "--duration", "long"}
                                           << QByteArray() << "--duration";
    QTest::newRow("option without a value") << QStringList{"classify", "--path"} << QByteArray() << "--path";
    QTest::newRow("unknown option") << QStringList{"classify", "--path", "/M/a.wav", "--colour", "red"} << QByteArray()
                                    << "--colour";
  }
  void badInputExitsWithOneLine() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, mentions);
    const Run r = tool(args, input);
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
    // Exactly one newline means the message is a single line and is terminated; a usage text of
    // several lines would fail here.
    QCOMPARE(r.err.count('\n'), 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(mentions), r.err.constData());
  }

  void keyCommand() {
    // A key written in words is converted to 04B but keeps sortOrder 999, the same number as the
    // unreadable "N/A" below. The order therefore does not follow from the converted key alone,
    // whereas " 12a " is trimmed, upper-cased and given 23.
    QCOMPARE(tool({QStringLiteral("key"), QStringLiteral("A flat major")}).out.trimmed(), QByteArray(R"({"key":"04B","sortOrder":999})"));
    QCOMPARE(tool({QStringLiteral("key"), QStringLiteral(" 12a ")}).out.trimmed(), QByteArray(R"({"key":"12A","sortOrder":23})"));
    QCOMPARE(tool({QStringLiteral("key"), QStringLiteral("N/A")}).out.trimmed(), QByteArray(R"({"key":null,"sortOrder":999})"));
  }

  void classifyCommand() {
    // No --title or --artist is passed, so both come from the file name: "Artist - Song (Extended
    // Mix).wav" splits at " - " and loses its extension. The folder, song and path keys are in
    // lower case, while the title and genre keep their capitals.
    const Run song = tool({"classify", "--path", "/Users/me/Music/Downloads/Artist - Song (Extended Mix).wav", "--genre",
                           "Tech House", "--duration", "400", "--bpm", "126"});
    QCOMPARE(song.code, 0);
    // The raw strings use ~ in their delimiter because the title ends in )" and would close a
    // plain raw string early.
    QCOMPARE(song.out.trimmed(),
             QByteArray(R"~({"libraryUse":"play","sampleCategory":null,"canonicalGenre":"Tech House",)~"
                        R"~("folderId":"play:genre:tech house","excluded":false,"nonMusic":false,"sampleOrStem":false,)~"
                        R"~("artist":"Artist","title":"Song (Extended Mix)","songKey":"song:artist|song (extended mix)",)~"
                        R"~("pathKey":"path:/users/me/music/downloads/artist - song (extended mix).wav"})~"));
    // --alias may be repeated, and Nova is the second one given, so a tool that kept only the
    // first would lose it. Nova appears in the title's remix credit while the artist is Guest, so
    // the track counts as the user's own without the artist field naming an alias.
    const json own = json::parse(tool({"classify", "--path", "/Users/me/Music/Track.wav", "--title", "Track (Nova Remix)",
                                       "--artist", "Guest", "--alias", "x", "--alias", "Nova", "--duration", "300"})
                                     .out.toStdString());
    QCOMPARE(own["libraryUse"], json("myMusic"));
    QCOMPARE(own["folderId"], json("myMusic:studio"));
    // A one-second file with only a path and a duration. Being excluded does not stop it from
    // getting a use and a category, so both are checked together.
    const json sample = json::parse(tool({"classify", "--path", "/Users/me/Music/Bounces/Kick 01.wav", "--duration", "1"}).out.toStdString());
    QCOMPARE(sample["libraryUse"], json("samples"));
    QCOMPARE(sample["sampleCategory"], json("fxOneShots"));
    QCOMPARE(sample["excluded"], json(true));
    QCOMPARE(sample["sampleOrStem"], json(true));
  }
};

KAVREL_TEST_SUITE(LibraryToolTest)
#include "library_tool_test.moc"
