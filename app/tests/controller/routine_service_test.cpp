// The routine pack service's quantize settings, sampler settings, keyboard and key-shift pads, loop
// rolls, pad modes, drum grid and recording path, over the logging stand-in engine (or no engine)
// with its files under a temporary HOME.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "controller_rig.h"
#include "performance/routines/routine_pack_port.h"
#include "performance/routines/routine_pack_service.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using D = KavrelDeckId;

namespace routine_service_test {

using Home = kavrel::app::test::TempHome;

// A slot that uses the service builds Home, then ControllerRig, then takes the service from of().
// Quantize and sampler settings are read from files under the home at start-up, so a prepared file
// has to be written before the rig exists.
class RoutineServiceTest : public QObject {
  Q_OBJECT
 private slots:
  void divisionsReachTheEngineAndTheFile() {
    Home home;
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    QCOMPARE(&RoutinePackService::of(*rig.controller), &r);
    r.setQuantizeBeats(D::b, 0.5);
    QVERIFY2(rig.logged("transport(1,12,0.5,0)"), rig.engineLog().c_str());
    QVERIFY(!rig.deck(D::b).quantizeOn);  // the engine's telemetry sets the flag
    // A division outside the known list is not refused but stored as one beat, and NaN goes the
    // same way.
    for (double invalid : {0.3, 8.0, std::nan("")}) {
      r.setQuantizeBeats(D::c, invalid);
      QCOMPARE(r.deckQuantizeBeats[2], 1.0);
    }
    r.setQuantizeBeats(D::b, 0);
    QCOMPARE(r.deckQuantizeBeats[1], 0.0);
    QCOMPARE(r.lastDeckQuantizeBeats[1], 0.5);
    QCOMPARE(r.lastQuantizeBeats, 1.0);  // deck c's 1 came last
    // Deck b is off by now, yet the file says enabled with 1 beat: it holds a single setting, not
    // one per deck, and its beats match lastQuantizeBeats.
    QCOMPARE(Home::read(home.file(QStringLiteral("quantize_v1.json"))), QByteArray(R"({"schemaVersion":1,"enabled":true,"beats":1.0})"));
    rig.clearLogs();
    // Takes over the division without sending it: the log stays empty while the last division
    // changes.
    r.recordDeckQuantizeCommand(D::a, 0.25);
    QCOMPARE(rig.engineLog(), std::string());
    QCOMPARE(r.lastQuantizeBeats, 0.25);
    rig.clearLogs();
    r.setGlobalQuantizeBeats(2);
    for (int d = 0; d < 4; ++d) QVERIFY(rig.logged("transport(" + std::to_string(d) + ",12,2,0)"));
    QCOMPARE(r.lastDeckQuantizeBeats, (std::array<double, 4>{2, 2, 2, 2}));
  }

  void withoutEngineTheDeckFlagFollowsTheDivision() {
    Home home;
    // With no engine there is no telemetry to set quantizeOn, so the service sets the deck's flag
    // itself.
    ControllerRig rig("none");
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    QVERIFY(!r.isGlobalQuantizeOn());
    QCOMPARE(r.globalQuantizeLabel(), QStringLiteral("OFF"));
    r.toggleGlobalQuantize();  // a fresh service: every deck on at one beat
    for (D d : {D::a, D::b, D::c, D::d}) QVERIFY(rig.deck(d).quantizeOn);
    QCOMPARE(r.globalQuantizeLabel(), QStringLiteral("1B"));
    r.toggleGlobalQuantize();
    QVERIFY(!r.isGlobalQuantizeOn());
    r.setQuantizeBeats(D::b, 0.5);
    // The global division comes from a deck that is on, so b's 0.5 counts although a comes first.
    QCOMPARE(r.globalQuantizeBeats(), 0.5);  // deck a is off
    QCOMPARE(r.quantizeLabelFor(D::b), QStringLiteral("1/2"));
    QCOMPARE(r.activeQuantizeBeatsFor(D::a), 0.0);

    struct Step {
      double from, to;
    };
    // The steps show the ring closing: 4 goes to off, off to 1, 1 down to 0.5, and 0.0625 jumps up
    // to 2. A division outside the ring, 0.75, restarts at 1; it is written straight into the
    // field because setQuantizeBeats would have turned it into 1 beforehand.
    for (const Step& s : {Step{0.0625, 2}, Step{4, 0}, Step{0, 1}, Step{1, 0.5}, Step{0.75, 1}}) {
      r.setQuantizeBeats(D::c, s.from == 0.75 ? 1 : s.from);
      if (s.from == 0.75) r.deckQuantizeBeats[2] = 0.75;  // a division outside the cycle
      r.cycleQuantize(D::c);
      QVERIFY2(r.deckQuantizeBeats[2] == s.to, qPrintable(QString::number(s.from)));
    }
  }

