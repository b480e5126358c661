// The deck strip over the logging engine: the keys of deck A by their names reach the controller
// and the engine, the jog drag scratches, the metrics follow the height, the AI director's holds
// show, a steady playing deck rebuilds nothing, and the header shows artwork from encoded pictures,
// read off the UI thread.
#include <QAccessible>
#include <QBuffer>
#include <QScreen>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "crates/tools/pro_library_edit_service.h"
#include "deck_rig.h"
#include "state/stores/durable_file.h"
#include "uishot_shot.h"
#include "widgets/deck/deck_header.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/deck/deck_metrics.h"
#include "widgets/deck/deck_performance_pads.h"
#include "widgets/deck/deck_transport.h"
#include "widgets/deck/jog_platter.h"
#include "widgets/waveform/waveform_overview.h"

using namespace kavrel::app;
using kavrel::app::test::DeckRig;
using kavrel::widgets::DeckKey;
using D = KavrelDeckId;

namespace deck_strip_test {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

class DeckStripTest : public QObject {
  Q_OBJECT
 private slots:
  void keysOfDeckAReachTheControllerAndTheEngine() {
    DeckRig rig;
    rig.load(D::a, rig.track(QStringLiteral("t1"), 120, 240));
    struct Row {
      const char* key;
      std::string engine;
    };
    const Row rows[] = {
        {"deck_play_btn_A", "play_pause(0,1)"},        {"deck_cue_btn_A", "cue(0,0,0)"},
        {"deck_loop4_btn_A", "transport(0,2,4,0)"},    {"deck_jump_m16_btn_A", "transport(0,11,-16,0)"},
        {"deck_jump_m4_btn_A", "transport(0,11,-4,0)"}, {"deck_jump_p4_btn_A", "transport(0,11,4,0)"},
        {"deck_jump_p16_btn_A", "transport(0,11,16,0)"}, {"deck_loop_half_btn_A", "transport(0,3,0.5,0)"},
        {"deck_loop_double_btn_A", "transport(0,3,2,0)"}, {"deck_slip_btn_A", "transport(0,13,1,0)"},
        {"deck_acap_btn_A", "set_stem_gain(0,1,0)"},    {"deck_keylock_btn_A", "set_key_lock(0,0)"},
    };
    for (const Row& r : rows) {
      auto* key = rig.find<DeckKey>(QString::fromLatin1(r.key));
      QVERIFY2(key && key->isVisible(), r.key);
      rig.clearLogs();
      click(key);
      QVERIFY2(rig.logged(r.engine), (std::string(r.key) + ": " + rig.engineLog()).c_str());
    }
    // PLAY set the deck playing (CUE stops it again).
    rig.controller->togglePlayPause(D::a);
    QVERIFY(rig.controller->deck(D::a).isPlaying);
    QApplication::processEvents();
    QCOMPARE(rig.find<DeckKey>(QStringLiteral("deck_play_btn_A"))->face().text, QStringLiteral("PAUSE"));
    QCOMPARE(rig.strip->borderWidth(), 1.3);
    rig.controller->togglePlayPause(D::a);
    QCOMPARE(rig.strip->borderWidth(), 1.0);

    // SYNC goes through the deck FX port (deck B, loaded, is the master); the loop in/out keys
    // through the hardware actions.
    rig.load(D::b, rig.track(QStringLiteral("t2")));
    rig.clearLogs();
    click(rig.find(QStringLiteral("deck_sync_btn_A")));
    QVERIFY2(rig.logged("sync(0,1)") || rig.logged("set_sync_mode(0,2)"), rig.engineLog().c_str());
    rig.clearLogs();
    click(rig.find(QStringLiteral("deck_loop_in_btn_A")));
    click(rig.find(QStringLiteral("deck_loop_out_btn_A")));
    click(rig.find(QStringLiteral("deck_reloop_btn_A")));
    QVERIFY2(rig.engineLog().find("transport(0,") != std::string::npos, rig.engineLog().c_str());

    // The pitch slider sets the tempo within the range; the range key cycles the range.
    auto* slider = rig.find<kavrel::widgets::DeckPitchSlider>(QStringLiteral("deck_pitch_slider_A"));
    QVERIFY(slider);
    rig.clearLogs();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
    QVERIFY2(rig.logged("set_tempo(0,1.08)"), rig.engineLog().c_str());
    QCOMPARE(rig.controller->deck(D::a).tempoRatio, 1.08);
    auto* range = rig.find<DeckKey>(QStringLiteral("deck_tempo_range_A"));
    QCOMPARE(range->face().text, QStringLiteral("±8%"));
    click(range);
    QCOMPARE(range->face().text, QStringLiteral("±10%"));
    QCOMPARE(slider->maximum(), 1.1);

    // The stem tiles mute their stem.
    rig.controller->applyDeckStemIsolation(D::a, QStringLiteral("FULL"));
    rig.clearLogs();
    click(rig.find(QStringLiteral("deck_stem_tile_A_drums")));
    QVERIFY(rig.logged("set_stem_gain(0,1,0)"));
    QVERIFY(rig.controller->deck(D::a).stemMuted[1]);
  }

