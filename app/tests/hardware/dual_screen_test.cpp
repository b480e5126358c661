// The dual-screen panel over a controller on the recording neighbours: the visualizer's uniform
// table and repaint rule, the controls and the preview's layers (party TV, karaoke, video), and
// the ring pattern when the shader is missing.
#include <QLabel>
#include <QtTest>

#include <cmath>

#include "../native_bindings/live_widgets.h"
#include "../native_bindings/planned_set_seed.h"
#include "../native_bindings/test_registry.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"
#include "widgets/account/account_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/setup/club_visualizer.h"
#include "widgets/setup/dual_screen_dialog.h"
#include "../native_bindings/recording_workspace_services.h"

using namespace kavrel::app;
using kavrel::widgets::AccountButton;
using kavrel::widgets::DualScreenDialog;
using kavrel::widgets::VisualizerFrame;
using kavrel::widgets::WizardElidedLabel;

namespace dual_screen_test {

template <class W = QWidget>
W* live(QWidget* root, const QString& name) {
  return kavrel::app::test::liveChild<W>(root, name);
}
AccountButton* button(QWidget* root, const char* name) {
  return kavrel::app::test::liveKeyed<AccountButton>(root, QString::fromLatin1(name));
}
QString text(QWidget* root, const char* name) {
  if (auto* l = live<QLabel>(root, QString::fromLatin1(name))) return l->text();
  if (auto* e = live<WizardElidedLabel>(root, QString::fromLatin1(name))) return e->text();
  return QStringLiteral("<none>");
}
// isVisibleTo asks whether the widget would show if the root did, so a hidden parent in between
// counts as hidden. A missing widget counts as not shown.
bool shown(QWidget* root, const char* name) {
  QWidget* w = live(root, QString::fromLatin1(name));
  return w && w->isVisibleTo(root);
}

// Words are named w1, w2 and so on, start every half second and last 0.4 s: w3 runs from 1.0 to
// 1.4. A count of 0 gives a track without lyrics.
KavrelTrack track(const char* id, const char* artist, const char* title, int words) {
  KavrelTrack t;
  t.id = QString::fromLatin1(id);
  t.artist = QString::fromLatin1(artist);
  t.title = QString::fromLatin1(title);
  t.bpm = 124;
  t.durationS = 200;
  t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".wav");
  for (int i = 0; i < words; ++i) t.timedLyrics.push_back({QStringLiteral("w%1").arg(i + 1), i * 0.5, i * 0.5 + 0.4});
  return t;
}

