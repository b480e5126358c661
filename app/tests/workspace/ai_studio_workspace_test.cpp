// The AI studio inside the workspace on the simulated engine: its route, the export menu's values
// reaching the engine's timeline export, and "Perform Live" handing the planned set to decks A
// and B and the workspace to the pro booth.
#include <QMenu>
#include <QtTest>

#include "design/k_pressable.h"
#include "planned_set_seed.h"
#include "test_registry.h"
#include "widgets/layouts/ai_studio_layout.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;
using kavrel::widgets::AiStudioLayout;

namespace ai_studio_workspace_test {

class AiStudioWorkspaceTest : public QObject {
  Q_OBJECT
 private slots:
  void exportItemsAndPerformLive() {
    WorkspaceRig rig(QSize(1440, 900), true,
                     kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
    KavrelController& c = *rig.controller;
    kavrel::app::test::seedPlannedSet(c, {rig.track(QStringLiteral("first")), rig.track(QStringLiteral("second")),
                                          rig.track(QStringLiteral("third"))});
    c.setLayoutMode(KavrelLayoutMode::aiStudio);
    QApplication::processEvents();
    auto* studio = rig.find<AiStudioLayout>(QStringLiteral("AiStudioLayout"));
    QVERIFY(studio != nullptr);
    QCOMPARE(rig.workspace->routeKey(), QStringLiteral("mode:aiStudio"));

    // The export items that render at once hand their value to the engine's export.
    for (int i : {2, 3}) {
      QAction* item = studio->exportMenu()->actions()[i];
      item->trigger();
      QVERIFY2(c.statusNotice() && c.statusNotice()->startsWith(QStringLiteral("Exported ") + item->data().toString()),
               qPrintable(c.statusNotice().value_or(QStringLiteral("<none>"))));
    }

    auto* live = rig.find<kavrel::design::KPressable>(QStringLiteral("timeline_perform_live_btn"));
    QVERIFY(live != nullptr);
    live->activate();
    QApplication::processEvents();
    QCOMPARE(c.deck(KavrelDeckId::a).track->id, QStringLiteral("first"));
    QCOMPARE(c.deck(KavrelDeckId::b).track->id, QStringLiteral("second"));
    QCOMPARE(c.state().layoutMode, KavrelLayoutMode::proBooth);
    QCOMPARE(rig.workspace->routeKey(), QStringLiteral("mode:proBooth"));
    QWidget* page = rig.workspace->page();
    QVERIFY(page != nullptr && page->isVisible());
    QVERIFY(qobject_cast<kavrel::widgets::ProBoothLayout*>(page) || page->findChild<kavrel::widgets::ProBoothLayout*>());
  }
};

}  // namespace ai_studio_workspace_test

using ai_studio_workspace_test::AiStudioWorkspaceTest;
KAVREL_TEST_SUITE(AiStudioWorkspaceTest)

#include "ai_studio_workspace_test.moc"
