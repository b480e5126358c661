// The workspace frame over a real controller: the compact decision at the window sizes that
// matter and the booth rule, the booth split, the kept and rebuilt desktop routes, the theme
// dropping the route cache, the notice strips (the library's failure notices among them), the
// overlays' paint order, the frame tick and the recovery check after the first frame, and that the
// frame rebuilds only on shell changes.
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>

#include "../library/test_music_root.h"
#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/kavrel_bindings.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_files.h"
#include "real_engine_loader.h"
#include "small_mount.h"
#include "state/stores/durable_file.h"
#include "state/telemetry/telemetry_frame.h"
#include "test_registry.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/layouts/touch_layout.h"
#include "widgets/library_dialogs/music_discovery_dialog.h"
#include "widgets/mixer/mixer_view.h"
#include "widgets/top_bar/top_bar.h"
#include "widgets/waveform/stacked_waveform_stage.h"
#include "widgets/workspace/recording_status_notice.h"
#include "widgets/workspace/workspace_parts.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;
using kavrel::widgets::BoothSplit;
using kavrel::widgets::KavrelWorkspace;
using kavrel::widgets::ProBoothLayout;

namespace workspace_test {

// The object name of what a factory of the workspace's parts builds (a placeholder or the view).
QString partName(const std::function<QWidget*(QWidget*)>& make) {
  std::unique_ptr<QWidget> w(make(nullptr));
  return w->objectName();
}

class WorkspaceShellTest : public QObject {
  Q_OBJECT
 private slots:
  void boothFits_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<bool>("fourDeck");
    QTest::addColumn<bool>("stems");
    QTest::addColumn<bool>("fits");
    // Two decks: (W − 14 − 304 − 10) / 2 ≥ 144 from W = 616; four: (W − 14 − 360 − 20) / 4 from 970.
    QTest::newRow("two decks at the edge") << QSizeF(616, 590) << false << false << true;
    QTest::newRow("two decks a unit short") << QSizeF(615, 590) << false << false << false;
    QTest::newRow("four decks at the edge") << QSizeF(970, 800) << true << false << true;
    QTest::newRow("four decks a unit short") << QSizeF(969, 800) << true << false << false;
    QTest::newRow("below the minimum height") << QSizeF(2000, 589) << false << false << false;
    QTest::newRow("stems: height alone") << QSizeF(200, 590) << true << true << true;
    QTest::newRow("stems: still the height") << QSizeF(2000, 589.5) << true << true << false;
    QTest::newRow("a fraction below the minimum") << QSizeF(3000, 589.9) << false << false << false;
    QTest::newRow("stems at the minimum, no width") << QSizeF(0, 590) << false << true << true;
    QTest::newRow("two decks a fraction short") << QSizeF(615.9, 590) << false << false << false;
    QTest::newRow("four decks a fraction short") << QSizeF(969.9, 590) << true << false << false;
  }
  void boothFits() {
    QFETCH(QSizeF, size);
    QFETCH(bool, fourDeck);
    QFETCH(bool, stems);
    QFETCH(bool, fits);
    QCOMPARE(ProBoothLayout::fits(size, fourDeck, stems), fits);
  }

