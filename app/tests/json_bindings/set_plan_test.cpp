// The set-plan port: the request document checked key by key with jq against a golden document,
// the strict answer decoding through the stub planner, and the port's failure codes.
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "ffi/set_plan_port.h"
#include "json_support.h"
#include "support/run_process.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::JsonStub;
using kavrel::app::test::stubLoader;

namespace set_plan_test {

// A valid request that the golden comparison, the decoding rows and the port tests share. It pairs
// with kGolden value for value, so a change to a field here needs the same change there. Track t1
// fills the optional track fields, while t2 leaves out genre, camelot, bpm and energy to show how
// absent values are written.
SetPlanRequest fullRequest() {
  SetPlanRequest r;
  SetPlanTrack one;
  one.id = "t1";
  one.uri = "/m/t1.wav";
  one.title = "One";
  one.artist = "A";
  one.genre = "House";
  one.camelot = "8A";
  one.durationS = 300.5;
  one.rating = 4;
  one.analysed = true;
  one.bpm = 124.0;
  one.energy = 0.7;
  one.keyConfidence = 0.9;
  one.energyConfidence = 0.8;
  SetPlanTrack two;
  two.id = "t2";
  two.uri = "/m/t2.wav";
  two.title = "Two";
  two.artist = "B";
  two.durationS = 200;
  two.keyConfidence = 0.5;  // not analysed: not written
  r.tracks = {one, two};
  r.prompt = "warm to peak";
  r.style = SetPlanStyle::longBlend;
  // The pace is set twice on purpose: club here and long_blends in the overrides below. The golden
  // document expects the override, and the same request without overrides goes out as club.
  r.pace = SetPlanPace::club;
  r.targetMinutes = 90;
  // 2^32 - 1 does not fit a signed 32-bit integer, so a writer that narrows the seed would send -1
  // instead of these digits.
  r.seed = 4294967295LL;
  r.startTrackId = "t1";
  r.exclude = {"t9"};
  r.night.moods = {SetPlanMood::houseParty, SetPlanMood::deep};
  r.night.phases = {{SetPlanPhaseKind::lateNightRollers, 1.35, 0.72, 1.0}};
  r.night.curation = SetPlanCuration::chartsAndClub;
  // The overrides bring in the keys occasion, surprise, clockStartHour and harmony, and replace
  // the pace. The 6.0 that the golden text holds for bpmTolerance is not set here, so it comes
  // from a default.
  SetPlanWireOverrides o;
  o.occasion = "house_party";
  o.keyStyle = "safe";
  o.keyPriority = 0.8;
  o.surprise = 0.25;
  o.clockStartHour = 22;
  o.pace = "long_blends";
  r.wireOverrides = o;
  return r;
}

// Line breaks do not matter, since jq reformats both documents before they are compared, but key
// order does. An absent genre, bpm, camelot or energy is written as null, whereas keyConfidence
// and energyConfidence disappear altogether for t2, which is not analysed.
constexpr const char* kGolden = R"({"schemaVersion":1,"prompt":"warm to peak","style":"long_blend",
"pace":"long_blends","targetMinutes":90,"seed":4294967295,"startTrackId":"t1","exclude":["t9"],
"arcStartSecond":0.0,"moods":["house_party","deep"],"curation":"charts_and_club","occasion":"house_party",
"surprise":0.25,"clockStartHour":22,"harmony":{"keyStyle":"safe","keyPriority":0.8,"bpmTolerance":6.0},
"phases":[{"kind":"late_night_rollers","share":1.35,"targetEnergy":0.72,"bpmLift":1.0}],
"tracks":[{"id":"t1","uri":"/m/t1.wav","title":"One","artist":"A","genre":"House","durationS":300.5,
"rating":4,"analysed":true,"bpm":124.0,"camelot":"8A","energy":0.7,"keyConfidence":0.9,"energyConfidence":0.8,
"popularityTier":null},{"id":"t2","uri":"/m/t2.wav","title":"Two","artist":"B","genre":null,"durationS":200.0,
"rating":0,"analysed":false,"bpm":null,"camelot":null,"energy":null,"popularityTier":null}]})";