// A controller on recording fakes, kept quiet: no ticker, no discovery, so state changes only when
// a test makes it change. The destructor disposes the controller before the members are released.
struct Rig {
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::widgets::RecordingWorkspaceServices> services =
      std::make_shared<kavrel::widgets::RecordingWorkspaceServices>();
  std::unique_ptr<KavrelController> controller;
  Rig() {
    KavrelControllerOptions options;
    options.neighbours = RecordingNeighbours::all(fakes);
    // Set after all() has filled the neighbours, so the controller uses the instance the test
    // holds and partyTv can be read from it.
    options.neighbours.workspaceServices = services;
    kavrel::app::test::usePlannedSet(options);
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.smokeMode = true;
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  ~Rig() { controller->dispose(); }
  KavrelController& c() { return *controller; }
};

// Each test has its own Rig and finds widgets by object name, so renaming a widget in the dialog
// breaks these tests.
class DualScreenTest : public QObject {
  Q_OBJECT
 private slots:
  void uniformTableAndRepaintRule() {
    Rig rig;
    KavrelDeckState& a = rig.c().deckForServices(KavrelDeckId::a);
    struct Case {
      int bar;
      double beat;
      float phrase;
    };
    // The phrase spans four bars: bar modulo 4, plus the beat phase, divided by 4. Bar 5 at 0.5
    // gives 1.5 / 4 = 0.375. Bar -1 must wrap to 3 and give 0.75, where a plain C++ remainder
    // would give -1 and a negative phrase.
    for (const Case k : {Case{5, 0.5, 0.375f}, Case{4, 0.0, 0.0f}, Case{7, 0.99, 0.9975f}, Case{-1, 0.0, 0.75f}}) {
      a.barIndex = k.bar;
      a.beatPhase = k.beat;
      const auto u = kavrel::widgets::visualizerUniforms(rig.c(), false, 640, 360);
      QCOMPARE(u[4], k.phrase);
      QCOMPARE(u[3], float(k.beat));
    }
    rig.c().setVisualizerScene(KavrelVisualizerScene::strobeMatrix);
    auto u = kavrel::widgets::visualizerUniforms(rig.c(), true, 640, 360);
    QCOMPARE(u[0], 640.f);
    QCOMPARE(u[1], 360.f);
    QCOMPARE(u[2], float(rig.c().runningSeconds()));
    // A silent master and silent channels get their floors.
    QCOMPARE(u[5], 0.f);
    QCOMPARE(u[6], 0.25f);
    QCOMPARE(u[7], 0.2f);
    QCOMPARE(u[8], 0.2f);
    QCOMPARE(u[9], 3.f);
    QCOMPARE(u[10], 1.f);
    // Slot 15 starts deck B's colour. The daylight argument was true, so it has to be the daylight
    // variant, and slot 10 carries the same flag as 1.
    const QColor b = kavrel::theme::KavrelTheme::deckColor(1, true);
    QCOMPARE(u[15], float(b.redF()));
    QCOMPARE(u[18], 1.f);
    // 0.7 lies above the 0.2 floor and passes through unchanged.
    a.levelLeft = 0.7;
    // A NaN phase is passed on as it is. The phrase is computed from the phase, so both slots
    // become NaN.
    a.beatPhase = std::nan("");
    u = kavrel::widgets::visualizerUniforms(rig.c(), false, 640, 360);
    QCOMPARE(u[7], 0.7f);
    QVERIFY(std::isnan(u[3]) && std::isnan(u[4]));

    // The token only lends an address that differs from null; its value is never read. Changing
    // any one of the three fields must ask for a repaint, and an identical frame must not.
    int token = 0;
    const VisualizerFrame base{7, &token, false};
    QVERIFY(!VisualizerFrame::shouldRepaint(base, base));
    QVERIFY(VisualizerFrame::shouldRepaint(base, {8, &token, false}));
    QVERIFY(VisualizerFrame::shouldRepaint(base, {7, nullptr, false}));
    QVERIFY(VisualizerFrame::shouldRepaint(base, {7, &token, true}));
  }

