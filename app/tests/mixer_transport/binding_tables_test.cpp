// Every transport operation, deck performance member and mixer setter over the logging stand-in
// engine: what reaches the engine (export, deck, code, a, b) after the UI-side shaping, the
// strict families' errors and what each family does without an engine or an optional export.
#include <QtTest>

#include <cmath>
#include <limits>

#include "ffi/binding_errors.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "ffi/mixer_port.h"
#include "ffi/transport_bindings.h"
#include "mix_stub.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::MixFixture;

namespace binding_tables_test {

// In the tables below a NaN sent through a clamping member comes out as the upper limit, for
// example 2 for setTempo and 1 for setCrossfader. The exception is seek, where NaN becomes 0. The
// strict families and the port refuse both NaN and infinity, apart from minus infinity as a trim
// in decibels.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One table entry. The name only appears in the failure message, so it also tells apart several
// rows that call the same member with different values.
struct Row {
  const char* name;
  // Type-erased, so that plain lambdas over KavrelBindings and the wrapped ones made by the t and
  // m adapters below can sit in one table.
  std::function<void(KavrelBindings&)> call;
  const char* sent;  // the engine log, one call per line
};

// Runs each row on fresh logs and compares what the engine saw.
void checkRows(MixFixture& f, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Without this the log would still hold the calls of the row before, or those made while the
    // fixture was set up, and the exact comparison below would fail.
    f.mix.clear();
    row.call(*f.bindings);
    // The whole log is compared, with its one line end, so a row fails when its member sends
    // nothing, sends twice or sends to another export. A failing QVERIFY2 returns from this helper
    // only: the remaining rows of that table are skipped, but the calling test goes on.
    QVERIFY2(f.mix.log() == std::string(row.sent) + "\n",
             qPrintable(QStringLiteral("%1: sent %2").arg(QString::fromUtf8(row.name), QString::fromStdString(f.mix.log()))));
  }
}

// Runs f and hands back the exception it threw, so that a test can check its fields in one
// expression. E has to be named by the caller and F is deduced. An exception of another type is
// not caught here and leaves the test.
template <class E, class F>
E raised(F&& f) {
  try {
    f();
  } catch (const E& e) {
    // Returned by value because the caught object ends with the handler. Text from what() on the
    // returned temporary lasts only until the end of the full expression, which is why callers
    // convert it to a QString at once or keep the exception in a variable.
    return e;
  }
  // Reached only when f returned normally. It stands outside the try block, so it cannot be taken
  // for the expected error even if E is a base class of runtime_error.
  throw std::runtime_error("expected error not raised");
}

