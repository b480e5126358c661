// The legacy telemetry mirror over bindings on the logging stand-in engine: decks with a pending
// load stay as they are, a settling deck shows its replayed seek and play, the engine's default
// tempo does not overwrite a known one, loops, meters and the shadow timeline.
#include <QtTest>

#include <cmath>
#include <limits>

#include "mix_stub.h"
#include "state/telemetry/legacy_mirror.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::MixFixture;

namespace legacy_mirror_test {

// Negated, this is the level of silence in decibels: legacyAmplitude turns minus infinity into
// exactly 0.0.
constexpr double kInf = std::numeric_limits<double>::infinity();

// None of these decks has a track, so a test chooses which ones belong to the UI. That choice
// decides whether frame 0 may overwrite a deck and which tempo it falls back to.
std::array<KavrelDeckState, 4> freshDecks() {
  return {KavrelDeckState(KavrelDeckId::a), KavrelDeckState(KavrelDeckId::b), KavrelDeckState(KavrelDeckId::c),
          KavrelDeckState(KavrelDeckId::d)};
}

// The default of 200 s differs from the 180 s in busyFrame, so a duration taken from the track
// can't be mistaken for one taken from telemetry.
KavrelTrack track(const char* id, double bpm, double durationS = 200) {
  KavrelTrack t;
  t.id = QString::fromLatin1(id);
  t.bpm = bpm;
  t.durationS = durationS;
  return t;
}

// Every deck loaded and playing at 60 s of 180 s, 126 BPM.
TelemetryFrame busyFrame(std::uint64_t sequence) {
  // The loop, slip and transport readings are left at their defaults. Later tests rely on that to
  // check what the mirror does when the engine gives no such reading.
  TelemetryFrame f;
  f.sequence = sequence;
  for (DeckTelemetry& d : f.decks) {
    d.loaded = true;
    d.playing = true;
    d.playheadS = 60;
    d.durationS = 180;
    d.bpm = 126;
    d.tempoRatio = 1.02;
    d.phaseNorm = 0.25;
    d.phraseBar = 3;
  }
  // Unequal sides catch swapped or merged meters: 0 dB on the left must arrive as levelLeft 1.0
  // and minus infinity on the right as levelRight 0.0.
  for (ChannelMeters& c : f.channels) c.vu = {0, -kInf};
  return f;
}

// Q_OBJECT in a .cpp file needs the generated .moc include at the end of the file. Qt Test runs
// each private slot as a test of its own.
class LegacyMirrorTest : public QObject {
  Q_OBJECT
 private slots:
  void pendingAndNotYetReportedDecksAreLeftAlone() {
    MixFixture f;
    // No frame is polled in this test, so the load on deck 1 stays pending through both mirror
    // calls and its position stays at 7.
    f.bindings->loadTrack(1, QStringLiteral("next"), QStringLiteral("/missing/next.wav"), 124, 0, 0);
    auto decks = freshDecks();
    decks[1].track = track("next", 124);
    decks[1].positionS = 7;
    decks[2].track = track("mine", 124);
    decks[2].positionS = 9;
    // Sequence 0 stands for telemetry that is not real yet. Deck 2 holds a track of the UI's and
    // is not loaded here, so it keeps 9, while decks 0 and 3 have no track and follow even this
    // frame.
    TelemetryFrame frame = busyFrame(0);
    frame.decks[2].loaded = false;
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QCOMPARE(decks[1].positionS, 7.0);  // pending load
    QVERIFY(!decks[1].isLoaded);
    QCOMPARE(decks[2].positionS, 9.0);  // no real telemetry yet, a track of the UI's
    QCOMPARE(decks[0].positionS, 60.0);
    QCOMPARE(decks[3].bpm, 126.0);
    QCOMPARE(decks[3].levelLeft, 1.0);
    QCOMPARE(decks[3].levelRight, 0.0);
    // Once telemetry is real the UI's deck follows it.
    mirrorLegacyTelemetry(busyFrame(1), decks, *f.bindings);
    QCOMPARE(decks[2].positionS, 60.0);
    QCOMPARE(decks[1].positionS, 7.0);
  }

