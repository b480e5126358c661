// The workspace frame over a real controller: the compact decision at the window sizes that
// matter and the booth rule, the booth split, the kept and rebuilt desktop routes, the theme
// dropping the route cache, the notice strips (the library's failure notices among them), the
// overlays' paint order, the frame tick and the recovery check after the first frame, and that the
// frame rebuilds only on shell changes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <nlohmann/json.hpp>

#include "../library/test_music_root.h"
#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/kavrel_bindings.h"
#include "library/catalog/async_catalog_persister.h"
#include "real_engine_loader.h"
#include "small_mount.h"
#include "state/durable_file.h"
#include "state/telemetry/telemetry_frame.h"
#include "test_registry.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/layouts/touch_layout.h"
#include "widgets/mixer/mixer_view.h"
#include "widgets/top_bar/top_bar.h"
#include "widgets/library_dialogs/music_discovery_dialog.h"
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

  void noticeRule_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("actionHome");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QStringList>("alerts");
    QTest::addColumn<QStringList>("tooltips");
    // What each strip reads.
    QTest::addColumn<QStringList>("texts");
    const QString action = QStringLiteral("Dismiss notice");
    const QString transport = QStringLiteral("Dismiss transport notice");
    const QString recording = QStringLiteral("Dismiss recording notice");
    const QString library = QStringLiteral("Dismiss library notice");
    const int status = int(ActionNoticeHome::status);
    const int alone = int(ActionNoticeHome::alone);
    const int listed = int(ActionNoticeHome::libraryAlert);
    const int recorder = int(ActionNoticeHome::recording);
    QTest::newRow("both") << "" << status << "lost" << "lost" << QStringList{} << QStringList{transport, recording}
                          << QStringList{"lost", "lost"};
    QTest::newRow("the transport's alone") << "" << status << "lost" << "" << QStringList{} << QStringList{transport}
                                           << QStringList{"lost"};
    QTest::newRow("recording only") << "" << status << "" << "rec" << QStringList{} << QStringList{recording} << QStringList{"rec"};
    QTest::newRow("none") << "" << status << "" << "" << QStringList{} << QStringList{} << QStringList{};
    // The library's alerts fill what the others leave; the rest wait and the last strip counts
    // them.
    QTest::newRow("an alert alone") << "" << status << "" << "" << QStringList{"full"} << QStringList{library} << QStringList{"full"};
    QTest::newRow("two alerts, none waiting") << "" << status << "" << "" << QStringList{"set aside", "full"}
                                              << QStringList{library, library} << QStringList{"set aside", "full"};
    QTest::newRow("three alerts") << "" << status << "" << "" << QStringList{"set aside", "unchecked", "full"}
                                  << QStringList{library, library} << QStringList{"set aside", "unchecked (+1 more)"};
    QTest::newRow("four alerts") << "" << status << "" << "" << QStringList{"set aside", "unchecked", "full", "full too"}
                                 << QStringList{library, library} << QStringList{"set aside", "unchecked (+2 more)"};
    QTest::newRow("the transport's first") << "" << status << "lost" << "" << QStringList{"set aside", "unchecked", "full"}
                                           << QStringList{transport, library} << QStringList{"lost", "set aside (+2 more)"};
    QTest::newRow("two alerts beside both") << "" << status << "lost" << "lost" << QStringList{"set aside", "full"}
                                            << QStringList{transport, recording} << QStringList{"lost", "lost (+2 more)"};
    QTest::newRow("the recording's before the alerts") << "" << status << "" << "rec" << QStringList{"set aside", "full"}
                                                       << QStringList{recording, library} << QStringList{"rec", "set aside (+1 more)"};
    // The DJ's latest action that failed or was refused comes first, shown once.
    QTest::newRow("the latest load's failure first")
        << "load D" << listed << "" << "" << QStringList{"load A", "load B", "load C", "load D"} << QStringList{library, library}
        << QStringList{"load D", "load A (+2 more)"};
    QTest::newRow("a refusal before the transport's") << "refused" << status << "lost" << "" << QStringList{"full"}
                                                      << QStringList{action, transport} << QStringList{"refused", "lost (+1 more)"};
    QTest::newRow("a refusal that is the transport's notice") << "lost" << status << "lost" << "" << QStringList{}
                                                              << QStringList{action} << QStringList{"lost"};
    QTest::newRow("a mix called off before the recording's") << "called off" << alone << "" << "rec" << QStringList{}
                                                             << QStringList{action, recording} << QStringList{"called off", "rec"};
    QTest::newRow("the recording's failure first") << "rec failed" << recorder << "lost" << "rec failed" << QStringList{"full"}
                                                   << QStringList{recording, transport} << QStringList{"rec failed", "lost (+1 more)"};
    // A path's percent sign is the notice's own text, not a place for the count.
    QTest::newRow("a percent sign in a path") << "" << status << "" << "" << QStringList{"a", "/Music/100%1 %2.mp3", "b"}
                                              << QStringList{library, library} << QStringList{"a", "/Music/100%1 %2.mp3 (+1 more)"};
  }
  void noticeRule() {
    QFETCH(QString, action);
    QFETCH(int, actionHome);
    QFETCH(QString, transport);
    QFETCH(QString, recording);
    QFETCH(QStringList, alerts);
    QFETCH(QStringList, tooltips);
    QFETCH(QStringList, texts);
    auto opt = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
    KavrelWorkspace::StandingNotices standing;
    standing.action = opt(action);
    standing.actionHome = ActionNoticeHome(actionHome);
    standing.transport = opt(transport);
    standing.recording = opt(recording);
    standing.libraryAlerts = alerts;
    QStringList gotTooltips, gotTexts;
    for (const KavrelWorkspace::NoticeStrip& strip : KavrelWorkspace::noticeStrips(standing)) {
      gotTooltips << strip.dismissTooltip;
      gotTexts << strip.text();
      // A library strip's dismiss takes its own alert, the count never part of it.
      if (strip.kind == KavrelWorkspace::NoticeKind::library) QVERIFY(alerts.contains(strip.message));
    }
    QCOMPARE(gotTooltips, tooltips);
    QCOMPARE(gotTexts, texts);
  }

  void noticeStripsFollowTheStatus() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    const int bodyBefore = rig.workspace->bodyBand()->height();
    // A failed transport action: looping an empty deck.
    c.toggleLoop(KavrelDeckId::b, 4);
    QVERIFY(c.statusNotice().value_or(QString()).contains(QStringLiteral("Deck B before looping")));
    QCOMPARE(rig.workspace->notices().size(), std::size_t(1));
    auto* strip = rig.workspace->notices().front();
    QCOMPARE(strip->dismissButton()->toolTip(), QStringLiteral("Dismiss transport notice"));
    QVERIFY(rig.workspace->noticesBand()->height() > 0);
    QCOMPARE(rig.workspace->bodyBand()->y(), rig.workspace->topBarBand()->height() + rig.workspace->noticesBand()->height());
    QVERIFY(rig.workspace->bodyBand()->height() < bodyBefore);
    // A notice that replaces the one on screen shows in its place.
    c.toggleLoop(KavrelDeckId::a, 4);
    QVERIFY(c.statusNotice().value_or(QString()).contains(QStringLiteral("Deck A before looping")));
    QCOMPARE(rig.workspace->notices().size(), std::size_t(1));
    strip = rig.workspace->notices().front();
    QVERIFY(strip->message().contains(QStringLiteral("Deck A before looping")));
    QVERIFY(strip->isVisible());
    QVERIFY(rig.workspace->noticesBand()->height() > 0);
    QCOMPARE(rig.workspace->bodyBand()->y(), rig.workspace->topBarBand()->height() + rig.workspace->noticesBand()->height());
    QTest::mouseClick(strip->dismissButton(), Qt::LeftButton);
    QVERIFY(!c.statusNotice());
    QVERIFY(rig.workspace->notices().empty());
    QCOMPARE(rig.workspace->bodyBand()->height(), bodyBefore);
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
    // A failed transport action comes first; the band still holds two strips, the second counting
    // the notice that waits.
    const int bandWithTwo = rig.workspace->noticesBand()->height();
    c.toggleLoop(KavrelDeckId::b, 4);
    QCOMPARE(messages().size(), 2);
    QVERIFY(messages().front().contains(QStringLiteral("Deck B before looping")));
    QCOMPARE(messages().back(), setAside + QStringLiteral(" (+1 more)"));
    QCOMPARE(rig.workspace->noticesBand()->height(), bandWithTwo);
    // A routine status replaces the transport's notice, not the library's.
    c.postStatus(StatusNotice{QStringLiteral("Ready to mix")});
    QCOMPARE(messages(), (QStringList{setAside, full}));
    QTest::mouseClick(rig.workspace->notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(messages(), QStringList{full});
    QCOMPARE(c.statusNotice().value_or(QString()), QStringLiteral("Ready to mix"));
    QVERIFY(rig.workspace->noticesBand()->height() > 0);
    QCOMPARE(rig.workspace->bodyBand()->y(), rig.workspace->topBarBand()->height() + rig.workspace->noticesBand()->height());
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
    // Where the bands, the waveform stage and the booth stand.
    const auto places = [&] {
      QWidget* booth = rig.find(QStringLiteral("ProBoothLayout"));
      return QList<QRect>{w.noticesBand()->geometry(), w.bodyBand()->geometry(), w.stage() ? w.stage()->geometry() : QRect(),
                          booth ? booth->geometry() : QRect()};
    };

    // The start: the catalog set aside and the track that could not be checked.
    QCOMPARE(c.catalog().crateTracks().size(), std::size_t(1));
    QCOMPARE(c.libraryAlerts().size(), qsizetype(2));
    QVERIFY(c.libraryAlerts().filter(QStringLiteral("set aside as library_catalog.corrupt-")).size() == 1);
    QVERIFY(c.libraryAlerts().filter(QStringLiteral("could not be checked (Too many levels of symbolic links: %1)").arg(looped)).size() == 1);
    QCOMPARE(texts(), c.libraryAlerts());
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