  void controlsAndLayers() {
    Rig rig;
    // Switched on before the dialog opens, so the close button at the end has a state to turn off.
    rig.c().toggleDualScreen();
    // The path does not exist, so the test does not depend on a shader being compiled.
    DualScreenDialog dialog(rig.c(), nullptr, QStringLiteral("/nonexistent/club_visualizer.frag"));
    dialog.resize(1000, 700);
    dialog.show();
    QCOMPARE(dialog.objectName(), QStringLiteral("dual_screen_panel"));
    QVERIFY(dialog.panel()->width() <= DualScreenDialog::kPanelMaxWidth && dialog.panel()->height() <= DualScreenDialog::kPanelMaxHeight);
    QCOMPARE(text(&dialog, "dual_screen_subtitle"),
             QStringLiteral("120 Hz GPU Shaders · Strobe Limiter ≤3 Hz · Party TV 1080p · Lighting: DMX / Art-Net"));
    QCOMPARE(text(&dialog, "dual_screen_strobe_guard_badge"), QStringLiteral("SAFE ≤3Hz"));
    QCOMPARE(button(&dialog, "dual_screen_mode_0")->text(), QStringLiteral("Visualizer"));
    QVERIFY(button(&dialog, "dual_screen_mode_0")->selected());
    QStringList scenes;
    for (const char* k : {"dual_screen_scene_0", "dual_screen_scene_1", "dual_screen_scene_2", "dual_screen_scene_3", "dual_screen_scene_4"})
      scenes << button(&dialog, k)->text();
    QCOMPARE(scenes, (QStringList{"Obsidian Prism", "Liquid Cymatics", "Kinetic Laser", "Spectral Horizon", "Lyrics Stage"}));
    QCOMPARE(visualizerSceneId(KavrelVisualizerScene::liquidChrome), QStringLiteral("liquid_chrome_cymatics"));
    // Captions and enumerators do not share names: the third button reads "Kinetic Laser" but
    // selects prismGrid. Go by position when changing the scenes.
    button(&dialog, "dual_screen_scene_2")->activate();
    QCOMPARE(rig.c().state().visualizerScene, KavrelVisualizerScene::prismGrid);
    QVERIFY(!shown(&dialog, "dual_screen_vocal_mute_btn") && !shown(&dialog, "party_tv_overlay"));

    // Karaoke: its buttons, and the lyrics box with the placeholder while deck A is empty.
    button(&dialog, "dual_screen_mode_1")->activate();
    QCOMPARE(rig.c().state().dualScreenMode, KavrelDualScreenMode::karaoke);
    QVERIFY(!shown(&dialog, "dual_screen_scene_0") && shown(&dialog, "dual_screen_vocal_mute_btn"));
    QVERIFY(shown(&dialog, "dual_screen_karaoke_box"));
    QCOMPARE(text(&dialog, "dual_screen_karaoke_headline"), QStringLiteral("LIVE SYNCED LYRICS STAGE"));
    QCOMPARE(text(&dialog, "dual_screen_karaoke_lyrics"), QStringLiteral("Karaoke Ready — Load any track to sync lyrics automatically"));
    QCOMPARE(button(&dialog, "dual_screen_vocal_mute_btn")->text(), QStringLiteral("Mute Vocals (Karaoke)"));
    // The texts are read right after the click with no wait, so the dialog has to update its
    // labels within the call.
    button(&dialog, "dual_screen_vocal_mute_btn")->activate();
    QCOMPARE(button(&dialog, "dual_screen_vocal_mute_btn")->text(), QStringLiteral("Vocals Muted"));
    QCOMPARE(text(&dialog, "dual_screen_karaoke_headline"), QStringLiteral("INSTANT AI KARAOKE · VOCAL STEM MUTED"));
    QCOMPARE(button(&dialog, "dual_screen_clean_censor_btn")->text(), QStringLiteral("Clean Censor OFF"));
    button(&dialog, "dual_screen_clean_censor_btn")->activate();
    QCOMPARE(button(&dialog, "dual_screen_clean_censor_btn")->text(), QStringLiteral("Clean Censor ON"));
    // 20 words is more than the party TV shows: the karaoke box prints all of them, while the
    // overlay further down stops after the first 12.
    rig.c().loadTrack(KavrelDeckId::a, track("a", "Nova", "Circuit", 20));
    QStringList twenty;
    for (int i = 1; i <= 20; ++i) twenty << QStringLiteral("w%1").arg(i);
    QCOMPARE(text(&dialog, "dual_screen_karaoke_lyrics"), twenty.join(QLatin1Char(' ')));

    // Party TV over karaoke: the overlay and not the box; the karaoke buttons stay.
    button(&dialog, "dual_screen_party_tv_toggle")->activate();
    QVERIFY(rig.services->partyTv);
    QCOMPARE(button(&dialog, "dual_screen_party_tv_toggle")->text(), QStringLiteral("PARTY TV 1080p ON"));
    QVERIFY(shown(&dialog, "party_tv_overlay") && !shown(&dialog, "dual_screen_karaoke_box"));
    QVERIFY(shown(&dialog, "dual_screen_vocal_mute_btn"));
    QCOMPARE(text(&dialog, "party_tv_now_playing"), QStringLiteral("Nova — Circuit"));
    QCOMPARE(text(&dialog, "party_tv_lyrics"), twenty.mid(0, 12).join(QLatin1Char(' ')));
    QCOMPARE(text(&dialog, "party_tv_up_next"), QStringLiteral("UP NEXT: Cueing..."));
    QCOMPARE(text(&dialog, "party_tv_later"), QStringLiteral("LATER: Open Floor"));
    // One queued track fills only UP NEXT, and LATER keeps its fallback. The second track then
    // fills LATER.
    std::vector<KavrelTrack> queued{track("q1", "X", "Queued One", 0)};
    kavrel::app::test::seedPlannedSet(rig.c(), queued);
    rig.c().postStatus({QStringLiteral("queue changed"), StatusKind::result});
    QCOMPARE(text(&dialog, "party_tv_up_next"), QStringLiteral("UP NEXT: Queued One"));
    QCOMPARE(text(&dialog, "party_tv_later"), QStringLiteral("LATER: Open Floor"));
    queued.push_back(track("q2", "Y", "Queued Two", 0));
    kavrel::app::test::seedPlannedSet(rig.c(), queued);
    rig.c().postStatus({QStringLiteral("queue changed again"), StatusKind::result});
    QCOMPARE(text(&dialog, "party_tv_later"), QStringLiteral("LATER: Queued Two"));
    // Only the start of the badge is compared, so the part after the separator is left open. The
    // tempo has one decimal here and two in the video label.
    QVERIFY(text(&dialog, "party_tv_bpm_badge").startsWith(QStringLiteral("124.0 BPM · ")));

    // Video: the label with the effective tempo.
    button(&dialog, "dual_screen_party_tv_toggle")->activate();
    button(&dialog, "dual_screen_mode_2")->activate();
    QVERIFY(shown(&dialog, "dual_screen_video_label") && !shown(&dialog, "dual_screen_karaoke_box"));
    QCOMPARE(text(&dialog, "dual_screen_video_label"), QStringLiteral("Video Shader Output · 120 Hz Beat-Locked (124.00 BPM)"));

    button(&dialog, "dual_screen_close_btn")->activate();
    QVERIFY(!rig.c().state().dualScreenOn);
  }