  void labelsAndParsedDivisions() {
    struct Label {
      double beats;
      const char* text;
    };
    // Fractions match with a tolerance, so 0.06255 is still 1/16. Other positive values are
    // rounded to whole beats, with 0.75 giving 1B and 2.5 giving 3B. Zero and below read OFF.
    for (const Label& l : {Label{0, "OFF"}, Label{-1, "OFF"}, Label{0.06255, "1/16"}, Label{0.125, "1/8"}, Label{0.25, "1/4"},
                           Label{0.5, "1/2"}, Label{0.75, "1B"}, Label{1, "1B"}, Label{2.5, "3B"}, Label{3, "3B"}, Label{4, "4B"}})
      QCOMPARE(RoutinePackService::formatQuantizeLabel(l.beats), QString::fromLatin1(l.text));
    struct Parsed {
      const char* json;
      double beats;
    };
    // Text is trimmed and may be a fraction, a decimal, a beat count with or without B, or a word
    // such as "bar". What is not understood or not in the list, like 3, "half" or an array, gives
    // 1, while false, "OFF" and "none" give 0.
    for (const Parsed& p : {Parsed{"null", 1}, Parsed{"true", 1}, Parsed{"false", 0}, Parsed{"0.25", 0.25}, Parsed{"3", 1},
                            Parsed{"\" OFF \"", 0}, Parsed{"\"none\"", 0}, Parsed{"\"1/16\"", 0.0625}, Parsed{"\"0.125\"", 0.125},
                            Parsed{"\"1/4\"", 0.25}, Parsed{"\"1/2\"", 0.5}, Parsed{"\"2B\"", 2}, Parsed{"\"bar\"", 4},
                            Parsed{"\"4\"", 4}, Parsed{"\"half\"", 1}, Parsed{"[1]", 1}}) {
      const nlohmann::json value = nlohmann::json::parse(p.json);
      QVERIFY2(RoutinePackService::_parseQuantizeBeats(&value) == p.beats, p.json);
    }
    QCOMPARE(RoutinePackService::_parseQuantizeBeats(nullptr), 1.0);
  }

  void snapToTheBeatGrid() {
    Home home;
    ControllerRig rig("none");
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    KavrelDeckState deck(D::a);
    deck.durationS = 300;
    deck.quantizeOn = true;
    KavrelTrack t;
    t.bpm = 120;
    deck.track = t;
    // At 120 BPM the grid lines lie 0.5 s apart: 10.26 / 0.5 = 20.52 rounds to 21, so 10.5 s. The
    // two calls below show results held between 0 and the deck's length.
    QCOMPARE(r.snapSecondsToBeatGrid(deck, 10.26, 0.5), 10.5);
    QCOMPARE(r.snapSecondsToBeatGrid(deck, -2, 0.5), 0.0);
    QCOMPARE(r.snapSecondsToBeatGrid(deck, 400, 0.5), 300.0);
    deck.beatGridOffsetMs = 100;
    // The offset moves the lines to 0.1 + n x 0.5: (10.26 - 0.1) / 0.5 = 20.32 rounds to 20, so
    // 10.1 s.
    QCOMPARE(r.snapSecondsToBeatGrid(deck, 10.26, 0.5), 10.1);
    deck.quantizeOn = false;
    QCOMPARE(r.snapSecondsToBeatGrid(deck, 10.26, 0.5), 10.26);
    deck.quantizeOn = true;
    // A tempo of 1 BPM is taken as unusable and the time passes through unchanged; a real 60 s
    // beat would have pulled it to 0.1.
    deck.track->bpm = 1;
    QCOMPARE(r.snapSecondsToBeatGrid(deck, 10.26, 0.5), 10.26);
  }