// Qt Test runs each private slot as a separate test, and each slot builds its own MixFixture, so a
// forced status or a disposed engine in one cannot affect another. The slots go from the tables of
// accepted values to the error paths, then to a missing engine and missing exports, and end with
// the room mix and deck copies. As Q_OBJECT is used in a source file, the moc output must be
// included at the end.
class BindingTablesTest : public QObject {
  Q_OBJECT
 private slots:
  // The logged numbers are deck, operation code, a and b. autoLoop(0, 8) therefore reads
  // transport(0,2,8,0): deck 0, code 2, a = 8 and an unused b of 0. Operations that take no deck,
  // such as setMasterHeadroom, send 0 in its place.
  void transportOperationsShapeTheirValues() {
    MixFixture f;
    QVERIFY(f.bindings->isAvailable());
    // Adapts a lambda over the transport family to the signature Row needs. The family is fetched
    // from the bindings when the row runs, not when the table is built.
    auto t = [](auto fn) { return [fn](KavrelBindings& b) { fn(b.transport()); }; };
    using T = TransportBindings;
    // Several rows pin more than a clamp. setFxBpmOverride turns 0 and -5 into 0, but raises 20 to
    // 40 and lowers 300 to 240. setSamplerSyncQuantize packs two flags: the first travels in the
    // deck position and the second as the sign of the tempo, so (70, true, false, 20) becomes deck
    // position 1, pad 63 and -40. setExtendedFxDivStem swaps its arguments, sending the division
    // first, raised from 0.01 to 0.0625, and then the mask 0x1F cut to 15.
    checkRows(f, {
        {"loopIn", t([](T& x) { x.loopIn(2); }), "transport(2,0,0,0)"},
        {"loopOut", t([](T& x) { x.loopOut(1); }), "transport(1,1,0,0)"},
        {"autoLoop", t([](T& x) { x.autoLoop(0, 8); }), "transport(0,2,8,0)"},
        {"doubleLoop", t([](T& x) { x.doubleLoop(3); }), "transport(3,3,2,0)"},
        {"halveLoop", t([](T& x) { x.halveLoop(3); }), "transport(3,3,0.5,0)"},
        {"moveLoop", t([](T& x) { x.moveLoop(0, -4); }), "transport(0,4,-4,0)"},
        {"exitLoop", t([](T& x) { x.exitLoop(0); }), "transport(0,5,0,0)"},
        {"reloop", t([](T& x) { x.reloop(0); }), "transport(0,6,0,0)"},
        {"recallLoop", t([](T& x) { x.recallLoop(1, 10.5, 12.5); }), "transport(1,7,10.5,12.5)"},
        {"loopRoll", t([](T& x) { x.loopRoll(1, true, 0.25); }), "transport(1,8,0.25,1)"},
        {"hotCue", t([](T& x) { x.hotCue(2, true, 33.5); }), "transport(2,9,33.5,1)"},
        {"releaseHotCue", t([](T& x) { x.releaseHotCue(2); }), "transport(2,10,0,0)"},
        {"beatJump", t([](T& x) { x.beatJump(0, -16); }), "transport(0,11,-16,0)"},
        {"quantize", t([](T& x) { x.quantize(0, 1); }), "transport(0,12,1,0)"},
        {"slip", t([](T& x) { x.slip(0, true); }), "transport(0,13,1,0)"},
        {"reverse", t([](T& x) { x.reverse(1, false); }), "transport(1,14,0,0)"},
        {"brake", t([](T& x) { x.brake(2, true); }), "transport(2,15,1,0)"},
        {"rampTimes", t([](T& x) { x.rampTimes(0, 0.4); }), "transport(0,16,0.4,0.05)"},
        {"fxDivision", t([](T& x) { x.fxDivision(1, 2, 0.5); }), "transport(1,18,2,0.5)"},
        {"adjustLoopEdge", t([](T& x) { x.adjustLoopEdge(0, true, -0.01); }), "transport(0,20,1,-0.01)"},
        {"setActiveLoop", t([](T& x) { x.setActiveLoop(0, 1, 3); }), "transport(0,21,1,3)"},
        {"clearActiveLoop", t([](T& x) { x.clearActiveLoop(0); }), "transport(0,21,0,0)"},
        {"setExtendedFx NaN", t([](T& x) { x.setExtendedFx(0, 3, kNaN); }), "transport(0,22,3,1)"},
        {"setExtendedFx low", t([](T& x) { x.setExtendedFx(0, 3, -2); }), "transport(0,22,3,0)"},
        {"setExtendedFxParams", t([](T& x) { x.setExtendedFxParams(0, 1.5, kNaN); }), "transport(0,23,1,1)"},
        {"setExtendedFxDivStem", t([](T& x) { x.setExtendedFxDivStem(1, 0x1F, 0.01); }), "transport(1,24,0.0625,15)"},
        {"setColorFx", t([](T& x) { x.setColorFx(0, 2, -3); }), "transport(0,25,2,-1)"},
        {"triggerReleaseFx", t([](T& x) { x.triggerReleaseFx(0, 4); }), "transport(0,26,4,0)"},
        {"setMergeFx", t([](T& x) { x.setMergeFx(0, 1, 0.5); }), "transport(0,27,1,0.5)"},
        {"setFxBpmOverride 0", t([](T& x) { x.setFxBpmOverride(0, 0); }), "transport(0,28,0,0)"},
        {"setFxBpmOverride -5", t([](T& x) { x.setFxBpmOverride(0, -5); }), "transport(0,28,0,0)"},
        {"setFxBpmOverride 300", t([](T& x) { x.setFxBpmOverride(0, 300); }), "transport(0,28,240,0)"},
        {"setFxBpmOverride NaN", t([](T& x) { x.setFxBpmOverride(0, kNaN); }), "transport(0,28,240,0)"},
        {"setFxBpmOverride 20", t([](T& x) { x.setFxBpmOverride(0, 20); }), "transport(0,28,40,0)"},
        {"setClassicEqShelving", t([](T& x) { x.setClassicEqShelving(3, true); }), "transport(3,29,1,0)"},
        {"setLiveBeatgrid high", t([](T& x) { x.setLiveBeatgrid(0, 300, 0.12); }), "transport(0,30,260,0.12)"},
        {"setLiveBeatgrid off", t([](T& x) { x.setLiveBeatgrid(0, -1, 0.5); }), "transport(0,30,0,0.5)"},
        {"setGrooveCircuitMode", t([](T& x) { x.setGrooveCircuitMode(0, 5, -1); }), "transport(0,31,2,0)"},
        {"setGrooveCircuitGainRoll none", t([](T& x) { x.setGrooveCircuitGainRoll(0); }), "transport(0,32,-1,-1)"},
        {"setGrooveCircuitGainRoll", t([](T& x) { x.setGrooveCircuitGainRoll(0, 0.8, 2.0); }), "transport(0,32,0.8,2)"},
        {"setGrooveCircuitTransRelease none", t([](T& x) { x.setGrooveCircuitTransRelease(0); }), "transport(0,33,-1,0)"},
        {"setGrooveCircuitTransRelease", t([](T& x) { x.setGrooveCircuitTransRelease(0, 4.0, 9); }), "transport(0,33,4,3)"},
        {"startGrooveCircuitCapture high", t([](T& x) { x.startGrooveCircuitCapture(0, 40); }), "transport(0,34,16,0)"},
        {"startGrooveCircuitCapture low", t([](T& x) { x.startGrooveCircuitCapture(0, 0); }), "transport(0,34,1,0)"},
        {"setMasterDeckOverride", t([](T& x) { x.setMasterDeckOverride(2, true); }), "transport(2,35,1,0)"},
        {"setMasterHeadroom high", t([](T& x) { x.setMasterHeadroom(3); }), "transport(0,36,0,0)"},
        {"setMasterHeadroom low", t([](T& x) { x.setMasterHeadroom(-20); }), "transport(0,36,-12,0)"},
        {"setDvsMode", t([](T& x) { x.setDvsMode(1, 7); }), "transport(1,37,2,0)"},
        {"setMicControl", t([](T& x) { x.setMicControl(0x1F, 3); }), "transport(0,38,2,15)"},
        {"setMicParam", t([](T& x) { x.setMicParam(9, 300); }), "transport(0,39,5,255)"},
        {"setMicVoiceFxMask", t([](T& x) { x.setMicVoiceFxMask(0x1FF); }), "transport(0,39,5,255)"},
        {"setRecordingConfig", t([](T& x) { x.setRecordingConfig(9, 5); }), "transport(0,40,4,6)"},
        {"setExternalMixerMode", t([](T& x) { x.setExternalMixerMode(true); }), "transport(0,41,1,0)"},
        {"setSamplerSyncQuantize a", t([](T& x) { x.setSamplerSyncQuantize(70, true, false, 20); }), "transport(1,42,63,-40)"},
        {"setSamplerSyncQuantize b", t([](T& x) { x.setSamplerSyncQuantize(5, false, true, 300); }), "transport(0,42,5,240)"},
        {"captureDeckLoopToSampler", t([](T& x) { x.captureDeckLoopToSampler(2, 99, 0.1); }), "transport(2,43,63,0.25)"},
        {"setMasterCue", t([](T& x) { x.setMasterCue(true); }), "transport(0,44,1,0)"},
        {"setScratchRoutine hamster", t([](T& x) { x.setScratchRoutine(0, 250, true); }), "transport(0,45,1223,1)"},
        {"setScratchRoutine off", t([](T& x) { x.setScratchRoutine(0, 0); }), "transport(0,45,0,1)"},
        {"setScratchRoutine intensity", t([](T& x) { x.setScratchRoutine(0, 5, false, 2.0); }), "transport(0,45,5,1.25)"},
        {"setFlipRhythmCrossfaderFlip", t([](T& x) { x.setFlipRhythmCrossfaderFlip(1, 9); }), "transport(1,46,3,0)"},
        {"setTonePlay", t([](T& x) { x.setTonePlay(0, true, 5000); }), "transport(0,47,2400,1)"},
        {"copyDeck", t([](T& x) { x.copyDeck(0, 1); }), "copy_deck(0,1)"},
    });
  }

