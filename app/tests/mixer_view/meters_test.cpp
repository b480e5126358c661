// Meters and readouts: hand-made frames through the telemetry hub into the channel and master
// meters (louder channel, silence, stale and absent readings, the clip lamp and its reset), and
// the knob readouts and header texts as tables.
#include <QtTest>

#include <cmath>

#include "design/k_meter.h"
#include "mixer_rig.h"
#include "state/mixer_controls.h"
#include "widgets/mixer/channel_meter.h"
#include "widgets/mixer/channel_strip.h"
#include "widgets/mixer/mixer_readouts.h"

using namespace kavrel::app;
using kavrel::app::test::MixerRig;
using kavrel::app::test::mixerFrame;
using kavrel::design::KMeter;
using D = KavrelDeckId;

namespace meters_test {

const double kInf = INFINITY;
// The readouts use the true minus sign U+2212, so an expected text typed with an ASCII hyphen
// would not match.
const QString kMinus(QChar(0x2212));

Reading<StereoDb> stereo(double l, double r) { return ReadingValue<StereoDb>{StereoDb{l, r}}; }

class MetersTest : public QObject {
  Q_OBJECT
 private slots:
  // A NaN channel is passed over in favour of the other one. Two NaN channels count as silence,
  // minus infinity, whereas an absent or stale reading gives no value at all; the meter draws
  // these two cases differently.
  void loudestChannelWins() {
    using kavrel::widgets::loudestDb;
    QCOMPARE(loudestDb(stereo(-12, -kInf)), std::optional<double>(-12));
    QCOMPARE(loudestDb(stereo(-20, -3)), std::optional<double>(-3));
    QCOMPARE(loudestDb(stereo(NAN, -3)), std::optional<double>(-3));
    QCOMPARE(loudestDb(stereo(-4, NAN)), std::optional<double>(-4));
    QCOMPARE(loudestDb(stereo(-kInf, -kInf)), std::optional<double>(-kInf));
    QCOMPARE(loudestDb(stereo(NAN, NAN)), std::optional<double>(-kInf));
    QVERIFY(!loudestDb(Absent{}));
    QVERIFY(!loudestDb(Stale{}));
  }

  // The flag tells whether a frame has arrived. Without one the result is absent, however good the
  // levels look.
  void masterReadingNeedsAFrameAndFiniteLevels() {
    using kavrel::widgets::masterPeakReading;
    MasterTelemetry m;
    m.crossfaderReading = ReadingValue<double>{0.5};
    m.masterVu = {-3, -kInf};
    QVERIFY(masterPeakReading(m, false).isAbsent());
    QCOMPARE(masterPeakReading(m, true), stereo(-3, -kInf));
    // Minus infinity passes as silence, but plus infinity in one channel makes the whole reading
    // absent, the valid -6 included.
    m.masterVu = {kInf, -6};
    QVERIFY(masterPeakReading(m, true).isAbsent());
    // Staleness is taken from the crossfader reading and goes first: the infinite level is still
    // in place, yet the result is stale and not absent.
    m.crossfaderReading = Stale{};
    QVERIFY(masterPeakReading(m, true).isStale());
  }