  void quantizeFileAtStartUp_data() {
    // QtTest looks columns up by name at run time, so names and types must match the QFETCH lines
    // in quantizeFileAtStartUp.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<double>("deckBeats");
    QTest::addColumn<double>("lastBeats");
    // deckBeats is the division in use, lastBeats the one remembered. With enabled given as text
    // the decks start off, but 0.5 is still remembered. Text beats become 1 here, although
    // _parseQuantizeBeats would read "0.125" as a number.
    QTest::newRow("on at a division outside the list") << QByteArray(R"({"enabled":true,"beats":3})") << 1.0 << 1.0;
    QTest::newRow("on at a quarter") << QByteArray(R"({"enabled":true,"beats":0.25})") << 0.25 << 0.25;
    QTest::newRow("enabled as text") << QByteArray(R"({"enabled":"true","beats":0.5})") << 0.0 << 0.5;
    QTest::newRow("beats as text") << QByteArray(R"({"enabled":true,"beats":"0.5"})") << 1.0 << 1.0;
  }

  void quantizeFileAtStartUp() {
    QFETCH(QByteArray, document);
    QFETCH(double, deckBeats);
    QFETCH(double, lastBeats);
    Home home;
    home.write(QStringLiteral("quantize_v1.json"), document);
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    QCOMPARE(r.deckQuantizeBeats, (std::array<double, 4>{deckBeats, deckBeats, deckBeats, deckBeats}));
    QCOMPARE(r.lastDeckQuantizeBeats[3], lastBeats);
    // The four decks are sent their division at start-up, an explicit 0 when quantize is off.
    for (int d = 0; d < 4; ++d)
      QVERIFY2(rig.logged("transport(" + std::to_string(d) + ",12," + QByteArray::number(deckBeats).toStdString() + ",0)"),
               rig.engineLog().c_str());
  }

  void damagedQuantizeFileIsKeptAside() {
    Home home;
    home.write(QStringLiteral("quantize_v1.json"), "{\"enabled\":");
    ControllerRig rig("none");
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    QCOMPARE(r.deckQuantizeBeats[0], 1.0);
    // The service runs on its default of one beat, and saving a new division must not wipe the
    // unreadable text: its bytes are found under .corrupt beside the fresh file.
    r.setQuantizeBeats(D::a, 2);
    QCOMPARE(Home::read(home.file(QStringLiteral("quantize_v1.json.corrupt"))), QByteArray("{\"enabled\":"));
    QCOMPARE(jq(Home::read(home.file(QStringLiteral("quantize_v1.json"))), QStringLiteral(".beats")), QByteArray("2"));
  }

  void samplerSettingsSkipAMistypedSlot() {
    Home home;
    const QString wav = home.root() + QStringLiteral("/one.wav");
    QVERIFY(kavrel::app::test::soxTone(wav, 0.2));
    // Values are brought into range or the slot is skipped: volume 3 becomes 2, index 20 becomes
    // 15 and a numeric label turns into text, but a text gain drops slot 4 and the bare "x" is
    // passed over. slotIndex counts from 0, unlike the sampler slot of a pack manifest.
    home.write(QStringLiteral("sampler_v1.json"),
               QStringLiteral(R"({"masterVolume":3,"slots":[{"slotIndex":2,"path":"%1","gain":0.5,"trimBars":2,"oneShot":0},)"
                              R"({"slotIndex":4,"gain":"loud"},{"slotIndex":20,"label":7,"oneShot":false},"x"]})")
                   .arg(wav)
                   .toUtf8());
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    QCOMPARE(r.samplerMasterVolume, 2.0);
    QVERIFY(r.samplerSlots[2] && !r.samplerSlots[4]);
    QCOMPARE(r.samplerSlots[2]->gain, 0.5);
    QVERIFY(r.samplerSlots[2]->oneShot);  // only false turns it off
    QCOMPARE(r.samplerSlots[15]->label, QStringLiteral("7"));
    QVERIFY(!r.samplerSlots[15]->oneShot);
    QVERIFY2(rig.logged("sampler_load_wav(2," + wav.toStdString() + ")"), rig.engineLog().c_str());
    // trimBars 2 arrives as 8, four to the bar.
    QVERIFY(rig.logged("sampler_configure_slot(2,0,0,8,124)"));
    QVERIFY(rig.logged("sampler_configure_slot(15,1,0,0,124)"));

    r.setSamplerMasterVolume(-1);
    QCOMPARE(r.samplerMasterVolume, 0.0);
    const QByteArray saved = Home::read(home.file(QStringLiteral("sampler_v1.json")));
    // keys_unsorted keeps the file's own key order, so that order is checked too. Just the filled
    // slots 2 and 15 are written; the skipped slot 4 is gone.
    QCOMPARE(jq(saved, QStringLiteral("[keys_unsorted, .masterVolume, [.slots[].slotIndex], (.slots[0]|keys_unsorted)]")),
             QByteArray(R"([["schemaVersion","masterVolume","slots"],0,[2,15],["slotIndex","path","label","gain",)"
                        R"("chokeGroup","oneShot","quantize","gateMode","trimBars","cueSend"]])"));
  }