  void transportErrorsComeBeforeTheEngine() {
    MixFixture f;
    // Kept across dispose() further down, to show that a family fetched earlier stays callable and
    // raises a StateError of its own.
    TransportBindings& t = f.bindings->transport();
    QCOMPARE(&f.bindings->transport(), &t);  // one family per bindings
    QCOMPARE(QString::fromUtf8(raised<ArgumentError>([&] { t.autoLoop(0, kNaN); }).what()),
             QStringLiteral("Transport values must be finite"));
    // Decks run from 0 to 3 and the strict family refuses 4 rather than moving it to 3. The error
    // names the offending argument, and the copyDeck check below shows that the target deck is
    // tested in the same way as the source.
    QCOMPARE(raised<IndexRangeError>([&] { t.loopIn(4); }).name(), QStringLiteral("deck"));
    QCOMPARE(raised<IndexRangeError>([&] { t.copyDeck(0, 5); }).max(), 3LL);
    // The three refusals above were decided before any call, so the engine log is still empty.
    QCOMPARE(f.mix.log(), std::string());
    // The engine refuses a copy onto the same deck.
    QCOMPARE(raised<TransportCommandException>([&] { t.copyDeck(1, 1); }).status(), -2);
    // Makes the transport export answer -3, so the next command passes the checks on the app side
    // and is then turned down by the engine.
    f.mix.fail("transport", -3);
    const auto rejected = raised<TransportCommandException>([&] { t.beatJump(0, 4); });
    QCOMPARE(QString::fromUtf8(rejected.what()), QStringLiteral("Transport command rejected (native status -3)"));

    // Without an engine the finiteness check still comes first, then the handle.
    f.bindings->dispose();
    QCOMPARE(QString::fromUtf8(raised<ArgumentError>([&] { t.autoLoop(0, kInf); }).what()),
             QStringLiteral("Transport values must be finite"));
    // The texts differ by where the engine is missed: an operation on a family already held says
    // "for transport", while asking the bindings for the family says "for transport controls".
    QCOMPARE(QString::fromUtf8(raised<StateError>([&] { t.loopIn(0); }).what()),
             QStringLiteral("A live native engine is required for transport"));
    QCOMPARE(QString::fromUtf8(raised<StateError>([&] { f.bindings->transport(); }).what()),
             QStringLiteral("A live native engine is required for transport controls"));
  }

