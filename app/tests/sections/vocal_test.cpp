// The vocal booth: talkover chips and the ducking slider reach the engine's talkover, the lyric
// panel lights the words around deck A's playhead as the frames come, and the studio strip's keys
// drive the studio service.
#include <QtTest>

#include "sections_rig.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/sections/section_parts.h"
#include "widgets/sections/vocal_booth_view.h"

namespace vocal_test {

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::LyricWordState;
using kavrel::widgets::SectionSlider;
using kavrel::widgets::SectionText;
using kavrel::widgets::VocalBoothView;

// Each test builds its own SectionsRig on the vocal booth section, so nothing carries over from
// one to the next. The two that read the engine log skip when engineReady() is false; the others
// need only the controller's state and the widgets.
class VocalTest : public QObject {
  Q_OBJECT
 private slots:
  // Goes through the four chips first and ends on Off on purpose: the slider checks below start
  // from that mode.
  void talkoverReachesTheEngine() {
    SectionsRig rig(KavrelStudioSection::vocalBooth);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    struct Step {
      const char* key;
      const char* engine;
    };
    // The second argument is the duck depth, still 12 while the chips are clicked. Talk, lock and
    // auto look alike to the engine, flag 1; Off alone sends 0.
    for (const Step& s : {Step{"vocal_talkover_talk", "set_talkover(1,12)"}, Step{"vocal_talkover_lock", "set_talkover(1,12)"},
                          Step{"vocal_talkover_auto", "set_talkover(1,12)"}, Step{"vocal_talkover_off", "set_talkover(0,12)"}}) {
      // Three steps expect the very same line, so without this a dead chip would pass on the entry
      // its predecessor left behind.
      rig.clearLogs();
      click(rig.find(QString::fromLatin1(s.key)));
      QVERIFY2(rig.logged(s.engine), (std::string(s.key) + ": " + rig.engineLog()).c_str());
    }
    QCOMPARE(rig.controller->state().talkoverMode, QStringLiteral("OFF"));
    auto* duck = rig.find<SectionSlider>(QStringLiteral("vocal_duck_slider"));
    QVERIFY(duck);
    // While OFF the depth is stored but the engine is not told.
    rig.clearLogs();
    duck->moveTo(6);
    QCOMPARE(rig.controller->state().duckDepthDb, 6.0);
    QVERIFY2(!rig.loggedAny("set_talkover"), rig.engineLog().c_str());
    QCOMPARE(rig.find<SectionText>(QStringLiteral("vocal_duck_readout"))->text(), QStringLiteral("Duck -6.0 dB"));
    // With talkover on again the slider is live: the next move, to 18, has to reach the engine at
    // once with the flag at 1.
    click(rig.find(QStringLiteral("vocal_talkover_talk")));
    rig.clearLogs();
    duck->moveTo(18);
    QVERIFY2(rig.logged("set_talkover(1,18)"), rig.engineLog().c_str());
    // The chip of the current mode is the one drawn selected.
    QCOMPARE(rig.find<kavrel::widgets::DeckKey>(QStringLiteral("vocal_talkover_talk"))->face().textColour,
             kavrel::widgets::SectionColours::of(false).deckB);
  }

  // The words run 1.0 to 1.5, 1.6 to 2.0 and 3.0 to 3.4. A word stays current for a while after
  // its end: at 3.74 the last is 0.34 s over and still lit, at 3.8 it is 0.4 s over and past. So
  // two words can be current together, as at 1.8, where the first lingers and the second has
  // begun.
  void lyricWordState_data() {
    QTest::addColumn<double>("t");
    QTest::addColumn<QList<int>>("states");  // 0 upcoming, 1 current, 2 past
    QTest::newRow("before the first") << 0.5 << QList<int>{0, 0, 0};
    QTest::newRow("in the first") << 1.2 << QList<int>{1, 0, 0};
    QTest::newRow("first lingers while second sings") << 1.8 << QList<int>{1, 1, 0};
    QTest::newRow("first done") << 1.9 << QList<int>{2, 1, 0};
    QTest::newRow("gap: second lingers") << 2.3 << QList<int>{2, 1, 0};
    QTest::newRow("gap after linger") << 2.4 << QList<int>{2, 2, 0};
    QTest::newRow("last lingers after its end") << 3.74 << QList<int>{2, 2, 1};
    QTest::newRow("all past") << 3.8 << QList<int>{2, 2, 2};
  }