  void keyboardKeyShiftRollsModesAndDrums() {
    Home home;
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    // Pads 0 to 3 hold the upper four semitones and pads 4 to 7 the lower; a range shift adds the
    // same amount to each.
    QCOMPARE(r.keyboardSemitonesFor(D::a), (std::array<int, 8>{4, 5, 6, 7, 0, 1, 2, 3}));
    r.shiftKeyboardRange(D::a, -4);
    QCOMPARE(r.keyboardSemitonesFor(D::a), (std::array<int, 8>{0, 1, 2, 3, -4, -3, -2, -1}));
    // Four steps of 4 would be 16, but the shift stops at 8. Pad 3 would then hold 7 + 8 = 15 and
    // is capped at 12.
    for (int i = 0; i < 4; ++i) r.shiftKeyboardRange(D::b, 4);
    QCOMPARE(r.keyboardRangeShift[1], 8);
    QCOMPARE(r.keyboardSemitonesFor(D::b)[3], 12);

    r.setKeyShift(D::b, 15);
    QCOMPARE(r.deckKeyShift[1], 12);
    QCOMPARE(rig.deck(D::b).keyShiftSemitones, 12);
    QCOMPARE(rig.deck(D::b).keyShiftCents, 1200.0);
    QVERIFY(rig.logged("set_key_lock(1,1)") && rig.logged("set_pitch_cents(1,1200)"));

    r.setLoopRoll(D::a, 3, true, 0.5);
    QCOMPARE(r.activeRollPad[0], std::optional<int>(3));
    QVERIFY(rig.logged("transport(0,8,0.5,1)"));
    r.setLoopRoll(D::a, 3, false, 0.5);
    QVERIFY(!r.activeRollPad[0]);

    QSignalSpy changed(&r, &RoutinePackService::changed);
    r.setExtendedPadMode(D::c, ExtendedPadMode::keyboard);
    r.setExtendedPadMode(D::c, ExtendedPadMode::keyboard);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(toString(r.padModes[2]), QStringLiteral("ExtendedPadMode.keyboard"));
    QCOMPARE(toString(ExtendedPadMode::userPad), QStringLiteral("ExtendedPadMode.userPad"));
    // A set drops duplicates, so this size means the chip order names kExtendedPadModeCount
    // different modes.
    std::set<ExtendedPadMode> chips(padModeChipOrder().begin(), padModeChipOrder().end());
    QCOMPARE(chips.size(), std::size_t(kExtendedPadModeCount));
    QVERIFY(padModeChipOrder()[1] == ExtendedPadMode::beatLoop);

    QCOMPARE(r.drumStepProbability(0, 0), 1.0);
    rig.clearLogs();
    // Arguments out of range go to the nearest valid value: 9 to 7, step 20 to 15, velocity 1.4 to
    // 1 and probability -0.5 to 0.
    r.setDrumStep(9, 20, 1.4, -0.5);
    QCOMPARE(r.drumStepVelocity(7, 15), 1.0);
    QCOMPARE(r.drumStepProbability(7, 15), 0.0);
    QVERIFY(rig.logged("set_pattern_step(7,15,1)") && rig.logged("pattern_set_step_prob(7,15,0)"));
  }

