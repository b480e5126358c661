/*
 * Builds the widget trees for two staged views, each a root that fills its controller with fixed
 * data and then puts one widget on top. The shared base constructor runs first, so the catalog,
 * both decks and a telemetry frame are in place before the pane or wheel is created. Each derived
 * root then applies its own settings, creates its widget and places it on resize.
 */
#include "widgets/copilot/copilot_scene.h"

#include <QResizeEvent>
#include <QTimer>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "library/view/library_view_state.h"
#include "widgets/copilot/camelot_wheel_filter_dialog.h"
#include "widgets/copilot/copilot_panel.h"
#include "widgets/deck/deck_scene.h"
#include "widgets/modals/modal_scenes.h"

namespace kavrel::widgets {

namespace {

class CoPilotSceneRoot : public DeckToolsSceneRoot {
 public:
  CoPilotSceneRoot(const QString& name, const design::KavrelPalette& palette, double scale)
      : DeckToolsSceneRoot(name, palette, scale) {
    std::vector<app::KavrelTrack> tracks;
    const app::KavrelTrack demo = sceneDemoTrack();
    // Values come from the index alone, so each run gives the same list. For i = 7: 127 BPM, key 1
    // + 35 % 12 = 12 with letter A, so 12A, and energy 6. Steps of 5 visit all twelve key numbers
    // in twelve tracks.
    for (int i = 0; i < 40; ++i) {
      app::KavrelTrack t = demo;
      t.id = QStringLiteral("scene%1").arg(i);
      t.title = QStringLiteral("Night Drive %1").arg(i + 1);
      t.artist = QStringLiteral("Artist %1").arg(1 + i % 7);
      t.assetPath = QStringLiteral("/music/house/scene%1.wav").arg(i);
      t.bpm = 120 + (i % 9);
      t.camelotKey = QStringLiteral("%1%2").arg(1 + (i * 5) % 12).arg(i % 3 == 0 ? 'B' : 'A');
      t.energy = 4 + i % 5;
      tracks.push_back(t);
    }
    controller->catalog().replaceTracks(tracks);
    // The decks get copies with neighbouring keys; the catalog entries keep their generated 1B and
    // 6A.
    app::KavrelTrack a = tracks[0];
    a.camelotKey = QStringLiteral("8A");
    app::KavrelTrack b = tracks[1];
    b.camelotKey = QStringLiteral("9A");
    controller->loadTrack(app::KavrelDeckId::a, a);
    controller->loadTrack(app::KavrelDeckId::b, b);
    app::TelemetryFrame frame;
    frame.sequence = 1;
    // Deck A plays from a third of its length, so 300 s gives 100 s; deck B waits at zero.
    for (int d = 0; d < 2; ++d) {
      const app::KavrelTrack& t = d == 0 ? a : b;
      app::DeckTelemetry& deck = frame.decks[d];
      deck.loaded = true;
      deck.playing = d == 0;
      deck.playheadS = d == 0 ? t.durationS / 3 : 0;
      deck.durationS = t.durationS;
      deck.bpm = t.bpm;
      deck.tempoRatio = 1;
    }
    controller->mirrorTelemetry(frame);
  }
};

class PanelSceneRoot final : public CoPilotSceneRoot {
 public:
  PanelSceneRoot(const design::KavrelPalette& palette, double scale, const QString& mode)
      : CoPilotSceneRoot(QStringLiteral("copilot"), palette, scale) {
    // Mode and BPM window are set before the pane is constructed. Any other mode string leaves the
    // service's mode as it was.
    auto& copilot = app::AssistanceCoPilotService::of(*controller);
    if (mode == QLatin1String("manual"))
      copilot.setMode(app::AssistanceMode::manual);
    else if (mode == QLatin1String("fullAi"))
      copilot.setMode(app::AssistanceMode::fullAi);
    copilot.setBpmWindow(app::CoPilotBpmWindow::any);
    panel = new SemiAssistCoPilotPanel(*controller, this);
  }
  // Left to Qt's parent ownership, the pane would go only in the QWidget destructor, after the
  // scene classes' members.
  ~PanelSceneRoot() override { delete panel; }
  SemiAssistCoPilotPanel* panel = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    // A 12 px margin: height 600 gives 576, and under 24 gives zero, not a negative size.
    panel->setGeometry(12, 12, SemiAssistCoPilotPanel::kPaneWidth, std::max(0, height() - 24));
  }
};

class CamelotSceneRoot final : public CoPilotSceneRoot {
 public:
  CamelotSceneRoot(const design::KavrelPalette& palette, double scale)
      : CoPilotSceneRoot(QStringLiteral("camelot"), palette, scale) {
    controller->libraryView().setSelectedCamelotKeyFilterWithMode(QStringLiteral("08A"), true);
    dialog = new CamelotWheelFilterDialog(*controller, controller->libraryView(), this);
  }
  CamelotWheelFilterDialog* dialog = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override { dialog->setGeometry(rect()); }
};

}  // namespace

QWidget* buildCoPilotScene(const design::KavrelPalette& palette, double scale, const QString& mode) {
  return new PanelSceneRoot(palette, scale, mode);
}

QWidget* buildCamelotScene(const design::KavrelPalette& palette, double scale) {
  return new CamelotSceneRoot(palette, scale);
}

}  // namespace kavrel::widgets
