// The auto-DJ body over the central controller on the stand-in engine and the in-memory
// neighbours: the countdown text, the on-air panel that follows frames only when its tick changes,
// the energy spark line as painted, the transport, bay, card and export controls with what they
// leave in the controller and the stand-in services, and the set actions behind them.
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

#include "design/menu_text.h"
#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "dock_rig.h"
#include "planned_set_seed.h"
#include "scripted_set_plan_port.h"
#include "theme/console_palette.h"
#include "widgets/dock/auto_dj_body.h"
#include "widgets/dock/auto_dj_parts.h"
#include "widgets/dock/dock_kit.h"

using namespace kavrel::app;
using kavrel::app::test::DockRig;
using kavrel::app::test::FrameBuilder;
using kavrel::theme::ConsolePalette;
using kavrel::widgets::AutoDjBaySection;
using kavrel::widgets::AutoDjDockBody;
using kavrel::widgets::DockText;
using kavrel::widgets::PlanCard;
using kavrel::widgets::PlanCardStrip;
using kavrel::widgets::SetEnergySparkPainter;
using kavrel::widgets::TrayKey;
using kavrel::widgets::TrayLedKey;

namespace dock_auto_dj_test {

KavrelTrack track(const QString& id, const QString& key = QStringLiteral("8A"), double bpm = 128, double seconds = 300) {
  KavrelTrack t;
  t.id = id;
  t.assetPath = QStringLiteral("/tmp/") + id + QStringLiteral(".wav");
  t.title = id + QStringLiteral(" title");
  t.artist = id + QStringLiteral(" artist");
  t.bpm = bpm;
  t.durationS = seconds;
  t.camelotKey = key;
  return t;
}

KavrelPlannedSlot slotOf(const QString& id, double energy, bool locked = false, std::optional<int> score = {}) {
  KavrelPlannedSlot s;
  s.track = track(id);
  s.energy = energy;
  s.locked = locked;
  s.harmonicScore = score;
  return s;
}

// Options that build the application's planned set, its plans scripted.
std::function<void(KavrelControllerOptions&)> overThePlannedSet() {
  return kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>());
}

// The ids of the controller's queue.
QStringList queueIds(const DockRig& rig) { return kavrel::app::test::plannedIds(*rig.controller); }

// The dock on the Auto DJ tab, with frames served by hand: the decks show what the controller
// asked of them, at the playheads a test sets.
struct AutoDjRig : DockRig {
  explicit AutoDjRig(const std::function<void(KavrelControllerOptions&)>& configure = {})
      : DockRig("mix_full", false, QSize(1300, 420), configure) {}

  AutoDjDockBody* body() const { return find<AutoDjDockBody>(QStringLiteral("dock_auto_dj_panel")); }
  QString text(const QString& name) const {
    auto* t = find<DockText>(name);
    return t ? t->text() : QStringLiteral("<none>");
  }
  QString label(const QString& name) const {
    auto* k = key(name);
    return k ? k->face().text : QStringLiteral("<none>");
  }
  template <class K>
  bool lit(const QString& name) const {
    auto* k = find<K>(name);
    return k && k->lit();
  }
  // One frame: every deck with a track shows it at `playheads` (or where the controller has it).
  void frame(std::map<int, double> playheads = {}) {
    for (int d = 0; d < 4; ++d) {
      const KavrelDeckState& deck = controller->deck(static_cast<KavrelDeckId>(d));
      if (!deck.track) continue;
      builder.loaded(d, deck.track->id.toStdString(), deck.track->durationS);
      builder.put<std::uint8_t>(FrameBuilder::deck(d) + 2, deck.isPlaying ? 1 : 0);
      const auto at = playheads.find(d);
      builder.put<double>(FrameBuilder::deck(d) + 80, at != playheads.end() ? at->second : deck.positionS);
      builder.put<double>(FrameBuilder::deck(d) + 96, deck.track->bpm);
    }
    builder.sequence(++sequence);
    stub.setFrame(builder.data());
    elapsed += 16000;
    pump->debugTick(std::chrono::microseconds(elapsed));
  }
  // Deck A plays `t` for the automatic set.
  void onAir(const KavrelTrack& t) {
    controller->loadTrack(KavrelDeckId::a, t);
    for (int i = 0; i < 4; ++i) frame();
    controller->togglePlayPause(KavrelDeckId::a);
    frame();
    controller->setAutoDjStatus(true, KavrelDeckId::a, false);
    QApplication::processEvents();
  }
  // Puts `queue` into the planned set, as a plan leaves it, and lets the body show it.
  void plan(const std::vector<KavrelPlannedSlot>& queue) {
    kavrel::app::test::seedPlannedSet(*controller, queue);
    controller->clearStatusNotice();
    QApplication::processEvents();
  }
  void exportAction(const char* value) {
    AutoDjDockBody* b = body();
    QVERIFY(b != nullptr);
    for (QAction* a : b->exportMenu()->actions())
      if (a->data().toString() == QLatin1String(value)) {
        a->trigger();
        QApplication::processEvents();
        return;
      }
    QFAIL(value);
  }
  QStringList slotIds() const { return queueIds(*this); }