  void hotCuePads() {
    Home home;
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    r.triggerHotCuePad(D::a, 0, true);  // no track: nothing
    KavrelTrack t = rig.track(QStringLiteral("t1"), 120, 240);
    t.cuePointsS = {4.0, -1, 30.0};
    rig.controller->loadTrack(D::a, t);
    KavrelDeckState& deck = rig.controller->deckForServices(D::a);
    deck.quantizeOn = true;
    deck.beatGridOffsetMs = 500;  // the grid starts half a second in
    deck.positionS = 10.26;
    rig.clearLogs();
    // The grid lines lie at 0.5 + n x 0.5: (10.26 - 0.5) / 0.5 = 19.52 rounds to 20, so 10.5 s is
    // stored. The list grows from three to six entries, with -1 for the empty pads between, and
    // the deck does not jump.
    r.triggerHotCuePad(D::a, 5, true);  // an empty pad of a paused deck
    QCOMPARE(rig.deck(D::a).track->cuePointsS, (std::vector<double>{4.0, -1, 30.0, -1, -1, 10.5}));
    QVERIFY2(rig.engineLog().find("transport(0,9,") == std::string::npos, rig.engineLog().c_str());
    QCOMPARE(r.hotCueForTrack(*rig.deck(D::a).track, 5)->positionS, 10.5);
    QVERIFY(!r.hotCueForTrack(*rig.deck(D::a).track, 1));

    r.triggerHotCuePad(D::a, 9, true);  // pad 7, also empty
    QCOMPARE(rig.deck(D::a).track->cuePointsS.size(), std::size_t(8));
    r.triggerHotCuePad(D::a, 2, true);  // paused and gated: held from 30 s
    QVERIFY(rig.logged("transport(0,9,30,1)"));
    QVERIFY(rig.deck(D::a).isPlaying);
    QCOMPARE(rig.deck(D::a).positionS, 30.0);
    r.triggerHotCuePad(D::a, 2, false);
    QVERIFY(rig.logged("transport(0,10,0,0)"));
    rig.clearLogs();
    r.triggerHotCuePad(D::a, 0, true);  // playing with quantize on: the engine places the jump
    QVERIFY(rig.logged("transport(0,9,4,0)"));
    // The service leaves the position at 30 s instead of writing the cue's 4 s, as it cannot know
    // when the quantized jump will land.
    QCOMPARE(rig.deck(D::a).positionS, 30.0);

    r.lockCues = true;
    const std::vector<double> before = rig.deck(D::a).track->cuePointsS;
    // Under the lock the call leaves the list as it was. Unlocked, it writes -1 into the entry and
    // keeps the list's length, so the other pads keep their indices.
    r.clearHotCuePad(D::a, 0);
    QCOMPARE(rig.deck(D::a).track->cuePointsS, before);
    r.lockCues = false;
    r.clearHotCuePad(D::a, 0);
    QCOMPARE(rig.deck(D::a).track->cuePointsS[0], -1.0);
    t.cuePointsS = {1, 2, 3};
    rig.controller->loadTrack(D::b, t);
    // Pad 6 lies past the three entries, and clearing it must not lengthen the list.
    r.clearHotCuePad(D::b, 6);
    QCOMPARE(rig.deck(D::b).track->cuePointsS, (std::vector<double>{1, 2, 3}));
  }

  void keyboardPadsPlayTheCueAtTheirKey() {
    Home home;
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    KavrelTrack t = rig.track(QStringLiteral("t1"));
    t.cuePointsS = {30.0};
    rig.controller->loadTrack(D::a, t);
    // Pads 4 to 7 now hold -4 to -1, so pad 4 plays the cue at 30 s four semitones lower.
    r.shiftKeyboardRange(D::a, -4);
    rig.clearLogs();
    r.triggerKeyboardPad(D::a, 4, true);
    QCOMPARE(r.deckKeyShift[0], -4);
    QVERIFY(rig.logged("set_pitch_cents(0,-400)") && rig.logged("transport(0,9,30,1)"));
    r.triggerKeyboardPad(D::a, 4, false, true);  // a shifted release is a release
    QVERIFY(rig.logged("transport(0,10,0,0)"));
    // A shifted press moves the range instead of playing: pads 4 and 7 each add 4, taking it from
    // -4 to 0 and then to 4.
    r.triggerKeyboardPad(D::a, 4, true, true);
    QCOMPARE(r.keyboardRangeShift[0], 0);
    r.triggerKeyboardPad(D::a, 7, true, true);
    QCOMPARE(r.keyboardRangeShift[0], 4);
    rig.clearLogs();
    // A newly loaded track starts unshifted: the shift left by the keyboard pad is cleared and key
    // lock is switched on.
    r.onTrackLoadedToDeck(D::a, t);
    QCOMPARE(r.deckKeyShift[0], 0);
    QVERIFY(rig.logged("set_pitch_cents(0,0)") && rig.logged("set_key_lock(0,1)"));

    RoutinePackServicePort port(r);
    r.setQuantizeBeats(D::c, 0.25);
    QCOMPARE(port.storedQuantizeBeats(D::c), 0.25);
    QCOMPARE(port.defaultQuantizeBeats(), 0.25);
    QVERIFY(!port.overlayForTrack(t));
  }