  void channelMeterFollowsTheHubAndResetsItsClipLamp() {
    MixerRig rig;
    KMeter* meter = rig.view->strips().front()->meter()->meter();
    QVERIFY(meter->semanticLabel().startsWith(QStringLiteral("Channel A level")));
    QVERIFY(!meter->bars().at(0).peak);  // nothing before the first frame
    QVERIFY(!meter->clip());

    TelemetryFrame f = mixerFrame(1);
    // The louder channel is on the left for the peak and on the right for the RMS, so the bar must
    // pick it for each reading separately: -12 and -18. The third value of the bar is the
    // pre-fader peak.
    f.channels[0].postFaderPeak = stereo(-12, -kInf);
    f.channels[0].postFaderRms = stereo(-30, -18);
    f.channels[0].preFaderPeak = stereo(-kInf, -kInf);
    f.channels[0].clip = ReadingValue<bool>{true};
    f.channels[1].postFaderPeak = stereo(-kInf, -kInf);
    rig.feed(f);
    QCOMPARE(meter->bars().at(0), (kavrel::design::KMeterBar{-12.0, -18.0, -kInf}));
    // Silence is a value of minus infinity, which is not the same as the empty peak a meter has
    // before its first frame.
    QCOMPARE(rig.view->strips().at(1)->meter()->meter()->bars().at(0).peak, std::optional<double>(-kInf));
    QCOMPARE(meter->clip(), std::optional<bool>(true));
    QVERIFY(meter->isResettable());

    // Cleared so that the front event below belongs to the click.
    rig.events.clear();
    QTest::mouseClick(meter, Qt::LeftButton, {}, meter->rect().center());
    // The reset travels over the action bus as a mixer setting, and both phases are recorded by
    // the time the click returns.
    QCOMPARE(rig.phases(DeckActionKind::mixerSetting),
             (std::vector<ActionPhase>{ActionPhase::requested, ActionPhase::accepted}));
    QCOMPARE(rig.events.front().deck, std::optional<D>(D::a));

    // The engine stops: every reading turns stale and the meter shows no data.
    rig.controller->telemetryHub().setStatus(EngineStatus(EngineStopped{}));
    QVERIFY(!meter->bars().at(0).peak);
    QVERIFY(!meter->bars().at(0).rms);
    QVERIFY(!meter->clip());
  }

  void masterMeterWaitsForTheFirstFrame() {
    MixerRig rig;
    kavrel::widgets::MasterMeter* master = rig.view->masterMeter();
    QVERIFY(master);
    KMeter* meter = master->meter();
    QVERIFY(meter->semanticLabel().startsWith(QStringLiteral("Master level")));
    // One bar for each side, where a channel meter folds both sides into a single bar.
    QCOMPARE(meter->bars().size(), std::size_t(2));
    TelemetryFrame f = mixerFrame(1);
    f.master.masterVu = {-4, -kInf};
    f.master.masterClip = ReadingValue<bool>{true};
    rig.feed(f);
    QCOMPARE(meter->bars().at(0).peak, std::optional<double>(-4));
    QCOMPARE(meter->bars().at(1).peak, std::optional<double>(-kInf));
    QCOMPARE(meter->clip(), std::optional<bool>(true));
    QVERIFY(!meter->isResettable());  // the master lamp is not reset from the meter
    f = mixerFrame(2);
    // One infinite side empties both bars, even though the other side reads a valid -6.
    f.master.masterVu = {kInf, -6};
    rig.feed(f);
    QVERIFY(!meter->bars().at(0).peak);
    QVERIFY(!meter->bars().at(1).peak);
  }

  void readouts() {
    using kavrel::widgets::dbReadout;
    using kavrel::widgets::filterReadout;
    const auto& trim = MixerSpecs::trim();
    const auto& eq = MixerSpecs::eqBand();
    // Rounding comes before the sign: -0.04 dB becomes 0.0 without a minus, and 0.004 becomes 0 %
    // without a plus. The trim's lowest value, -24, reads as minus infinity, while the EQ's -60
    // stays a number. NaN gives an en dash.
    const std::pair<QString, QString> cases[] = {
        {dbReadout(trim, 2.5), QStringLiteral("+2.5")},
        {dbReadout(trim, -6), kMinus + QStringLiteral("6.0")},
        {dbReadout(trim, 0), QStringLiteral("0.0")},
        {dbReadout(trim, -0.04), QStringLiteral("0.0")},
        {dbReadout(trim, -24), kMinus + QChar(0x221E)},
        {dbReadout(trim, -kInf), kMinus + QChar(0x221E)},
        {dbReadout(eq, -60), kMinus + QStringLiteral("60")},
        {dbReadout(eq, 6), QStringLiteral("+6.0")},
        {dbReadout(eq, NAN), QString(QChar(0x2013))},
        {filterReadout(-0.37), kMinus + QStringLiteral("37 %")},
        {filterReadout(-0.5), kMinus + QStringLiteral("50 %")},
        {filterReadout(0.004), QStringLiteral("0 %")},
        {filterReadout(0), QStringLiteral("0 %")},
        {filterReadout(1), QStringLiteral("+100 %")},
    };
    for (const auto& [got, want] : cases) QCOMPARE(got, want);
  }

