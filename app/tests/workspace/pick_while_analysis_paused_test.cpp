// A deck's Load key in the booth while the library's analysis over a backlog is paused: the picked
// file comes in, is analysed and reaches the deck while the backlog's run stays paused where it
// was, and the status names only the picked file.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include <vector>

#include "../library/test_music_root.h"
#include "controller/controller_catalog.h"
#include "controller/library_analysis_service.h"
#include "test_registry.h"
#include "widgets/deck/deck_header.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;

namespace pick_while_analysis_paused_test {

class PickWhileAnalysisPausedTest : public QObject {
  Q_OBJECT
 private slots:
  void aPickedFileReachesItsDeckWhileTheLibraryAnalysisIsPaused() {
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString song = music->filePath(QStringLiteral("picked/Artist P - Picked Song.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(song).path()));
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", song, "synth", "40", "sine", "440"});
    QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
    WorkspaceRig rig(QSize(1440, 900), true, [&](KavrelControllerOptions& o) {
      o.musicDiscovery.pickAudio = [song](bool, std::function<void(QStringList)> done) { done({song}); };
      // The backlog's files are on a drive that is not plugged in: they cannot be read.
      o.trackAnalyzer = [](const QString& path) -> std::optional<QVariantMap> {
        if (!QFileInfo::exists(path)) return std::nullopt;
        return QVariantMap{{"ok", true}, {"bpm", 124}, {"energy", 0.7}};
      };
    });
    KavrelController& c = *rig.controller;
    const std::vector<KavrelTrack> backlog = kavrel::app::test::absentTracks(400);
    c.catalog().replaceTracks(backlog);
    emit c.changed();

    // What the window shows: deck A's title and the library's analysis line and its key.
    auto deckTitle = [&] {
      auto* header = rig.find<kavrel::widgets::DeckStripHeader>(QStringLiteral("deck_header_A"));
      return header ? header->title() : QString();
    };
    auto analysisLine = [&] {
      auto* text = rig.find<QLabel>(QStringLiteral("crate_analysis_text"));
      return text && text->isVisible() ? text->toolTip() : QString();
    };
    auto shown = [&](const char* name) {
      QWidget* w = rig.find(QLatin1String(name));
      return w && w->isVisible();
    };
    auto click = [&](const char* name) {
      QWidget* w = rig.find(QLatin1String(name));
      QVERIFY2(w && w->isVisible(), name);
      QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    };

    (void)c.analyzeAllLibraryTracks();
    QTRY_VERIFY_WITH_TIMEOUT(c.libraryAnalysis().analysisCompletedCount() >= 3, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(shown("crate_analysis_pause"), 10000);
    click("crate_analysis_pause");
    QTRY_VERIFY_WITH_TIMEOUT(shown("crate_analysis_resume"), 10000);
    QVERIFY(c.libraryAnalysis().isAnalysisPaused());
    // The track under way when the pause came is finished first.
    QTest::qWait(300);
    const int done = c.libraryAnalysis().analysisCompletedCount();
    QVERIFY(done < 400);
    QTRY_VERIFY_WITH_TIMEOUT(analysisLine().startsWith(QStringLiteral("Analyzing %1/400 · ").arg(done)), 10000);
    QCOMPARE(deckTitle(), QStringLiteral("Empty Deck"));

    click("deck_load_btn_A");
    QTRY_COMPARE_WITH_TIMEOUT(deckTitle(), QStringLiteral("Picked Song"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(c.statusNotice().value_or(QString()), QStringLiteral("Imported & analyzed 1 track"), 30000);
    QVERIFY(c.deck(KavrelDeckId::a).track);
    QCOMPARE(c.deck(KavrelDeckId::a).track->assetPath, song);
    QVERIFY(c.deck(KavrelDeckId::a).track->isAnalyzed);
    QCOMPARE(c.deck(KavrelDeckId::a).bpm, 124.0);
    // The backlog's run stays paused where it was, in the window too.
    QVERIFY(shown("crate_analysis_resume"));
    QVERIFY(c.libraryAnalysis().isAnalysisPaused());
    QCOMPARE(c.libraryAnalysis().analysisCompletedCount(), done);
    QCOMPARE(c.libraryAnalysis().analysisTotalCount(), 400);
    QTRY_VERIFY_WITH_TIMEOUT(analysisLine().startsWith(QStringLiteral("Analyzing %1/400 · ").arg(done)), 10000);
    c.libraryAnalysis().cancelAnalysisQueue();
    QTRY_VERIFY_WITH_TIMEOUT(!c.isAnalyzingLibrary(), 30000);
  }
};

KAVREL_TEST_SUITE(PickWhileAnalysisPausedTest)

}  // namespace pick_while_analysis_paused_test

#include "pick_while_analysis_paused_test.moc"