  // Unlike the transport family, these members do not raise for a deck out of range but move it to
  // the nearest one, so deck 9 arrives as 3.
  void performanceMembersClampAndSend() {
    MixFixture f;
    // Sets what deck 3 reports: playhead 12.5, elapsed time 30 and 7 fired triggers. The row that
    // reads the playhead of deck 9 gets 12.5 back, which shows that the clamped deck was the one
    // asked.
    f.mix.setReaders(3, 12.5, 30, 7);
    using B = KavrelBindings;
    // setFx and setFxOwned take similar arguments but treat them differently. setFx passes 5, 9
    // and 2 on as given, while setFxOwned sends 2, 6 and 1 and lowers owner 7 to 3. Several
    // members also change the argument order, as queuePreTrigger does. The pad limit depends on
    // the call: 63 for triggering and 255 for stopping. Checks inside a lambda leave only that
    // lambda, so the log is still compared afterwards.
    checkRows(f, {
        {"playPause", [](B& b) { b.playPause(1, true); }, "play_pause(1,1)"},
        {"seek negative", [](B& b) { b.seek(1, -4); }, "seek(1,0)"},
        {"seek NaN", [](B& b) { b.seek(1, kNaN); }, "seek(1,0)"},
        {"cue", [](B& b) { b.cue(9, 12.5); }, "cue(3,12.5,0)"},
        {"syncDeck", [](B& b) { b.syncDeck(0, -1); }, "sync(0,-1)"},
        {"setSyncMode", [](B& b) { b.setSyncMode(0, 9); }, "set_sync_mode(0,3)"},
        {"setTempo", [](B& b) { b.setTempo(9, 3.0); }, "set_tempo(3,2)"},
        {"setTempo NaN", [](B& b) { b.setTempo(0, kNaN); }, "set_tempo(0,2)"},
        {"setPitchCents", [](B& b) { b.setPitchCents(2, -35.5); }, "set_pitch_cents(2,-35.5)"},
        {"setKeyLock", [](B& b) { b.setKeyLock(1, true); }, "set_key_lock(1,1)"},
        {"setTempoRange high", [](B& b) { b.setTempoRange(0, 200); }, "set_tempo_range(0,100)"},
        {"setTempoRange low", [](B& b) { b.setTempoRange(0, 1); }, "set_tempo_range(0,6)"},
        {"setStemGain", [](B& b) { b.setStemGain(0, 8, -1); }, "set_stem_gain(0,5,0)"},
        {"setStemGain NaN", [](B& b) { b.setStemGain(7, 1, kNaN); }, "set_stem_gain(3,1,2)"},
        {"setFx unclamped", [](B& b) { b.setFx(0, 5, 9, true, 2); }, "set_fx(0,5,9,2,1)"},
        {"setFxOwned", [](B& b) { QVERIFY(b.setFxOwned(0, 5, 9, true, 7, 2)); }, "set_fx_owned(0,2,6,1,1,3)"},
        {"releaseFxOwner", [](B& b) { b.releaseFxOwner(7, 5, 9); }, "release_fx_owner(3,2,3)"},
        {"scratchMove", [](B& b) { b.scratchMove(0, true, -1.5); }, "scratch_move(0,-1.5,1)"},
        {"pushScratchGesture", [](B& b) { b.pushScratchGesture(1, true, false, 0.25); }, "scratch_gesture(1,0,1,0.25,1)"},
        {"setDvsSilentCue", [](B& b) { b.setDvsSilentCue(true); }, "set_dvs_silent_cue(0,1)"},
        {"setAiLayerState", [](B& b) { b.setAiLayerState(5, 0x3F, 20); }, "set_ai_layer_state(31,12,3)"},
        {"queuePreTrigger", [](B& b) { QVERIFY(b.queuePreTrigger(1, 2, 3, true, 4, 0.5, 16)); },
         "queue_pre_trigger(1,3,2,16,0.5,4,1)"},
        {"clearPreTriggers", [](B& b) { b.clearPreTriggers(9); }, "clear_pre_triggers(3)"},
        {"deckShadowPlayheadS", [](B& b) { QCOMPARE(b.deckShadowPlayheadS(9), 12.5); }, "deck_shadow_playhead_s(3)"},
        {"deckPlaybackElapsedS", [](B& b) { QCOMPARE(b.deckPlaybackElapsedS(3), 30.0); }, "deck_playback_elapsed_s(3)"},
        {"deckPreTriggerFiredCount", [](B& b) { QCOMPARE(b.deckPreTriggerFiredCount(3), std::int64_t(7)); },
         "deck_pre_trigger_fired_count(3)"},
        {"triggerSampler", [](B& b) { b.triggerSampler(70, 0.9); }, "trigger_sampler(63,0.9)"},
        {"stopSamplerPad", [](B& b) { b.stopSamplerPad(300); }, "sampler_stop(255)"},
        {"setSamplerPadLoop", [](B& b) { b.setSamplerPadLoop(99, true); }, "sampler_set_loop(63,1)"},
        {"setSamplerPadConfig", [](B& b) { b.setSamplerPadConfig(99, 20, true, 5); }, "sampler_set_config(63,2,16,1)"},
        {"configureSamplerSlot", [](B& b) { b.configureSamplerSlot(3, true, false, 124); },
         "sampler_configure_slot(3,0,1,0,124)"},
        {"loadSamplerWav", [](B& b) { QVERIFY(b.loadSamplerWav(99, QStringLiteral("/missing/pad.wav"))); },
         "sampler_load_wav(63,/missing/pad.wav)"},
        {"setSamplerMasterLevel", [](B& b) { b.setSamplerMasterLevel(kNaN); }, "sampler_set_level(2)"},
        {"setSamplerPadSyncQuantize", [](B& b) { b.setSamplerPadSyncQuantize(5, true, 300); }, "transport(1,42,5,240)"},
        {"captureDeckLoopToSamplerPad", [](B& b) { b.captureDeckLoopToSamplerPad(0, 3, 64); }, "transport(0,43,3,32)"},
        {"setMicVoiceFxMask", [](B& b) { b.setMicVoiceFxMask(3); }, "transport(0,39,5,3)"},
        {"setMicControlSafe", [](B& b) { b.setMicControlSafe(0x1F); }, "transport(0,38,1,15)"},
        {"armMixPointLink", [](B& b) { b.armMixPointLink(42.5); }, "arm_mix_point_link(0,1,42.5,0)"},
        {"disarmMixPointLink", [](B& b) { b.disarmMixPointLink(); }, "disarm_mix_point_link()"},
        {"setPatternPlayer", [](B& b) { b.setPatternPlayer(true, 7, 1.0); }, "set_pattern_player(1,3,0.72,0.35)"},
        {"setPatternStep", [](B& b) { b.setPatternStep(9, 20, 2); }, "set_pattern_step(7,15,1)"},
        {"setPatternStepProb", [](B& b) { b.setPatternStepProb(-1, -1, kNaN); }, "pattern_set_step_prob(0,0,1)"},
        {"setXyFxPad", [](B& b) { b.setXyFxPad(true, -1, kNaN); }, "set_xy_fx_pad(1,0,1)"},
    });
  }