  void ringsWithoutTheShader() {
    // Both themes are drawn, as the ground and the deck colours depend on the theme.
    for (const bool daylight : {false, true}) {
      Rig rig;
      rig.c().setDaylightTheme(daylight);
      DualScreenDialog dialog(rig.c(), nullptr, QStringLiteral("/nonexistent/club_visualizer.frag"));
      dialog.resize(1000, 700);
      dialog.show();
      // Runs the event loop for a moment so that the canvas can be shown and painted before it is
      // asked whether it uses the shader.
      QTest::qWait(50);
      QVERIFY(!dialog.canvas()->usingShader());
      // The offsets below are image pixels, so they match the ring radii only at a device pixel
      // ratio of 1.
      const QImage img = dialog.canvas()->grab().toImage();
      const QPoint c = img.rect().center();
      // No ring covers the centre, so this pixel is the bare ground and serves as the reference
      // for the ring checks.
      QCOMPARE(QColor(img.pixel(c)), daylight ? QColor(0xF4, 0xF3, 0xEF) : QColor(0x0E, 0x10, 0x12));
      // The innermost ring (36) is near deck A's colour over the ground; the outermost (120) near deck B's.
      const QColor inner(img.pixel(c.x() + 36, c.y()));
      const QColor outer(img.pixel(c.x() + 120, c.y()));
      QVERIFY(inner != QColor(img.pixel(c)) && outer != QColor(img.pixel(c)));
      const QColor a = kavrel::theme::KavrelTheme::deckColor(0, daylight);
      const QColor b = kavrel::theme::KavrelTheme::deckColor(1, daylight);
      // The rings are blended over the ground, so an exact colour match would fail. A pixel passes
      // when its red or its blue is closer to the deck's colour than the ground's is. With a
      // ground red of 14 and a target of 200, a seen 80 passes, since 120 is less than 186.
      auto towards = [](const QColor& seen, const QColor& target, const QColor& ground) {
        return std::abs(seen.red() - target.red()) < std::abs(ground.red() - target.red()) ||
               std::abs(seen.blue() - target.blue()) < std::abs(ground.blue() - target.blue());
      };
      QVERIFY(towards(inner, a, QColor(img.pixel(c))));
      QVERIFY(towards(outer, b, QColor(img.pixel(c))));
      // A new frame repaints the rings; an unchanged one does not.
      const int before = dialog.canvas()->ringPaints();
      // No ticker runs in this Rig, so the test advances the frame count by hand.
      rig.c().frameTicks().set(rig.c().frameTicks().value() + 1);
      // The repaint arrives through the event loop, so the count is polled. It is checked as
      // greater, not as exactly one more, because other paint events may also raise it.
      QTRY_VERIFY(dialog.canvas()->ringPaints() > before);
    }
  }
};

KAVREL_TEST_SUITE(DualScreenTest)

}  // namespace dual_screen_test

#include "dual_screen_test.moc"