// A complete answer that decodes to SetPlanOk. Many rows of the decoding test are made from it by
// text replacement, so rewording it can leave a replacement with nothing to match, and the row
// would then send the good answer unchanged.
constexpr const char* kOkAnswer = R"({"ok":true,"plannedOrder":["t1","t2"],"score":7.5,
"chapters":[{"name":"Warm","trackKeys":["t1"]}],
"facts":[{"trackId":"t1","bpm":"measured","key":"estimated","energy":"unknown","vocal":"measured"}],
"excluded":[{"trackId":"t9","reason":"duplicate"}],
"why":[{"trackId":"t2","linkScore":0.5,"reasons":["key"]}],"startSeconds":[0,180.5]})";

// Runs jq in its compact form. A nonzero exit becomes a text starting with "jq failed", which then
// shows up in the comparison that uses it. The output keeps jq's closing newline, which is why
// expected literals end in \n.
std::string jq(const QString& file, const char* filter) {
  const auto r = kavrel::test_support::run({"jq", "-c", filter, file.toStdString()});
  return r.status == 0 ? r.output : "jq failed: " + r.output;
}

// The file is closed when f goes out of scope at the return, so its bytes are written out before
// the separate jq process reads them. If the file cannot be opened the path comes back empty.
QString writeFile(const QTemporaryDir& dir, const char* name, const std::string& text) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(text.data(), static_cast<qint64>(text.size()));
  return path;
}

// Replaces every occurrence of the pattern, not just the first, and returns the text unchanged if
// there is none.
QString replaced(const char* text, const char* from, const char* to) {
  return QString::fromUtf8(text).replace(QString::fromUtf8(from), QString::fromUtf8(to));
}

}  // namespace set_plan_test

using namespace set_plan_test;

class SetPlanTest : public QObject {
  Q_OBJECT
 private slots:
  void requestMatchesTheGoldenDocumentKeyByKey() {
    QTemporaryDir dir;
    const auto written = writeSetPlanRequest(encodeSetPlanRequest(fullRequest()));
    // The writer can give no document, so this check has to come before the result is
    // dereferenced.
    QVERIFY(written);
    const QString ours = writeFile(dir, "ours.json", *written);
    const QString golden = writeFile(dir, "golden.json", kGolden);
    // jq keeps the key order, so equal compact forms mean the same keys in the same order.
    QCOMPARE(jq(ours, "."), jq(golden, "."));
    // Lists the position of each value, such as ["tracks",0,"id"], so a missing, extra or
    // misplaced key shows up by its place in the document rather than by its value.
    QCOMPARE(jq(ours, "[paths]"), jq(golden, "[paths]"));

    // Without overrides the optional keys are left out and the pace is the request's own.
    SetPlanRequest plain = fullRequest();
    plain.wireOverrides.reset();
    const QString bare = writeFile(dir, "bare.json", *writeSetPlanRequest(encodeSetPlanRequest(plain)));
    // keys_unsorted gives the keys in document order, where plain keys would sort them and hide a
    // change of order.
    QCOMPARE(jq(bare, "keys_unsorted"),
             std::string(R"(["schemaVersion","prompt","style","pace","targetMinutes","seed","startTrackId","exclude",)"
                         R"("arcStartSecond","moods","curation","phases","tracks"])"
                         "\n"));
    QCOMPARE(jq(bare, ".pace"), std::string("\"club\"\n"));
  }

  // Each capital inside a name turns into an underscore and a small letter, as in sensualSlowBurn
  // to sensual_slow_burn. The style long_blend and the pace long_blends differ only by the final
  // s, so the two enumerations cannot share a name table.
  void enumerationsGoOutInSnakeCase() {
    QCOMPARE(setPlanWireName(SetPlanStyle::club), QStringLiteral("club"));
    QCOMPARE(setPlanWireName(SetPlanStyle::longBlend), QStringLiteral("long_blend"));
    QCOMPARE(setPlanWireName(SetPlanStyle::peakTime), QStringLiteral("peak_time"));
    QCOMPARE(setPlanWireName(SetPlanPace::longBlends), QStringLiteral("long_blends"));
    QCOMPARE(setPlanWireName(SetPlanCuration::hitsOnly), QStringLiteral("hits_only"));
    QCOMPARE(setPlanWireName(SetPlanMood::houseParty), QStringLiteral("house_party"));
    QCOMPARE(setPlanWireName(SetPlanPhaseKind::sensualSlowBurn), QStringLiteral("sensual_slow_burn"));
  }