  FrameBuilder builder;
  std::uint64_t sequence = 0;
  std::int64_t elapsed = 0;
};

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

bool isClear(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) != 0) return false;
  return true;
}

class AutoDjBodyTest : public QObject {
  Q_OBJECT
 private slots:
  void countdownText_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("minutes and seconds") << 125.7 << QStringLiteral("02:05");
    QTest::newRow("just under a minute") << 59.999 << QStringLiteral("00:59");
    QTest::newRow("an hour") << 3600.0 << QStringLiteral("60:00");
    QTest::newRow("zero") << 0.0 << QStringLiteral("00:00");
    QTest::newRow("negative") << -3.5 << QStringLiteral("00:00");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("00:00");
  }
  void countdownText() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(kavrel::widgets::autoDjCountdownText(seconds), text);
  }

  // The painter as drawn into an image: nothing for no queue, one centred dot and no fill for
  // one, and for several a filled area under a line from the first to the last point.
  void sparkLinePainter() {
    const QColor start(0x20, 0xC0, 0xF0), end(0xF0, 0x40, 0xA0);
    const QSize size(100, 30);
    auto render = [&](std::vector<KavrelPlannedSlot> queue) {
      QImage img(size, QImage::Format_ARGB32);
      img.fill(Qt::transparent);
      QPainter p(&img);
      SetEnergySparkPainter(std::move(queue), start, end).paint(p, QSizeF(size));
      p.end();
      return img;
    };
    QVERIFY(isClear(render({})));

    // One slot: y = 30 − 0.5 × 24 − 3 = 15 at x = 50; nothing below it.
    const QImage one = render({slotOf(QStringLiteral("a"), 0.5)});
    QVERIFY(near(one.pixel(50, 15), start.rgb(), 30));
    QCOMPARE(qAlpha(one.pixel(50, 26)), 0);
    QCOMPARE(qAlpha(one.pixel(10, 15)), 0);

    // Two queue, energies out of range: clamped to 1 (y = 3) and 0.12 (y ≈ 24.1).
    const SetEnergySparkPainter two({slotOf(QStringLiteral("a"), 7.0), slotOf(QStringLiteral("b"), -1.0)}, start, end);
    const std::vector<QPointF> pts = two.points(QSizeF(size));
    QCOMPARE(pts.size(), std::size_t(2));
    QCOMPARE(pts[0], QPointF(0, 3));
    QVERIFY(std::abs(pts[1].x() - 100) < 1e-9 && std::abs(pts[1].y() - 24.12) < 1e-9);
    const QImage img = render(two.plannedSlots());
    // The last dot in the end colour; the area under the line filled faintly, none above it.
    QVERIFY(near(img.pixel(99, 24), end.rgb(), 60));
    const int under = qAlpha(img.pixel(20, 27));
    QVERIFY2(under > 0 && under < 90, qPrintable(QString::number(under)));
    QCOMPARE(qAlpha(img.pixel(90, 5)), 0);
  }

  void freshBodyWithNothingPlanned() {
    AutoDjRig rig;
    AutoDjDockBody* body = rig.body();
    QVERIFY(body != nullptr);
    QCOMPARE(rig.text(QStringLiteral("autodj_up_next_count")), QStringLiteral("0 UP NEXT"));
    QVERIFY(rig.find(QStringLiteral("autodj_plan_hint")) != nullptr);
    QVERIFY(rig.find(QStringLiteral("set_plan_card_0")) == nullptr);
    QCOMPARE(rig.text(QStringLiteral("autodj_countdown")), QStringLiteral("SET READY"));
    QCOMPARE(rig.text(QStringLiteral("autodj_on_air_title")), QStringLiteral("Empty Deck"));
    QCOMPARE(rig.label(QStringLiteral("autodj_preset_autoset")), QStringLiteral("AUTO SET"));
    QVERIFY(!rig.lit<TrayLedKey>(QStringLiteral("autodj_preset_autoset")));
    QVERIFY(rig.lit<TrayLedKey>(QStringLiteral("toggle_online_director_btn")));
    QCOMPARE(rig.key(QStringLiteral("autodj_play_btn"))->semanticLabel(), QStringLiteral("Play Set"));
    QVERIFY(rig.find(QStringLiteral("autodj_hardware_bay")) == nullptr);
    QCOMPARE(rig.key(QStringLiteral("autodj_ai_chip"))->semanticLabel(), QStringLiteral("AI CLUB · AUTO"));
    QCOMPARE(rig.label(QStringLiteral("autodj_key_health")), QStringLiteral("100% KEY"));

    // The bay opens on its presets: neither preset is lit, AUTO blend is.
    rig.tap(QStringLiteral("autodj_controls_drawer_btn"));
    QVERIFY(rig.state().autoDjLiveBay);
    QVERIFY(rig.find(QStringLiteral("autodj_hardware_bay")) != nullptr);
    QVERIFY(rig.find(QStringLiteral("autodj_bay_tab_presets")) != nullptr);
    QVERIFY(!rig.lit<TrayKey>(QStringLiteral("autodj_preset_peak5")));
    QVERIFY(!rig.lit<TrayKey>(QStringLiteral("autodj_preset_rave3h")));
    QVERIFY(rig.lit<TrayKey>(QStringLiteral("autodj_blend_0")));
  }

  // "NEXT IN 02:05" at 125.7 s before the next mix; frames rebuild the on-air panel only when a
  // field of its tick changes, and never the rest of the body.
  void onAirPanelFollowsItsTickOnly() {
    AutoDjRig rig;
    // 300 s at 128 BPM: the automatic blend of 8 bars takes 15 s, so the mix is due at 285 s.
    rig.onAir(track(QStringLiteral("t1")));
    rig.frame({{0, 159.3}});
    QApplication::processEvents();
    QCOMPARE(rig.text(QStringLiteral("autodj_countdown")), QStringLiteral("NEXT IN 02:05"));
    QCOMPARE(rig.text(QStringLiteral("autodj_on_air_title")), QStringLiteral("t1 title"));
    QCOMPARE(rig.label(QStringLiteral("autodj_preset_autoset")), QStringLiteral("ON AIR"));
    AutoDjDockBody* body = rig.body();
    const int builds = body->builds();
    const int onAir = body->onAirBuilds();

    struct Step {
      double playhead;
      int rebuilds;  // on-air builds after the step, counted from the start
    };
    // 159.35: the same whole second (125) and the same 0.5 % step (106): nothing. 160.3: 124 s
    // and step 107. 160.7: the same again. 161.3: 123 s.
    const std::vector<Step> steps{{159.3, 0}, {159.3, 0}, {159.35, 0}, {160.3, 1}, {160.3, 1}, {160.7, 1}, {161.3, 2}};
    for (const Step& step : steps) {
      rig.frame({{0, step.playhead}});
      QCOMPARE(body->onAirBuilds() - onAir, step.rebuilds);
    }
    QCOMPARE(body->builds(), builds);
    QCOMPARE(rig.text(QStringLiteral("autodj_countdown")), QStringLiteral("NEXT IN 02:03"));

    // An automatic mix shows its progress in deck C; the AI chip names the director's signature
    // while it runs.
    rig.director->activeSignatureLabel = QStringLiteral("Bass Swap");
    rig.controller->setAutoDjStatus(true, KavrelDeckId::a, true);
    QApplication::processEvents();
    QCOMPARE(rig.text(QStringLiteral("autodj_countdown")), QStringLiteral("MIXING 0%"));
    QCOMPARE(rig.find<kavrel::widgets::AutoDjProgressRing>(QStringLiteral("autodj_on_air_ring"))->colour(),
             ConsolePalette::of(false).deckC);
    QCOMPARE(rig.key(QStringLiteral("autodj_ai_chip"))->semanticLabel(), QStringLiteral("AI CLUB · Bass Swap"));

    // Stopping the set ends the countdown: the panel reads SET READY again.
    rig.tap(QStringLiteral("autodj_stop_btn"));
    rig.frame({{0, 0.0}});
    QCOMPARE(rig.text(QStringLiteral("autodj_countdown")), QStringLiteral("SET READY"));
  }

  // Each tray and bay control reaches its controller action.
  void trayAndBayControls() {
    AutoDjRig rig(overThePlannedSet());
    kavrel::app::test::seedPlannedSet(*rig.controller, {track(QStringLiteral("q1")), track(QStringLiteral("q2"))});
    const KavrelControllerState& s = rig.state();
    struct Row {
      const char* key;
      std::function<bool()> check;
    };
    const std::vector<Row> rows{
        {"autodj_pause_btn", [&] {
           return s.setPaused && rig.key(QStringLiteral("autodj_play_btn"))->semanticLabel() == QLatin1String("Resume Set");
         }},
        {"toggle_online_director_btn", [&] {
           return !s.onlineDirectorOn && rig.label(QStringLiteral("toggle_online_director_btn")) == QLatin1String("LOCAL DJ") &&
                  s.directorActivityLog.front().text == QLatin1String("Switched to Offline SetDirector mode");
         }},
        {"open_set_architect_btn", [&] { return s.setArchitectOpen && s.setArchitectTab == 0; }},
        // The AI chip opens the bay on its live section.
        {"autodj_ai_chip", [&] {
           return s.autoDjLiveBay && rig.body()->baySection() == AutoDjBaySection::live &&
                  rig.find(QStringLiteral("autodj_move_LOOP")) != nullptr;
         }},
        {"autodj_level_wild", [&] {
           return s.aiActionLevel == KavrelAiActionLevel::wild && rig.lit<TrayKey>(QStringLiteral("autodj_wild_plus_btn"));
         }},
        // Four layers left on make the level balanced.
        {"autodj_layer_3", [&] {
           return !s.aiPerformerLayers[3] && !rig.lit<TrayLedKey>(QStringLiteral("autodj_layer_3")) &&
                  s.aiActionLevel == KavrelAiActionLevel::balanced;
         }},
        // The throw sets the slot's type and mix and leaves it switched as it was.
        {"autodj_move_THROW", [&] {
           const KavrelFxSlot& fx = rig.controller->deck(KavrelDeckId::a).fx[0];
           return !fx.enabled && fx.type == KavrelFxType::echo && std::abs(fx.wetDry - 0.45) < 1e-9;
         }},
        {"autodj_bay_tab_room", [&] { return rig.find(QStringLiteral("steer_room_HOLD")) != nullptr; }},
        {"steer_room_HOLD", [&] { return s.roomHoldActive && rig.lit<TrayKey>(QStringLiteral("steer_room_HOLD")); }},
        {"steer_room_CLOSE", [&] {
           return !s.roomHoldActive && s.closingBlendArmed && s.mixMove == KavrelMixMove::phraseBlend &&
                  std::abs(s.roomEnergyTarget - 0.42) < 1e-9;
         }},
        {"autodj_rec_set_btn", [&] {
           return s.recordSetArmed && rig.label(QStringLiteral("autodj_rec_set_btn")) == QStringLiteral("● REC") &&
                  rig.lit<TrayKey>(QStringLiteral("autodj_rec_set_btn"));
         }},
        {"autodj_bay_tab_presets", [&] { return rig.find(QStringLiteral("autodj_authority_btn")) != nullptr; }},
        {"autodj_authority_btn", [&] {
           return s.mixAuthority == QLatin1String("APPROVE") && rig.lit<TrayKey>(QStringLiteral("autodj_authority_btn"));
         }},
        {"autodj_blend_16", [&] {
           // Spoken apart from the decks' "16B" loop keys; only the chosen length reads as on.
           return s.blendLengthBars == 16 && s.transitionOverlapBars == 16 &&
                  rig.key(QStringLiteral("autodj_ai_chip"))->semanticLabel() == QStringLiteral("AI CLUB · 16B") &&
                  rig.key(QStringLiteral("autodj_blend_16"))->semanticLabel() == QStringLiteral("Blend length: 16 bars") &&
                  rig.key(QStringLiteral("autodj_blend_16"))->toggled() == true &&
                  rig.key(QStringLiteral("autodj_blend_0"))->semanticLabel() == QStringLiteral("Blend length: automatic") &&
                  rig.key(QStringLiteral("autodj_blend_0"))->toggled() == false;
         }},
        {"open_director_log_btn", [&] {
           return s.onlineDirectorDialogOpen && s.directorActivityLog.size() == 5 &&
                  rig.label(QStringLiteral("open_director_log_btn")) == QLatin1String("LOG (5)");
         }},
        {"autodj_preset_peak5", [&] {
           return s.selectedSetBrief == QStringLiteral("PEAK 5★ CRATE") &&
                  rig.lit<TrayKey>(QStringLiteral("autodj_preset_peak5")) &&
                  !rig.lit<TrayKey>(QStringLiteral("autodj_preset_rave3h"));
         }},
        {"autodj_controls_drawer_btn", [&] { return !s.autoDjLiveBay && !rig.find(QStringLiteral("autodj_hardware_bay")); }},
    };
    for (const Row& row : rows) {
      rig.tap(QString::fromLatin1(row.key));
      QVERIFY2(row.check(), row.key);
    }
  }

  // The expanded workspace shows every module without tabs, even with the bay closed, and lays
  // presets and room side by side only when the bay is wide.
  void expandedWorkspaceShowsAllModules() {
    AutoDjRig rig;
    rig.controller->toggleAutoDjExpandedWorkspace();
    QApplication::processEvents();
    QVERIFY(!rig.state().autoDjLiveBay);
    QVERIFY(rig.find(QStringLiteral("autodj_hardware_bay")) != nullptr);
    QVERIFY(rig.find(QStringLiteral("autodj_bay_tab_presets")) == nullptr);
    auto* presets = rig.find<kavrel::widgets::HardwareSubModule>(QStringLiteral("autodj_module_presets"));
    auto* live = rig.find<kavrel::widgets::HardwareSubModule>(QStringLiteral("autodj_module_live"));
    auto* room = rig.find<kavrel::widgets::HardwareSubModule>(QStringLiteral("autodj_module_room"));
    QVERIFY(presets && live && room);
    QCOMPARE(live->title(), QStringLiteral("AI LIVE ORCHESTRA & MOVES"));
    QCOMPARE(room->title(), QStringLiteral("LIVE ROOM STEER & REC"));
    const auto side = [&] { return presets->mapTo(rig.window.get(), QPoint()).y() == room->mapTo(rig.window.get(), QPoint()).y(); };
    QVERIFY(side());
    rig.window->resize(800, 600);
    QApplication::processEvents();
    QVERIFY(!side());
    QVERIFY(live->mapTo(rig.window.get(), QPoint()).y() < room->mapTo(rig.window.get(), QPoint()).y());
  }

  // Below 380 px the on-air panel spans the row and the arc strip follows under it; wider, the
  // panel keeps its 178 px at the left of the strip.
  void mainRowFollowsWidth() {
    AutoDjRig rig;
    auto* panel = rig.find(QStringLiteral("autodj_on_air_panel"));
    auto* arc = rig.find(QStringLiteral("autodj_arc_strip"));
    QVERIFY(panel && arc);
    auto at = [&](QWidget* w) { return w->mapTo(rig.window.get(), QPoint()); };
    QCOMPARE(panel->width(), AutoDjDockBody::kOnAirWidth);
    QCOMPARE(at(arc).y(), at(panel).y());
    QVERIFY(at(arc).x() >= at(panel).x() + panel->width() + 8);
    rig.window->resize(360, 600);
    QApplication::processEvents();
    QApplication::processEvents();
    QVERIFY2(panel->width() > AutoDjDockBody::kOnAirWidth, qPrintable(QString::number(panel->width())));
    QVERIFY(at(arc).y() >= at(panel).y() + panel->height() + 6);
  }

  // With the application's planned set, the re-plan fills the controller's own queue: the cards show
  // the planner's slots and their keys edit that queue.
  void replanShowsTheControllersPlannedSet() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    AutoDjRig rig(kavrel::app::test::withPlannedSet(port));
    // Full songs the brief filter keeps (a file under the temporary folder is no song of the library).
    std::vector<KavrelTrack> songs;
    for (const char* id : {"c1", "c2", "c3", "c4", "c5"}) {
      KavrelTrack t = track(QString::fromLatin1(id));
      t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".flac");
      t.genre = QStringLiteral("House");
      songs.push_back(t);
    }
    rig.controller->catalog().replaceTracks(songs);
    QCOMPARE(rig.text(QStringLiteral("autodj_up_next_count")), QStringLiteral("0 UP NEXT"));
    rig.exportAction("plan");
    QCOMPARE(rig.text(QStringLiteral("autodj_up_next_count")), QStringLiteral("4 UP NEXT"));
    QCOMPARE(rig.controller->statusNotice(), QStringLiteral("Set planned: 4 tracks · 0 keys estimated · 0 left out"));
    const std::vector<KavrelPlannedSlot> queue = rig.controller->plannedSetQueue();
    auto* card1 = rig.find<PlanCard>(QStringLiteral("set_plan_card_1"));
    QVERIFY(card1 != nullptr);
    QCOMPARE(card1->titleLine(), queue[1].track.title + QStringLiteral(" · ") + queue[1].track.artist);
    QVERIFY2(card1->moveLine().endsWith(QStringLiteral("Fits energy target")), qPrintable(card1->moveLine()));
    rig.tap(QStringLiteral("set_card_remove_3"));
    QCOMPARE(rig.text(QStringLiteral("autodj_up_next_count")), QStringLiteral("3 UP NEXT"));
    rig.tap(QStringLiteral("set_card_right_0"));
    const std::vector<KavrelPlannedSlot> moved = rig.controller->plannedSetQueue();
    QCOMPARE(moved.size(), std::size_t(3));
    QCOMPARE(moved[0].slotId, queue[1].slotId);
    QCOMPARE(moved[1].slotId, queue[0].slotId);
  }

  void planCards() {
    AutoDjRig rig(overThePlannedSet());
    KavrelPlannedSlot first = slotOf(QStringLiteral("c1"), 0.6, false, 90);
    first.plannedMove = KavrelMixMove::eqSwap;
    first.blendBars = 16;
    first.aiReason = QStringLiteral("Lifts the floor");
    first.phaseLabel = QStringLiteral("Warm-Up");
    rig.plan({first, slotOf(QStringLiteral("c2"), 0.7, false, 40), slotOf(QStringLiteral("c3"), 0.8, false, 80)});
    QCOMPARE(rig.text(QStringLiteral("autodj_up_next_count")), QStringLiteral("3 UP NEXT"));
    QCOMPARE(rig.label(QStringLiteral("autodj_key_health")), QStringLiteral("67% KEY"));
    auto* card0 = rig.find<PlanCard>(QStringLiteral("set_plan_card_0"));
    auto* card1 = rig.find<PlanCard>(QStringLiteral("set_plan_card_1"));
    QVERIFY(card0 && card1);
    QCOMPARE(card0->headline(), QStringLiteral("#01"));
    QCOMPARE(card0->titleLine(), QStringLiteral("c1 title · c1 artist"));
    QCOMPARE(card0->moveLine(), QStringLiteral("EQ SWAP (16B) · Lifts the floor"));
    QCOMPARE(card1->moveLine(), QStringLiteral("— (—B) · "));
    QVERIFY(rig.lit<TrayKey>(QStringLiteral("set_card_mix_0")));
    QVERIFY(!rig.lit<TrayKey>(QStringLiteral("set_card_mix_1")));

    struct Row {
      const char* key;
      QStringList order;
      std::function<bool()> check;
    };
    const std::vector<Row> rows{
        // Moving the first card left or the last right changes nothing.
        {"set_card_left_0", {"c1", "c2", "c3"}, {}},
        {"set_card_right_2", {"c1", "c2", "c3"}, {}},
        {"set_card_right_0", {"c2", "c1", "c3"}, {}},
        {"set_card_lock_1", {"c2", "c1", "c3"}, [&] {
           return rig.label(QStringLiteral("set_card_lock_1")) == QLatin1String("LOCKED") &&
                  rig.lit<TrayKey>(QStringLiteral("set_card_lock_1"));
         }},
        {"set_card_remove_2", {"c2", "c1"}, [&] { return rig.text(QStringLiteral("autodj_up_next_count")) == QLatin1String("2 UP NEXT"); }},
        {"set_card_pfl_1", {"c2", "c1"}, [&] {
           const KavrelDeckState& b = rig.controller->deck(KavrelDeckId::b);
           return b.track && b.track->id == QLatin1String("c1") &&
                  rig.controller->statusNotice() == QStringLiteral("PFL Cueing #2 c1 title on Deck B");
         }},
    };
    for (const Row& row : rows) {
      rig.tap(QString::fromLatin1(row.key));
      QVERIFY2(rig.slotIds() == row.order, qPrintable(QString::fromLatin1(row.key) + ": " + rig.slotIds().join(',')));
      if (row.check) QVERIFY2(row.check(), row.key);
    }
  }

  // Cards are built as they scroll into view.
  void planCardsBuildLazily() {
    AutoDjRig rig(overThePlannedSet());
    std::vector<KavrelPlannedSlot> queue;
    for (int i = 0; i < 40; ++i) queue.push_back(slotOf(QStringLiteral("s%1").arg(i), 0.5));
    rig.plan(queue);
    auto* strip = rig.find<PlanCardStrip>(QStringLiteral("autodj_plan_cards"));
    QVERIFY(strip != nullptr);
    QVERIFY(!strip->builtCards().empty());
    QVERIFY(strip->builtCards().size() < 10);
    QVERIFY(strip->builtCards().count(39) == 0);
    strip->horizontalScrollBar()->setValue(strip->horizontalScrollBar()->maximum());
    QVERIFY(strip->builtCards().count(39) == 1);
    QVERIFY(rig.find(QStringLiteral("set_card_mix_39")) != nullptr);
  }

  void exportMenu() {
    AutoDjRig rig(overThePlannedSet());
    kavrel::app::test::seedPlannedSet(*rig.controller, {track(QStringLiteral("e1")), track(QStringLiteral("e2"))});
    QCOMPARE(rig.key(QStringLiteral("autodj_export_btn"))->toolTip(), QStringLiteral("Set Export & Actions"));
    QStringList texts;
    for (QAction* a : rig.body()->exportMenu()->actions()) texts.append(kavrel::design::shownMenuText(a));
    QCOMPARE(texts, QStringList({"Re-Plan Fresh Set", "Render Mixdown WAV", "Save Set as Playlist", "Copy Tracklist",
                                 "Remember for Crowd Memory", "Prepare Club USB"}));
    struct Row {
      const char* value;
      QString status;
    };
    const std::vector<Row> rows{
        {"save", "Saved playlist \"Set 2H · 118–136 · ALL\" (2 tracks)"},
        {"copy", "Copied 2-track setlist to clipboard"},
        {"memory", "Saved Crowd Memory for Main Room Residency"},
    };
    for (const Row& row : rows) {
      rig.exportAction(row.value);
      QCOMPARE(rig.controller->statusNotice().value_or(QString()), row.status);
    }
    // The crowd memory holds the set's tracks under the brief's arc and the venue.
    const std::vector<KavrelCrowdMemoryEntry>& memories = kavrel::app::test::plannedSetOf(*rig.controller).crowdMemories();
    QVERIFY(!memories.empty());
    QCOMPARE(memories.front().name, QStringLiteral("Warm-Up → Peak → Close"));
    QCOMPARE(memories.front().venue, QStringLiteral("Main Room Residency"));
    QCOMPARE(memories.front().trackIds, (QStringList{"e1", "e2"}));
    // The copy put the text tracklist on the clipboard.
    QCOMPARE(QGuiApplication::clipboard()->text(), rig.controller->buildFormattedTracklist());
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("KavrelDJ Set Tracklist (")));
    const KavrelSavedPlaylist& saved = rig.controller->catalog().savedPlaylists().front();
    QCOMPARE(saved.name, QStringLiteral("Set 2H · 118–136 · ALL"));
    QCOMPARE(saved.trackIds, (QStringList{"e1", "e2"}));
    // The mixdown is a placeholder and says so (written below a home without a music folder).
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("HOME", home.path().toUtf8());
    qputenv("TMPDIR", home.path().toUtf8());
    rig.exportAction("wav");
    for (const auto& [name, value] : {std::pair{"HOME", oldHome}, std::pair{"TMPDIR", oldTmp}}) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
    const QString notice = rig.controller->statusNotice().value_or(QString());
    const QString prefix = QStringLiteral("Wrote 2-s placeholder WAV (set not rendered) → ");
    QVERIFY2(notice.startsWith(prefix + home.path() + QStringLiteral("/KavrelDJ_Renders/kavreldj_set_mix_")),
             qPrintable(notice));
    QCOMPARE(QFileInfo(notice.mid(prefix.size())).size(), 384044);
    QCOMPARE(rig.state().directorActivityLog.front().text, notice);
    rig.exportAction("usb");
    QVERIFY(rig.state().clubUsbManagerOpen);
  }
};