  void performanceResultsFollowTheEngine() {
    MixFixture f;
    // From here the engine answers -3. Members with a bool result turn that into false instead of
    // raising.
    f.mix.setStatus(-3);
    QVERIFY(!f.bindings->setFxOwned(0, 0, 0, true, 0, 0.5));
    QVERIFY(!f.bindings->queuePreTrigger(0, 0, 0, false, 0, 0, 0));
    QVERIFY(!f.bindings->loadSamplerWav(0, QStringLiteral("/missing/pad.wav")));
    f.bindings->setSamplerPadSyncQuantize(0, true, 120);  // the rejection is swallowed
    // There is nothing to compare here: the test passes if no exception escapes. Sent through the
    // transport family, the same kind of rejection would raise TransportCommandException.
    f.bindings->setMicControlSafe(1);
  }

  // These setters clamp like the performance members, but most of them also hand the engine's
  // status back to the caller as a number.
  void mixerSettersClampAndReturnTheStatus() {
    MixFixture f;
    using B = KavrelBindings;
    // Minus infinity goes to the lower end of the crossfader while NaN goes to the upper one.
    // setEq is the row without a clamp: -70 and 8 arrive unchanged. The last row shows the default
    // values 2.4 and 0.3 that go out when only the switch is given.
    checkRows(f, {
        {"setCrossfader high", [](B& b) { QCOMPARE(b.setCrossfader(1.7), 0); }, "set_crossfader(1)"},
        {"setCrossfader NaN", [](B& b) { b.setCrossfader(kNaN); }, "set_crossfader(1)"},
        {"setCrossfader -inf", [](B& b) { b.setCrossfader(-kInf); }, "set_crossfader(0)"},
        {"setCrossfaderCurve", [](B& b) { b.setCrossfaderCurve(5); }, "set_crossfader_curve(2)"},
        {"setFilter", [](B& b) { b.setFilter(9, -3); }, "set_filter(3,-1)"},
        {"setEq", [](B& b) { b.setEq(1, 3, -70, 8); }, "set_eq(1,3,-70,8)"},
        {"setEqMode", [](B& b) { b.setEqMode(0, 4); }, "set_eq_mode(0,1)"},
        {"setHeadphonePfl", [](B& b) { b.setHeadphonePfl(2, true); }, "set_headphone_pfl(2,1)"},
        {"setCrossfaderFusion", [](B& b) { b.setCrossfaderFusion(9); }, "set_crossfader_fusion(5)"},
        {"setTalkover NaN", [](B& b) { b.setTalkover(true, kNaN); }, "set_talkover(1,24)"},
        {"setClubMaximizer", [](B& b) { b.setClubMaximizer(true); }, "set_club_maximizer(1,2.4,0.3)"},
    });
    // Removes the call left by the last table row, since the comparison at the end of this test
    // covers the whole log.
    f.mix.clear();
    f.mix.setStatus(-3);
    QCOMPARE(f.bindings->setCrossfader(0.5), -3);
    QCOMPARE(f.bindings->setEq(0, 0, 0, 0), -3);
    f.bindings->setCrossfaderFusion(1);  // dropped, not retried
    // A refused call is logged too, so this text proves that each of the three was sent once, in
    // order, despite the failing status.
    QCOMPARE(f.mix.log(), std::string("set_crossfader(0.5)\nset_eq(0,0,0,0)\nset_crossfader_fusion(1)\n"));
  }