  void answersDecodeStrictly_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");  // empty: SetPlanOk
    QTest::addColumn<QString>("message");
    const QString invalid = QStringLiteral("E_INVALID_RESPONSE");
    const QString invalidText = QStringLiteral("Engine returned an invalid set plan");
    QTest::newRow("ok") << QString::fromUtf8(kOkAnswer) << "" << "";
    // A whole number is accepted where a fraction is usual, which is why the check of the score
    // below allows 7.0 as well as 7.5.
    QTest::newRow("integer score") << replaced(kOkAnswer, "7.5", "7") << "" << "";
    // A well-formed refusal passes through with the planner's own code and message. The other
    // failing rows give the port's E_INVALID_RESPONSE and its fixed text.
    QTest::newRow("planner failure") << R"({"ok":false,"error":"E_NO_TRACKS","message":"No usable tracks"})"
                                     << "E_NO_TRACKS" << "No usable tracks";
    QTest::newRow("numeric error code") << R"({"ok":false,"error":3,"message":"x"})" << invalid << invalidText;
    QTest::newRow("no ok") << replaced(kOkAnswer, R"("ok":true,)", "") << invalid << invalidText;
    QTest::newRow("ok as text") << replaced(kOkAnswer, R"("ok":true)", R"("ok":"true")") << invalid << invalidText;
    QTest::newRow("link score as text") << replaced(kOkAnswer, "0.5", R"("0.5")") << invalid << invalidText;
    QTest::newRow("unknown grade") << replaced(kOkAnswer, R"("vocal":"measured")", R"("vocal":"guessed")") << invalid
                                   << invalidText;
    // 1e999 is valid JSON syntax but lies beyond the largest double, about 1.8e308, so it has no
    // finite value to store.
    QTest::newRow("huge score") << replaced(kOkAnswer, "7.5", "1e999") << invalid << invalidText;
    QTest::newRow("start second as text") << replaced(kOkAnswer, "180.5", R"("180.5")") << invalid << invalidText;
    // The comma goes with the key, so the chapter stays valid JSON and the row tests the missing
    // member, not a syntax error.
    QTest::newRow("chapter without keys") << replaced(kOkAnswer, R"(,"trackKeys":["t1"])", "") << invalid << invalidText;
    QTest::newRow("excluded without reason") << replaced(kOkAnswer, R"(,"reason":"duplicate")", "") << invalid
                                             << invalidText;
    QTest::newRow("list") << "[]" << invalid << invalidText;
    QTest::newRow("not json") << "{\"ok\":tru" << invalid << invalidText;
    QTest::newRow("not UTF-8") << QString() << invalid << invalidText;  // sent as raw bytes below
  }
  void answersDecodeStrictly() {
    QFETCH(QString, answer);
    QFETCH(QString, error);
    QFETCH(QString, message);
    JsonStub stub;
    // A null QString, as opposed to an empty one, marks the row with raw bytes. The byte 0xff
    // never occurs in UTF-8, and a QString could not carry it through toUtf8 unchanged.
    const QByteArray bytes = answer.isNull() ? QByteArray("{\"ok\":false,\"error\":\"\xff\",\"message\":\"m\"}") : answer.toUtf8();
    stub.reply("ai_plan_set_v2_json", bytes.constData());
    NativeSetPlanPort port(stubLoader("json"));
    QVERIFY(port.hasBindings());
    const SetPlanOutcome outcome = port.plan(fullRequest());
    // Checked before the branches, so it holds for accepted and rejected answers alike: the port
    // gives the one text back to the engine exactly once, even when decoding fails.
    QCOMPARE(stub.released(), 1);
    if (error.isEmpty()) {
      const auto* ok = std::get_if<SetPlanOk>(&outcome);
      QVERIFY2(ok != nullptr, qPrintable(setPlanStatusLine(outcome)));
      QCOMPARE(ok->plannedOrder, QStringList({"t1", "t2"}));
      QVERIFY(ok->score == 7.5 || ok->score == 7.0);
      QCOMPARE(ok->chapters, std::vector<SetPlanChapter>({{"Warm", {"t1"}}}));
      // The answer grades bpm, key, energy and vocal, and the expected entry holds the grade given
      // for key, estimated.
      QCOMPARE(ok->facts, std::vector<SetPlanTrackFacts>({{"t1", SetPlanFactGrade::estimated}}));
      QCOMPARE(ok->excluded, std::vector<SetPlanExcluded>({{"t9"}}));
      QCOMPARE(ok->why, std::vector<SetPlanWhy>({{"t2", 0.5, {"key"}}}));
      QCOMPARE(ok->startSeconds, std::vector<double>({0.0, 180.5}));
      return;
    }
    const auto* failed = std::get_if<SetPlanFailed>(&outcome);
    QVERIFY(failed != nullptr);
    QCOMPARE(failed->error, error);
    QCOMPARE(failed->message, message);
  }

  void thePortSendsTheWrittenRequestAndNeverThrows() {
    JsonStub stub;
    NativeSetPlanPort port(stubLoader("json"));
    // A null answer.
    SetPlanOutcome outcome = port.plan(fullRequest());
    // No reply has been set, so the stub answers with a null pointer, which the port reports as
    // E_PLANNER instead of decoding.
    QCOMPARE(setPlanStatusLine(outcome), QStringLiteral("Set plan failed: Engine returned no set plan (E_PLANNER)"));
    QCOMPARE(stub.lastRequest(), *writeSetPlanRequest(encodeSetPlanRequest(fullRequest())));

    // A NaN energy is not sent.
    SetPlanRequest bad = fullRequest();
    // JSON has no way to write NaN, so the request must be refused before it reaches the engine.
    bad.tracks[0].energy = std::numeric_limits<double>::quiet_NaN();
    // With a good answer waiting, a request that was sent after all would end in SetPlanOk and
    // fail the checks below.
    stub.reply("ai_plan_set_v2_json", kOkAnswer);
    // The stub logs one line per call, so counting newlines counts calls. The first plan has
    // already logged, hence the comparison with an earlier count rather than with zero.
    auto calls = [&stub] {
      const std::string log = stub.log();
      return std::count(log.begin(), log.end(), '\n');
    };
    const auto before = calls();
    outcome = port.plan(bad);
    QCOMPARE(std::get<SetPlanFailed>(outcome).error, QStringLiteral("E_INVALID_REQUEST"));
    QCOMPARE(std::get<SetPlanFailed>(outcome).message, QStringLiteral("Set request contains an invalid value"));
    QCOMPARE(calls(), before);
    QCOMPARE(stub.released(), stub.handedOut());
  }

  void withoutThePlannerExportThePortIsUnavailable() {
    // Two ways to lack the planner: the first library cannot be loaded, and the second loads
    // without the planner entry point. Both give the same outcome, and plan may still be called.
    for (const char* variant : {"no_such_variant", "full"}) {
      NativeSetPlanPort port(stubLoader(variant));
      QVERIFY(!port.hasBindings());
      QCOMPARE(setPlanStatusLine(port.plan(fullRequest())),
               QStringLiteral("Set plan failed: Native set planner is unavailable (engine_unavailable)"));
    }
  }

  // Of the five facts four are estimated, but the track "gone" is not in the planned order t0 to
  // t11, so three are counted. The tracks without a fact add nothing, and the two excluded entries
  // give the last figure.
  void statusLineCountsEstimatedKeysOfPlannedTracks() {
    SetPlanOk ok;
    for (int i = 0; i < 12; ++i) ok.plannedOrder << QStringLiteral("t%1").arg(i);
    ok.facts = {{"t0", SetPlanFactGrade::estimated},
                {"t1", SetPlanFactGrade::estimated},
                {"t2", SetPlanFactGrade::measured},
                {"t3", SetPlanFactGrade::estimated},
                {"gone", SetPlanFactGrade::estimated}};
    ok.excluded = {{"x1"}, {"x2"}};
    QCOMPARE(ok.statusLine(), QStringLiteral("Set planned: 12 tracks · 3 keys estimated · 2 left out"));
  }
};

KAVREL_TEST_SUITE(SetPlanTest)
#include "set_plan_test.moc"
