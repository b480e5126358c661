// The deck performance store over real files under a temporary HOME: the defaults and the first
// save (keys read back with jq), the load rules for every kind of stored value, damaged files set
// aside before they are replaced, and the two track-load hooks against the logging engine.
#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "controller_rig.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using D = KavrelDeckId;

namespace deck_fx_store_test {

// The temporary home and its preferences file.
struct HomeFolder : kavrel::app::test::TempHome {
  QString prefs() const { return file(QStringLiteral("pro_dj_prefs_v1.json")); }
  // This one-argument form hides the base class's two-argument write, so the call inside has to
  // name TempHome to be found.
  void write(const QByteArray& bytes) const { TempHome::write(QStringLiteral("pro_dj_prefs_v1.json"), bytes); }
};

// The document as a tree of nlohmann's ordered JSON, dumped compact: what the file held before the
// store streamed it.
QByteArray treeDocument(const ProDjDeckFxService& s) {
  using nlohmann::ordered_json;
  // The ordered type keeps keys in the order they are inserted, so the assignments below fix the
  // byte order of the expected file. Moving one of them breaks the comparison with the service's
  // own output.
  ordered_json doc = ordered_json::object();
  doc["showElapsedTime"] = s.showElapsedTime;
  doc["autoCueEnabled"] = s.autoCueEnabled;
  doc["trackLoadLockEnabled"] = s.trackLoadLockEnabled;
  doc["classicEqMode"] = s.classicEqMode;
  doc["autoGainTargetCode"] = s.autoGainTargetCode;
  doc["channelFaderCurveCode"] = s.channelFaderCurveCode;
  doc["headroomDb"] = s.headroomDb;
  doc["limiterCeilingDb"] = s.limiterCeilingDb;
  doc["splitCue"] = s.splitCue;
  // Enumerations are stored as their integer values, so renumbering the enumerators would change
  // the meaning of files already saved.
  doc["syncPref"] = static_cast<int>(s.syncPreference);
  doc["keyNotation"] = static_cast<int>(s.keyNotation);
  doc["vinylMode"] = s.vinylMode;
  doc["jogSensitivity"] = s.jogSensitivity;
  doc["faderStart"] = s.faderStart;
  doc["brakeRampS"] = s.brakeRampS;
  doc["startRampS"] = s.startRampS;
  // Set to an array explicitly, because a key that is only touched holds null and an empty list
  // would then be dumped as null instead of [].
  doc["fxPresets"] = ordered_json::array();
  for (const ProFxPreset& p : s.fxPresets()) doc["fxPresets"].push_back(p.toJson());
  doc["groovePresets"] = ordered_json::array();
  for (const GrooveCircuitPreset& g : s.savedGroovePresets()) doc["groovePresets"].push_back(g.toJson());
  doc["userPads"] = ordered_json::array();
  for (const UserPadAssignment& p : s.userPads()) doc["userPads"].push_back(p.toJson());
  doc["sequences"] = ordered_json::array();
  // An unused slot is written as null and not left out, so that a sequence keeps its slot number
  // when it is read back.
  for (const auto& q : s.savedSequences()) doc["sequences"].push_back(q ? q->toJson() : ordered_json(nullptr));
  doc["memoryCues"] = ordered_json::object();
  for (const auto& [key, list] : s.memoryCues) {
    // The inner array is created even for an empty list, so the track key is kept with []. The
    // reference is used only within this pass, since adding another key to an ordered object may
    // move its values.
    ordered_json& items = doc["memoryCues"][key.toStdString()] = ordered_json::array();
    for (const TrackMemoryCue& c : list) items.push_back(c.toJson());
  }
  doc["savedLoops"] = ordered_json::object();
  for (const auto& [key, list] : s.savedLoops) {
    ordered_json& items = doc["savedLoops"][key.toStdString()] = ordered_json::array();
    for (const TrackSavedLoop& l : list) items.push_back(l.toJson());
  }
  doc["hotCueMeta"] = ordered_json::object();
  for (const auto& [key, byIndex] : s.hotCueMeta) {
    ordered_json& inner = doc["hotCueMeta"][key.toStdString()] = ordered_json::object();
    // JSON object keys are text, so the cue index is written in decimal; index -1 becomes "-1".
    for (const auto& [index, meta] : byIndex) inner[std::to_string(index)] = meta.toJson();
  }
  return QByteArray::fromStdString(doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

class DeckFxStoreTest : public QObject {
  Q_OBJECT
 private slots:
  void freshStartSavesEveryKeyInOrder() {
    HomeFolder home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // Asking twice for the same controller must give the same object; otherwise state set through
    // one reference would be missed through the other.
    QCOMPARE(&ProDjDeckFxService::of(*rig.controller), &s);
    QVERIFY(s.autoCueEnabled && !s.showElapsedTime && s.vinylMode[3]);
    QCOMPARE(s.syncPreference, ProSyncPreference::smartBeat);
    QCOMPARE(label(s.syncPreference), QStringLiteral("Smart Sync (Beat)"));
    QCOMPARE(engineSyncMode(ProSyncPreference::barPhrase), 3);
    QCOMPARE(label(SamplerTriggerMode::oneShot), QStringLiteral("One-Shot"));
    QCOMPARE(s.userPads()[7].label, QStringLiteral("BACKSPIN"));
    QCOMPARE(s.userPads()[5].padIndex, 5);
    QCOMPARE(s.fxPresets().size(), std::size_t(3));
    QCOMPARE(s.savedGroovePresets()[1].gain, 1.05);
    QCOMPARE(s.samplerBpms[63], 124.0);
    QCOMPARE(s.channelFaderCurveCode, 3);
    QVERIFY(!QFile::exists(home.prefs()));  // loading writes nothing

    // Saved without changing a value first, so the file shows the defaults checked above.
    s._savePersisted();
    const QByteArray saved = HomeFolder::read(home.prefs());
    QVERIFY(!saved.contains('\n'));
    QVERIFY(saved.startsWith("{\"showElapsedTime\":false,\"autoCueEnabled\":true,"));
    // Checked on the raw bytes, because jq prints 0.0 as 0 and would hide how a whole-valued real
    // is written.
    QVERIFY(saved.contains("\"brakeRampS\":0.8,\"startRampS\":0.0,"));
    // The plain keys filter of jq sorts the names, so keys_unsorted is needed to see the order in
    // the file.
    QCOMPARE(jq(saved, QStringLiteral("keys_unsorted")),
             QByteArray("[\"showElapsedTime\",\"autoCueEnabled\",\"trackLoadLockEnabled\",\"classicEqMode\","
                        "\"autoGainTargetCode\",\"channelFaderCurveCode\",\"headroomDb\",\"limiterCeilingDb\",\"splitCue\","
                        "\"syncPref\",\"keyNotation\",\"vinylMode\",\"jogSensitivity\",\"faderStart\",\"brakeRampS\","
                        "\"startRampS\",\"fxPresets\",\"groovePresets\",\"userPads\",\"sequences\",\"memoryCues\","
                        "\"savedLoops\",\"hotCueMeta\"]"));
    // The eight nulls are the empty sequence slots, and the final 1 is the stored number of
    // smartBeat.
    QCOMPARE(jq(saved, QStringLiteral("[.brakeRampS, .startRampS, (.fxPresets|length), (.groovePresets|length), "
                                      "(.userPads|length), .sequences, .syncPref]")),
             QByteArray("[0.8,0,3,4,8,[null,null,null,null,null,null,null,null],1]"));
    QCOMPARE(jq(saved, QStringLiteral(".fxPresets[0] | keys_unsorted")),
             QByteArray("[\"id\",\"name\",\"fxId\",\"wet\",\"divisionBeats\",\"param\",\"tone\",\"stemMask\"]"));
  }

  // The streamed file holds the bytes of the tree document, for every kind of stored value:
  // awkward reals, escaped and non-ASCII keys and names, optional fields, empty lists, negative
  // indexes. The per-track maps load back to the same values.
  void savedBytesMatchTheTreeDocument() {
    HomeFolder home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // The untouched state is compared first, which covers the built-in presets and pads before the
    // per-track maps are filled.
    QCOMPARE(s.encodePersisted(), treeDocument(s));  // defaults

    s.showElapsedTime = true;
    s.headroomDb = -3.25;
    s.limiterCeilingDb = -0.3;
    s.vinylMode = {true, false, true, false};
    // Both ends of the accepted range, 0.25 and 3, are used along with 1/3, which has no exact
    // decimal form and so tests how digits are chosen.
    s.jogSensitivity = {0.25, 3.0, 1.0 / 3, 2.5};
    s.faderStart = {false, true, false, true};
    s.syncPreference = ProSyncPreference::barPhrase;
    // The quote, the backslash and the tab need escaping, while the accented and Japanese letters
    // must pass through as UTF-8. The same text serves as a key in all three per-track maps.
    const QString odd = QStringLiteral("/music/Café \"Live\"\\ドラム\t.flac");
    // The second loop combines 1e16, an empty name and a negative number, so exponent form and
    // signs are compared too.
    s.savedLoops[odd] = {TrackSavedLoop{QStringLiteral("l1"), 10.0, 11.875, 4, QStringLiteral("LOOP 1 (4B)"), true, 0},
                         TrackSavedLoop{QStringLiteral("l2"), 0.1, 1e16, 0.5, QString(), false, -2}};
    // A track with an empty list must come back as a key with an empty list, because the maps are
    // compared whole after loading.
    s.savedLoops[QStringLiteral("empty")] = {};
    s.memoryCues[odd] = {TrackMemoryCue{QStringLiteral("m1"), 12.5, QStringLiteral("MEM 1"), 3}};
    s.memoryCues[QStringLiteral("/a.mp3")] = {TrackMemoryCue{}, TrackMemoryCue{QStringLiteral("m2"), 1e-7, QStringLiteral("é"), 7}};
    // The first entry has a negative index and no value in its last, optional field; the other two
    // have one.
    s.hotCueMeta[odd] = {{-1, CustomHotCueMeta{QStringLiteral("Neg"), 1, std::nullopt}},
                         {0, CustomHotCueMeta{QStringLiteral("CUE 1"), 0, 64.0}},
                         {7, CustomHotCueMeta{QStringLiteral("Drop \"A\""), 5, 0.125}}};
    s.hotCueMeta[QStringLiteral("none")] = {};
    // Built once before saving and compared with both the encoder's result and the file, so a
    // difference between those two would show as well.
    const QByteArray tree = treeDocument(s);
    QCOMPARE(s.encodePersisted(), tree);
    s._savePersisted();
    QCOMPARE(HomeFolder::read(home.prefs()), tree);

    // A second controller under the same home reads the file just written, so equality here proves
    // the round trip through disk and not shared memory.
    ControllerRig again;
    ProDjDeckFxService& back = ProDjDeckFxService::of(*again.controller);
    QCOMPARE(back.savedLoops, s.savedLoops);
    QCOMPARE(back.memoryCues, s.memoryCues);
    QCOMPARE(back.hotCueMeta, s.hotCueMeta);
  }

  // Each row gives a stored document, a jq filter and the text expected from it. The filter runs
  // on the file saved after loading, so a row sees a loaded value only as the encoder writes it
  // back.
  void loadRules_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("filter");  // jq over the next save
    QTest::addColumn<QByteArray>("expected");
    auto row = [](const char* name, const char* doc, const char* filter, const char* expected) {
      QTest::newRow(name) << QByteArray(doc) << QByteArray(filter) << QByteArray(expected);
    };
    // The ceiling loads as one of two values, -0.3 or -1. The boundary itself belongs to the lower
    // one: -0.5 becomes -0.3, while -0.65 and anything below it become -1.
    row("limiter just above the snap point", R"({"limiterCeilingDb":-0.5})", ".limiterCeilingDb", "-0.3");
    row("limiter at the snap point", R"({"limiterCeilingDb":-0.65})", ".limiterCeilingDb", "-1");
    row("limiter far below", R"({"limiterCeilingDb":-3})", ".limiterCeilingDb", "-1");
    row("limiter null", R"({"limiterCeilingDb":null})", ".limiterCeilingDb", "-1");
    row("sync preference clamped", R"({"syncPref":7})", ".syncPref", "2");
    row("key notation clamped", R"({"keyNotation":-1})", ".keyNotation", "0");
    // Reals are cut towards zero, so 1.9 gives 1 and not 2, and a null code reads as 0.
    row("curve truncated", R"({"channelFaderCurveCode":1.9,"autoGainTargetCode":null})",
        "[.channelFaderCurveCode,.autoGainTargetCode]", "[1,0]");
    row("headroom clamped", R"({"headroomDb":-40})", ".headroomDb", "-12");
    // Deck values are held between 0.25 and 3, and decks beyond the end of a short list keep 1.
    row("jog clamped per deck", R"({"jogSensitivity":[5,0.1]})", ".jogSensitivity", "[3,0.25,1,1]");
    // The number 0 is not taken as false, so the second deck stays on, as do the two decks that
    // are not listed.
    row("vinyl off only for false", R"({"vinylMode":[false,0]})", ".vinylMode", "[false,true,true,true]");
    row("only true turns a flag on", R"({"showElapsedTime":1,"autoCueEnabled":"no","splitCue":true})",
        "[.showElapsedTime,.autoCueEnabled,.splitCue]", "[false,true,true]");
    row("only false turns auto cue off", R"({"autoCueEnabled":false})", ".autoCueEnabled", "false");
    row("empty preset list keeps the built-ins", R"({"fxPresets":[]})", "[.fxPresets[].id]",
        R"(["preset_vox_throw","preset_drum_stutter","preset_club_spiral"])");
    // The bare 7 is not a record and is dropped. In the remaining one, 3.7 is cut to 3 and the
    // absent name becomes "Preset".
    row("one preset replaces them", R"({"fxPresets":[{"id":"p","fxId":3.7},7]})", "[.fxPresets[]|[.id,.fxId,.name]]",
        R"([["p",3,"Preset"]])");
    // The first eight entries are kept and the labels "9" and "10" fall off the end. An empty
    // record still replaces its pad, which then shows the record defaults "hot_cue" and "USER".
    row("ten pads read as eight", R"({"userPads":[{},{"label":"A"},{},{},{},{},{},{},{"label":"9"},{"label":"10"}]})",
        "[(.userPads|length), .userPads[0].actionKind, .userPads[0].label, .userPads[1].label, .userPads[7].label]",
        R"([8,"hot_cue","USER","A","USER"])");
    // The record goes to slot 0 by its place in the list, yet keeps its own padIndex of 5; the two
    // need not agree.
    row("pads beyond the list keep the built-ins", R"({"userPads":[{"label":"X","padIndex":5}]})",
        "[.userPads[0].label,.userPads[0].padIndex,.userPads[1].label]", R"(["X",5,"JUMP +4"])");
    // The key "x" is no number and track "u" holds no object, so both disappear without harming
    // the "Drop" entry.
    row("hot cue names by decimal index", R"({"hotCueMeta":{"t":{"0":{"name":"Drop"},"x":{}},"u":3}})", ".hotCueMeta",
        R"({"t":{"0":{"name":"Drop","colorSlot":0}}})");
    // The leading null keeps "S" in slot 1. The event that is only a number is dropped, and the
    // other gets beat offset 0 and velocity 1.
    row("sequences in their slots", R"({"sequences":[null,{"name":"S","events":[{"padIndex":3},1]}]})",
        "[.sequences[0], .sequences[1].name, .sequences[1].events, .sequences[2]]",
        R"([null,"S",[{"beatOffset":0,"padIndex":3,"velocity":1}],null])");
    // "b" stays ahead of "a" because nothing is sorted by id. Track "j" holds an object where a
    // list belongs, so its key is not kept.
    row("per-track lists keep their order", R"({"memoryCues":{"k":[{"id":"b"},{"id":"a"},5],"j":{}}})",
        "[(.memoryCues|keys_unsorted), [.memoryCues.k[].id]]", R"([["k"],["b","a"]])");
    // The text "-3" is not converted, so headroom stays at 0. Within the jog list only the first
    // deck falls back to 1, and the 2 beside it is still read.
    row("a text number skips that value only",
        R"({"headroomDb":"-3","splitCue":true,"keyNotation":2,"jogSensitivity":["x",2]})",
        "[.headroomDb,.splitCue,.keyNotation,.jogSensitivity]", "[0,true,2,[1,2,1,1]]");
    // The unreadable pad leaves the built-in "LOOP 4B" in its slot, whereas an unreadable loop is
    // left out of its list, which then holds only "ok".
    row("a bad record skips that record only",
        R"({"userPads":[{"paramA":"x"},{"label":"B"}],"savedLoops":{"k":[{"startS":"x"},{"id":"ok"}]}})",
        "[.userPads[0].label,.userPads[1].label,[.savedLoops.k[].id]]", R"(["LOOP 4B","B",["ok"]])");
    // Both keys are written on save but ignored on load, so a value set in the file does not
    // outlive the next save.
    row("unread keys start from the defaults", R"({"faderStart":[true,true,true,true],"brakeRampS":2})",
        "[.faderStart,.brakeRampS]", "[[false,false,false,false],0.8]");
  }

  void loadRules() {
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, filter);
    QFETCH(QByteArray, expected);
    HomeFolder home;
    home.write(document);
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // Loading must leave the bytes as they were, even when values were clamped or dropped; only
    // the save below rewrites them.
    QCOMPARE(HomeFolder::read(home.prefs()), document);
    s._savePersisted();
    QCOMPARE(jq(HomeFolder::read(home.prefs()), QString::fromUtf8(filter)), expected);
  }

  // The two samples fail in different ways: the first is cut off and does not parse, while the
  // second is valid JSON but a list where an object is needed. Both must give the defaults.
  void damagedFilesAreSetAsideBeforeTheNextSave() {
    HomeFolder home;
    for (const QByteArray& damaged : {QByteArray("{\"savedLoops\": {"), QByteArray("[1,2]")}) {
      home.write(damaged);
      ControllerRig rig;
      ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
      QVERIFY(s.savedLoops.empty() && s.autoCueEnabled);
      QCOMPARE(HomeFolder::read(home.prefs()), damaged);  // untouched until a save
      // Changed from its default of false, so the value read back can come only from this save.
      s.showElapsedTime = true;
      s._savePersisted();
      QCOMPARE(jq(HomeFolder::read(home.prefs()), QStringLiteral(".showElapsedTime")), QByteArray("true"));
    }
    // The second damaged file gets a numbered name, so the one set aside in the first pass is not
    // overwritten.
    QCOMPARE(HomeFolder::read(home.prefs() + QStringLiteral(".corrupt")), QByteArray("{\"savedLoops\": {"));
    QCOMPARE(HomeFolder::read(home.prefs() + QStringLiteral(".corrupt.1")), QByteArray("[1,2]"));
  }

  void withoutHomeNothingIsReadOrWritten() {
    HomeFolder home;
    // Changed after the temporary home is set up but before the controller is built, so the
    // service never sees the folder that home.prefs() still points to.
    qputenv("HOME", "");
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    QVERIFY(!s._prefsFile());
    s._savePersisted();
    QVERIFY(!QFile::exists(home.prefs()));
  }

  // A track's loops are found by its asset path, or by its id when the path is empty. On load the
  // first loop marked active is sent: 8 to 12 goes out, the unmarked 1 to 2 is passed over, and
  // the later marked 20 to 24 is not sent.
  void trackLoadHooks() {
    HomeFolder home;
    home.write(R"({"savedLoops":{"/music/a.wav":[{"startS":1,"endS":2},{"startS":8,"endS":12,"isActiveLoop":true},)"
               R"({"startS":20,"endS":24,"isActiveLoop":true}]}})");
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    KavrelTrack t;
    t.id = QStringLiteral("t1");
    t.assetPath = QStringLiteral("/music/a.wav");
    QCOMPARE(ProDjDeckFxService::_trackKey(t), t.assetPath);
    s.onTrackLoaded(D::c, t);
    QVERIFY2(rig.logged("transport(2,21,8,12)"), rig.engineLog().c_str());
    QVERIFY(!rig.logged("transport(2,21,20,24)"));
    rig.clearLogs();
    // With the path gone the key becomes "t1", which has no stored loops, so the log must stay
    // empty.
    t.assetPath.clear();
    QCOMPARE(ProDjDeckFxService::_trackKey(t), QStringLiteral("t1"));
    s.onTrackLoaded(D::c, t);
    QCOMPARE(rig.engineLog(), std::string());

    // Index 1 is deck b. Passing true keeps sync on and calls nothing; passing false clears the
    // flag and sends sync mode 0 to the engine.
    s.syncEnabled[1] = true;
    s.onDeckTrackLoaded(D::b, true);
    QVERIFY(s.syncEnabled[1]);
    QCOMPARE(rig.engineLog(), std::string());
    s.onDeckTrackLoaded(D::b, false);
    QVERIFY(!s.syncEnabled[1]);
    QVERIFY(rig.logged("set_sync_mode(1,0)"));
  }

  void hooksWithoutEngineAreQuiet() {
    HomeFolder home;
    ControllerRig rig("none");
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // Stored under "t1" because the track below has no asset path. The loop is marked active, so
    // the load hook does find something to send and has to cope without an engine.
    s.savedLoops[QStringLiteral("t1")] = {TrackSavedLoop{QStringLiteral("l"), 1, 2, 4, QStringLiteral("L"), true, 2}};
    KavrelTrack t;
    t.id = QStringLiteral("t1");
    s.onTrackLoaded(D::a, t);
    s.syncEnabled[0] = true;
    s.onDeckTrackLoaded(D::a, false);
    // The flag is cleared even though there is no engine to tell.
    QVERIFY(!s.syncEnabled[0]);
  }
};

}  // namespace deck_fx_store_test

using deck_fx_store_test::DeckFxStoreTest;
// Stands outside the namespace, so it relies on the using declaration above to find the class by
// its short name.
KAVREL_TEST_SUITE(DeckFxStoreTest)
#include "deck_fx_store_test.moc"