// The set actions behind the body, on the stand-in services.
class AutoDjActionsTest : public QObject {
  Q_OBJECT
 private slots:
  // Steering sorts the queue with locked queue ahead; HOLD lights until another steer.
  void steerRoomOrders() {
    DockRig rig("mix_full", false, QSize(1200, 320), overThePlannedSet());
    kavrel::app::test::seedPlannedSet(
        *rig.controller, {track("low", "8A", 120), track("high", "8A", 130), track("locked", "8A", 124), track("mid", "8A", 126)},
        {{"low", slotOf("low", 0.3)}, {"high", slotOf("high", 0.9)}, {"locked", slotOf("locked", 0.1, true)}, {"mid", slotOf("mid", 0.6)}});
    rig.controller->catalog().setCatalogRating(QStringLiteral("low"), 5);
    auto ids = [&] { return queueIds(rig).join(','); };
    struct Row {
      const char* key;
      const char* order;
      double target;
    };
    const std::vector<Row> rows{{"LIFT", "locked,high,mid,low", 0.86},
                                {"DEEPER", "locked,low,mid,high", 0.72},
                                {"RESCUE", "locked,low,high,mid", 0.92},
                                {"BOGUS", "locked,low,high,mid", 0.92}};
    for (const Row& row : rows) {
      rig.controller->steerRoom(QString::fromLatin1(row.key));
      QCOMPARE(ids(), QString::fromLatin1(row.order));
      QVERIFY2(std::abs(rig.state().roomEnergyTarget - row.target) < 1e-9, row.key);
    }
    QCOMPARE(rig.state().mixMove, KavrelMixMove::dropSwap);
    QCOMPARE(rig.state().directorActivityLog.front().text, QStringLiteral("Triggered room steering: BOGUS"));
  }