  void jogDragTouchesTurnsAndReleasesWithAmountOne() {
    DeckRig rig;
    rig.load(D::a, rig.track(QStringLiteral("t1")));
    auto* jog = rig.find<kavrel::widgets::KavrelJogPlatter>(QStringLiteral("jog.A"));
    QVERIFY(jog);
    const QPoint c = jog->rect().center();
    QTest::mousePress(jog, Qt::LeftButton, {}, c);
    QVERIFY(rig.logged("scratch_move(0,0,1)"));
    QMouseEvent move(QEvent::MouseMove, c + QPoint(20, 5), jog->mapToGlobal(c + QPoint(20, 5)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(jog, &move);
    QVERIFY2(rig.logged("scratch_move(0,0.9,1)"), rig.engineLog().c_str());
    QTest::mouseRelease(jog, Qt::LeftButton, {}, c + QPoint(20, 5));
    QVERIFY2(rig.logged("scratch_move(0,1,0)"), rig.engineLog().c_str());
    QVERIFY(!rig.controller->deck(D::a).scratchTouch);
  }

  void metricsFollowTheHeight() {
    struct Row {
      int h;
      bool fourDeck;
      bool tight, compact, bay;
      double g, overview, keys, pads, title;
    };
    const Row rows[] = {
        {300, false, false, true, false, 0, 14, 26.5, 18, 12},
        {280, false, true, true, false, 0, 14, 23, 16, 12},
        {360, false, false, false, false, 0, 17, 31, 21, 12},
        {460, false, false, false, true, 100.0 / 220, 17 + 17 * 100.0 / 220, 31 + 13 * 100.0 / 220, 21 + 23 * 100.0 / 220, 12 + 2.5 * 100.0 / 220},
        {580, false, false, false, true, 1, 34, 44, 44, 14.5},
        {580, true, false, false, false, 0, 14, 25, 18, 10.5},
    };
    for (const Row& r : rows) {
      DeckRig rig(r.fourDeck, QSize(320, r.h));
      const auto& m = rig.strip->metrics();
      const QString at = QStringLiteral("H=%1 four=%2").arg(r.h).arg(r.fourDeck);
      QVERIFY2(m.height == r.h && m.tight == r.tight && m.compact == r.compact && m.stemBay == r.bay, qPrintable(at));
      QVERIFY2(std::abs(m.growth - r.g) < 1e-9 && std::abs(m.overviewHeight - r.overview) < 1e-9, qPrintable(at));
      QVERIFY2(std::abs(m.transportKeyHeight - r.keys) < 1e-9 && std::abs(m.padHeight - r.pads) < 1e-9, qPrintable(at));
      QVERIFY2(std::abs(m.titleSize - r.title) < 1e-9, qPrintable(at));
      QCOMPARE(rig.strip->stemBayShown(), r.bay);
      QCOMPARE(rig.strip->overview()->height(), static_cast<int>(std::lround(r.overview)));
    }
    // Word pads at 350: heavy and short.
    const auto heavy = kavrel::widgets::deckStripMetrics(350.0, false, true);
    QVERIFY(heavy.heavyShort);
    QCOMPARE(heavy.overviewHeight, 14.0);
    QCOMPARE(heavy.transportKeyHeight, 26.5);
    QCOMPARE(heavy.padHeight, 17.5);
    QCOMPARE(heavy.headerGap, 1.5);
    // Unbounded or not a number: as for 320; four-deck ignores the pad mode.
    QCOMPARE(kavrel::widgets::deckStripMetrics(std::nullopt, false, false),
             kavrel::widgets::deckStripMetrics(320.0, false, false));
    QCOMPARE(kavrel::widgets::deckStripMetrics(NAN, false, false).height, 320.0);
    QCOMPARE(kavrel::widgets::deckStripMetrics(350.0, true, true), kavrel::widgets::deckStripMetrics(350.0, true, false));
    // Jog sizes.
    const auto m300 = kavrel::widgets::deckStripMetrics(300.0, false, false);
    QCOMPARE(kavrel::widgets::deckJogSize(m300, 400), 72.0);
    QCOMPARE(kavrel::widgets::deckJogSize(m300, 209), 68.0);
    QCOMPARE(kavrel::widgets::deckJogSize(kavrel::widgets::deckStripMetrics(580.0, true, false), 400), 82.0);
  }

  void aiHoldsShowOnFxRowAcapAndStemBay() {
    DeckRig rig;
    QCOMPARE(rig.strip->fxCaption(), QStringLiteral("FX"));
    rig.director->hold(D::a, AiControlTarget::fx1, true);
    rig.director->hold(D::a, AiControlTarget::stems, true);
    QApplication::processEvents();
    QCOMPARE(rig.strip->aiHighlightMask(), 2 | 8);
    QCOMPARE(rig.strip->fxCaption(), QStringLiteral("AI FX"));
    QCOMPARE(rig.strip->fxLabel(0), QStringLiteral("Echo"));
    QCOMPARE(rig.strip->fxLabel(1), QStringLiteral("Reverb 22%"));
    // A held slot is tinted with the accent once on; the others keep the green.
    rig.controller->toggleFxSlot(D::a, 1);
    rig.controller->toggleFxSlot(D::a, 0);
    QCOMPARE(rig.strip->fxKey(1)->face().border, rig.strip->context().colours.accent);
    QCOMPARE(rig.strip->fxKey(0)->face().border, rig.strip->context().colours.green);
    QCOMPARE(rig.strip->stemBay()->caption(), QStringLiteral("AI STEMS"));
    auto* acap = rig.find<DeckKey>(QStringLiteral("deck_acap_btn_A"));
    auto* inst = rig.find<DeckKey>(QStringLiteral("deck_inst_btn_A"));
    QCOMPARE(acap->face().border, rig.strip->context().colours.accent);
    QVERIFY(inst->face().border != rig.strip->context().colours.accent);
    // Another deck's hold leaves this strip alone.
    const int before = rig.strip->rebuildCount();
    rig.director->hold(D::b, AiControlTarget::fx0, true);
    QApplication::processEvents();
    QCOMPARE(rig.strip->rebuildCount(), before);
    // The FX keys toggle their slot.
    click(rig.strip->fxKey(2));
    QVERIFY(rig.controller->deck(D::a).fx[2].enabled);
  }

  void aSteadyPlayingDeckRebuildsNothingAndTheJogTurnsPerBeat() {
    DeckRig rig;
    rig.load(D::a, rig.track(QStringLiteral("t1"), 120, 240));
    const std::size_t d = kavrel::app::test::FrameBuilder::deck(0);
    rig.frame.put<std::uint8_t>(d + 2, 1);
    rig.frame.put<double>(d + 80, 10.0);
    rig.frame.put<double>(d + 104, 1.0);
    rig.nextFrame();
    rig.nextFrame();
    QApplication::processEvents();
    QVERIFY(rig.controller->deck(D::a).isPlaying);
    auto* jog = rig.find<kavrel::widgets::KavrelJogPlatter>(QStringLiteral("jog.A"));
    auto* time = rig.strip->header()->timeReadout();
    const int rebuilds = rig.strip->rebuildCount();
    const int jogPaints = jog->paintCount(), padRefreshes = rig.strip->pads()->refreshCount();
    const QString shown = time->text();
    for (int i = 0; i < 30; ++i) rig.nextFrame();
    QApplication::processEvents();
    QCOMPARE(rig.strip->rebuildCount(), rebuilds);
    QCOMPARE(rig.strip->pads()->refreshCount(), padRefreshes);
    QCOMPARE(jog->paintCount(), jogPaints);
    QCOMPARE(time->text(), shown);
    // Half a second at 120 BPM is one beat: the platter turns 99 degrees.
    const double before = jog->rotation();
    rig.frame.put<double>(d + 80, 10.5);
    rig.nextFrame();
    QApplication::processEvents();
    QVERIFY2(std::abs((jog->rotation() - before) * 180 / M_PI - 99) < 1e-6, qPrintable(QString::number(jog->rotation() - before)));
    QCOMPARE(rig.strip->rebuildCount(), rebuilds);
    QVERIFY(jog->paintCount() > jogPaints);
  }

  // The play key as the window shows it: the backing store, which only a repaint changes.
  void playFaceFollowsTelemetryWithoutThePointer() {
    DeckRig rig;
    rig.load(D::a, rig.track(QStringLiteral("t1"), 120, 240));
    auto* play = rig.find<DeckKey>(QStringLiteral("deck_play_btn_A"));
    QVERIFY(play && play->isVisible());
    const auto shown = [&] {
      QApplication::processEvents();
      const QRect r(play->mapTo(rig.window.get(), QPoint(0, 0)), play->size());
      return rig.window->screen()->grabWindow(rig.window->winId(), r.x(), r.y(), r.width(), r.height()).toImage();
    };
    // The name assistive technology reads follows the face as well.
    const auto spoken = [&] { return QAccessible::queryAccessibleInterface(play)->text(QAccessible::Name); };
    const QImage paused = shown();
    QCOMPARE(play->face().text, QStringLiteral("PLAY"));
    QCOMPARE(spoken(), QStringLiteral("PLAY"));
    const std::size_t d = kavrel::app::test::FrameBuilder::deck(0);
    rig.frame.put<std::uint8_t>(d + 2, 1);
    rig.nextFrame();
    QVERIFY(rig.controller->deck(D::a).isPlaying);
    const QImage playing = shown();
    QCOMPARE(play->face().text, QStringLiteral("PAUSE"));
    QCOMPARE(spoken(), QStringLiteral("PAUSE"));
    QVERIFY(playing != paused);
    rig.frame.put<std::uint8_t>(d + 2, 0);
    rig.nextFrame();
    QCOMPARE(shown(), paused);
    QCOMPARE(spoken(), QStringLiteral("PLAY"));
  }

  // A track that runs out, then PLAY on the deck standing at its end: the engine ends that play in
  // the same block, so no frame ever reads the deck as playing. The key and the strip's border,
  // as the window shows them, go back to the stopped look within two frames.
  void playOnADeckAtItsEndFallsBackToPlay() {
    DeckRig rig;
    rig.load(D::a, rig.track(QStringLiteral("t1"), 120, 240));
    auto* play = rig.find<DeckKey>(QStringLiteral("deck_play_btn_A"));
    QVERIFY(play && play->isVisible());
    const auto pixels = [&](QWidget* w, QRect r) {
      QApplication::processEvents();
      r.translate(w->mapTo(rig.window.get(), QPoint(0, 0)));
      return rig.window->screen()->grabWindow(rig.window->winId(), r.x(), r.y(), r.width(), r.height()).toImage();
    };
    const auto key = [&] { return pixels(play, play->rect()); };
    // The strip's left border beside its middle.
    const auto border = [&] { return pixels(rig.strip, QRect(0, rig.strip->height() / 2 - 20, 3, 40)); };
    const auto spoken = [&] { return QAccessible::queryAccessibleInterface(play)->text(QAccessible::Name); };
    const QImage stoppedKey = key(), stoppedBorder = border();

    const std::size_t d = kavrel::app::test::FrameBuilder::deck(0);
    rig.frame.put<std::uint8_t>(d + 2, 1);
    rig.frame.put<double>(d + 80, 230.0);
    rig.nextFrame();
    QCOMPARE(play->face().text, QStringLiteral("PAUSE"));
    QVERIFY(border() != stoppedBorder);
    // The track runs out by itself.
    rig.frame.put<std::uint8_t>(d + 2, 0);
    rig.frame.put<double>(d + 80, 240.0);
    rig.nextFrame();
    QCOMPARE(key(), stoppedKey);
    QCOMPARE(border(), stoppedBorder);

    for (int press = 0; press < 3; ++press) {
      rig.clearLogs();
      click(play);
      QVERIFY2(rig.logged("play_pause(0,1)"), rig.engineLog().c_str());
      QCOMPARE(play->face().text, QStringLiteral("PAUSE"));  // the screen answers the press at once
      rig.nextFrame();
      rig.nextFrame();
      QVERIFY(!rig.controller->deck(D::a).isPlaying);
      QCOMPARE(play->face().text, QStringLiteral("PLAY"));
      QCOMPARE(spoken(), QStringLiteral("PLAY"));
      QCOMPARE(key(), stoppedKey);
      QCOMPARE(border(), stoppedBorder);
    }
  }

  // While the engine still loads the deck's track, the header's time says so; once the deck
  // reports the track, the time of the track.
  void headerReadsLoadingUntilTheEngineHasTheTrack() {
    DeckRig rig;
    auto* header = rig.strip->header();
    const QString loading = QString::fromUtf8("LOADING…");
    rig.nextFrame();
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("slow"), 120, 240));
    rig.nextFrame();
    QApplication::processEvents();
    QVERIFY(rig.controller->deck(D::a).loading);
    QCOMPARE(header->timeReadout()->text(), loading);
    rig.frame.loaded(0, "slow", 240);
    rig.nextFrame();
    QApplication::processEvents();
    QVERIFY(!rig.controller->deck(D::a).loading);
    QVERIFY2(header->timeReadout()->text() != loading && header->timeReadout()->text() != QStringLiteral("--:--"),
             qPrintable(header->timeReadout()->text()));
  }