  // This family does not clamp: what is in range goes out as given, so several rows sit right on a
  // limit, such as 0.1 for the cut-in and 0 for the master gain. Enum arguments arrive as numbers,
  // for example fastCut as 2 and thru as 1.
  void strictMixerFamilySendsCheckedValues() {
    MixFixture f;
    auto m = [](auto fn) { return [fn](KavrelBindings& b) { fn(b.mixer()); }; };
    using M = MixerBindings;
    // The log prints about six significant digits, so the +6 dB gain of 1.9952623 shows as
    // 1.99526.
    checkRows(f, {
        {"setTrim", m([](M& x) { x.setTrim(0, 1.0); }), "set_trim(0,1)"},
        {"setChannelFader", m([](M& x) { x.setChannelFader(3, 0.5); }), "set_channel_fader(3,0.5)"},
        {"setFaderCurve", m([](M& x) { x.setFaderCurve(1, ChannelFaderCurve::fastCut); }), "set_fader_curve(1,2)"},
        {"setAutoGainTarget", m([](M& x) { x.setAutoGainTarget(2, ChannelAutoGainTarget::lufs9); }), "set_auto_gain_target(2,3)"},
        {"setCrossfaderAssign", m([](M& x) { x.setCrossfaderAssign(0, ChannelCrossfaderAssign::thru); }),
         "set_crossfader_assign(0,1)"},
        {"setCrossfaderReverse", m([](M& x) { x.setCrossfaderReverse(true); }), "set_crossfader_reverse(1)"},
        {"clearClip", m([](M& x) { x.clearClip(3); }), "clear_clip(3)"},
        {"setCrossfaderContour", m([](M& x) { x.setCrossfaderContour(0.5); }), "set_crossfader_contour(0.5)"},
        {"setCrossfaderCutIn", m([](M& x) { x.setCrossfaderCutIn(0.1); }), "set_crossfader_cut_in(0.1)"},
        {"setCueMix", m([](M& x) { x.setCueMix(0.25); }), "set_cue_mix(0.25)"},
        {"setHeadphoneGain", m([](M& x) { x.setHeadphoneGain(kGainPlus6Db); }), "set_headphone_gain(1.99526)"},
        {"setMasterGain", m([](M& x) { x.setMasterGain(0); }), "set_master_gain(0)"},
        {"setBoothGain", m([](M& x) { x.setBoothGain(1); }), "set_booth_gain(1)"},
        {"setLimiterCeiling", m([](M& x) { x.setLimiterCeiling(MasterLimiterCeiling::minusOne); }), "set_limiter_ceiling(-1)"},
        {"setSplitCue", m([](M& x) { x.setSplitCue(false); }), "set_split_cue(0)"},
        {"setSamplerCue", m([](M& x) { x.setSamplerCue(true); }), "set_sampler_cue(1)"},
        {"setMasterMono", m([](M& x) { x.setMasterMono(true); }), "set_master_mono(1)"},
        {"setBoothMono", m([](M& x) { x.setBoothMono(false); }), "set_booth_mono(0)"},
    });
  }

  void strictMixerFamilyRaisesWithExactTexts() {
    MixFixture f;
    MixerBindings& m = f.bindings->mixer();
    QCOMPARE(&f.bindings->mixer(), &m);
    QCOMPARE(raised<IndexRangeError>([&] { m.setChannelFader(4, 0.5); }).name(), QStringLiteral("deck"));
    // Too high, not a number, negative and infinite values all give the same name and text. The
    // limit 3.9810717 is +12 dB as a factor, 10^(12/20), so 4.0 lies just above it.
    for (double bad : {4.0, kNaN, -0.1, kInf}) {
      const auto e = raised<InvalidValueError>([&] { m.setTrim(0, bad); });
      QCOMPARE(e.name(), QStringLiteral("value"));
      QCOMPARE(e.message(), QStringLiteral("Must be finite in 0..3.9810717"));
    }
    QCOMPARE(raised<InvalidValueError>([&] { m.setCrossfaderCutIn(0.2); }).message(), QStringLiteral("Must be finite in 0..0.1"));
    QCOMPARE(raised<InvalidValueError>([&] { m.setCueMix(2); }).message(), QStringLiteral("Must be finite in 0..1.0"));
    // The limit belongs to the setter: master gain ends at +6 dB, 10^(6/20) = 1.9952623, so a
    // value of 2 that would be a valid trim is refused here.
    QCOMPARE(raised<InvalidValueError>([&] { m.setMasterGain(2); }).message(), QStringLiteral("Must be finite in 0..1.9952623"));
    QCOMPARE(f.mix.log(), std::string());

    f.mix.setStatus(-3);
    // Kept in a variable because both the operation and the status are read. The operation is a
    // readable label that also opens the text of what(), as the next check shows.
    const auto full = raised<MixerCommandException>([&] { m.setCueMix(0.5); });
    QCOMPARE(full.operation(), QStringLiteral("Set cue mix"));
    QCOMPARE(full.status(), -3);
    QCOMPARE(QString::fromUtf8(raised<MixerCommandException>([&] { m.setTrim(0, 1); }).what()),
             QStringLiteral("Set trim failed (native status -3)"));

    // The handle is read first: after dispose even a bad deck reports the missing engine.
    f.bindings->dispose();
    QCOMPARE(QString::fromUtf8(raised<StateError>([&] { m.setChannelFader(9, 0.5); }).what()),
             QStringLiteral("A live native engine is required for mixer controls"));
    QCOMPARE(QString::fromUtf8(raised<StateError>([&] { f.bindings->mixer(); }).what()),
             QStringLiteral("A live native engine is required for mixer controls"));
  }

