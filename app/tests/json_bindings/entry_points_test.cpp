// The JSON and file entry points over the stub layer: reply decoding and its error maps, the
// engine-unavailable answers, paths that make no request, the library database opened and closed
// per call, and every reply released exactly once.
#include <QTemporaryDir>
#include <QtTest>

#include "ffi/ffi_json.h"
#include "json_support.h"
#include "state/status_notice.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::JsonStub;
using kavrel::app::test::startedBindings;
using kavrel::app::test::stubLoader;

namespace entry_points_test {

// The NUL is joined in as a QChar, so the QString keeps its full length with "b.wav" after it.
// Read as a C string the same path would end at "/tmp/a" and name another file, which is why such
// paths have to be refused.
const QString kNul = QStringLiteral("/tmp/a") + QChar(u'\0') + QStringLiteral("b.wav");

QString errorOf(const std::optional<QVariantMap>& map) {
  return map ? map->value(QStringLiteral("error")).toString() : QStringLiteral("<none>");
}

}  // namespace entry_points_test

using namespace entry_points_test;

// Each test scripts replies and status codes on a JsonStub, calls the bindings, then looks at the
// returned map, the stub's call log and its counts of texts and open databases. The stub is
// declared before the bindings, so it is destroyed after them and is still there while they shut
// down. A slot ending in _data supplies the rows for the slot of the same name, which runs once
// per row.
class EntryPointsTest : public QObject {
  Q_OBJECT
 private slots:
  void decodeGivesTheObjectOrALabelledErrorMap_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("error");  // empty: the object comes back
    QTest::newRow("object") << QByteArray(R"({"ok":true,"n":3,"nested":{"a":[1,2.5,null]}})") << "x" << "";
    // The nested list mixes an integer, a fraction and null, so the row also covers values below
    // the top level. The label is used only in error texts and plays no part here.
    QTest::newRow("array") << QByteArray("[1,2]") << "planTransition"
                           << "Invalid planTransition JSON response: expected object";
    // An array and a bare null are valid JSON but not objects, so they get the "Invalid" text;
    // only text that does not parse gets the "Malformed" one.
    QTest::newRow("json null") << QByteArray("null") << "lightingFrame"
                               << "Invalid lightingFrame JSON response: expected object";
    QTest::newRow("not json") << QByteArray("{oops") << "analyzeTrack" << "Malformed analyzeTrack JSON response: ";
  }
  void decodeGivesTheObjectOrALabelledErrorMap() {
    QFETCH(QByteArray, text);
    QFETCH(QString, label);
    QFETCH(QString, error);
    const QVariantMap map = decodeFfiJsonMap(text, label);
    // An empty error column marks the row whose object must come back, so the error checks below
    // are skipped for it.
    if (error.isEmpty()) {
      QCOMPARE(map.value("n").toLongLong(), 3);
      QCOMPARE(map.value("nested").toMap().value("a").toList().value(1).toDouble(), 2.5);
      return;
    }
    // A decode error has the same shape as an engine error, with ok false and an error text, so
    // callers need only one way to handle both.
    QCOMPARE(map.value("ok"), QVariant(false));
    const QString got = map.value("error").toString();
    QVERIFY2(got.startsWith(error), qPrintable(got));
    // A parse failure carries the parser's own message after the prefix.
    if (error.startsWith("Malformed")) QVERIFY(got.size() > error.size());
  }

  void statelessCallsSendTheRequestAndDecodeTheReply() {
    JsonStub stub;
    auto bindings = startedBindings();
    stub.reply("timeline_export_json", R"({"ok":true,"path":"/x.wav"})");
    const auto exported = bindings->exportTimelineJson({{"bars", 8}});
    QCOMPARE(exported->value("path").toString(), QStringLiteral("/x.wav"));
    // The log holds the export's name and the compact JSON it received, so this proves that the
    // request map was encoded and sent, not just that a reply came back.
    QVERIFY(stub.logHas(R"(timeline_export_json({"bars":8}))"));

    stub.reply("lighting_frame_json", R"({"ok":false,"error":"E_PANIC"})");  // engine errors pass unchanged
    QCOMPARE(errorOf(bindings->evaluateLightingFrameJson({})), QStringLiteral("E_PANIC"));
    // The label in the message is the binding's own name for the call, timelineHarmonize, and not
    // the name of the export.
    stub.reply("timeline_harmonize_json", "[]");
    QCOMPARE(errorOf(bindings->harmonizeTimelineJson({})),
             QStringLiteral("Invalid timelineHarmonize JSON response: expected object"));

    // A null reply: no result for the timeline, the unavailable map for the transition plan.
    stub.reply("timeline_export_json", nullptr);
    QVERIFY(!bindings->exportTimelineJson({}).has_value());
    // No reply has been scripted for this export yet, and the stub then answers null.
    // planTransition returns a plain map rather than an optional, so it needs a map to stand for
    // no answer.
    QCOMPARE(bindings->planTransition({}), engineUnavailableMap());
    stub.reply("plan_transition_json", "[1]");
    QCOMPARE(errorOf(bindings->planTransition({})), QStringLiteral("Invalid planTransition JSON response: expected object"));
    // Covers the good, the wrong-typed and the error replies above together: each text the stub
    // gave out has come back.
    QCOMPARE(stub.released(), stub.handedOut());
  }

  void withoutTheEngineLibraryEverythingAnswersUnavailable() {
    // The loader is given a variant that does not exist, so there is no library to call. No
    // JsonStub is needed, because no call reaches one.
    KavrelBindings bindings({.nativeLoader = stubLoader("no_such_variant")});
    QCOMPARE(bindings.exportTimelineJson({}), std::optional<QVariantMap>(engineUnavailableMap()));
    QCOMPARE(bindings.planTransition({}), engineUnavailableMap());
    QCOMPARE(bindings.analyzeTrack(QStringLiteral("/x.wav")), std::optional<QVariantMap>(engineUnavailableMap()));
    // Unlike its neighbours, the melody riff answers with no value instead of the unavailable map.
    QVERIFY(!bindings.extractMelodyRiff(QStringLiteral("/x.wav")).has_value());
    // The database path is blank, yet the answer is the unavailable map and not the invalid path
    // error: a missing library is reported before the paths are looked at.
    QCOMPARE(bindings.crateImportFile(QStringLiteral("   "), QStringLiteral("/x.m3u")), engineUnavailableMap());
    QCOMPARE(bindings.exportMasterRingWav(QStringLiteral("/x.wav")), std::optional<QVariantMap>(engineUnavailableMap()));
    QVERIFY(!bindings.startDryMicTake());
    // No worker is started: the result is there at once.
    auto future = bindings.exportTimelineJsonAsync({{"a", 1}});
    // Checked without waiting first, so a future still being worked on would fail here.
    QVERIFY(future.isFinished());
    QCOMPARE(future.result(), std::optional<QVariantMap>(engineUnavailableMap()));
    // Availability has no map to answer with, so a missing library shows as a StateError that the
    // caller must catch.
    QVERIFY_THROWS_EXCEPTION(StateError, bindings.availability());
  }

  void blankPathsAndPathsWithANulMakeNoRequest() {
    JsonStub stub;
    auto bindings = startedBindings();
    // One path is only whitespace, the other has a NUL in the middle. Both must be refused by the
    // instance calls and also by the static worker calls, which get a loader of their own.
    for (const QString& path : {QStringLiteral("  \t"), kNul}) {
      QVERIFY(!bindings->exportMasterRingWav(path).has_value());
      QVERIFY(!bindings->stopDryMicTakeWav(path).has_value());
      QVERIFY(!bindings->startAuditionWavPfl(path));
      QVERIFY(!bindings->analyzeTrack(path).has_value());
      QVERIFY(!bindings->extractVocalSlices(path).has_value());
      QVERIFY(!bindings->crateLoadCatalog(path).has_value());
      QVERIFY(!KavrelBindings::crateLoadCatalogInWorker(path, stubLoader("json")).has_value());
      QVERIFY(!KavrelBindings::aiSeparateStemsInWorker(path, QStringLiteral("/tmp"), stubLoader("json")).has_value());
      QVERIFY(!KavrelBindings::analyzeTrackMetadataInWorker(path, stubLoader("json")).has_value());
      // The import takes two paths, so it names the bad one. Each check pairs the bad path with a
      // good one to show which message belongs to which argument.
      QCOMPARE(errorOf(bindings->crateImportFile(path, QStringLiteral("/x.m3u"))), QStringLiteral("Invalid CrateDb path"));
      QCOMPARE(errorOf(bindings->crateImportFile(QStringLiteral("/db.sqlite"), path)),
               QStringLiteral("Invalid import file path"));
    }
    // An empty log shows that every path was refused before the library was asked for anything.
    // Starting the engine leaves no entry either, or this comparison could not hold.
    QCOMPARE(stub.log(), std::string());
  }

  void callsWithTheEngineHandle() {
    JsonStub stub;
    // The library loads here but no engine runs. Calls that need the engine handle must then
    // answer as if the engine were unavailable.
    KavrelBindings idle({.nativeLoader = stubLoader("json")});  // no engine started
    QCOMPARE(idle.exportMasterRingWav(QStringLiteral("/r.wav")), std::optional<QVariantMap>(engineUnavailableMap()));
    QCOMPARE(idle.stopDryMicTakeWav(QStringLiteral("/m.wav")), std::optional<QVariantMap>(engineUnavailableMap()));
    QCOMPARE(idle.captureScratchDeck(1), engineUnavailableMap());
    QVERIFY(!idle.startAuditionWavPfl(QStringLiteral("/a.wav")));
    // runAutoSet gives nothing to check, so the empty log below is the only proof that it did not
    // reach the library.
    idle.runAutoSet(1, 60);
    QCOMPARE(stub.log(), std::string());

    auto bindings = startedBindings();
    stub.reply("export_master_ring_wav_json", R"({"ok":true,"path":"/r.wav"})");
    QCOMPARE(bindings->exportMasterRingWav(QStringLiteral("/r.wav"))->value("ok"), QVariant(true));
    // The test passes only the path; the 15 is added by the binding, so changing that default
    // means changing this line.
    QVERIFY(stub.logHas("export_master_ring_wav_json(/r.wav,15)"));
    QVERIFY(!bindings->stopDryMicTakeWav(QStringLiteral("/m.wav")).has_value());  // null reply
    // The scratch capture clamps its deck; a null reply is the unavailable map, a bad one an error.
    QCOMPARE(bindings->captureScratchDeck(9), engineUnavailableMap());
    QVERIFY(stub.logHas("scratch_capture_deck_json(3)"));
    stub.reply("scratch_capture_deck_json", R"({"ok":true,"frames":12})");
    QCOMPARE(bindings->captureScratchDeck(-4).value("frames").toInt(), 12);
    QVERIFY(stub.logHas("scratch_capture_deck_json(0)"));
    stub.reply("scratch_capture_deck_json", "[]");
    QCOMPARE(errorOf(bindings->captureScratchDeck(2)),
             QStringLiteral("Invalid captureScratchDeck JSON response: expected object"));
    QVERIFY(bindings->startDryMicTake());
    // A negative status from the export turns into false. The start of the dry take above has no
    // status scripted and counts as a success.
    stub.status("audition_wav_pfl_start", -5);
    QVERIFY(!bindings->startAuditionWavPfl(QStringLiteral("/a.wav")));
    QVERIFY(bindings->stopAuditionWavPfl());
    // The deck is clamped from 9 to 3 and the second value from 70000 to 65535, the largest 16-bit
    // number. Simply cutting it to 16 bits would have sent 4464 instead.
    bindings->runAutoSet(9, 70000);
    bindings->runAutoSet(-2, 45);
    bindings->stopAutoSet();
    QVERIFY(stub.logHas("run_auto_set(3,65535)"));
    QVERIFY(stub.logHas("run_auto_set(0,45)"));
    QVERIFY(stub.logHas("stop_auto_set"));
  }

  void fileImportOpensAndClosesItsDatabase() {
    JsonStub stub;
    auto bindings = startedBindings();
    const QString db = QStringLiteral("/tmp/lib.sqlite");
    const QString file = QStringLiteral("/tmp/set.m3u");
    // The code from the failed open is put into the message. The status stays set until it is
    // changed, so it goes back to 0 before the next case.
    stub.status("crate_open", -5);
    QCOMPARE(errorOf(bindings->crateImportFile(db, file)), QStringLiteral("Failed to open crate database (rc=-5)"));
    stub.status("crate_open", 0);
    // The database opens but no import reply is scripted, so the null reply gets a message of its
    // own, distinct from a failed open.
    QCOMPARE(errorOf(bindings->crateImportFile(db, file)), QStringLiteral("Native crate import returned null"));
    stub.reply("crate_import_file_json", R"({"ok":true,"importedValidCount":2})");
    QCOMPARE(bindings->crateImportFile(db, file).value("importedValidCount").toInt(), 2);
    stub.reply("crate_import_file_json", "{");
    QVERIFY(errorOf(bindings->crateImportFile(db, file, QStringLiteral("traktor")))
                .startsWith(QStringLiteral("Malformed crateImportFile JSON response: ")));
    // Without a third argument the format is sent as "auto"; a given one such as "traktor" is
    // passed on as it is.
    QVERIFY(stub.logHas("crate_import_file_json(/tmp/set.m3u,auto)"));
    QVERIFY(stub.logHas("crate_import_file_json(/tmp/set.m3u,traktor)"));
    // Checked after a failed open, a null reply, a good reply and a malformed one: no path through
    // the import may leave the database open.
    QCOMPARE(stub.openDatabases(), 0);
    QCOMPARE(stub.released(), stub.handedOut());
  }

  void catalogLoadReadsAnExistingDatabaseOnly() {
    JsonStub stub;
    auto bindings = startedBindings();
    QTemporaryDir dir;
    // The missing file must be noticed before the database is opened. The empty log on the next
    // line shows that no open was tried.
    QVERIFY(!bindings->crateLoadCatalog(dir.filePath("missing.sqlite")).has_value());
    QCOMPARE(stub.log(), std::string());  // nothing asked of the engine

    const QString db = dir.filePath("lib.sqlite");
    // Opening for writing creates an empty file. That is enough, because only its existence
    // matters here: the contents come from the scripted replies.
    QFile touch(db);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    const char* storedText = R"({"ok":true,"stored":true,"problem":null})";
    stub.reply("crate_catalog_state_json", storedText);
    stub.reply("crate_load_catalog_json", R"({"tracks":[{"id":"t1"}]})");
    const std::optional<QVariantMap> loaded = bindings->crateLoadCatalog(db);
    QVERIFY(loaded);
    QCOMPARE(loaded->value("tracks").toList().size(), 1);
    // The worker variant is static and loads the library through the loader it is given, without
    // using the bindings object. It has to give the same catalog.
    const std::optional<QVariantMap> inWorker = KavrelBindings::crateLoadCatalogInWorker(db, stubLoader("json"));
    QVERIFY(inWorker);
    QCOMPARE(inWorker->value("tracks").toList().size(), 1);
    // Blank text, an array and text that is not JSON all come back as no catalog, not as an error
    // map. The text is passed to QVERIFY2 so that a failure shows which one it was.
    for (const char* unusable : {" \n ", "[]", "not json"}) {
      stub.reply("crate_load_catalog_json", unusable);
      QVERIFY2(!bindings->crateLoadCatalog(db).has_value(), unusable);
    }
    stub.status("crate_open", -5);
    QVERIFY(!bindings->crateLoadCatalog(db).has_value());
    // The same failed open gives no value from crateLoadCatalog, but the text call reports it as
    // unreadable, so its caller can tell it from a database with nothing stored.
    QCOMPARE(bindings->crateLoadCatalogText(db).state, StoredCatalogText::State::unreadable);
    stub.status("crate_open", 0);
    QCOMPARE(stub.openDatabases(), 0);
    QCOMPARE(stub.released(), stub.handedOut());
  }

  // The catalog text as the start reads it: only a database that says it stores no document (and
  // has no track rows to build one from) is without a copy; a stored text is handed over as it is,
  // also when empty; a stored value that cannot be handed over, a database that cannot be read or
  // an engine that does not say what it keeps is unreadable, with the reason.
  void catalogTextTellsNoCopyFromADamagedOne_data() {
    // Null and empty differ in these columns: QByteArray() is null and becomes a null reply, while
    // QByteArray("") is an empty text that was really handed over.
    QTest::addColumn<QByteArray>("state");  // the state export's reply; empty: null
    QTest::addColumn<QByteArray>("load");   // the load's reply; empty: null
    // Kept as an int, so the enum need not be registered with Qt's type system to serve as test
    // data.
    QTest::addColumn<int>("expected");      // StoredCatalogText::State
    QTest::addColumn<QString>("detail");    // the text, or the error
    using S = StoredCatalogText::State;
    // Needs both stored false and tracks 0. With tracks 2, as in the next row, a catalog can be
    // built from the rows and the result is text.
    QTest::newRow("nothing stored") << QByteArray(R"({"ok":true,"stored":false,"tracks":0})") << QByteArray() << int(S::none) << "";
    QTest::newRow("built from rows") << QByteArray(R"({"ok":true,"stored":false,"tracks":2})") << QByteArray(R"({"tracks":[]})")
                                     << int(S::text) << R"({"tracks":[]})";
    QTest::newRow("rows that do not read") << QByteArray(R"({"ok":true,"stored":false,"tracks":2})") << QByteArray() << int(S::unreadable)
                                           << "the database's tracks could not be read";
    // An empty stored text is still a copy, so the state is text with nothing in it. The next row
    // differs only in its null load reply and is unreadable.
    QTest::newRow("stored empty") << QByteArray(R"({"ok":true,"stored":true,"problem":null})") << QByteArray("") << int(S::text) << "";
    QTest::newRow("stored, handed over as null") << QByteArray(R"({"ok":true,"stored":true,"problem":null})") << QByteArray()
                                                 << int(S::unreadable) << "the stored copy could not be read";
    // The raw string needs its own delimiter j, because the message contains a closing bracket
    // followed by a quote, which would end a plain raw string early. The problem named by the
    // engine is passed on as the error.
    QTest::newRow("stored with a NUL byte") << QByteArray(R"j({"ok":true,"stored":true,"problem":"the stored copy holds a NUL byte (at byte 0)"})j")
                                            << QByteArray() << int(S::unreadable) << "the stored copy holds a NUL byte (at byte 0)";
    QTest::newRow("a database that does not read") << QByteArray(R"({"ok":false,"error":"sqlite error: disk I/O error"})")
                                                   << QByteArray() << int(S::unreadable) << "sqlite error: disk I/O error";
    // With no state reply it is unknown whether a copy exists. Reporting none here could make a
    // damaged library look like a new one, so the result is unreadable.
    QTest::newRow("no answer") << QByteArray() << QByteArray() << int(S::unreadable) << "the engine did not say what the database keeps";
  }
  void catalogTextTellsNoCopyFromADamagedOne() {
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, load);
    QFETCH(int, expected);
    QFETCH(QString, detail);
    JsonStub stub;
    auto bindings = startedBindings();
    QTemporaryDir dir;
    const QString db = dir.filePath("lib.sqlite");
    QFile touch(db);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    // A null reply is set as none; an empty one as the empty text.
    stub.reply("crate_catalog_state_json", state.isNull() ? nullptr : state.constData());
    stub.reply("crate_load_catalog_json", load.isNull() ? nullptr : load.constData());
    // Runs the direct call and the worker call on the same script; both must agree on state and
    // detail.
    for (const StoredCatalogText& got : {bindings->crateLoadCatalogText(db), KavrelBindings::crateLoadCatalogTextInWorker(db, stubLoader("json"))}) {
      QCOMPARE(int(got.state), expected);
      // The detail column is compared with the error when the state is unreadable and with the
      // text otherwise, so one column serves every row.
      QCOMPARE(got.state == StoredCatalogText::State::unreadable ? got.error : QString::fromUtf8(got.text), detail);
    }
    QCOMPARE(stub.openDatabases(), 0);
    QCOMPARE(stub.released(), stub.handedOut());
  }

  // Every entry point once with null replies and once with replies that fail to decode: each
  // text handed out is released once (the sanitizer build reports anything else as a leak).
  void everyReplyIsReleasedOnceOnEveryRoad() {
    QTemporaryDir dir;
    const QString db = dir.filePath("lib.sqlite");
    QFile touch(db);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    // An export left out of this list keeps its null reply in every round, so its decoding and
    // release would go untested. A new export that returns text belongs here, with a call to its
    // binding below.
    const char* exports[] = {"timeline_export_json",      "timeline_harmonize_json",  "lighting_frame_json",
                             "plan_transition_json",      "vet_transition_json",      "bounce_stem_remix_json",
                             "analyze_track_json",        "extract_melody_riff_json", "extract_vocal_slices_json",
                             "crate_load_catalog_json",   "crate_import_file_json",   "ai_separate_stems_json",
                             "export_master_ring_wav_json", "mic_dry_take_stop_json", "recording_result_json",
                             "recording_recover_list",    "recording_recover_finalize", "feature_availability_json",
                             "crate_catalog_state_json"};
    // The five replies are null, valid JSON of the wrong type, cut-off JSON, bytes that are not
    // UTF-8 and a proper engine error. The cast gives the null the same type as the string
    // literals; without it the compiler could not work out the list's type.
    for (const char* reply : {static_cast<const char*>(nullptr), "[]", "{\"ok\":", "\xff\xfe", "{\"ok\":false,\"error\":\"E\"}"}) {
      // A new stub for each reply starts the counts and the log afresh, so one round cannot hide a
      // leak in another.
      JsonStub stub;
      for (const char* name : exports) stub.reply(name, reply);
      auto bindings = startedBindings();
      const QString wav = QStringLiteral("/tmp/t.wav");
      (void)bindings->exportTimelineJson({});
      (void)bindings->harmonizeTimelineJson({});
      (void)bindings->evaluateLightingFrameJson({});
      (void)bindings->planTransition({});
      (void)bindings->analyzeTrack(wav);
      (void)bindings->extractMelodyRiff(wav);
      (void)bindings->extractVocalSlices(wav);
      (void)bindings->crateLoadCatalog(db);
      (void)bindings->crateImportFile(db, wav);
      (void)bindings->exportMasterRingWav(wav);
      (void)bindings->stopDryMicTakeWav(wav);
      (void)bindings->recordingResult();
      (void)bindings->recordingStartError();
      (void)bindings->recoverableRecordings(QStringLiteral("/tmp"));
      (void)bindings->finalizeRecoverableRecording(wav);
      (void)bindings->availability()->registryJson();
      (void)KavrelBindings::analyzeTrackMetadataInWorker(wav, stubLoader("json"));
      (void)KavrelBindings::crateLoadCatalogInWorker(db, stubLoader("json"));
      (void)KavrelBindings::aiSeparateStemsInWorker(wav, QStringLiteral("/tmp/stems"), stubLoader("json"));
      // All three calls have started before the first wait, so they may run at the same time.
      // Waiting here makes sure their replies have been handed out before the counts are compared.
      for (auto future : {bindings->exportTimelineJsonAsync({}), bindings->vetTransitionJsonAsync({}),
                          bindings->bounceStemRemixJsonAsync({})})
        future.waitForFinished();
      // Retries for a while instead of comparing once, so a release that arrives slightly late
      // from a worker still counts, while a text that never comes back fails.
      QTRY_COMPARE(stub.released(), stub.handedOut());
      // Guards against an empty success: if no texts were handed out, the comparison above would
      // hold as 0 equals 0. A null reply hands out nothing, so that round is left out.
      if (reply != nullptr) QVERIFY(stub.handedOut() >= 18);
      QCOMPARE(stub.openDatabases(), 0);
      // The 6 is not passed by the call above but added by the binding, and it must be the same
      // whatever the reply was.
      QVERIFY(stub.logHas("ai_separate_stems_json(/tmp/t.wav,/tmp/stems,6)"));
    }
  }
};

// The include after this line has to stay: for a Q_OBJECT class defined in a .cpp file, Qt's moc
// writes the generated code to a .moc file, and without it the class would not link.
KAVREL_TEST_SUITE(EntryPointsTest)
#include "entry_points_test.moc"
