// The booth's notices band in a real window over a controller on the logging stand-in engine,
// the DJ's own actions failing or refused: the notice of the latest comes first (a failed load
// before three earlier ones, a MIX NOW refused while the room hears the incoming deck, a mix called
// off), read from the strips and their accessible names; the auto-DJ's routine status stays out.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "../native_bindings/recording_workspace_services.h"
#include "controller/controller_catalog.h"
#include "design/kavrel_design.h"
#include "ffi/kavrel_bindings.h"
#include "now_next_rig.h"
#include "recording_performance_ports.h"
#include "scripted_set_plan_port.h"
#include "widgets/workspace/kavrel_workspace.h"
#include "widgets/workspace/recording_status_notice.h"

using namespace kavrel::app;
using kavrel::app::test::NowNextRig;
using kavrel::app::test::plannedSetRig;
using kavrel::app::test::ScriptedSetPlanPort;
using kavrel::app::test::songs;
using D = KavrelDeckId;

namespace booth_notices_test {

// The booth in a window of its own over a planned-set rig.
struct Booth {
  Booth() {
    rig = plannedSetRig(port, [this](KavrelControllerOptions& o) {
      perf = kavrel::app::test::RecordingPerformancePorts::attach(o.neighbours, fakes);
      o.neighbours.workspaceServices = services;
    });
    window = std::make_unique<QWidget>();
    kavrel::design::KavrelDesign::install(window.get(), kavrel::design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    workspace = new kavrel::widgets::KavrelWorkspace(*rig->controller, window.get());
    layout->addWidget(workspace);
    window->resize(1440, 900);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
  }
  ~Booth() { window.reset(); }
  KavrelController& c() { return *rig->controller; }
  // What each strip reads, and its accessible name (the same, or a reader hears another notice).
  QStringList texts() {
    QApplication::processEvents();
    QStringList out;
    for (const auto* strip : workspace->notices()) {
      const QString text = strip->findChild<QLabel*>(QStringLiteral("recording_status_notice_text"))->text();
      out << (strip->accessibleName() == text ? text : QStringLiteral("%1 [named: %2]").arg(text, strip->accessibleName()));
    }
    return out;
  }
  // Asks `deck` to load `track` and serves frames whose telemetry says the engine's loader failed,
  // until the controller has taken the failure in (it asks the loader at most every 100 ms).
  void failLoad(D deck, const KavrelTrack& track, const QString& reason) {
    c().loadTrack(deck, track);
    failEngineLoad(deck, track, reason);
  }
  // The same for a load asked before. The frames served show no deck at all, unless `decksKept`:
  // then each deck holds what it shows (and what the rig's engineStillHas names).
  void failEngineLoad(D deck, const KavrelTrack& track, const QString& reason, bool decksKept = false) {
    const QString told =
        QStringLiteral("Could not load “%1” on Deck %2: ").arg(QFileInfo(track.assetPath).fileName(), deckLetter(deck));
    const auto taken = [&] { return !c().libraryAlerts().filter(told).isEmpty(); };
    QJsonArray failures{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()};
    failures[deckIndex(deck)] = QStringLiteral("failed to decode `%1` for `%2`: %3")
                                    .arg(KavrelBindings::resolveNativeTrackUri(track.assetPath), track.id, reason);
    rig->stub.setTelemetryJson(QJsonDocument(QJsonObject{{QStringLiteral("loadFailures"), failures}}).toJson().constData());
    QDeadlineTimer deadline(5000);
    while (!taken() && !deadline.hasExpired()) {
      if (decksKept) {
        rig->tick();
      } else {
        kavrel::app::test::FrameBuilder empty;
        rig->stub.setFrame(empty.sequence(++rig->sequence).data());
        rig->elapsedMicros += 16000;
        rig->pump->debugTick(std::chrono::microseconds(rig->elapsedMicros));
      }
      QTest::qWait(16);
    }
    rig->stub.setTelemetryJson(nullptr);
  }
  // Routine work of the kinds that post statuses all the time: a re-plan of the set, a discovery
  // run (its progress and its end) over a folder without music, and the library's analysis.
  void routineWork() {
    c().neighbours().startup->planFreshSet(false);
    QTemporaryDir empty(QDir::homePath() + QStringLiteral("/routine-XXXXXX"));
    const QFuture<int> scan = c().discoverAllUserMusic(false, {empty.path()}, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(scan.isFinished(), 20000);
    const QFuture<void> analysis = c().analyzeAllLibraryTracks();
    QTRY_VERIFY_WITH_TIMEOUT(analysis.isFinished(), 20000);
    QApplication::processEvents();
  }
  // Puts the on-air deck `secondsBefore` its mix point and runs one frame.
  void frameAt(double secondsBefore) {
    const D onAir = c().state().onAirDeck;
    const D next = onAir == D::a ? D::b : D::a;
    c().mutableDeck(onAir).positionS = c().cuePlans().planForDeck(deckIndex(next))->outgoingExitS - secondsBefore;
    rig->tick();
  }

  std::shared_ptr<ScriptedSetPlanPort> port = std::make_shared<ScriptedSetPlanPort>();
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingPerformancePorts> perf;
  std::shared_ptr<kavrel::widgets::RecordingWorkspaceServices> services =
      std::make_shared<kavrel::widgets::RecordingWorkspaceServices>();
  std::unique_ptr<NowNextRig> rig;
  std::unique_ptr<QWidget> window;
  kavrel::widgets::KavrelWorkspace* workspace = nullptr;
};

class BoothNoticesTest : public QObject {
  Q_OBJECT
 private slots:
  // Three decks keep their failed loads' notices; the fourth's failed load shows at once, first,
  // the oldest of the others beside it counting the two that wait. Its dismiss ends that notice,
  // and the others stand oldest first.
  void theLatestFailedLoadLeadsTheBand() {
    Booth b;
    QStringList alerts;
    for (const D deck : {D::a, D::b, D::c}) {
      const KavrelTrack t = b.rig->track(QStringLiteral("broken_%1").arg(deckLetter(deck)));
      b.failLoad(deck, t, QStringLiteral("no decoder for this file"));
      QCOMPARE(b.c().libraryAlerts().size(), alerts.size() + 1);
      alerts << b.c().libraryAlerts().back();
      QCOMPARE(b.texts().front(), alerts.back());
    }
    QVERIFY2(alerts[0].startsWith(QStringLiteral("Could not load “broken_A.wav” on Deck A: no decoder for this file.")),
             qPrintable(alerts[0]));
    b.failLoad(D::d, b.rig->track(QStringLiteral("broken_D")), QStringLiteral("no decoder for this file"));
    const QString latest = b.c().libraryAlerts().back();
    QVERIFY2(latest.startsWith(QStringLiteral("Could not load “broken_D.wav” on Deck D: ")), qPrintable(latest));
    QCOMPARE(b.texts(), (QStringList{latest, alerts[0] + QStringLiteral(" (+2 more)")}));
    // With KAVREL_NOTICE_SHOTS set (a folder), the screen's pixels of the booth: under Xvfb, what
    // the X server shows.
    if (const QString folder = qEnvironmentVariable("KAVREL_NOTICE_SHOTS"); !folder.isEmpty() && b.window->screen())
      b.window->screen()->grabWindow(b.window->winId()).save(folder + QStringLiteral("/band-latest-load.png"));
    // A routine status does not take a failure's place.
    b.c().postStatus(StatusNotice{QStringLiteral("Ready to mix"), StatusKind::progress});
    QCOMPARE(b.texts(), (QStringList{latest, alerts[0] + QStringLiteral(" (+2 more)")}));
    QTest::mouseClick(b.workspace->notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(b.texts(), (QStringList{alerts[0], alerts[1] + QStringLiteral(" (+1 more)")}));
    QCOMPARE(b.c().libraryAlerts(), alerts);
  }

  // Every refusal and failure an action of the booth can post, in the window: on screen within a
  // second of the action, first in the band, and still there after a re-plan, a discovery run
  // and an analysis have posted their statuses, which make no strip of their own.
  void eachNoticeStandsThroughRoutineWork_data() {
    QTest::addColumn<QString>("row");
    for (const char* row : {"instant doubles", "an empty timeline", "a hand load onto AUTO's deck", "two failed cards",
                            "AUTO with an empty library", "MIX NOW with an empty library"})
      QTest::newRow(row) << QString::fromLatin1(row);
  }
  void eachNoticeStandsThroughRoutineWork() {
    QFETCH(QString, row);
    Booth b;
    KavrelController& c = b.c();
    // Every status posted, to tell that none says a mix ran.
    QStringList posted;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString now = c.statusNotice().value_or(QString());
      if (posted.isEmpty() || posted.back() != now) posted << now;
    });
    const bool withSet = row == QLatin1String("a hand load onto AUTO's deck") || row == QLatin1String("two failed cards");
    if (withSet) {
      c.catalog().replaceTracks(songs(8));
      c.playOrResumeSet();
      b.rig->confirmLoads();
      QVERIFY(c.state().autoDjOn && c.deck(D::b).track);
    }
    QElapsedTimer since;
    since.start();
    QStringList expected;  // what the band reads, the newest first
    if (row == QLatin1String("instant doubles")) {
      c.loadTrack(D::a, songs(1).front());  // still loading
      c.cloneDeckTo(D::a, D::b);
      expected << QStringLiteral("Wait for track loading before instant doubles");
    } else if (row == QLatin1String("an empty timeline")) {
      c.performTimelineLive();
      expected << QStringLiteral("Timeline is empty — plan a set before bridging it live");
    } else if (row == QLatin1String("a hand load onto AUTO's deck")) {
      const KavrelTrack card = *c.deck(D::b).track;
      const KavrelTrack mine = songs(9).back();
      c.loadTrack(D::b, mine);
      b.rig->tick();
      QCOMPARE(c.deck(D::b).track->id, card.id);
      // Told once the card has landed there, not while it loads.
      QVERIFY(!c.leadNotice().value_or(QString()).startsWith(QStringLiteral("AUTO loaded")));
      b.rig->confirmLoads();
      expected << QStringLiteral(
                      "AUTO loaded “%1” on Deck B, its next deck: “%2”, loaded there by hand, was not kept (load it "
                      "onto Deck C or D, or switch AUTO off, to play it)")
                      .arg(card.title, mine.title);
    } else if (row == QLatin1String("two failed cards")) {
      // The card on B, then the next card of the set, each unreadable.
      for (int i = 0; i < 2; ++i) {
        const QStringList queued = b.rig->slotIds();
        const std::vector<KavrelTrack> library = songs(8);
        const KavrelTrack card = i == 0 ? *c.deck(D::b).track
                                        : *std::find_if(library.begin(), library.end(),
                                                        [&](const KavrelTrack& t) { return t.id == queued.front(); });
        b.failLoad(D::b, card, QStringLiteral("no decoder for this file"));
        b.rig->tick();
        const QString skipped = c.leadNotice().value_or(QString());
        QVERIFY2(skipped.startsWith(QStringLiteral("Skipped “%1” (%2): ").arg(QFileInfo(card.assetPath).fileName(), card.title)),
                 qPrintable(skipped));
        QVERIFY(!b.rig->slotIds().contains(card.id));
        expected.prepend(skipped);
      }
    } else if (row == QLatin1String("AUTO with an empty library")) {
      b.rig->clearLogs();
      c.toggleAutoDj();
      QVERIFY(!c.state().autoDjOn);
      // The controller's AUTO light is sent again, off.
      QVERIFY(b.rig->fakes->calls.contains(QStringLiteral("director.syncHardwareBoothFeedback")));
      expected << c.statusNotice().value_or(QString());
      QVERIFY2(expected.front().startsWith(QStringLiteral("AUTO stays off: ")), qPrintable(expected.front()));
    } else {
      c.triggerAutoMixNow();
      QVERIFY(!c.state().autoMixInProgress && !c.state().autoDjOn);
      expected << c.statusNotice().value_or(QString());
      QVERIFY2(expected.front().startsWith(QStringLiteral("MIX NOW has nothing to mix into: ")), qPrintable(expected.front()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!b.texts().isEmpty() && b.texts().front() == expected.front(), 1000);
    QVERIFY2(since.elapsed() < 1000, qPrintable(QString::number(since.elapsed())));
    const QStringList shown = b.texts();
    for (const QString& text : expected)
      QVERIFY2(shown.join(QLatin1Char('\n')).contains(text), qPrintable(shown.join(QLatin1Char('\n'))));

    b.routineWork();
    QCOMPARE(b.texts(), shown);
    // Nothing claims a mix that did not run.
    QVERIFY2(posted.filter(QStringLiteral("Mix Now executed")).isEmpty(), qPrintable(posted.join(QLatin1Char('\n'))));
    if (!withSet) QVERIFY(!c.state().autoDjOn);
  }

  // MIX NOW while the room hears the incoming deck: refused, the reason first in the band while it
  // is the status. Once the channel is closed the auto-DJ mixes; its routine "Auto-Mixing" status
  // is not a notice. The incoming deck running out calls the mix off: that reason leads the band
  // until dismissed, later statuses notwithstanding.
  void refusedAndCalledOffMixesAreInTheBand() {
    Booth b;
    KavrelController& c = b.c();
    c.catalog().replaceTracks(songs(8));
    c.playOrResumeSet();
    b.rig->confirmLoads();
    // The DJ plays another track on B, the crossfader in the middle: the room hears it.
    c.loadTrack(D::b, songs(9).back());
    c.togglePlayPause(D::b);
    b.rig->confirmLoads();
    QCOMPARE(c.mixer().setCrossfader(0.5), 0);
    // The set's start answers the DJ until their next action.
    QCOMPARE(b.texts().size(), 1);
    QVERIFY2(b.texts().front().startsWith(QStringLiteral("AI DJ Set Playing (")), qPrintable(b.texts().front()));
    c.triggerAutoMixNow();
    const QString refused = c.statusNotice().value_or(QString());
    QVERIFY2(refused.contains(QStringLiteral(" is on air: ")) && refused.contains(QStringLiteral(" is not loaded over it (stop Deck ")),
             qPrintable(refused));
    QCOMPARE(b.texts(), QStringList{refused});
    QCOMPARE(b.workspace->notices().front()->dismissButton()->toolTip(), QStringLiteral("Dismiss notice"));

    // B's channel closed: the mix begins, which ends the refusal of a mix.
    QCOMPARE(c.mixer().setFader(D::b, 0.0), 0);
    b.frameAt(-0.03);
    QVERIFY(c.state().autoMixInProgress);
    QVERIFY2(c.statusNotice().value_or(QString()).startsWith(QStringLiteral("Auto-Mixing (")), qPrintable(*c.statusNotice()));
    QCOMPARE(b.texts(), QStringList{});

    // The planned track the mix brought in on B, once loaded, runs out before the blend is done.
    b.rig->confirmLoads();
    QVERIFY(c.state().autoMixInProgress && c.deck(D::b).isPlaying);
    KavrelDeckState& incoming = c.mutableDeck(D::b);
    incoming.isPlaying = false;
    incoming.positionS = incoming.durationS;
    b.rig->tick();
    QVERIFY(!c.state().autoMixInProgress);
    const QString calledOff = c.statusNotice().value_or(QString());
    QVERIFY2(calledOff.startsWith(QStringLiteral("Mix called off: ")), qPrintable(calledOff));
    QCOMPARE(b.texts(), QStringList{calledOff});
    c.postStatus(StatusNotice{QStringLiteral("Scan complete (8 songs ready)"), StatusKind::progress});
    QCOMPARE(b.texts(), QStringList{calledOff});
    QTest::mouseClick(b.workspace->notices().front()->dismissButton(), Qt::LeftButton);
    QCOMPARE(b.texts(), QStringList{});
    QCOMPARE(c.statusNotice().value_or(QString()), QStringLiteral("Scan complete (8 songs ready)"));
  }

  // A mix called off stands until a later MIX NOW mixes: then it would say the opposite of what
  // the room hears, and goes.
  void aGoodMixNowEndsTheMixCalledOff() {
    Booth b;
    KavrelController& c = b.c();
    c.catalog().replaceTracks(songs(8));
    c.playOrResumeSet();
    b.rig->confirmLoads();
    b.frameAt(-0.03);
    b.rig->confirmLoads();
    QVERIFY(c.state().autoMixInProgress && c.deck(D::b).isPlaying);
    KavrelDeckState& incoming = c.mutableDeck(D::b);
    incoming.isPlaying = false;
    incoming.positionS = incoming.durationS;
    b.rig->tick();
    const QString calledOff = c.leadNotice().value_or(QString());
    QVERIFY2(calledOff.startsWith(QStringLiteral("Mix called off: ")), qPrintable(calledOff));
    QCOMPARE(b.texts(), QStringList{calledOff});
    // MIX NOW now mixes the next card in: the called-off notice goes, the mix's own answer stands
    // once its card has landed and the mix runs.
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress);
    b.rig->confirmLoads();
    QVERIFY2(b.texts().filter(QStringLiteral("Mix called off: ")).isEmpty(), qPrintable(b.texts().join(QLatin1Char('\n'))));
    QCOMPARE(b.texts().size(), 1);
    QVERIFY2(b.texts().front().startsWith(QStringLiteral("Mix Now executed via ")), qPrintable(b.texts().front()));
  }

  // MIX NOW into a channel the room cannot hear (the AI actions off, B's fader closed): refused,
  // the reason in the band through routine statuses; the DJ's next action's result replaces it.
  void aMixIntoAClosedChannelIsInTheBand() {
    Booth b;
    KavrelController& c = b.c();
    c.catalog().replaceTracks(songs(8));
    c.playOrResumeSet();
    b.rig->confirmLoads();
    c.setAiActionLevel(KavrelAiActionLevel::off);
    QCOMPARE(c.mixer().setFader(D::b, 0.0), 0);
    c.triggerAutoMixNow();
    QVERIFY(!c.state().autoMixInProgress);
    const QString refused = c.statusNotice().value_or(QString());
    QVERIFY2(refused.startsWith(QStringLiteral("Deck B is not heard: ")), qPrintable(refused));
    QCOMPARE(b.texts(), QStringList{refused});
    c.postStatus(StatusNotice{QStringLiteral("Analyzing BPM & Keys (1/8)"), StatusKind::progress});
    QCOMPARE(b.texts(), QStringList{refused});
    c.postStatus(StatusNotice{QStringLiteral("Ejected Deck C"), StatusKind::result});
    QCOMPARE(b.texts(), QStringList{QStringLiteral("Ejected Deck C")});
  }

  // AUTO mixes into its card on B and the card cannot be read: the skip is told, and it stands
  // through the next mix the auto-DJ begins at once and its routine statuses, until dismissed.
  // Once that mix runs, the skip no longer says that Deck A stays on air.
  void aSkippedCardStandsThroughTheNextMix() {
    Booth b;
    KavrelController& c = b.c();
    c.catalog().replaceTracks(songs(8));
    c.playOrResumeSet();
    b.rig->confirmLoads();
    const KavrelTrack card = *c.deck(D::b).track;
    b.frameAt(-0.03);
    QVERIFY(c.state().autoMixInProgress);
    const KavrelDeckState deckA = c.deck(D::a);
    b.failLoad(D::b, card, QStringLiteral("no decoder for this file"));
    // (The failure's frames showed the engine's decks empty: Deck A plays on as it did.)
    c.mutableDeck(D::a) = deckA;
    b.rig->tick();
    const QString skipped = c.leadNotice().value_or(QString());
    QVERIFY2(skipped.startsWith(QStringLiteral("Skipped “%1” (%2): ").arg(QFileInfo(card.assetPath).fileName(), card.title)),
             qPrintable(skipped));
    // (It says Deck A stays on air only while the room hears it play.)
    const QString onAir = QStringLiteral(" · Deck A stays on air");
    const QString rest = skipped.endsWith(onAir) ? skipped.chopped(onAir.size()) : skipped;
    // The deck on air is still at its end: the next card is loaded and mixed in.
    for (int i = 0; i < 40 && !(c.state().autoMixInProgress && c.deck(D::b).isPlaying); ++i) b.rig->tick();
    QVERIFY(c.state().autoMixInProgress);
    QVERIFY2(c.statusNotice().value_or(QString()).startsWith(QStringLiteral("Auto-Mixing (")), qPrintable(*c.statusNotice()));
    QVERIFY2(b.texts().contains(rest), qPrintable(b.texts().join(QLatin1Char('\n'))));
    for (int i = 0; i < 20; ++i) b.rig->tick();
    b.routineWork();
    QVERIFY2(b.texts().contains(rest), qPrintable(b.texts().join(QLatin1Char('\n'))));
    for (auto* strip : b.workspace->notices())
      if (strip->message() == rest) QTest::mouseClick(strip->dismissButton(), Qt::LeftButton);
    QVERIFY(!b.texts().contains(rest));
  }

  // What each notice says is true when it is read, checked on every status posted: MIX NOW into a
  // card that fails never says that the mix ran, and one into a card that loads says so once the
  // card has landed; a deck that is stopped is never said to stay on air.
  void mixNowSaysItRanOnlyOnceItRuns() {
    Booth b;
    KavrelController& c = b.c();
    struct Post {
      QString text;
      bool incomingLoading;
    };
    std::vector<Post> posted;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString now = c.statusNotice().value_or(QString());
      if (posted.empty() || posted.back().text != now) posted.push_back({now, c.bindings().isDeckSwapPending(1)});
    });
    c.catalog().replaceTracks(songs(8));
    c.playOrResumeSet();
    b.rig->confirmLoads();
    c.toggleAutoDj();
    QVERIFY(!c.state().autoDjOn);
    // The DJ's own track on B: MIX NOW loads the card over it.
    c.loadTrack(D::b, songs(9).back());
    b.rig->confirmLoads();
    const KavrelTrack card = c.plannedSetQueue().front().track;
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress);
    QVERIFY2(c.statusNotice().value_or(QString()).contains(QStringLiteral(" is still loading on Deck B")),
             qPrintable(*c.statusNotice()));
    // The engine plays A on, and B keeps the DJ's track while the card's load fails over it.
    b.rig->engineStillHas[1] = songs(9).back().id.toStdString();
    b.failEngineLoad(D::b, card, QStringLiteral("no decoder for this file"), true);
    b.rig->engineStillHas[1].reset();
    b.rig->tick();
    QVERIFY(!c.state().autoMixInProgress);
    QVERIFY2(c.leadNotice().value_or(QString()).startsWith(QStringLiteral("Skipped “")), qPrintable(*c.leadNotice()));
    for (int i = 0; i < 10; ++i) b.rig->tick();
    const auto executed = [&] {
      std::vector<Post> out;
      for (const Post& p : posted)
        if (p.text.startsWith(QStringLiteral("Mix Now executed via "))) out.push_back(p);
      return out;
    };
    const auto allPosted = [&] {
      QStringList texts;
      for (const Post& p : posted) texts << p.text;
      return texts.join(QLatin1Char('\n'));
    };
    QVERIFY2(executed().empty(), qPrintable(allPosted()));