  // Polish follows the keys from the first slot, a locked slot at the front of what is left going
  // next; two slots are re-scored, one is left alone.
  void polishHarmonicLinks() {
    DockRig rig("mix_full", false, QSize(1200, 320), overThePlannedSet());
    const std::map<QString, KavrelPlannedSlot> pinned{{"pinned", slotOf("pinned", 0.5, true)}};
    kavrel::app::test::seedPlannedSet(
        *rig.controller, {track("a", "8A"), track("far", "2B"), track("pinned", "3A"), track("near", "9A"), track("rel", "9B")}, pinned);
    auto ids = [&] { return queueIds(rig); };
    rig.controller->polishWeakHarmonicLinks();
    QCOMPARE(ids(), QStringList({"a", "near", "rel", "far", "pinned"}));
    QCOMPARE(*rig.controller->statusNotice(), QStringLiteral("Harmonic Polish Complete · 60% Key Coherence"));
    QCOMPARE(rig.state().directorActivityLog.front().text,
             QStringLiteral("Polished queue key order → 60% harmonic coherence"));
    // The locked slot first in what is left goes next, fit or not.
    kavrel::app::test::seedPlannedSet(*rig.controller, {track("a", "8A"), track("pinned", "3A"), track("near", "9A")}, pinned);
    rig.controller->polishWeakHarmonicLinks();
    QCOMPARE(ids(), QStringList({"a", "pinned", "near"}));

    kavrel::app::test::seedPlannedSet(*rig.controller, {track("x", "8A"), track("y", "9A")});
    rig.controller->polishWeakHarmonicLinks();
    QCOMPARE(rig.controller->plannedSetQueue()[1].harmonicScore, std::optional<int>(92));
    // One slot has no link to polish: the queue, the status line and the log stay as they are.
    kavrel::app::test::seedPlannedSet(*rig.controller, {track("x", "8A")});
    rig.controller->clearStatusNotice();
    const std::vector<KavrelPlannedSlot> one = rig.controller->plannedSetQueue();
    const std::size_t logged = rig.state().directorActivityLog.size();
    rig.controller->polishWeakHarmonicLinks();
    QCOMPARE(rig.controller->plannedSetQueue(), one);
    QCOMPARE(rig.controller->statusNotice(), std::nullopt);
    QCOMPARE(rig.state().directorActivityLog.size(), logged);
  }