  void settlingDeckShowsTheReplayedSeekAndPlay() {
    MixFixture f;
    KavrelBindings& b = *f.bindings;
    b.loadTrack(0, QStringLiteral("t1"), QStringLiteral("/missing/t1.wav"), 120, 0, 0);
    // The seek and the play are requested before any frame reports the track as loaded. The log
    // below must hold each of them exactly once, in this order.
    b.seek(0, 42);
    b.playPause(0, true);
    auto decks = freshDecks();
    decks[0].track = track("t1", 120);
    FrameBuilder frame;
    // The frame reports t1 as loaded but knows nothing of the seek yet. Mirroring its position
    // directly would make the deck jump back from 42 to 0.
    frame.sequence(8).loaded(0, "t1", 100);
    auto polled = f.poll(frame);
    QVERIFY(polled);
    QVERIFY(b.pendingLoad(0).settling);
    QCOMPARE(f.mix.log(), std::string("seek(0,42)\nplay_pause(0,1)\n"));
    mirrorLegacyTelemetry(*polled, decks, b);
    QCOMPARE(decks[0].positionS, 42.0);  // the engine still reports 0
    QVERIFY(decks[0].isPlaying);
    QCOMPARE(decks[0].durationS, 100.0);
    // Two frames later the engine's own values are shown again.
    frame.sequence(10);
    polled = f.poll(frame);
    QVERIFY(!b.pendingLoad(0).settling);
    mirrorLegacyTelemetry(*polled, decks, b);
    QCOMPARE(decks[0].positionS, 0.0);
    QVERIFY(!decks[0].isPlaying);
  }

  void tempoPhaseAndBarRules() {
    MixFixture f;
    struct Case {
      double telemetryBpm;
      std::optional<double> trackBpm;
      double expected;
    };
    // A telemetry tempo of 128 is the engine's default, so a track's 124 wins over it, while 126
    // wins over the track. Zero, negative and NaN tempos count as unknown and give the track's
    // value, or 128 without a track.
    for (const Case& c : {Case{128, 124.0, 124}, Case{128, 128.0, 128}, Case{128, std::nullopt, 128}, Case{0, 124.0, 124},
                          Case{0, std::nullopt, 128}, Case{126, 124.0, 126}, Case{-3, 0.0, 0},
                          Case{std::nan(""), 124.0, 124}, Case{std::nan(""), std::nullopt, 128}}) {
      auto decks = freshDecks();
      // This tests whether a tempo is present, not whether it is nonzero: the case with 0.0 still
      // gets a track and expects 0, not 128.
      if (c.trackBpm) decks[0].track = track("t", *c.trackBpm);
      TelemetryFrame frame = busyFrame(3);
      frame.decks[0].bpm = c.telemetryBpm;
      mirrorLegacyTelemetry(frame, decks, *f.bindings);
      QVERIFY2(decks[0].bpm == c.expected, qPrintable(QStringLiteral("%1 / %2 gave %3")
                                                          .arg(c.telemetryBpm)
                                                          .arg(c.trackBpm.value_or(-1))
                                                          .arg(decks[0].bpm)));
    }
    auto decks = freshDecks();
    decks[1].track = track("t", 124, 222);
    // Both flags start on for every deck, so that switching them off on deck 1 and keeping them on
    // deck 0 are both visible.
    for (KavrelDeckState& d : decks) d.slipOn = d.quantizeOn = true;
    TelemetryFrame frame = busyFrame(3);
    // Each zero here means no usable value: the ratio becomes 1.0, the bar becomes 1, and the
    // duration comes from the track's 222 s.
    frame.decks[1].tempoRatio = 0;
    frame.decks[1].phraseBar = 0;
    frame.decks[1].durationS = 0;
    // A quantize of 0 beats is read as quantize off.
    frame.decks[1].transportState = ReadingValue<TransportState>{TransportState{.slipEnabled = false, .quantizeBeats = 0}};
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QCOMPARE(decks[1].tempoRatio, 1.0);
    QCOMPARE(decks[1].barIndex, 1);
    QCOMPARE(decks[1].durationS, 222.0);
    QVERIFY(!decks[1].slipOn);
    QVERIFY(!decks[1].quantizeOn);
    QVERIFY(decks[0].slipOn && decks[0].quantizeOn);  // no transport reading: kept
    QCOMPARE(decks[0].beatPhase, 0.25);
  }