  // The tempo is the deck's own (as the deck header shows it) while its track has a measured
  // tempo, whatever the reading: the engine reads exactly 128 for a deck without one.
  void headerReadsTheDeckTempoOfAMeasuredTrackAndKnownKeys() {
    using kavrel::widgets::ChannelHeader;
    // One telemetry value serves the whole test; the cases overwrite its tempo and key fields and
    // leave `loaded` and the EQ mode alone.
    DeckTelemetry t;
    t.loaded = true;
    t.eqModeReading = ReadingValue<int>{1};
    // A tempo of 0 stands for a track that has not been measured.
    const auto track = [](double bpm) {
      KavrelTrack k;
      k.id = QStringLiteral("t");
      k.bpm = bpm;
      return std::optional<KavrelTrack>(k);
    };
    struct Case {
      const char* what;
      std::optional<KavrelTrack> track;
      double reading;
      int number;
      int mode;
      std::optional<QString> tempo;
      std::optional<QString> key;
    };
    // The key comes from the telemetry alone, so it is there even without a track. Mode 1 gives A
    // and mode 2 gives B, as in 12 with 2 for 12B. Numbers 0 and 13 and mode 0 give no key.
    const Case cases[] = {
        {"measured 128.0", track(128), 128, 8, 1, QStringLiteral("128.0"), QStringLiteral("8A")},
        {"measured 128.1", track(128.1), 128.1, 12, 2, QStringLiteral("128.1"), QStringLiteral("12B")},
        {"a reading of 128 beside a 124 BPM track", track(124), 128, 8, 1, QStringLiteral("124.0"), QStringLiteral("8A")},
        {"a reading the engine cannot state", track(126), NAN, 13, 1, QStringLiteral("126.0"), std::nullopt},
        {"no measured tempo", track(0), 128, 5, 0, std::nullopt, std::nullopt},
        {"no measured tempo, another reading", track(0), 126, 0, 2, std::nullopt, std::nullopt},
        {"no track", std::nullopt, 126, 8, 1, std::nullopt, QStringLiteral("8A")},
    };
    for (const Case& c : cases) {
      t.bpm = c.reading;
      t.camelotNumber = c.number;
      t.camelotMode = c.mode;
      const ChannelHeader h = ChannelHeader::read(t, c.track);
      QVERIFY2(h.tempo == c.tempo, c.what);
      QVERIFY2(h.key == c.key, c.what);
      QCOMPARE(h.eqMode, std::optional<KavrelEqMode>(KavrelEqMode::stemEq));
    }
    t.bpm = 128;
    t.camelotNumber = 8;
    t.camelotMode = 1;
    QCOMPARE(ChannelHeader::read(t, track(128)).semanticLabel(QStringLiteral("A")),
             QStringLiteral("Channel A, 128.0 BPM, key 8A"));
    // A key number of 0 and a track tempo of 0 switch the label to its spoken fallbacks.
    t.camelotNumber = 0;
    QCOMPARE(ChannelHeader::read(t, track(0)).semanticLabel(QStringLiteral("A")),
             QStringLiteral("Channel A, tempo unknown, no key"));
    // An unloaded deck shows no tempo or key, but its EQ mode still reads.
    t.loaded = false;
    // Tempo and key are valid here, so it is the unloaded state that hides them.
    t.bpm = 126;
    t.camelotNumber = 8;
    QVERIFY(!ChannelHeader::read(t, track(126)).tempo && !ChannelHeader::read(t, track(126)).key);
    QCOMPARE(ChannelHeader::read(t, track(126)).eqMode, std::optional<KavrelEqMode>(KavrelEqMode::stemEq));
    // 7 matches no known mode and leaves the field empty.
    t.eqModeReading = ReadingValue<int>{7};
    QVERIFY(!ChannelHeader::read(t, track(126)).eqMode);
  }