    // The next MIX NOW's card loads: the mix runs once it has landed, and only then says so.
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress);
    QVERIFY2(executed().empty(), qPrintable(allPosted()));
    b.rig->confirmLoads();
    QCOMPARE(executed().size(), std::size_t(1));
    QVERIFY(!executed().front().incomingLoading);
    QVERIFY2(b.texts().front().startsWith(QStringLiteral("Mix Now executed via ")), qPrintable(b.texts().join(QLatin1Char('\n'))));
    for (const Post& p : posted)
      if (p.text.contains(QStringLiteral("stays on air"))) QVERIFY2(c.deck(D::a).isPlaying, qPrintable(p.text));
  }

  // MIX NOW with the deck on air stopped into a closed channel: refused, and Deck A, which plays
  // nothing, is not said to stay on air.
  void aStoppedDeckIsNotSaidToStayOnAir() {
    Booth b;
    KavrelController& c = b.c();
    c.catalog().replaceTracks(songs(8));
    c.loadTrack(D::a, songs(8).front());
    b.rig->confirmLoads();
    QVERIFY(!c.deck(D::a).isPlaying);
    c.setAiActionLevel(KavrelAiActionLevel::off);
    QCOMPARE(c.mixer().setFader(D::b, 0.0), 0);
    c.triggerAutoMixNow();
    const QString refused = c.statusNotice().value_or(QString());
    QVERIFY2(refused.startsWith(QStringLiteral("Deck B is not heard: ")), qPrintable(refused));
    QVERIFY2(!refused.contains(QStringLiteral("stays on air")), qPrintable(refused));
  }

  // The set's first card goes onto Deck B over the track the start put there: the start's load is
  // not the DJ's, and nothing says a track of theirs was not kept.
  void theStartsLoadIsNotTheDjs() {
    Booth b;
    KavrelController& c = b.c();
    QStringList posted;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString now = c.statusNotice().value_or(QString());
      if (posted.isEmpty() || posted.back() != now) posted << now;
    });
    c.catalog().replaceTracks(songs(8));
    c.syncDecksToRealSongs();
    b.rig->confirmLoads();
    c.playOrResumeSet();
    for (int i = 0; i < 10; ++i) b.rig->tick();
    QVERIFY(c.state().autoDjOn);
    QVERIFY2(posted.filter(QStringLiteral("by hand")).isEmpty(), qPrintable(posted.join(QLatin1Char('\n'))));
  }
};

}  // namespace booth_notices_test

using booth_notices_test::BoothNoticesTest;
KAVREL_TEST_SUITE(BoothNoticesTest)
#include "booth_notices_test.moc"