  void loopRegionFollowsTheLoopReading() {
    MixFixture f;
    auto decks = freshDecks();
    TelemetryFrame frame = busyFrame(4);
    // LoopState has the active flag first and the region has it last, so {true, 10, 12, 8} must
    // come out as {10, 12, 8, true}.
    frame.decks[0].loop = ReadingValue<LoopState>{LoopState{true, 10, 12, 8}};
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QCOMPARE(decks[0].loop, (KavrelLoopRegion{10, 12, 8, true}));
    frame.decks[0].loop = ReadingValue<LoopState>{LoopState{true, 12, 12, 2}};  // no span: ignored
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QCOMPARE(decks[0].loop, (KavrelLoopRegion{10, 12, 8, true}));
    // An absent reading is not the same as an inactive loop: it keeps the region, and only the
    // inactive reading below clears it.
    frame.decks[0].loop = Absent{};
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QVERIFY(decks[0].loop.active);
    // The cleared region is the default one, so its length is 4 beats and not the 0 of the
    // reading.
    frame.decks[0].loop = ReadingValue<LoopState>{LoopState{false, 0, 0, 0}};
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QCOMPARE(decks[0].loop, KavrelLoopRegion{});
    QCOMPARE(decks[0].loop.lengthBeats, 4.0);
  }

  void shadowTimelineFromTheEngineOrTheSlipReading() {
    MixFixture f;
    // Deck 0 gets its three values from the engine's readers, deck 1 only a slip position in the
    // frame, and deck 2 neither, so its shadow playhead stays empty.
    f.mix.setReaders(0, 12.5, 30, 7);
    auto decks = freshDecks();
    TelemetryFrame frame = busyFrame(5);
    frame.decks[1].slipPositionS = ReadingValue<double>{3.25};
    mirrorLegacyTelemetry(frame, decks, *f.bindings);
    QCOMPARE(decks[0].shadow.shadowPlayheadS, std::optional<double>(12.5));
    QCOMPARE(decks[0].shadow.playbackElapsedS, std::optional<double>(30));
    QCOMPARE(decks[0].shadow.preTriggerFiredCount, std::int64_t(7));
    QCOMPARE(decks[1].shadow.shadowPlayheadS, std::optional<double>(3.25));
    QVERIFY(!decks[1].shadow.playbackElapsedS);
    QVERIFY(!decks[2].shadow.shadowPlayheadS);
  }

  void amplitudeOfALevel() {
    // The amplitude is 10 to the power of dB / 20: 20 dB gives 10 and -6 dB about 0.501. NaN
    // passes through and is not turned into silence.
    QCOMPARE(legacyAmplitude(-kInf), 0.0);
    QCOMPARE(legacyAmplitude(0), 1.0);
    QCOMPARE(legacyAmplitude(20), 10.0);
    QVERIFY(std::abs(legacyAmplitude(-6) - 0.501) < 1e-3);
    QVERIFY(std::isnan(legacyAmplitude(std::numeric_limits<double>::quiet_NaN())));
  }
};

KAVREL_TEST_SUITE(LegacyMirrorTest)

}  // namespace legacy_mirror_test

#include "legacy_mirror_test.moc"