  // The port turns the errors of the layers below into numbers: -2 for a bad request, -1 for no
  // engine, and otherwise the status the engine gave.
  void portAnswersStatusesAndNeverThrows() {
    MixFixture f;
    NativeMixerPort port(*f.bindings);
    QCOMPARE(port.setFader(4, 0.5), -2);
    QCOMPARE(port.setEq(4, 0, 0, 0), -2);  // not moved to deck d
    QCOMPARE(port.setFader(0, 1.5), -2);
    // 12.5 dB is a factor of about 4.22, above the trim limit of 3.9810717, so it is refused and
    // not lowered to the limit.
    QCOMPARE(port.setTrimDb(0, 12.5), -2);
    QCOMPARE(port.setTrimDb(0, kNaN), -2);
    QCOMPARE(port.setTrimDb(0, kInf), -2);
    QCOMPARE(f.mix.log(), std::string());
    // Minus infinity decibels is a legal trim and means silence, a factor of 0, while plus
    // infinity was refused above. The next two lines give 10^(-24/20) = 0.0630957 and 10^0 = 1.
    QCOMPARE(port.setTrimDb(0, -kInf), 0);
    QCOMPARE(port.setTrimDb(0, -24), 0);
    QCOMPARE(port.setTrimDb(1, 0), 0);
    QCOMPARE(port.setEqMode(2, KavrelEqMode::stemEq), 0);
    // Despite its name this takes a curve and reaches the set_crossfader_curve export, not
    // set_crossfader_contour, as the log below shows.
    QCOMPARE(port.setCrossfaderContour(KavrelCrossfaderCurve::cut), 0);
    QCOMPARE(port.setCrossfaderAssign(3, CrossfaderAssign::b), 0);
    QCOMPARE(f.mix.log(), std::string("set_trim(0,0)\nset_trim(0,0.0630957)\nset_trim(1,1)\nset_eq_mode(2,1)\n"
                                      "set_crossfader_curve(2)\nset_crossfader_assign(3,2)\n"));
    f.mix.setStatus(-3);
    QCOMPARE(port.setFader(0, 0.5), -3);
    QCOMPARE(port.setPfl(0, true), -3);
    // The port works on the bindings it was given, so disposing them is seen by the existing port
    // at its next call.
    f.bindings->dispose();
    QCOMPARE(port.clearClip(0), -1);
    QCOMPARE(port.setCrossfader(0.5), -1);
  }

  void withoutAnEngineNothingIsSent() {
    // The second argument leaves the fixture without an engine although the library has its
    // exports.
    MixFixture f("mix_full", false);
    KavrelBindings& b = *f.bindings;
    QCOMPARE(b.setCrossfader(0.5), -1);
    QCOMPARE(b.setHeadphonePfl(0, true), -1);
    // The members without a result do nothing and raise nothing. That includes the last two of
    // these four, which otherwise go through the transport family, where a missing engine is a
    // StateError.
    b.setCrossfaderFusion(2);
    b.setStemGain(0, 0, 1);
    b.setMicControlSafe(1);
    b.setSamplerPadSyncQuantize(1, true, 120);
    // The readers answer -1 when there is no engine, so a caller can tell this from a real
    // position or count of 0.
    QCOMPARE(b.deckPlaybackElapsedS(0), -1.0);
    QCOMPARE(b.deckPreTriggerFiredCount(0), std::int64_t(-1));
    QVERIFY(!b.pollRoomMix());
    QVERIFY(!b.setFxOwned(0, 0, 0, true, 0, 0));
    QVERIFY(!b.queuePreTrigger(0, 0, 0, false, 0, 0, 0));
    QCOMPARE(f.mix.log(), std::string());
    // The strict family raises where the port, built on the same bindings, answers -1 in the next
    // line.
    QVERIFY_THROWS_EXCEPTION(StateError, b.mixer());
    QCOMPARE(NativeMixerPort(b).clearClip(0), -1);
  }

  void missingOptionalExportsChangeNothingButTheFallbacks() {
    MixFixture f("mix_bare");
    KavrelBindings& b = *f.bindings;
    // A library without the optional exports still counts as available, so callers cannot use
    // isAvailable to learn whether a given feature exists.
    QVERIFY(b.isAvailable());
    b.setTalkover(true, 10);
    b.setCrossfaderFusion(1);
    b.setKeyLock(0, true);
    b.setXyFxPad(true, 0.5, 0.5);
    QCOMPARE(b.deckShadowPlayheadS(0), -1.0);
    QVERIFY(!b.pollRoomMix());
    QVERIFY(!b.queuePreTrigger(0, 0, 0, false, 0, 0, 0));
    QVERIFY(!b.loadSamplerWav(0, QStringLiteral("/missing/pad.wav")));
    QCOMPARE(f.mix.log(), std::string());
    // The owner is lost, the effect is still set, as given.
    QVERIFY(b.setFxOwned(0, 5, 9, true, 7, 2));
    // The fallback sends 5, 9 and 2 unclamped, where the owned call would have sent 2, 6 and 1,
    // and owner 7 appears nowhere.
    QCOMPARE(f.mix.log(), std::string("set_fx(0,5,9,2,1)\n"));
    // The strict mixer family needs the booth EQ export; the port reports that as a bad request.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, b.mixer());
    QCOMPARE(NativeMixerPort(b).setFader(0, 0.5), -2);
    // The filter does not depend on the strict family, so it succeeds on the same library where
    // setFader was refused for a valid deck and value.
    QCOMPARE(NativeMixerPort(b).setFilter(0, 0.5), 0);
    // A missing transport export is a load error, not the StateError given for a missing engine.
    QVERIFY_THROWS_EXCEPTION(NativeLoadError, b.transport());
  }