  // Real windows: the bands agree on the decision and the body shows its compact or desktop form.
  void compactDecision_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("fourDeck");
    QTest::addColumn<bool>("stems");
    QTest::addColumn<bool>("compact");
    const int stage = int(KavrelLayoutMode::stage), booth = int(KavrelLayoutMode::proBooth);
    QTest::newRow("959 wide, any height") << QSize(959, 1400) << stage << false << false << true;
    QTest::newRow("960 x 519") << QSize(960, 519) << stage << false << false << true;
    QTest::newRow("960 x 520") << QSize(960, 520) << stage << false << false << false;
    QTest::newRow("booth too low at 960 x 520") << QSize(960, 520) << booth << false << false << true;
    QTest::newRow("booth fits at 1440 x 900") << QSize(1440, 900) << booth << false << false << false;
    QTest::newRow("booth four decks too narrow") << QSize(1000, 900) << booth << true << false << true;
    QTest::newRow("booth four decks, stems spread") << QSize(1000, 900) << booth << true << true << false;
    QTest::newRow("booth four decks wide enough") << QSize(1100, 900) << booth << true << false << false;
  }
  void compactDecision() {
    QFETCH(QSize, size);
    QFETCH(int, layout);
    QFETCH(bool, fourDeck);
    QFETCH(bool, stems);
    QFETCH(bool, compact);
    WorkspaceRig rig(size);
    rig.controller->setLayoutMode(KavrelLayoutMode(layout));
    rig.controller->setFourDeckMode(fourDeck);
    rig.controller->setSeparateStemsMode(stems);
    QApplication::processEvents();
    QCOMPARE(rig.workspace->size(), size);
    QCOMPARE(rig.workspace->compact(), compact);
    // The top bar band got the same answer, and the body its matching navigation.
    QCOMPARE(rig.workspace->topBarCompact(), compact);
    KavrelController& c = *rig.controller;
    QCOMPARE(rig.find(partName([&](QWidget* p) { return kavrel::widgets::makeMobileBottomNavBar(c, p); })) != nullptr,
             compact);
    QCOMPARE(rig.find(partName([&](QWidget* p) { return kavrel::widgets::makeLeftStudioRail(c, p); })) != nullptr,
             !compact);
    QCOMPARE(rig.workspace->topBarBand()->height() + rig.workspace->bodyBand()->height(), size.height());
  }

  // A size always gives that size's layout, whatever came before it: through a compact spell and
  // back, each top bar stands at its full height at once, the body right under it.
  void topBarStandsAfterEverySizeChange() {
    WorkspaceRig rig(QSize(1440, 900));
    using kavrel::widgets::TopBar;
    struct Step {
      QSize size;
      bool compact;
    };
    for (const Step& step : {Step{QSize(1024, 700), true}, Step{QSize(1440, 900), false}, Step{QSize(1024, 700), true},
                             Step{QSize(1280, 800), false}, Step{QSize(800, 600), true}, Step{QSize(1920, 1080), false}}) {
      rig.resize(step.size);
      const QString where = QStringLiteral("%1x%2").arg(step.size.width()).arg(step.size.height());
      QCOMPARE(rig.workspace->compact(), step.compact);
      auto* bar = rig.find<TopBar>(step.compact ? QStringLiteral("top_bar_compact") : QStringLiteral("top_bar"));
      QVERIFY2(bar && bar->isVisible(), qPrintable(where));
      const int height = step.compact ? TopBar::kCompactHeight : TopBar::kWideHeight;
      QVERIFY2(rig.workspace->topBarBand()->height() == height, qPrintable(where));
      QCOMPARE(bar->height(), height);
      QCOMPARE(bar->width(), step.size.width());
      QCOMPARE(rig.workspace->bodyBand()->y(), height);
    }
  }

  void compactPages() {
    WorkspaceRig rig(QSize(800, 420));  // compact and short
    QVERIFY(rig.workspace->compact());
    KavrelController& c = *rig.controller;
    struct Row {
      KavrelMobileTab tab;
      QString page;
      bool stage;
    };
    const Row rows[] = {
        {KavrelMobileTab::decks, QStringLiteral("TouchLayout"), true},
        {KavrelMobileTab::library, QStringLiteral("repaint:library"), false},
        {KavrelMobileTab::autoDj, partName([&](QWidget* p) { return kavrel::widgets::makePerformanceDock(c, false, p); }), false},
        {KavrelMobileTab::aiStudio, QStringLiteral("AiStudioLayout"), false},
        {KavrelMobileTab::more, partName([&](QWidget* p) { return kavrel::widgets::makeMobileMoreHub(c, p); }), false}};
    for (const Row& row : rows) {
      rig.controller->setMobileTab(row.tab);
      QApplication::processEvents();
      QVERIFY2(rig.workspace->page() && rig.workspace->page()->objectName() == row.page, qPrintable(row.page));
      QCOMPARE(rig.workspace->stage() != nullptr, row.stage);
    }
    // Taller than 460: the stage shows on every perform tab but More.
    rig.resize(QSize(800, 700));
    rig.controller->setMobileTab(KavrelMobileTab::library);
    QApplication::processEvents();
    QVERIFY(rig.workspace->stage() != nullptr);
    rig.controller->setMobileTab(KavrelMobileTab::more);
    QApplication::processEvents();
    QVERIFY(rig.workspace->stage() == nullptr);
    // Another section: the compact header over the router, no stage.
    rig.controller->setActiveSection(KavrelStudioSection::studio);
    QApplication::processEvents();
    QCOMPARE(rig.workspace->page()->objectName(), QStringLiteral("compact_section_page"));
    QVERIFY(rig.workspace->page()->findChild<QWidget*>(
        partName([&](QWidget* p) { return kavrel::widgets::makeCompactSectionHeaderBar(c, p); })));
    QVERIFY(rig.workspace->stage() == nullptr);
  }

  void boothSplit() {
    const double stageMin = 80;
    const BoothSplit tight = KavrelWorkspace::boothSplit(590 + 32 + stageMin + 3, stageMin);
    QCOMPARE(tight.handle, 3.0);
    QCOMPARE(tight.stageMax, stageMin);
    const BoothSplit low = KavrelWorkspace::boothSplit(500, stageMin);  // lower still: capped the same
    QCOMPARE(low.handle, 3.0);
    QCOMPARE(low.stageMax, stageMin);
    const BoothSplit tall = KavrelWorkspace::boothSplit(1200, stageMin);
    QCOMPARE(tall.handle, 11.0);
    QCOMPARE(tall.stageMax, 1200 - 32 - 590 - 11.0);

    // In a window: the handle and the stage follow the body's height.
    WorkspaceRig rig(QSize(1440, 900));
    QCOMPARE(rig.workspace->splitHandle()->height(), 11);
    const double min = StackedWaveformStage::minHeightFor(rig.workspace, 2);
    const int body = rig.workspace->bodyBand()->height();
    QCOMPARE(rig.workspace->currentSplit().stageMax, body - 32 - 590 - 11.0);
    // Another layout: no split rule, an 11-unit handle and no cap.
    rig.controller->setLayoutMode(KavrelLayoutMode::stage);
    QApplication::processEvents();
    QVERIFY(std::isinf(rig.workspace->currentSplit().stageMax));
    QVERIFY(min > 34);
  }

  void keptRoutesKeepTheirState() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    QCOMPARE(rig.workspace->routeKey(), QStringLiteral("mode:proBooth"));
    QWidget* booth = rig.workspace->cachedRoute(QStringLiteral("mode:proBooth"));
    QVERIFY(qobject_cast<ProBoothLayout*>(booth));
    auto* probe = new QLineEdit(booth);
    probe->setObjectName(QStringLiteral("probe"));
    probe->setText(QStringLiteral("kept"));

    c.setLayoutMode(KavrelLayoutMode::stage);
    c.setActiveSection(KavrelStudioSection::library);
    QCOMPARE(rig.workspace->routeKey(), QStringLiteral("sec:library"));
    QVERIFY(rig.find(QStringLiteral("repaint:library")));
    c.setActiveSection(KavrelStudioSection::perform);
    QCOMPARE(rig.workspace->routeKey(), QStringLiteral("mode:stage"));
    // Through compact and back: the cache stays.
    rig.resize(QSize(900, 700));
    QVERIFY(rig.workspace->compact());
    rig.resize(QSize(1440, 900));
    c.setLayoutMode(KavrelLayoutMode::proBooth);
    QCOMPARE(rig.workspace->cachedRoute(QStringLiteral("mode:proBooth")), booth);
    QCOMPARE(booth->findChild<QLineEdit*>(QStringLiteral("probe"))->text(), QStringLiteral("kept"));
    QVERIFY(booth->isVisible());
    QCOMPARE(rig.workspace->cachedRoutes(), (QStringList{"mode:proBooth", "mode:stage", "sec:library"}));
    QVERIFY(rig.find(QStringLiteral("desktop_route_mode:stage")));
    QVERIFY(!rig.find(QStringLiteral("desktop_route_mode:stage"))->isVisible());
    QVERIFY(rig.workspace->ephemeralRoute() == nullptr);
  }

  void otherRoutesAreBuiltAfresh() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    c.setActiveSection(KavrelStudioSection::studio);
    QPointer<QWidget> first = rig.workspace->ephemeralRoute();
    QVERIFY(first);
    QCOMPARE(first->objectName(), QStringLiteral("ephemeral_route_sec:studio"));
    // The kept stack hides under it.
    QVERIFY(!rig.find(QStringLiteral("workspace_route_stack"))->isVisible());
    // An unrelated frame rebuild keeps the same view.
    c.toggleCommandPalette();
    QCOMPARE(rig.workspace->ephemeralRoute(), first.data());
    c.toggleCommandPalette();
    c.setActiveSection(KavrelStudioSection::perform);
    // Views leave at once and go once the event loop is back.
    QVERIFY(!first || !first->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!first);
    c.setActiveSection(KavrelStudioSection::studio);
    QVERIFY(rig.workspace->ephemeralRoute() != nullptr);
    QCOMPARE(rig.workspace->ephemeralRoute()->objectName(), QStringLiteral("ephemeral_route_sec:studio"));
    QCOMPARE(rig.workspace->cachedRoutes(), QStringList{"mode:proBooth"});
    // Touch mode wins over the section on the desktop.
    c.setLayoutMode(KavrelLayoutMode::touch);
    QCOMPARE(rig.workspace->routeKey(), QStringLiteral("mode:touch"));
    QVERIFY(rig.workspace->ephemeralRoute()->findChild<kavrel::widgets::TouchLayout*>());
    QVERIFY(rig.workspace->ephemeralRoute()->findChild<kavrel::widgets::TouchLayout*>()->desktop());
  }

  void themeSwitchDropsTheCache() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    c.setLayoutMode(KavrelLayoutMode::stage);
    c.setLayoutMode(KavrelLayoutMode::aiStudio);
    QCOMPARE(rig.workspace->cachedRoutes().size(), 3);
    QPointer<QWidget> oldAi = rig.workspace->cachedRoute(QStringLiteral("mode:aiStudio"));
    c.toggleTheme();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!oldAi);
    QCOMPARE(rig.workspace->cachedRoutes(), QStringList{"mode:aiStudio"});
    QVERIFY(rig.workspace->cachedRoute(QStringLiteral("mode:aiStudio")) != nullptr);
  }

  // The notice rules, one step at a time, read from the strips they give. A step is
  // "<kind>[/<home>][/bg][/s=<subject>]:<text>" (a post; "bg" for a library notice of the start or
  // of a save in the background, which does not lead), "press" (a key or button), "ok:<subject>"
  // (that action went well), "dismiss:<text>" or "rewrite:<from>=<to>" (a library notice).
  void noticeRule_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("tooltips");
    const QString action = QStringLiteral("Dismiss notice");
    const QString transport = QStringLiteral("Dismiss transport notice");
    const QString recording = QStringLiteral("Dismiss recording notice");
    const QString library = QStringLiteral("Dismiss library notice");
    QTest::newRow("routine statuses make no strip")
        << QStringList{"progress:Analyzing 3/9", "progress:Set planned: 8 tracks", "progress:Discovering music"} << QStringList{}
        << QStringList{};
    QTest::newRow("a refusal stands through routine statuses")
        << QStringList{"refusal:Wait for track loading", "progress:Analyzing 3/9", "progress:Set planned: 8 tracks"}
        << QStringList{"Wait for track loading"} << QStringList{action};
    QTest::newRow("a result stands until a press")
        << QStringList{"result:Ejected Deck C", "progress:Analyzing", "press"} << QStringList{} << QStringList{};
    QTest::newRow("a newer refusal replaces a refusal")
        << QStringList{"refusal:Timeline is empty", "result:Ejected Deck C", "refusal:Wait for track loading"}
        << QStringList{"Wait for track loading"} << QStringList{action};
    QTest::newRow("a refusal never replaces a failure")
        << QStringList{"failure/s=mix:Skipped card", "refusal:Deck B is not heard"}
        << QStringList{"Deck B is not heard", "Skipped card"} << QStringList{action, action};
    QTest::newRow("a failure of the DJ's replaces a refusal")
        << QStringList{"refusal:Deck B is not heard", "failure/s=mix:Mix called off"} << QStringList{"Mix called off"}
        << QStringList{action};
    QTest::newRow("a press leaves failures standing")
        << QStringList{"failure:Skipped one", "refusal:No songs", "press"} << QStringList{"Skipped one"} << QStringList{action};
    QTest::newRow("two failed cards both stand, the latest first")
        << QStringList{"failure:Skipped one", "failure:Skipped two"} << QStringList{"Skipped two", "Skipped one"}
        << QStringList{action, action};
    QTest::newRow("a routine status of the same subject leaves its failure")
        << QStringList{"failure/s=mix:Skipped card", "progress/s=mix:Auto-Mixing"} << QStringList{"Skipped card"}
        << QStringList{action};
    QTest::newRow("the same action going well ends its failure")
        << QStringList{"failure/s=mix:Mix called off", "progress/s=mix:Auto-Mixing", "ok:mix"} << QStringList{} << QStringList{};
    QTest::newRow("a result of the same action ends its failure")
        << QStringList{"failure/s=plan:Could not refill", "result/s=plan:Set planned"} << QStringList{"Set planned"}
        << QStringList{action};
    QTest::newRow("a notice rewritten keeps its place")
        << QStringList{"failure/library:load A", "failure/library:load B", "rewrite:load A=landed A"}
        << QStringList{"load B", "landed A"} << QStringList{QStringLiteral("Dismiss library notice"),
                                                            QStringLiteral("Dismiss library notice")};
    QTest::newRow("a good save ends that store's failure only")
        << QStringList{"failure/library/bg/s=save-a:Could not save a", "failure/library/bg/s=save-b:Could not save b",
                       "ok:save-a"}
        << QStringList{"Could not save b"} << QStringList{library};
    QTest::newRow("the same store failing again is one notice")
        << QStringList{"failure/library/bg/s=save-a:Could not save a: full", "failure/library/bg/s=save-a:Could not save a: gone"}
        << QStringList{"Could not save a: gone"} << QStringList{library};
    QTest::newRow("the same failure again is one notice")
        << QStringList{"failure/library/bg:full", "failure/library/bg:full"} << QStringList{"full"} << QStringList{library};
    QTest::newRow("a library notice of the start keeps the refusal")
        << QStringList{"refusal:No songs", "failure/library/bg:set aside"} << QStringList{"No songs", "set aside"}
        << QStringList{action, library};
    // The band's order: the DJ's latest notice, then the transport's, the recorder's, the other
    // actions' and the library's, oldest first; two strips, the last counting the rest.
    QTest::newRow("three alerts") << QStringList{"failure/library/bg:set aside", "failure/library/bg:unchecked",
                                                 "failure/library/bg:full"}
                                  << QStringList{"set aside", "unchecked (+1 more)"} << QStringList{library, library};
    QTest::newRow("the latest load's failure first")
        << QStringList{"failure/library:load A", "failure/library:load B", "failure/library:load C", "failure/library:load D"}
        << QStringList{"load D", "load A (+2 more)"} << QStringList{library, library};
    QTest::newRow("the transport's before the recorder's and the library's")
        << QStringList{"failure/library/bg:set aside", "failure/recording:rec failed", "failure/transport:lost",
                       "refusal:refused"}
        << QStringList{"refused", "lost (+2 more)"} << QStringList{action, transport};
    QTest::newRow("the recorder's before the library's")
        << QStringList{"failure/library/bg:set aside", "failure/recording:rec failed", "dismiss:rec failed",
                       "failure/recording:rec failed again"}
        << QStringList{"rec failed again", "set aside"} << QStringList{recording, library};
    QTest::newRow("a later good take ends the failed one")
        << QStringList{"failure/recording/s=take:rec failed", "result/recording/s=take:Recording saved"}
        << QStringList{"Recording saved"} << QStringList{recording};
    // A path's percent sign is the notice's own text, not a place for the count.
    QTest::newRow("a percent sign in a path")
        << QStringList{"failure/library/bg:a", "failure/library/bg:/Music/100%1 %2.mp3", "failure/library/bg:b"}
        << QStringList{"a", "/Music/100%1 %2.mp3 (+1 more)"} << QStringList{library, library};
  }
  void noticeRule() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, tooltips);
    NoticeBoard board;
    for (const QString& step : steps) {
      if (step == QLatin1String("press")) {
        board.endAnswer();
        continue;
      }
      if (step.startsWith(QLatin1String("ok:"))) {
        board.endSubject(step.mid(3));
        continue;
      }
      const qsizetype colon = step.indexOf(QLatin1Char(':'));
      const QString head = step.left(colon);
      const QString text = step.mid(colon + 1);
      if (head == QLatin1String("rewrite")) {
        board.rewrite(NoticeHome::library, text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1));
        continue;
      }
      if (head == QLatin1String("dismiss")) {
        for (const StandingNotice& n : board.ordered())
          if (n.text == text) board.dismiss(n.id);
        continue;
      }
      const QStringList parts = head.split(QLatin1Char('/'));
      const std::map<QString, StatusKind> kinds{{"progress", StatusKind::progress},
                                                {"result", StatusKind::result},
                                                {"refusal", StatusKind::refusal},
                                                {"failure", StatusKind::failure}};
      const std::map<QString, NoticeHome> homes{{"action", NoticeHome::action},
                                                {"transport", NoticeHome::transport},
                                                {"recording", NoticeHome::recording},
                                                {"library", NoticeHome::library}};
      NoticeHome home = NoticeHome::action;
      bool leads = true;
      QString subject;
      for (const QString& part : parts.mid(1)) {
        if (part == QLatin1String("bg"))
          leads = false;
        else if (part.startsWith(QLatin1String("s=")))
          subject = part.mid(2);
        else
          home = homes.at(part);
      }
      board.post(StatusNotice{text, kinds.at(parts.front()), subject}, home, leads);
    }
    QStringList gotTooltips, gotTexts;
    for (const KavrelWorkspace::NoticeStrip& strip : KavrelWorkspace::noticeStrips(board.ordered())) {
      gotTooltips << strip.dismissTooltip;
      gotTexts << strip.text();
    }
    QCOMPARE(gotTexts, texts);
    QCOMPARE(gotTooltips, tooltips);
  }

  // A refused transport action (looping an empty deck) in the booth: its strip lies over the top
  // of the library pane, whose view starts below it; the body, the decks and the mixer stay where
  // they were. A newer refusal takes its place, a routine status does not, and a key pressed
  // elsewhere ends it. In the stage layout the strip stands between the top bar and the body.
  void noticeStripsFollowTheStatus() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    KavrelWorkspace& w = *rig.workspace;
    QTRY_VERIFY(!w.routePending());
    const auto inWorkspace = [&](const QWidget* v) { return QRect(v->mapTo(&w, QPoint(0, 0)), v->size()); };
    QWidget* library = rig.find(QStringLiteral("repaint:library"));
    QWidget* mixer = rig.find(QStringLiteral("mixer.view"));
    QWidget* deckA = rig.find(QStringLiteral("repaint:deck.A"));
    QVERIFY(library && mixer && deckA);
    const QRect bodyBefore = w.bodyBand()->geometry();
    const QRect libraryBefore = inWorkspace(library), mixerBefore = inWorkspace(mixer), deckBefore = inWorkspace(deckA);
    c.toggleLoop(KavrelDeckId::b, 4);
    QVERIFY(c.statusNotice().value_or(QString()).contains(QStringLiteral("Deck B before looping")));
    QCOMPARE(w.notices().size(), std::size_t(1));
    QCOMPARE(w.notices().front()->dismissButton()->toolTip(), QStringLiteral("Dismiss transport notice"));
    QApplication::processEvents();
    const QRect band = w.noticesBand()->geometry();
    QVERIFY(band.height() > 0 && w.noticesBand()->isVisible());
    QCOMPARE(QRect(band.topLeft(), QSize(band.width(), 0)), QRect(libraryBefore.topLeft(), QSize(libraryBefore.width(), 0)));
    QCOMPARE(inWorkspace(library), libraryBefore.adjusted(0, band.height(), 0, 0));
    QCOMPARE(w.bodyBand()->geometry(), bodyBefore);
    QCOMPARE(inWorkspace(mixer), mixerBefore);
    QCOMPARE(inWorkspace(deckA), deckBefore);
    // A notice that replaces the one on screen shows in its place.
    c.toggleLoop(KavrelDeckId::a, 4);
    QCOMPARE(w.notices().size(), std::size_t(1));
    auto* strip = w.notices().front();
    QVERIFY(strip->message().contains(QStringLiteral("Deck A before looping")));
    QVERIFY(strip->isVisible());
    // Routine work leaves it; a key pressed ends it, and the library takes its space back.
    c.postStatus(StatusNotice{QStringLiteral("Analyzing BPM & Keys (1/4)"), StatusKind::progress});
    QCOMPARE(w.notices().size(), std::size_t(1));
    QTest::keyClick(rig.window.get(), Qt::Key_F13);
    QVERIFY(w.notices().empty());
    QApplication::processEvents();
    QCOMPARE(inWorkspace(library), libraryBefore);

    // The stage layout: the strip above the body.
    c.setLayoutMode(KavrelLayoutMode::stage);
    QApplication::processEvents();
    const int stageBody = w.bodyBand()->height();
    c.toggleLoop(KavrelDeckId::b, 4);
    QCOMPARE(w.notices().size(), std::size_t(1));
    QVERIFY(w.noticesBand()->height() > 0);
    QCOMPARE(w.noticesBand()->y(), w.topBarBand()->height());
    QCOMPARE(w.bodyBand()->y(), w.topBarBand()->height() + w.noticesBand()->height());
    QCOMPARE(w.bodyBand()->height(), stageBody - w.noticesBand()->height());
    QTest::mouseClick(w.notices().front()->dismissButton(), Qt::LeftButton);
    QVERIFY(!c.statusNotice());
    QVERIFY(w.notices().empty());
    QCOMPARE(w.bodyBand()->height(), stageBody);
  }

  // The library's failure notices in the window: a catalog set aside at the start and a save
  // that fails each show as a strip of their own; the same failure again adds no strip; the
  // transport's notice comes first, the band still two strips high with the third notice counted;
  // a later routine status takes none of the library's, and dismissing one takes only that one.
  void libraryAlertsStayUntilDismissed() {
    WorkspaceRig rig(QSize(1440, 900), true, [](KavrelControllerOptions& o) {
      // The controller's own catalog loads the library: a catalog file cut short.
      o.neighbours.persistedLibrary = nullptr;
      QFile file(o.dataFolder + QStringLiteral("/library_catalog.json"));
      QVERIFY(file.open(QIODevice::WriteOnly) && file.write(R"({"tracks":[{"id":"a")") > 0);
    });
    KavrelController& c = *rig.controller;
    const auto messages = [&] {
      QStringList out;
      for (const auto* strip : rig.workspace->notices()) out << strip->message();
      return out;
    };
    QCOMPARE(messages().size(), 1);
    const QString setAside = messages().front();
    QVERIFY2(setAside.startsWith(QStringLiteral("library_catalog.json could not be read (")) &&
                 setAside.contains(QStringLiteral("set aside as library_catalog.corrupt-")),
             qPrintable(setAside));
    QCOMPARE(rig.workspace->notices().front()->dismissButton()->toolTip(), QStringLiteral("Dismiss library notice"));

    // The disk fills up: the save fails, and fails again the same way.
    c.catalog().persister().setWriterForTesting([](const QString& path, const QByteArray&) {
      throw FileSystemError(QStringLiteral("Cannot write"), path, ENOSPC);
    });
    const QString full = QStringLiteral(
        "Could not save library_catalog.json: No space left on device — your changes are kept and saved again at the next "
        "change");
    for (int attempt = 0; attempt < 2; ++attempt) {
      QSignalSpy failed(&c.catalog().persister(), &AsyncCatalogPersister::writeFailed);
      c.catalog().savePersistedLibrary();
      QVERIFY(failed.wait(20000));
      QCOMPARE(messages(), (QStringList{setAside, full}));
    }
    // A refused transport action comes first; the band still holds two strips, the second
    // counting the notice that waits.
    c.toggleLoop(KavrelDeckId::b, 4);
    QCOMPARE(messages().size(), 2);
    QVERIFY(messages().front().contains(QStringLiteral("Deck B before looping")));
    QCOMPARE(messages().back(), setAside + QStringLiteral(" (+1 more)"));
    // A routine status takes none of them; a key pressed ends the refusal, not the library's.
    c.postStatus(StatusNotice{QStringLiteral("Ready to mix"), StatusKind::progress});
    QCOMPARE(messages().size(), 2);
    QVERIFY(messages().front().contains(QStringLiteral("Deck B before looping")));
    QTest::keyClick(rig.window.get(), Qt::Key_F13);
    QCOMPARE(messages(), (QStringList{setAside, full}));
    QTest::mouseClick(rig.workspace->notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(messages(), QStringList{full});
    QCOMPARE(c.statusNotice().value_or(QString()), QStringLiteral("Ready to mix"));
    QVERIFY(rig.workspace->noticesBand()->height() > 0);
  }

  // The scan's and the pick's "left out" in the window. ~/Music/tmp/Album holds two songs, a folder
  // below the folder the walk prunes: the scan names that folder and the rule; a song picked there
  // is not imported and the import says why. Each is on screen within a second of its run's end
  // and stands while a re-plan, a discovery run and an analysis post their statuses.
  void thePickAndTheScanSayWhatTheyLeftOut() {
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString album = music->filePath(QStringLiteral("tmp/Album"));
    QVERIFY(QDir().mkpath(album));
    for (const char* name : {"Artist T - One.wav", "Artist T - Two.wav"})
      QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                 {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                  QStringLiteral("2"), album + QLatin1Char('/') + QLatin1String(name), QStringLiteral("synth"),
                                  QStringLiteral("40"), QStringLiteral("sine"), QStringLiteral("440")}),
               0);
    WorkspaceRig rig(QSize(1440, 900), true, [](KavrelControllerOptions& o) { o.neighbours.persistedLibrary = nullptr; });
    KavrelController& c = *rig.controller;
    QTRY_VERIFY(!rig.workspace->routePending());
    const auto messages = [&] {
      QApplication::processEvents();
      QStringList out;
      for (const auto* strip : rig.workspace->notices()) out << strip->message();
      return out;
    };
    QTemporaryDir empty(QDir::homePath() + QStringLiteral("/empty-XXXXXX"));
    const auto routineWork = [&] {
      c.neighbours().startup->planFreshSet(false);
      const QFuture<int> scan = c.discoverAllUserMusic(false, {empty.path()}, false, false);
      QTRY_VERIFY_WITH_TIMEOUT(scan.isFinished(), 30000);
      const QFuture<void> analysis = c.analyzeAllLibraryTracks();
      QTRY_VERIFY_WITH_TIMEOUT(analysis.isFinished(), 30000);
    };
    const QString rule =
        QStringLiteral("below %1/tmp, and files below a folder named tmp count as studio or work material").arg(music->path());

    const QFuture<int> scan = c.discoverAllUserMusic(false, {music->path()}, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(scan.isFinished(), 30000);
    QCOMPARE(scan.result(), 0);
    const QString scanned = QStringLiteral("Scan complete (0 songs ready) · 2 files left out: they lie ") + rule;
    QElapsedTimer since;
    since.start();
    QTRY_VERIFY_WITH_TIMEOUT(messages() == QStringList{scanned}, 1000);
    QVERIFY(since.elapsed() < 1000);
    routineWork();
    QCOMPARE(messages(), QStringList{scanned});

    const QFuture<int> pick = c.importAudioFilePaths({album + QStringLiteral("/Artist T - One.wav")});
    QTRY_VERIFY_WITH_TIMEOUT(pick.isFinished(), 30000);
    const QString picked = QStringLiteral("No music tracks imported — 1 file left out: it lies ") + rule;
    since.restart();
    QTRY_VERIFY_WITH_TIMEOUT(messages() == QStringList{picked}, 1000);
    QVERIFY(since.elapsed() < 1000);
    routineWork();
    QCOMPARE(messages(), QStringList{picked});
    QVERIFY(c.catalog().tracks().empty());
  }

  // The common laptop screens, with no strip, one (a library notice) and two (and a refusal): the
  // layout is chosen from the window alone, so the pro booth keeps its mixer, crossfader and
  // channel faders, and each strip shows in full over the library pane.
  void theBoothKeepsItsMixerWhateverTheBandHolds_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("strips");
    for (const QSize size : {QSize(1366, 768), QSize(1280, 800), QSize(1366, 800)})
      for (int strips = 0; strips <= 2; ++strips)
        QTest::addRow("%dx%d, %d strips", size.width(), size.height(), strips) << size << strips;
  }
  void theBoothKeepsItsMixerWhateverTheBandHolds() {
    QFETCH(QSize, size);
    QFETCH(int, strips);
    WorkspaceRig rig(size);
    KavrelController& c = *rig.controller;
    KavrelWorkspace& w = *rig.workspace;
    QTRY_VERIFY(!w.routePending());
    if (strips >= 1)
      c.postLibraryAlert(
          StatusNotice{QStringLiteral("Could not save library_catalog.json: No space left on device — your changes "
                                      "are kept and saved again at the next change"),
                       StatusKind::failure, saveSubject(QStringLiteral("library_catalog.json"))});
    if (strips >= 2) c.performTimelineLive();
    QApplication::processEvents();
    QCOMPARE(int(w.notices().size()), strips);
    QVERIFY(!w.compact() && !w.topBarCompact());
    for (const char* name :
         {"ProBoothLayout", "mixer.view", "mixer.crossfader", "mixer.A.fader", "mixer.B.fader", "repaint:library"}) {
      QWidget* view = rig.find(QLatin1String(name));
      QVERIFY2(view && view->isVisible(), name);
      // Inside the window.
      QVERIFY2(rig.window->rect().contains(QRect(view->mapTo(rig.window.get(), QPoint(0, 0)), view->size())), name);
    }
    auto* mixer = rig.find<kavrel::widgets::MixerView>(QStringLiteral("mixer.view"));
    QVERIFY(!mixer->currentLayout().tooSmall);
    const QRect mixerRect(mixer->mapTo(&w, QPoint(0, 0)), mixer->size());
    for (const auto* strip : w.notices()) {
      const QRect at(strip->mapTo(&w, QPoint(0, 0)), strip->size());
      QVERIFY2(w.rect().contains(at) && !at.intersects(mixerRect), qPrintable(strip->message()));
      // Its whole text: the label is as tall as its wrapped text.
      const auto* label = strip->findChild<QLabel*>(QStringLiteral("recording_status_notice_text"));
      QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(strip->message()));
    }
  }

  // Four library notices at 1440 x 900, each from its real cause: a catalog file cut short, set
  // aside at the start (the library starts from its database copy), a track of that copy whose
  // file cannot be checked (a link to itself), and, once the library's disk is full, the failed
  // saves of a rating and of the catalog. The band holds two strips, the second counting the two
  // that wait, and the workspace keeps the layout two strips give it: the booth with its mixer,
  // crossfader, channel faders and library list. Dismissing a strip shows the next notice; a
  // transport notice comes before the library's.
  void fourLibraryNoticesKeepTheProBooth() {
    if (::geteuid() != 0) QSKIP("mounting the small file system needs root");
    QTemporaryDir base;
    const QString mount = base.filePath(QStringLiteral("fs"));
    const kavrel::app::test::SmallMount fs(mount, QStringLiteral("4m"));
    if (!fs.mounted()) QSKIP("tmpfs cannot be mounted here");
    const QString data = mount + QStringLiteral("/.kavreldj");
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString looped = music->filePath(QStringLiteral("Artist - Loop.wav"));
    WorkspaceRig rig(QSize(1440, 900), true, [&](KavrelControllerOptions& o) {
      // The controller's own catalog and rating store keep their files on the small disk.
      o.neighbours.persistedLibrary = nullptr;
      o.dataFolder = data;
      o.trackMetadataPath = data + QStringLiteral("/track_metadata.json");
      QVERIFY(QDir().mkpath(data));
      QVERIFY(QFile::link(QFileInfo(looped).fileName(), looped));
      nlohmann::ordered_json copy = nlohmann::ordered_json::parse(kavrel::app::test::offlineCatalog(1, 3).toStdString());
      copy["tracks"][0]["assetPath"] = looped.toStdString();
      QVERIFY(KavrelBindings::crateSyncCatalogInWorker(data + QStringLiteral("/kavrel_library.db"),
                                                       QByteArray::fromStdString(copy.dump()),
                                                       kavrel::app::test::realEngineLoader()));
      writeFileFlushed(data + QStringLiteral("/library_catalog.json"), R"({"tracks":[{"id":"a")");
    });
    KavrelController& c = *rig.controller;
    KavrelWorkspace& w = *rig.workspace;
    const auto texts = [&] {
      QStringList out;
      for (const auto* strip : w.notices()) out << strip->message();
      return out;
    };
    // What of the booth is missing from the window: its views that count; empty when all stand.
    const auto boothMissing = [&] {
      QStringList missing;
      if (w.compact() || w.topBarCompact()) missing << QStringLiteral("the desktop layout");
      for (const char* name : {"ProBoothLayout", "mixer.view", "mixer.crossfader", "mixer.A.fader", "mixer.B.fader",
                               "repaint:library", "crate_track_list_pane"}) {
        QWidget* view = rig.find(QLatin1String(name));
        if (!view || !view->isVisible()) missing << QLatin1String(name);
      }
      auto* mixer = rig.find<kavrel::widgets::MixerView>(QStringLiteral("mixer.view"));
      if (mixer && mixer->currentLayout().tooSmall) missing << QStringLiteral("the mixer's face");
      return missing.join(QStringLiteral(", "));
    };
    // Where the body, the waveform stage, the booth and its mixer stand: the notices move none.
    const auto places = [&] {
      QWidget* booth = rig.find(QStringLiteral("ProBoothLayout"));
      QWidget* mixer = rig.find(QStringLiteral("mixer.view"));
      return QList<QRect>{w.bodyBand()->geometry(), w.stage() ? w.stage()->geometry() : QRect(),
                          booth ? booth->geometry() : QRect(),
                          mixer ? QRect(mixer->mapTo(&w, QPoint(0, 0)), mixer->size()) : QRect()};
    };

    // The start: the catalog set aside and the track that could not be checked.
    QCOMPARE(c.catalog().crateTracks().size(), std::size_t(1));
    QCOMPARE(c.libraryAlerts().size(), qsizetype(2));
    QVERIFY(c.libraryAlerts().filter(QStringLiteral("set aside as library_catalog.corrupt-")).size() == 1);
    QVERIFY(c.libraryAlerts().filter(QStringLiteral("could not be checked (Too many levels of symbolic links: %1)").arg(looped)).size() == 1);
    QCOMPARE(texts(), c.libraryAlerts());
    QTRY_VERIFY(!w.routePending());
    QApplication::processEvents();
    QVERIFY2(boothMissing().isEmpty(), qPrintable(boothMissing()));
    const QList<QRect> withTwo = places();

    // The disk fills up: a rating and the catalog cannot be saved.
    kavrel::app::test::SmallMount::fill(mount + QStringLiteral("/filler"));
    c.catalog().metadata().setRating(c.catalog().crateTracks().front(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(c.libraryAlerts().filter(QStringLiteral("Could not save track_metadata.json: No space left on device")).size(),
                              qsizetype(1), 20000);
    c.catalog().savePersistedLibrary();
    QTRY_COMPARE_WITH_TIMEOUT(c.libraryAlerts().filter(QStringLiteral("Could not save library_catalog.json: No space left on device")).size(),
                              qsizetype(1), 20000);
    const QStringList alerts = c.libraryAlerts();
    QCOMPARE(alerts.size(), qsizetype(4));
    QApplication::processEvents();
    QCOMPARE(texts(), (QStringList{alerts[0], alerts[1] + QStringLiteral(" (+2 more)")}));
    // The count is part of the strip: its text and its accessible name.
    QCOMPARE(w.notices().back()->findChild<QLabel*>(QStringLiteral("recording_status_notice_text"))->text(), texts().back());
    QCOMPARE(w.notices().back()->accessibleName(), texts().back());
    QVERIFY2(boothMissing().isEmpty(), qPrintable(boothMissing()));
    QCOMPARE(places(), withTwo);

    // The strip that counts the others takes its own notice, and the next shows in its place.
    QTest::mouseClick(w.notices().back()->dismissButton(), Qt::LeftButton);
    QCOMPARE(texts(), (QStringList{alerts[0], alerts[2] + QStringLiteral(" (+1 more)")}));
    QTest::mouseClick(w.notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(texts(), (QStringList{alerts[2], alerts[3]}));
    QCOMPARE(c.libraryAlerts(), (QStringList{alerts[2], alerts[3]}));
    // A failed transport action takes the first place; the library's first notice follows and
    // the other waits.
    c.toggleLoop(KavrelDeckId::b, 4);
    QCOMPARE(texts().size(), 2);
    QVERIFY2(texts().front().contains(QStringLiteral("Deck B before looping")), qPrintable(texts().front()));
    QCOMPARE(texts().back(), alerts[2] + QStringLiteral(" (+1 more)"));
    QApplication::processEvents();
    QVERIFY2(boothMissing().isEmpty(), qPrintable(boothMissing()));
    QCOMPARE(places(), withTwo);
    QTest::mouseClick(w.notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(texts(), (QStringList{alerts[2], alerts[3]}));
  }

  // While Discover or the set architect is open over the booth, the notices band stays above it:
  // at the bottom of the window, where the dialogs keep a margin, painted over the dialog's layer;
  // closed, the band goes back over the booth's library pane.
  void theBandStaysAboveAnOpenDialog() {
    WorkspaceRig rig(QSize(1366, 768));
    KavrelController& c = *rig.controller;
    KavrelWorkspace& w = *rig.workspace;
    QTRY_VERIFY(!w.routePending());
    c.performTimelineLive();
    QApplication::processEvents();
    const QRect overBooth = w.noticesBand()->geometry();
    for (const QString& key : {QStringLiteral("musicDiscovery"), QStringLiteral("setArchitect")}) {
      if (key == QLatin1String("musicDiscovery"))
        c.openMusicDiscoveryDialog();
      else
        c.openSetArchitect();
      QApplication::processEvents();
      QWidget* dialog = w.overlay(key);
      QVERIFY2(dialog && dialog->isVisible(), qPrintable(key));
      QCOMPARE(w.notices().size(), std::size_t(1));
      QVERIFY(w.noticesBand()->isVisible());
      const QRect band = w.noticesBand()->geometry();
      QCOMPARE(band.bottom(), w.rect().bottom());
      QCOMPARE(band.width(), w.width());
      // Later children paint on top: the band comes after the dialog.
      const QObjectList order = w.children();
      QVERIFY2(order.indexOf(w.noticesBand()) > order.indexOf(dialog), qPrintable(key));
      // The widget under the band's middle is the strip, not the dialog.
      QWidget* under = w.childAt(band.center());
      QVERIFY2(under && (under == w.noticesBand() || w.noticesBand()->isAncestorOf(under)), qPrintable(key));
      if (key == QLatin1String("musicDiscovery"))
        c.closeMusicDiscoveryDialog();
      else
        c.closeSetArchitect();
      QApplication::processEvents();
      QCOMPARE(w.noticesBand()->geometry(), overBooth);
    }
  }

  // The music discovery layer is the dialog itself, over the whole workspace; each showing starts
  // from the default scan choices.
  void musicDiscoveryLayerStartsAfresh() {
    WorkspaceRig rig(QSize(1280, 800));
    KavrelController& c = *rig.controller;
    using kavrel::widgets::library::MusicDiscoveryDialog;
    const auto layer = [&] { return qobject_cast<MusicDiscoveryDialog*>(rig.workspace->overlay(QStringLiteral("musicDiscovery"))); };
    c.openMusicDiscoveryDialog();
    QVERIFY(layer());
    QCOMPARE(layer()->geometry(), rig.workspace->rect());
    QVERIFY(!layer()->includeDownloads() && layer()->scanExternalDrives());
    QWidget* chip = layer()->findChild<QWidget*>(QStringLiteral("discovery_include_downloads_chip"));
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    QVERIFY(layer()->includeDownloads());
    c.closeMusicDiscoveryDialog();
    QVERIFY(!layer());
    c.openMusicDiscoveryDialog();
    QVERIFY(layer());
    QVERIFY(!layer()->includeDownloads() && layer()->scanExternalDrives());
  }

  void overlaysPaintInOrder() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    // Opened in reverse: the paint order is the table's, not the opening order.
    c.openOnboarding();
    c.streaming().openHub();
    c.openMusicDiscoveryDialog();
    c.openClubUsbManager();
    c.openOnlineDirectorDialog();
    c.openSetArchitect();
    c.toggleDualScreen();
    c.openMidiLearn();
    c.openGridEditor(KavrelDeckId::a);
    c.toggleScratchPopover();
    c.openCommandPalette();
    QCOMPARE(rig.workspace->overlayKeys(),
             (QStringList{"commandPalette", "scratch", "grid", "midiLearn", "dualScreen", "setArchitect",
                          "onlineDirector", "clubUsb", "musicDiscovery", "streaming", "onboarding"}));
    // The recovery dialog follows the diagnostics service and takes its place between them.
    rig.services->recoverable = {QStringLiteral("take.wav")};
    rig.services->recoveryOpen = true;
    rig.services->touch();
    QCOMPARE(rig.workspace->overlayKeys().indexOf(QStringLiteral("recordingRecovery")), 4);
    // Each covers the workspace; closing one removes only it.
    QCOMPARE(rig.workspace->overlay(QStringLiteral("clubUsb"))->geometry(), rig.workspace->rect());
    c.closeClubUsbManager();
    QVERIFY(!rig.workspace->overlayKeys().contains(QStringLiteral("clubUsb")));
    QCOMPARE(rig.workspace->overlayKeys().size(), 11);
    rig.services->closeRecoveryDialog();
    QVERIFY(!rig.workspace->overlayKeys().contains(QStringLiteral("recordingRecovery")));
    // Sly replaces scratch (the controller closes the other popover).
    c.toggleSlyPopover();
    QCOMPARE(rig.workspace->overlayKeys().mid(0, 2), (QStringList{"commandPalette", "sly"}));
  }

  void frameTickAndRecoveryCheck() {
    WorkspaceRig rig(QSize(1440, 900), false);
    rig.services->recoverable = {QStringLiteral("take.wav")};
    QVERIFY(rig.services->callsOf(QStringLiteral("diagnostics.checkRecoverableRecordings")).isEmpty());
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    QTRY_COMPARE(rig.services->callsOf(QStringLiteral("diagnostics.checkRecoverableRecordings")).size(), 1);
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("recordingRecovery")) != nullptr);
    rig.workspace->update();
    QTest::qWait(50);
    QCOMPARE(rig.services->callsOf(QStringLiteral("diagnostics.checkRecoverableRecordings")).size(), 1);

    // Each frame tick evaluates the censor zones: a playing deck inside a "mute" zone loses its
    // vocals, and pausing there gives them back.
    KavrelController& c = *rig.controller;
    KavrelTrack t;
    t.id = QStringLiteral("censored");
    t.durationS = 60;
    t.bpm = 120;
    c.loadTrack(KavrelDeckId::a, t);
    ProLibraryEditService::of(c).censorZones[ProLibraryEditService::trackKey(t)] = {
        {QStringLiteral("cz_1"), 10, 11, QStringLiteral("mute"), QStringLiteral("CENSOR 1")}};
    auto frameAt = [&c](bool playing) {
      TelemetryFrame frame;
      frame.sequence = c.deck(KavrelDeckId::a).isPlaying ? 3 : 2;
      frame.decks[0].loaded = true;
      frame.decks[0].playing = playing;
      frame.decks[0].playheadS = 10.5;
      frame.decks[0].durationS = 60;
      frame.decks[0].bpm = 120;
      c.mirrorTelemetry(frame);
      c.frameTicks().set(c.frameTicks().value() + 1);
    };
    frameAt(true);
    QCOMPARE(c.deck(KavrelDeckId::a).stemGains[0], 0.0);
    frameAt(false);
    QCOMPARE(c.deck(KavrelDeckId::a).stemGains[0], 1.0);
  }

  void frameRebuildsOnlyOnShellChanges() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    const int frames = rig.workspace->frameBuilds();
    const int bodies = rig.workspace->bodyBuilds();
    c.nudgeMasterBpm(1);
    c.setTalkoverMode(QStringLiteral("TALK"));
    c.toggleRailExpanded();
    QCOMPARE(rig.workspace->frameBuilds(), frames);
    QCOMPARE(rig.workspace->bodyBuilds(), bodies);
    c.toggleFourDeck();
    QCOMPARE(rig.workspace->frameBuilds(), frames + 1);
    c.toggleFourDeck();
    c.openCommandPalette();
    QCOMPARE(rig.workspace->frameBuilds(), frames + 3);
    // Opening an overlay does not rebuild the body.
    QCOMPARE(rig.workspace->bodyBuilds(), bodies);
  }

  // A workspace made inside a window that already has its size (the root page once the window
  // is up) builds its desktop frame once: no compact page or bar first that the first layout
  // would replace. The booth follows on a later turn of the loop, built once, with every view.
  void workspaceInASizedParentBuildsItsBodyOnce() {
    WorkspaceRig rig(QSize(1440, 900), false);
    QWidget window;
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1440, 900);
    auto* workspace = new KavrelWorkspace(*rig.controller, &window);
    layout->addWidget(workspace);
    QCOMPARE(workspace->bodyBuilds(), 1);
    QCOMPARE(workspace->topBarBuilds(), 1);
    QVERIFY(!workspace->findChild<kavrel::widgets::TouchLayout*>());
    QVERIFY(workspace->routePending());
    QVERIFY(!workspace->findChild<ProBoothLayout*>());
    QCOMPARE(workspace->routeBuilds(), 0);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QTRY_VERIFY(!workspace->routePending());
    QApplication::processEvents();
    QCOMPARE(workspace->size(), QSize(1440, 900));
    QCOMPARE(workspace->routeKey(), QStringLiteral("mode:proBooth"));
    QCOMPARE(workspace->bodyBuilds(), 1);
    QCOMPARE(workspace->topBarBuilds(), 1);
    QCOMPARE(workspace->routeBuilds(), 1);
    auto* booth = workspace->findChild<ProBoothLayout*>(QStringLiteral("ProBoothLayout"));
    QVERIFY(booth && booth->isVisible());
    QCOMPARE(workspace->cachedRoute(QStringLiteral("mode:proBooth")), booth);
    QCOMPARE(booth->rebuildCount(), 1);
    for (const char* region : {"repaint:topBar", "repaint:waveform", "repaint:deck.A", "repaint:deck.B", "repaint:mixer",
                               "repaint:library"})
      QVERIFY2(workspace->findChild<QWidget*>(QLatin1String(region)) &&
                   workspace->findChild<QWidget*>(QLatin1String(region))->isVisible(),
               region);
    QVERIFY(!workspace->findChild<kavrel::widgets::TouchLayout*>());
  }

  void repaintRegionsAreNamed() {
    WorkspaceRig rig(QSize(1440, 900));
    QVERIFY(rig.find(QStringLiteral("repaint:topBar")));
    QVERIFY(rig.find(QStringLiteral("repaint:waveform")));
    QVERIFY(rig.find(QStringLiteral("repaint:waveform"))->findChild<StackedWaveformStage*>());
    QVERIFY(rig.find(QStringLiteral("waveform_split_handle")));
  }
};

KAVREL_TEST_SUITE(WorkspaceShellTest)

}  // namespace workspace_test

#include "workspace_test.moc"