  // A load onto the deck on air: until the engine has the new track the strip shows the playing
  // track, its time running and its PAUSE key, with the loading one beside its title; PAUSE there
  // stops the playing track at once, and the new track then lands paused.
  void aLoadOverTheDeckOnAirShowsThePlayingTrack() {
    DeckRig rig;
    auto* header = rig.strip->header();
    auto* play = rig.find<DeckKey>(QStringLiteral("deck_play_btn_A"));
    const std::size_t d = kavrel::app::test::FrameBuilder::deck(0);
    rig.load(D::a, rig.track(QStringLiteral("onair"), 120, 240));
    rig.frame.put<std::uint8_t>(d + 2, 1).put<double>(d + 80, 30.0);
    rig.nextFrame();
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("next"), 124, 3600));
    rig.nextFrame();
    QApplication::processEvents();
    QCOMPARE(header->title(), QStringLiteral("onair title"));
    QCOMPARE(header->loadingTitle(), QString::fromUtf8("LOADING… next title"));
    const QString at30 = header->timeReadout()->text();
    QVERIFY2(at30 != QString::fromUtf8("LOADING…") && at30 != QStringLiteral("--:--"), qPrintable(at30));
    rig.frame.put<double>(d + 80, 35.0);
    rig.nextFrame();
    QApplication::processEvents();
    QVERIFY2(header->timeReadout()->text() != at30, qPrintable(at30));
    QCOMPARE(play->face().text, QStringLiteral("PAUSE"));
    rig.clearLogs();
    click(play);
    QVERIFY2(rig.logged("play_pause(0,0)"), rig.engineLog().c_str());
    QCOMPARE(play->face().text, QStringLiteral("PLAY"));

