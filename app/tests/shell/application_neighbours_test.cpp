// The controller and the workspace as KavrelDJ builds them: every neighbour port is the real
// service of that controller, and the services the workspace falls back to (deck strip,
// workspace, studio sections, waveform views) act on the controller's own services. A controller built without
// neighbours (tools, tests) gets the real library tools and no planned set.
#include <QtTest>

#include <typeinfo>

#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/service_settings_writer.h"
#include "copilot/copilot_port.h"
#include "copilot/studio/studio_mashup_service.h"
#include "crates/crate_curator_port.h"
#include "crates/tools/library_tools_port.h"
#include "design/kavrel_design.h"
#include "director/ai_action_director.h"
#include "hardware/hardware_controller.h"
#include "performance/pads/performance_pads_port.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/routines/routine_pack_port.h"
#include "real_engine_loader.h"
#include "shell/application_neighbours.h"
#include "temp_home.h"
#include "test_registry.h"
#include "widgets/deck/deck_services.h"
#include "widgets/waveform/waveform_lane.h"
#include "widgets/deck/performance_deck_services.h"
#include "widgets/sections/sections_services.h"
#include "widgets/workspace/diagnostics_workspace_services.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "widgets/workspace/workspace_services.h"

using namespace kavrel::app;

namespace application_neighbours_test {

template <class Real, class Port>
bool is(const std::shared_ptr<Port>& port) {
  return port && dynamic_cast<Real*>(port.get()) != nullptr;
}

class ApplicationNeighboursTest : public QObject {
  Q_OBJECT
 private slots:
  void theApplicationBuildsNoStandIn() {
    kavrel::app::test::TempHome home;
    KavrelControllerOptions options = applicationControllerOptions(false);
    // The engine library on its simulated back end: no audio device, no ticker, no scan.
    options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    KavrelController controller(std::move(options));
    {
      QWidget window;
      kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
      new kavrel::widgets::KavrelWorkspace(controller, &window);
      window.resize(1440, 900);
      QApplication::processEvents();

      const ControllerNeighbours& n = controller.neighbours();
      QVERIFY(is<ControllerCatalog>(n.library));
      QVERIFY(is<ControllerCatalog>(n.persistedLibrary));
      QVERIFY(is<ProLibraryEditToolsPort>(n.libraryTools));
      QVERIFY(is<RoutinePackServicePort>(n.routinePacks));
      QVERIFY(is<ProDjDeckFxServicePort>(n.deckFx));
      QVERIFY(dynamic_cast<AiActionDirector*>(controller.aiActionDirector()) != nullptr);
      QVERIFY(is<KavrelPlannedSetPort>(n.autoDj));
      QCOMPARE(static_cast<PlannedSetPort*>(dynamic_cast<KavrelPlannedSetPort*>(n.autoDj.get())),
               dynamic_cast<PlannedSetPort*>(n.startup.get()));
      QVERIFY(is<AssistanceCoPilotPort>(n.coPilot));
      QVERIFY(is<ServiceSettingsWriter>(n.settings));
      QVERIFY(is<CrateCuratorPort>(n.crates));
      QVERIFY(is<PerformancePadsServicePort>(n.performancePads));
      // The workspace resolves the controller's own services.
      QVERIFY(!n.deckServices && !n.workspaceServices && !n.waveformViews);
      QVERIFY(dynamic_cast<kavrel::widgets::PerformanceDeckServices*>(&kavrel::widgets::deckServicesOf(controller)));
      QVERIFY(dynamic_cast<kavrel::widgets::DiagnosticsWorkspaceServices*>(
          &kavrel::widgets::workspaceServicesOf(controller)));

      // What the fallbacks do reaches those services: the tempo range is the hardware
      // controller's, the party TV the studio's, the tracklist copy the controller's.
      kavrel::widgets::deckServicesOf(controller).cycleTempoRange(KavrelDeckId::b);
      QCOMPARE(controller.hardware().tempoRanges()[1], 0.1);
      QCOMPARE(kavrel::widgets::deckServicesOf(controller).tempoRange(KavrelDeckId::b), 0.1);
      kavrel::widgets::workspaceServicesOf(controller).setPartyTvMode(true);
      QVERIFY(StudioMashupService::of(controller).partyTvMode());
      QVERIFY(kavrel::widgets::workspaceServicesOf(controller).partyTvMode());
      kavrel::widgets::sectionsServicesOf(controller).copyTracklistToClipboard();
      QCOMPARE(controller.statusNotice(), std::optional<QString>(QStringLiteral("Copied 0-track setlist to clipboard")));
    }
    controller.dispose();
  }

  void aControllerWithoutNeighboursHasNoPlannedSet() {
    kavrel::app::test::TempHome home;
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    KavrelController controller(std::move(options));
    const ControllerNeighbours& n = controller.neighbours();
    QVERIFY(is<ProLibraryEditToolsPort>(n.libraryTools));
    QVERIFY(n.autoDj && typeid(*n.autoDj) == typeid(PlannedSetPort));
    QCOMPARE(static_cast<void*>(dynamic_cast<PlannedSetPort*>(n.autoDj.get())),
             static_cast<void*>(dynamic_cast<PlannedSetPort*>(n.startup.get())));
    // The waveform views' services are each controller's own.
    {
      KavrelControllerOptions second;
      second.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
      second.autoStartTicker = false;
      second.autoDiscoverOnEmpty = false;
      KavrelController other(std::move(second));
      WaveformViewsPort& views = waveformViewsOf(controller);
      QCOMPARE(&waveformViewsOf(controller), &views);
      QVERIFY(&waveformViewsOf(other) != &views);
      QCOMPARE(dynamic_cast<QObject*>(&views)->parent(), &controller);
      other.dispose();
    }
    // Nothing fills the queue, and a plan never works.
    controller.planFreshSet();
    QVERIFY(controller.plannedSetQueue().empty());
    QVERIFY(!n.autoDj->planNextSet());
    controller.dispose();
  }
};

KAVREL_TEST_SUITE(ApplicationNeighboursTest)

}  // namespace application_neighbours_test

#include "application_neighbours_test.moc"