  // The engine's room mix as it reports it (the stand-in applies what it was sent), and the
  // engine's answer for the crossfader gain a deck would get elsewhere; none where it cannot say.
  void theRoomMixIsTheEnginesReport() {
    MixFixture f;
    KavrelBindings& b = *f.bindings;
    QCOMPARE(b.setCrossfader(0.25), 0);
    b.mixer().setCrossfaderAssign(1, ChannelCrossfaderAssign::thru);
    b.mixer().setChannelFader(0, 0.5);
    const std::optional<EngineRoomMix> mix = b.pollRoomMix();
    // Ends the test before the empty optional would be dereferenced below.
    QVERIFY(mix);
    QCOMPARE(mix->crossfader, 0.25);
    QCOMPARE(mix->deck(0).assign, CrossfaderAssign::a);
    QCOMPARE(mix->deck(1).assign, CrossfaderAssign::thru);
    // A deck set to thru ignores the crossfader, so with its fader untouched it keeps full gain
    // even at position 0.25.
    QCOMPARE(mix->deck(1).masterGain, 1.0);
    QCOMPARE(mix->deck(0).channelFader, 0.5);
    // Deck 0 is on side a, where the gain is cos(0.25 * pi / 2) = 0.92388. Times its channel fader
    // of 0.5 that gives about 0.46194. The tolerance covers the rounded constant.
    QVERIFY(std::abs(mix->deck(0).masterGain - 0.5 * 0.92388) < 1e-4);
    // Asks about a position other than the current one: with the crossfader at 1.0 a deck on side
    // a is silent, while deck 1 on thru in the next line stays at 1.
    QCOMPARE(b.roomMixSideGain(*mix, 0, 1.0), std::optional<double>(0.0));
    QCOMPARE(b.roomMixSideGain(*mix, 1, 1.0), std::optional<double>(1.0));
    QCOMPARE(b.roomMixSideGain(*mix, 3, 4.0), std::optional<double>(1.0));  // kept within the travel
    // An unknown deck and a NaN position give no answer here. They are not clamped as
    // setCrossfader and the performance members would do.
    QVERIFY(!b.roomMixSideGain(*mix, 4, 0.5));
    QVERIFY(!b.roomMixSideGain(*mix, 0, kNaN));
    // The log holds only what the app sent: reading the mix is no command.
    QCOMPARE(f.mix.log(), std::string("set_crossfader(0.25)\nset_crossfader_assign(1,1)\nset_channel_fader(0,0.5)\n"));
  }

  void deckCopyIsConfirmedOnlyByTheCopiedTrack() {
    MixFixture f;
    KavrelBindings& b = *f.bindings;
    // Loading leaves a swap pending on deck 1 until a track is confirmed, and that pending state
    // is what the rest of this test follows.
    b.loadTrack(1, QStringLiteral("track-9"), QStringLiteral("/missing/a.wav"), 120, 0, 0);
    QVERIFY(b.isDeckSwapPending(1));
    DeckTelemetry other;
    other.loaded = true;
    other.trackId = TrackIdText("track-7");
    QCOMPARE(QString::fromUtf8(raised<StateError>([&] { b.confirmDeckCopy(1, other, QStringLiteral("track-9")); }).what()),
             QStringLiteral("A matching loaded deck is required to confirm a copy"));
    // A refused confirmation must leave the swap pending, or a wrong track would count as loaded.
    QVERIFY(b.isDeckSwapPending(1));
    // The expected id matches the telemetry this time, so the deck index is the only thing left to
    // refuse.
    QVERIFY_THROWS_EXCEPTION(IndexRangeError, b.confirmDeckCopy(4, other, QStringLiteral("track-7")));
    // Copies the loaded flag along and changes only the id, so the track id alone decides between
    // the refusal above and the success below.
    DeckTelemetry copied = other;
    copied.trackId = TrackIdText("track-9");
    b.confirmDeckCopy(1, copied, QStringLiteral("track-9"));
    QVERIFY(!b.isDeckSwapPending(1));
    // A copied deck's held commands went with the cancelled record: a seek goes straight out.
    f.mix.clear();
    b.seek(1, 3);
    QCOMPARE(f.mix.log(), std::string("seek(1,3)\n"));
  }
};

KAVREL_TEST_SUITE(BindingTablesTest)

}  // namespace binding_tables_test

#include "binding_tables_test.moc"