  void readings() {
    DockRig rig("mix_full", false, QSize(1200, 320), overThePlannedSet());
    // No track on air: no countdown.
    QCOMPARE(rig.controller->secondsUntilNextMix(), 0.0);
    // Key health: queue at 75 or more of all queue; none or one slot is 100.
    const std::map<QString, KavrelPlannedSlot> scores{{"a", slotOf("a", 0.5, false, 75)}, {"b", slotOf("b", 0.5, false, 74)}};
    kavrel::app::test::seedPlannedSet(*rig.controller, {track("a"), track("b"), track("c")}, scores);
    QCOMPARE(rig.controller->harmonicHealthPercent(), 33);
    kavrel::app::test::seedPlannedSet(*rig.controller, {track("a")}, scores);
    QCOMPARE(rig.controller->harmonicHealthPercent(), 100);
    // Authority: any case of APPROVE, anything else AUTO.
    rig.controller->setMixAuthority(QStringLiteral("approve"));
    QCOMPARE(rig.state().mixAuthority, QStringLiteral("APPROVE"));
    rig.controller->setMixAuthority(QStringLiteral("whatever"));
    QCOMPARE(rig.state().mixAuthority, QStringLiteral("AUTO"));
    // A blend of 12 bars lights no blend key; a negative one is automatic.
    rig.controller->setBlendLengthBars(12);
    QCOMPARE(rig.state().transitionOverlapBars, 12);
    rig.controller->setBlendLengthBars(-4);
    QCOMPARE(rig.state().blendLengthBars, 0);
  }