    rig.frame.put<std::uint8_t>(d + 2, 0).loaded(0, "next", 3600).put<double>(d + 80, 0.0);
    rig.nextFrame();
    QApplication::processEvents();
    QCOMPARE(header->title(), QStringLiteral("next title"));
    QCOMPARE(header->loadingTitle(), QString());
    QCOMPARE(play->face().text, QStringLiteral("PLAY"));
    QVERIFY2(!rig.logged("play_pause(0,1)"), rig.engineLog().c_str());
  }

  void headerReadoutsAndQuantizeKey() {
    DeckRig rig(false, QSize(320, 460));
    auto* header = rig.strip->header();
    QCOMPARE(header->title(), QStringLiteral("Empty Deck"));
    QCOMPARE(header->bpmText(), QStringLiteral("128.00"));
    QCOMPARE(header->timeReadout()->text(), QStringLiteral("--:--"));
    QVERIFY(header->showsStars() && header->showsTime());
    // The third star sets 3 with no track loaded.
    click(rig.find(QStringLiteral("deck_star_A_3")));
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).starRating, 3);
    QCOMPARE(rig.strip->context().rating, 3);
    // Quantize labels by division (the key follows the deck's quantize flag, here on from telemetry).
    QCOMPARE(rig.find<DeckKey>(QStringLiteral("deck_quantize_btn_A"))->face().text, QStringLiteral("Q"));
    TelemetryFrame quantized;
    quantized.sequence = 1;
    quantized.decks[0].transportState = ReadingValue<TransportState>{TransportState{.quantizeBeats = 0.25}};
    rig.controller->mirrorTelemetry(quantized);
    QVERIFY(rig.controller->deck(D::a).quantizeOn);
    struct Q {
      double beats;
      const char* label;
    };
    for (const Q& q : {Q{1, "Q"}, Q{0.25, "Q 1/4"}, Q{2, "Q 2B"}, Q{0, "Q"}}) {
      rig.routine().deckQuantizeBeats[0] = q.beats;
      emit rig.routine().changed();
      QCOMPARE(rig.find<DeckKey>(QStringLiteral("deck_quantize_btn_A"))->face().text, QString::fromUtf8(q.label));
    }
    // Right click cycles the division; a tap toggles through the controller.
    rig.routine().deckQuantizeBeats[0] = 0.25;
    rig.clearLogs();
    auto* q = rig.find<DeckKey>(QStringLiteral("deck_quantize_btn_A"));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, q->rect().center(), q->mapToGlobal(q->rect().center()));
    QApplication::sendEvent(q, &menu);
    // 1, 1/2, 1/4, 1/8, 1/16, 2, 4, off.
    QCOMPARE(rig.routine().deckQuantizeBeats[0], 0.125);
    QVERIFY2(rig.logged("transport(0,12,0.125,0)"), rig.engineLog().c_str());
    rig.clearLogs();
    click(q);
    QVERIFY2(rig.logged("transport(0,12,0,0)"), rig.engineLog().c_str());
    // "2×" on deck A copies from deck B.
    QCOMPARE(kavrel::widgets::instantDoubleSource(D::a), D::b);
    QCOMPARE(kavrel::widgets::instantDoubleSource(D::c), D::a);
    // Narrow cards drop the stars, then the time.
    rig.window->resize(234 + 2 * 7 + 16, 460);
    QApplication::processEvents();
    QVERIFY(!header->showsStars() && header->showsTime());
    rig.window->resize(140 + 2 * 7 + 16, 460);
    QApplication::processEvents();
    QVERIFY(!header->showsTime());
  }

  void artworkFromEncodedPictures() {
    DeckRig rig(false, QSize(320, 460));
    rig.load(D::a, rig.track(QStringLiteral("t1")));
    auto* header = rig.strip->header();
    const double plainBadge = header->deckBadgeBox().left();
    QVERIFY(header->artworkBox().isEmpty());
    // A 40 × 40 picture in four coloured quarters (larger than the box, so it is scaled down).
    QImage picture(40, 40, QImage::Format_RGB32);
    const QRgb quarters[] = {0xFFE01010, 0xFF10C020, 0xFF1030E0, 0xFFF0E010};
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) picture.setPixel(x, y, quarters[(y >= 20) * 2 + (x >= 20)]);
    struct Case {
      const char* format;
      int tolerance;
    };
    for (const Case& k : {Case{"PNG", 6}, Case{"JPEG", 36}}) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      QVERIFY(picture.save(&buffer, k.format, 95));
      // The picture sits inside the track's file, after some audio-file bytes.
      KavrelTrack covered = rig.track(QStringLiteral("cover_") + QLatin1String(k.format));
      covered.assetPath += QStringLiteral(".mp3");
      writeFileFlushed(covered.assetPath, QByteArray(100, '\0') + bytes);
      rig.load(D::a, covered);
      // Read off the UI thread, the picture shows once read.
      QTRY_VERIFY(!header->artworkBox().isEmpty());
      const QRectF box = header->artworkBox();
      QCOMPARE(box.size(), QSizeF(16, 16));
      QCOMPARE(header->deckBadgeBox().left(), plainBadge + 16 + 4);
      const QImage shot = header->grab().toImage();
      const QPoint at = box.topLeft().toPoint();
      const QPoint centres[] = {{4, 4}, {12, 4}, {4, 12}, {12, 12}};
      for (int i = 0; i < 4; ++i) {
        const QRgb px = shot.pixel(at + centres[i]);
        QVERIFY2(kavrel::app::test::rgbNear(px, quarters[i], k.tolerance),
                 qPrintable(QStringLiteral("%1 quarter %2: %3").arg(k.format).arg(i).arg(px, 8, 16)));
      }
      // The corners are rounded off.
      QVERIFY(!kavrel::app::test::rgbNear(shot.pixel(at), quarters[0], 60));
    }
    // Bytes that are no picture take no room, but the gap after the thumbnail stays.
    KavrelTrack plain = rig.track(QStringLiteral("plain"));
    plain.assetPath += QStringLiteral(".mp3");
    // A JPEG's start and end marks around bytes that are no picture.
    writeFileFlushed(plain.assetPath, QByteArray(100, 'x') + QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(30, 'y') +
                                          QByteArray("\xFF\xD9", 2) + QByteArray(40, 'z'));
    rig.load(D::a, plain);
    QTRY_COMPARE(kavrel::app::ProLibraryEditService::of(*rig.controller).artworkReadsRunning(), 0);
    QApplication::processEvents();
    QVERIFY(header->artworkBox().isEmpty());
    QCOMPARE(header->deckBadgeBox().left(), plainBadge + 4);
  }

  // A file whose reads are held (a slow stick or share; here a named pipe whose writer the test
  // holds back): the load and the booth go on while the artwork read waits, and the picture
  // shows once the read ends.
  void aHeldArtworkReadLeavesTheBoothAnswering() {
    DeckRig rig(false, QSize(320, 460));
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(0xFF10C020);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    KavrelTrack held = rig.track(QStringLiteral("held"));
    held.assetPath += QStringLiteral(".mp3");
    QVERIFY(::mkfifo(QFile::encodeName(held.assetPath).constData(), 0600) == 0);
    // The writer opens the pipe when the test lets it, or after a while (so that a UI thread that
    // waits for the read is let go, and caught).
    struct Writer {
      std::mutex lock;
      std::condition_variable letGo;
      bool go = false;
      std::atomic<bool> opened{false};
      std::thread thread;
      void release() {
        {
          std::lock_guard<std::mutex> guard(lock);
          go = true;
        }
        letGo.notify_all();
      }
      ~Writer() {
        release();
        if (thread.joinable()) thread.join();
      }
    } writer;
    const QByteArray fifo = QFile::encodeName(held.assetPath);
    const QByteArray content = QByteArray(100, '\0') + bytes;
    writer.thread = std::thread([&writer, fifo, content] {
      {
        std::unique_lock<std::mutex> wait(writer.lock);
        writer.letGo.wait_for(wait, std::chrono::seconds(5), [&] { return writer.go; });
      }
      writer.opened = true;
      // Without a reader there is nothing to hold.
      const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return;
      for (qsizetype at = 0; at < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + at, std::size_t(content.size() - at));
        if (n <= 0) break;
        at += n;
      }
      ::close(fd);
    });
    auto* header = rig.strip->header();
    rig.load(D::a, held);
    QCOMPARE(rig.controller->deck(D::a).track->id, QStringLiteral("held"));
    // The booth answers its keys while the read waits.
    rig.clearLogs();
    click(rig.find<DeckKey>(QStringLiteral("deck_play_btn_A")));
    QVERIFY2(rig.logged("play_pause(0,1)"), rig.engineLog().c_str());
    QApplication::processEvents();
    QVERIFY(!writer.opened);
    QVERIFY(header->artworkBox().isEmpty());
    QCOMPARE(kavrel::app::ProLibraryEditService::of(*rig.controller).artworkReadsRunning(), 1);
    writer.release();
    QTRY_VERIFY(!header->artworkBox().isEmpty());
    QCOMPARE(kavrel::app::ProLibraryEditService::of(*rig.controller).artworkReadsRunning(), 0);
  }
};

KAVREL_TEST_SUITE(DeckStripTest)

}  // namespace deck_strip_test

#include "deck_strip_test.moc"