  void hardwarePadControls() {
    Home home;
    ControllerRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    // Raises the controller's own hardware signal, so the service is reached the way a device
    // event reaches it.
    auto send = [&rig](int code, int control, double value, std::optional<D> deck = D::b, bool shift = false) {
      HardwareControlEvent e;
      e.deck = deck;
      e.code = code;
      e.control = control;
      e.value = value;
      e.shift = shift;
      emit rig.controller->hardware().controlEvent(e);
    };
    // The value covers the range in both directions: 1.0 gives +12 and the middle, 0.5, gives 0.
    send(12, 42, 1.0);
    QCOMPARE(r.deckKeyShift[1], 12);
    QCOMPARE(rig.deck(D::b).keyShiftSemitones, 0);  // only the service's value
    send(12, 47, 0.5);
    QCOMPARE(r.deckKeyShift[1], 0);
    send(12, 29, 1.0);
    QVERIFY(r.padModes[1] == ExtendedPadMode::padFx);
    send(12, 31, 0.2);  // released: nothing
    send(11, 30, 1.0);  // another action
    send(12, 30, 1.0, std::nullopt);  // no deck
    QVERIFY(r.padModes[1] == ExtendedPadMode::padFx);
    send(12, 22, 1.0, D::b, true);  // shifted keyboard pad 6 moves the range down
    QCOMPARE(r.keyboardRangeShift[1], -4);
    rig.clearLogs();
    // For this pad a value of 0 is a release that has to reach the engine, unlike the mode control
    // above, where a low value does nothing.
    send(12, 3, 0.0);
    QVERIFY(rig.logged("transport(1,10,0,0)"));
  }

  void recordingPath() {
    Home home;
    // A home without a Music folder gets one.
    const QString path = RoutinePackService::resolveRecordingOutputPath();
    // The home path is escaped because it goes into a pattern, where a dot would match other
    // characters too. The name ends in date and time digits, with no extension.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/Music/KavrelDJ Recordings/KavrelDJ_Mix_\\d{8}_\\d{6}$")
                                    .arg(QRegularExpression::escape(home.root())))
                 .match(path)
                 .hasMatch(),
             qPrintable(path));
    QVERIFY(QFileInfo(QFileInfo(path).path()).isDir());
    // Where the folder cannot be made (the home's Music is a file), the relative fallback.
    QVERIFY(QDir(home.root() + QStringLiteral("/Music/KavrelDJ Recordings")).removeRecursively());
    // rmdir removes a folder just when it is empty, so the recordings folder had to go first. A
    // plain file then takes the name Music, and no folder can be made below it.
    QVERIFY(QDir(home.root()).rmdir(QStringLiteral("Music")));
    QFile blocker(home.root() + QStringLiteral("/Music"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(RoutinePackService::resolveRecordingOutputPath(), QStringLiteral("kavreldj_mix_session"));
    // Comes last, since the steps above need HOME; with none set, the same relative name is
    // returned.
    qunsetenv("HOME");
    QCOMPARE(RoutinePackService::resolveRecordingOutputPath(), QStringLiteral("kavreldj_mix_session"));
  }
};

}  // namespace routine_service_test

using routine_service_test::RoutineServiceTest;
KAVREL_TEST_SUITE(RoutineServiceTest)
#include "routine_service_test.moc"