  // The presets plan through the auto-DJ service and play, or show the planner's failure.
  void presetsPlanAndPlay() {
    auto port = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    DockRig rig("mix_full", false, QSize(1200, 320), kavrel::app::test::withPlannedSet(port));
    // Five-star full songs at 128 BPM: what the peak favourites keep.
    std::vector<KavrelTrack> favourites;
    for (const char* id : {"p1", "p2", "p3"}) favourites.push_back(kavrel::app::test::asFullSong(track(QString::fromLatin1(id))));
    rig.controller->catalog().replaceTracks(favourites);
    for (const KavrelTrack& t : favourites) rig.controller->catalog().setCatalogRating(t.id, 5);
    port->requests.clear();
    rig.controller->startPeakFavoritesSet();
    QCOMPARE(rig.state().selectedSetBrief, QStringLiteral("PEAK 5★ CRATE"));
    QCOMPARE(rig.state().setBrief.minStars, 4);
    QVERIFY(!port->requests.empty());
    QVERIFY(rig.state().autoDjOn);
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).track->id, QStringLiteral("p1"));

    // The rave arc goes to the planner with its stages; a refusal is the status line, and no set
    // starts from the queue the refusal left empty.
    rig.controller->stopSet();
    port->failure = SetPlanFailed{QStringLiteral("E_NO_FIT"), QStringLiteral("No tracks match the brief")};
    kavrel::app::test::seedPlannedSet(*rig.controller, std::vector<KavrelTrack>{});
    port->requests.clear();
    rig.controller->startClubRaveArcSet();
    QCOMPARE(rig.state().selectedSetBrief, QStringLiteral("3H CLUB RAVE"));
    QCOMPARE(rig.state().setBrief.durationMinutes, 180);
    QCOMPARE(port->requests.size(), std::size_t{1});
    QVERIFY(port->requests.front().wireOverrides.has_value());
    QCOMPARE(rig.controller->statusNotice().value_or(QString()),
             QStringLiteral("Set plan failed: No tracks match the brief (E_NO_FIT)"));
    QVERIFY(!rig.state().autoDjOn);
  }
};

KAVREL_TEST_SUITE(AutoDjBodyTest)
KAVREL_TEST_SUITE(AutoDjActionsTest)

}  // namespace dock_auto_dj_test

#include "auto_dj_test.moc"
