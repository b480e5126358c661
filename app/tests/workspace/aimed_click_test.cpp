// The DJ's clicks in the real window, sent through the window system as the pointer would send
// them, with a result or a refusal standing that the press itself ends: each lands on what was
// under the pointer when it began. A row's "Load B" and "+ Set", a double-click on a row and the
// library header's buttons and check boxes, in the booth (its strips over the library pane) and in
// the library section (the strip above the body), at 1920×1200 and 1366×768; a press held down
// while notices come and go moves nothing under it either.
#include <QDir>
#include <QProcess>
#include <QStyleHints>
#include <QtTest>

#include <functional>
#include <vector>

#include "../library/test_music_root.h"
#include "controller/controller_catalog.h"
#include "hardware/hardware_controller.h"
#include "library/view/library_view_state.h"
#include "test_registry.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;

namespace aimed_click_test {

// Twelve songs over three files the tests make.
std::vector<KavrelTrack> songs(const QTemporaryDir& music) {
  std::vector<QString> files;
  for (int i = 0; i < 3; ++i) {
    const QString file = music.filePath(QStringLiteral("Artist %1 - Song.wav").arg(i));
    if (!QFileInfo::exists(file) &&
        QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                  QStringLiteral("-c"), QStringLiteral("2"), file, QStringLiteral("synth"),
                                                  QStringLiteral("200"), QStringLiteral("sine"),
                                                  QString::number(220 * (i + 1))}) != 0)
      return {};
    files.push_back(file);
  }
  std::vector<KavrelTrack> out;
  for (int i = 0; i < 12; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("aimed_%1").arg(i, 2, 10, QLatin1Char('0'));
    t.title = QStringLiteral("Aimed Song %1").arg(i, 2, 10, QLatin1Char('0'));
    t.artist = QStringLiteral("Artist %1").arg(i % 3);
    t.assetPath = files[static_cast<std::size_t>(i % 3)];
    t.bpm = 120 + i;
    t.durationS = 200;
    t.cuePointsS = {0};
    out.push_back(t);
  }
  return out;
}

struct Window {
  Window(QSize size, KavrelStudioSection section, const std::vector<KavrelTrack>& tracks)
      : rig(size, true, [this, &tracks](KavrelControllerOptions&) { rig.fakes->startupLoad->tracks = tracks; }) {
    KavrelController& c = *rig.controller;
    c.setActiveSection(section);
    emit c.changed();
    QTRY_VERIFY(!rig.workspace->routePending());
    QApplication::processEvents();
  }
  QWindow* handle() const { return rig.window->windowHandle(); }
  // The widget's centre in the window, where the pointer aims.
  QPoint aim(const QWidget* w) const { return w->mapTo(rig.window.get(), w->rect().center()); }
  // A visible widget of that name lying wholly inside the window, uncovered at its centre.
  // (A kept route hidden behind the page has widgets of the same names.)
  QWidget* shown(const QString& name) const {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : rig.window->findChildren<QWidget*>(name)) {
      const QRect inWindow(w->mapTo(rig.window.get(), QPoint(0, 0)), w->size());
      if (!w->isVisible() || !rig.window->rect().contains(inWindow)) continue;
      // What a press at its centre reaches: the widget itself, not another lying over it.
      QWidget* under = rig.window->childAt(aim(w));
      if (under == w || w->isAncestorOf(under)) return w;
    }
    return nullptr;
  }
  // A result that stands until the DJ's next press, then the band settled.
  void standAnswer() {
    waitSettled();
    rig.controller->postStatus(StatusNotice{QStringLiteral("Ejected Deck C"), StatusKind::result});
    QApplication::processEvents();
    QVERIFY(!rig.workspace->notices().empty());
  }
  void waitSettled() {
    QTRY_VERIFY_WITH_TIMEOUT(!rig.workspace->holdsForPointer(), 3000);
    QApplication::processEvents();
  }
  // A click as the pointer makes it: press and release at one place in the window.
  void click(QPoint at) { QTest::mouseClick(handle(), Qt::LeftButton, {}, at); }
  WorkspaceRig rig;
};

class AimedClickTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<QTemporaryDir> music_ = kavrel::app::test::testMusicDir();
  std::vector<KavrelTrack> tracks_;

 private slots:
  void initTestCase() {
    tracks_ = songs(*music_);
    QCOMPARE(tracks_.size(), std::size_t(12));
  }

  void eachClickLandsWhereItWasAimed_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("section");
    for (const QSize size : {QSize(1920, 1200), QSize(1366, 768)})
      for (const KavrelStudioSection section : {KavrelStudioSection::perform, KavrelStudioSection::library})
        QTest::addRow("%dx%d %s", size.width(), size.height(),
                      section == KavrelStudioSection::perform ? "booth" : "library section")
            << size << static_cast<int>(section);
  }
  void eachClickLandsWhereItWasAimed() {
    QFETCH(QSize, size);
    QFETCH(int, section);
    Window w(size, static_cast<KavrelStudioSection>(section), tracks_);
    KavrelController& c = *w.rig.controller;

    // The first two rows whose keys lie on screen.
    std::vector<KavrelTrack> onScreen;
    for (const KavrelTrack& t : tracks_)
      if (w.shown(QStringLiteral("track_row_load_b_") + t.id) && w.shown(QStringLiteral("track_row_set_") + t.id) &&
          onScreen.size() < 2)
        onScreen.push_back(t);
    QCOMPARE(onScreen.size(), std::size_t(2));

    // "Load B" of the second row: the band keeps its height for the pointer, so the key under it
    // stays there; once the pointer has settled the band gives its height back.
    w.standAnswer();
    const KavrelTrack aimed = onScreen[1];
    QWidget* loadB = w.shown(QStringLiteral("track_row_load_b_") + aimed.id);
    const QPoint at = w.aim(loadB);
    w.click(at);
    QVERIFY(c.deck(KavrelDeckId::b).track);
    QCOMPARE(c.deck(KavrelDeckId::b).track->id, aimed.id);
    QVERIFY(w.rig.workspace->holdsForPointer());
    QCOMPARE(w.aim(loadB), at);
    w.waitSettled();

    // "+ Set" of the second row.
    w.standAnswer();
    w.click(w.aim(w.shown(QStringLiteral("track_row_set_") + aimed.id)));
    QVERIFY2(c.statusNotice().value_or(QString()).startsWith(QStringLiteral("Added \"%1\" to AI Set Queue").arg(aimed.title)),
             qPrintable(c.statusNotice().value_or(QString())));

    // A double-click on the first row's title: both its clicks select that row.
    w.standAnswer();
    c.libraryView().selectInspectedTrack(std::nullopt);
    QTest::mouseDClick(w.handle(), Qt::LeftButton, {}, w.aim(w.shown(QStringLiteral("track_row_title_") + onScreen[0].id)));
    QCOMPARE(c.libraryView().inspectedTrackId().value_or(QString()), onScreen[0].id);
    c.libraryView().selectInspectedTrack(std::nullopt);

    // The header's check boxes and buttons, each clicked with an answer standing.
    struct Key {
      const char* name;
      std::function<bool()> done;
      std::function<void()> undo;
    };
    LibraryViewState& view = c.libraryView();
    LibraryBrowseState& browse = c.libraryBrowse();
    HardwareController& hw = c.hardware();
    const std::vector<Key> keys{
        {"quick_filter_top_rated", [&] { return view.filterTopRated(); }, [&] { view.toggleFilterTopRated(); }},
        {"quick_filter_never_played", [&] { return view.filterNeverPlayed(); }, [&] { view.toggleFilterNeverPlayed(); }},
        {"filter_fits_deck_a", [&] { return browse.filterFitsDeckA(); }, [&] { browse.toggleFilterFitsDeckA(); }},
        {"crate_mode_samples", [&] { return hw.showSamplesAndStems(); }, [&] { hw.setShowSamplesAndStems(false); }},
        {"quick_filter_club_mixes", [&] { return view.filterClubMixes(); }, [&] { view.toggleFilterClubMixes(); }},
        {"quick_filter_with_notes", [&] { return view.filterWithNotes(); }, [&] { view.toggleFilterWithNotes(); }},
        {"filter_fits_deck_b", [&] { return browse.filterFitsDeckB(); }, [&] { browse.toggleFilterFitsDeckB(); }},
        {"crate_ai_set_btn", [&] { return c.state().setArchitectOpen; }, [&] { c.closeSetArchitect(); }},
        {"discover_music_btn", [&] { return c.state().musicDiscoveryOpen; }, [&] { c.closeMusicDiscoveryDialog(); }},
        {"crate_expand_library_btn", [&] { return hw.libraryExpanded(); }, [&] { hw.toggleLibraryExpanded(); }},
    };
    // (Those the header's row scrolls out of sight, under the mixer or past the pane's end, are
    // not there to click.)
    int clicked = 0;
    for (const Key& key : keys) {
      w.standAnswer();
      QWidget* target = w.shown(QLatin1String(key.name));
      if (!target) continue;
      QVERIFY2(!key.done(), key.name);
      w.click(w.aim(target));
      QVERIFY2(key.done(), key.name);
      ++clicked;
      key.undo();
      QApplication::processEvents();
    }
    QVERIFY2(clicked >= 3, qPrintable(QString::number(clicked)));
  }

  // A press held on a row while its answer ends and a new notice comes and goes: the row stays
  // under the pointer until the release, and the release lands on it.
  void aHeldPressMovesNothingUnderIt() {
    Window w(QSize(1366, 768), KavrelStudioSection::perform, tracks_);
    KavrelController& c = *w.rig.controller;
    const KavrelTrack aimed = tracks_[1];
    QWidget* loadB = w.shown(QStringLiteral("track_row_load_b_") + aimed.id);
    QVERIFY(loadB);
    w.standAnswer();
    const QPoint at = w.aim(loadB);
    QTest::mousePress(w.handle(), Qt::LeftButton, {}, at);
    QCOMPARE(w.aim(loadB), at);
    // The press ended the answer; a refusal stands and is dismissed while the button is down,
    // and the pointer moves a little within the key.
    c.postStatus(StatusNotice{QStringLiteral("Wait for track loading"), StatusKind::refusal});
    c.postStatus(StatusNotice{QStringLiteral("Wait for track loading before instant doubles"), StatusKind::refusal});
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    QTest::mouseMove(w.handle(), at + QPoint(2, 1));
    QCOMPARE(w.aim(loadB), at);
    c.clearStatusNotice();
    QApplication::processEvents();
    QCOMPARE(w.aim(loadB), at);
    QTest::mouseRelease(w.handle(), Qt::LeftButton, {}, at + QPoint(2, 1));
    QVERIFY(c.deck(KavrelDeckId::b).track);
    QCOMPARE(c.deck(KavrelDeckId::b).track->id, aimed.id);
    // Settled: no notice stands, and the band takes no height.
    w.waitSettled();
    QVERIFY(w.rig.workspace->notices().empty());
    QVERIFY(!w.rig.workspace->noticesBand()->isVisible() || w.rig.workspace->noticesBand()->height() == 0);
  }
};

}  // namespace aimed_click_test

using aimed_click_test::AimedClickTest;
KAVREL_TEST_SUITE(AimedClickTest)
#include "aimed_click_test.moc"