  void eqModeTagWithoutAReadingIsBlocked() {
    MixerRig rig;
    // No frame has been fed yet, so the tag has no reading to show and explains why it is blocked.
    auto* tag = rig.view->strips().front()->eqModeTag();
    QCOMPARE(tag->faceText(), QString(QChar(0x2013)));
    QVERIFY(tag->isBlocked());
    QCOMPARE(tag->reason(), QStringLiteral("No EQ mode reading from the engine"));
    QCOMPARE(tag->semanticValue(), QStringLiteral("no data"));
    // A track of 128 BPM, the engine's reading for a deck without a tempo as well.
    KavrelTrack track;
    track.id = QStringLiteral("club");
    track.assetPath = QStringLiteral("/nonexistent/club.wav");
    track.bpm = 128;
    track.durationS = 240;
    track.camelotKey = QStringLiteral("8A");
    rig.controller->loadTrack(D::a, track);
    TelemetryFrame f = mixerFrame(1);
    // mixerFrame gives each deck mode 0; 1 selects the stem EQ.
    f.decks[0].eqModeReading = ReadingValue<int>{1};
    f.decks[0].bpm = 128;
    f.decks[0].camelotNumber = 8;
    f.decks[0].camelotMode = 1;
    rig.feed(f);
    QCOMPARE(tag->faceText(), QStringLiteral("STEM\nEQ"));
    QCOMPARE(rig.find<kavrel::design::KLabel>(QStringLiteral("mixer.bpm"))->text(), QStringLiteral("128.0"));
    QCOMPARE(rig.find<kavrel::design::KLabel>(QStringLiteral("mixer.key"))->text(), QStringLiteral("8A"));
    // The accessible name sits on the header that holds both labels, so a reader hears tempo and
    // key as one sentence.
    QCOMPARE(rig.find(QStringLiteral("mixer.bpm"))->parentWidget()->accessibleName(),
             QStringLiteral("Channel A, 128.0 BPM, key 8A"));
    rig.events.clear();
    QTest::mouseClick(tag, Qt::LeftButton, {}, tag->rect().center());
    // The click asks for the mode that is not showing. The request is compared, since no later
    // frame confirms it.
    QCOMPARE(rig.controller->mixer().requested(D::a).eqMode, KavrelEqMode::classicIsolator);
    QCOMPARE(rig.phases(DeckActionKind::mixerSetting),
             (std::vector<ActionPhase>{ActionPhase::requested, ActionPhase::accepted}));
  }

  // A deck is given its track before the analysis has measured it (the first start loads the
  // library's first songs at once); the paused deck's telemetry then stays the same, and the header
  // reads the tempo as soon as the controller tells of the measured track.
  void headerReadsATempoMeasuredAfterTheLoad() {
    MixerRig rig;
    KavrelTrack track;
    track.id = QStringLiteral("harbor");
    track.assetPath = QStringLiteral("/nonexistent/harbor.wav");
    track.durationS = 240;
    rig.controller->loadTrack(D::a, track);
    // The frame carries 128 and key 9A: the key is believed, the tempo is not, because the track
    // has none of its own.
    TelemetryFrame f = mixerFrame(1);
    f.decks[0].eqModeReading = ReadingValue<int>{1};
    f.decks[0].bpm = 128;
    f.decks[0].camelotNumber = 9;
    f.decks[0].camelotMode = 1;
    rig.feed(f);
    QWidget* header = rig.find(QStringLiteral("mixer.bpm"))->parentWidget();
    QCOMPARE(header->accessibleName(), QStringLiteral("Channel A, tempo unknown, key 9A"));

    // This reference changes the deck in place and tells nobody, so the view learns of the new
    // tempo through the changed() signal emitted below. No second frame is fed, which rules out
    // the telemetry as the cause of the update.
    KavrelDeckState& deck = rig.controller->deckForServices(D::a);
    deck.track->bpm = 126;
    deck.bpm = 126;
    emit rig.controller->changed();
    QCOMPARE(rig.find<kavrel::design::KLabel>(QStringLiteral("mixer.bpm"))->text(), QStringLiteral("126.0"));
    QCOMPARE(header->accessibleName(), QStringLiteral("Channel A, 126.0 BPM, key 9A"));
  }
};

KAVREL_TEST_SUITE(MetersTest)

}  // namespace meters_test

#include "meters_test.moc"