  // The words are put in place before the track loads, and the count is checked first, so a wrong
  // state later cannot come from an empty panel.
  void lyricWordState() {
    QFETCH(double, t);
    QFETCH(QList<int>, states);
    SectionsRig rig(KavrelStudioSection::vocalBooth);
    rig.views->words = {{QStringLiteral("hands"), 1.0, 1.5}, {QStringLiteral("up"), 1.6, 2.0}, {QStringLiteral("now"), 3.0, 3.4}};
    rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("song")));
    auto* view = rig.find<VocalBoothView>(QStringLiteral("vocal_booth_view"));
    QCOMPARE(view->lyrics()->words().size(), std::size_t{3});
    // A seek alone is not enough: the panel follows the playhead frame by frame, so one frame has
    // to pass before the states are read.
    rig.controller->seekDeck(KavrelDeckId::a, t);
    rig.frameTick();
    QList<int> got;
    // The cast ties the table to the order of LyricWordState: upcoming, current, past must stay 0,
    // 1, 2.
    for (LyricWordState s : view->lyrics()->states()) got << static_cast<int>(s);
    QCOMPARE(got, states);
  }

  // Judges the panel by its pixels as well as its repaint counter: the first shows that the right
  // moment lights up, the second that idle frames cost no painting.
  void lyricsLightTheCurrentWordEachFrame() {
    SectionsRig rig(KavrelStudioSection::vocalBooth);
    rig.views->words = {{QStringLiteral("HANDS"), 1.0, 1.5}, {QStringLiteral("UP"), 4.0, 4.5}};
    rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("song")));
    auto* view = rig.find<VocalBoothView>(QStringLiteral("vocal_booth_view"));
    auto* body = view->lyrics();
    QVERIFY(body->isVisible());
    QVERIFY(!rig.find(QStringLiteral("vocal_lyrics_invitation"))->isVisible());
    QCOMPARE(rig.find<SectionText>(QStringLiteral("vocal_lyrics_title"))->text(),
             QStringLiteral("Synced Karaoke Lyrics · song title"));
    const QColor lit = kavrel::widgets::SectionColours::of(false).deckA;
    // Counts the pixels of a fresh grab whose red, green and blue each lie less than 16 from deck
    // A's colour; a red of 100 would accept 85 to 115.
    const auto litPixels = [&] {
      const QImage img = body->grab().toImage();
      int n = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          const QColor c = img.pixelColor(x, y);
          if (qAbs(c.red() - lit.red()) < 16 && qAbs(c.green() - lit.green()) < 16 && qAbs(c.blue() - lit.blue()) < 16) ++n;
        }
      return n;
    };
    // 0.2 s lies before the first word's start at 1.0, so no pixel may carry the lit colour yet.
    rig.controller->seekDeck(KavrelDeckId::a, 0.2);
    rig.frameTick();
    QCOMPARE(litPixels(), 0);
    // The baseline is read after the first grab. Up to the next check come one frame and a second
    // grab, which together may add a single repaint.
    const int repaints = body->repaints();
    rig.controller->seekDeck(KavrelDeckId::a, 1.2);
    rig.frameTick();
    QVERIFY(litPixels() > 20);
    QCOMPARE(body->repaints(), repaints + 1);
    // Frames that change no word's state repaint nothing.
    rig.controller->seekDeck(KavrelDeckId::a, 1.3);
    // 1.3 s is still inside the first word, 1.0 to 1.5, so both words keep their states and the
    // counter must stand still.
    rig.frameTick();
    QCOMPARE(body->repaints(), repaints + 1);
  }

  // With no track loaded the title falls back to the deck's name and the invitation shows. Arming
  // the strobe then changes the end of the lighting line.
  void emptyDeckInvitesAndHeaderEndsBeatLocked() {
    SectionsRig rig(KavrelStudioSection::vocalBooth);
    QCOMPARE(rig.find<SectionText>(QStringLiteral("vocal_lyrics_title"))->text(),
             QStringLiteral("Synced Karaoke Lyrics · Deck A"));
    QVERIFY(rig.find(QStringLiteral("vocal_lyrics_invitation"))->isVisible());
    click(rig.find(QStringLiteral("vocal_strobe_chip")));
    QVERIFY(rig.controller->state().strobeArmed);
    QCOMPARE(rig.find<SectionText>(QStringLiteral("vocal_lyrics_lighting"))->text(),
             QStringLiteral("DMX/LIGHTING: DMX / ART-NET · BEAT LOCKED"));
  }

  // Clears the log before each group of engine checks, so every expected call has to come from the
  // control just used. What never shows in the log is asked of the studio service or read off the
  // key's face.
  void studioStripKeysDriveTheStudioService() {
    SectionsRig rig(KavrelStudioSection::vocalBooth);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("song")));
    rig.clearLogs();
    click(rig.find(QStringLiteral("vocal_fx_verb")));
    QVERIFY(rig.studio().voiceFxOn(QStringLiteral("verb")));
    QVERIFY2(rig.logged("transport(0,39,5,23)"), rig.engineLog().c_str());
    // One key both starts and ends a take. While recording its face reads STOP TAKE; after the
    // second click it offers a new take and counts the one just made.
    click(rig.find(QStringLiteral("vocal_record_dry_take_btn")));
    QVERIFY(rig.studio().dryTakeRecording());
    QCOMPARE(rig.find<kavrel::widgets::DeckKey>(QStringLiteral("vocal_record_dry_take_btn"))->face().text,
             QStringLiteral("■ STOP TAKE"));
    click(rig.find(QStringLiteral("vocal_record_dry_take_btn")));
    QCOMPARE(rig.find<kavrel::widgets::DeckKey>(QStringLiteral("vocal_record_dry_take_btn"))->face().text,
             QStringLiteral("● REC DRY TAKE (1)"));
    rig.clearLogs();
    click(rig.find(QStringLiteral("vocal_voice_drop_mc_hands_up")));
    QVERIFY2(rig.logged("trigger_sampler(6,1)"), rig.engineLog().c_str());
    // Right after the click the drop still has something to put back, so the pending flag must be
    // set as well as the sampler triggered.
    QVERIFY(rig.studio().voiceDropRestorePending());
    rig.clearLogs();
    // The slider works on a 0 to 1 scale: 0.5 goes to the engine unchanged as the gain and is
    // shown as 50%.
    rig.find<SectionSlider>(QStringLiteral("vocal_booth_guide_slider"))->moveTo(0.5);
    QVERIFY2(rig.logged("set_stem_gain(0,0,0.5)"), rig.engineLog().c_str());
    QCOMPARE(rig.find<SectionText>(QStringLiteral("vocal_booth_guide_readout"))->text(), QStringLiteral("GUIDE VOCAL 50%"));
  }

  // Checks the controller's mute flag for stem 0 rather than an engine call, which is why this
  // test needs no skip. The key's text and the panel's border must both follow the flag.
  void karaokeKeyMutesDeckAVocal() {
    SectionsRig rig(KavrelStudioSection::vocalBooth);
    rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("song")));
    click(rig.find(QStringLiteral("instant_karaoke_vocal_mute_btn")));
    QVERIFY(rig.controller->deck(KavrelDeckId::a).stemMuted[0]);
    QCOMPARE(rig.find<kavrel::widgets::DeckKey>(QStringLiteral("instant_karaoke_vocal_mute_btn"))->face().text,
             QStringLiteral("Karaoke ON (Vocals Muted)"));
    QCOMPARE(rig.find<kavrel::widgets::SectionPanel>(QStringLiteral("vocal_lyrics_panel"))->borderColour(),
             kavrel::widgets::withOpacity(kavrel::widgets::SectionColours::of(false).deckB, 0.65));
  }
};

KAVREL_TEST_SUITE(VocalTest)

}  // namespace vocal_test

#include "vocal_test.moc"
