// The genre and drive sidebar in the full view: its rows in order with the snapshot's counts,
// and the taps that set and clear one filter each.
#include <QtTest>

#include "browser_rig.h"
#include "crates/crate_curator_service.h"
#include "design/k_pressable.h"
#include "hardware/hardware_controller.h"
#include "library/view/library_view_state.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::BrowserRig;

namespace sidebar_test {

// Drives the library sidebar with taps and reads the outcome back from the widgets and from the
// controller's view state. Both tests build their own rig on the same five tracks: three numbered
// ones, one of them turned into Techno in 9B, then a remix and a sample, so four count as playable
// and one as a sample. Both expand the library and settle first, since the sidebar's rows must
// exist before they are looked up or tapped.
std::vector<KavrelTrack> mixedLibrary() {
  std::vector<KavrelTrack> tracks = test::numberedTracks(3);
  tracks[1].genre = QStringLiteral("Techno");
  tracks[1].camelotKey = QStringLiteral("9B");
  KavrelTrack remix = test::libraryTrack(QStringLiteral("rmx"), QStringLiteral("Night Drive (Club Remix)"));
  tracks.push_back(remix);
  KavrelTrack sample = test::libraryTrack(QStringLiteral("smp"), QStringLiteral("Snare One Shot"));
  sample.libraryUse = LibraryUse::samples;
  sample.sampleCategory = SampleCategory::fxOneShots;
  sample.durationS = 2;
  tracks.push_back(sample);
  return tracks;
}

// QtTest runs the private slots as test cases. Q_OBJECT inside a .cpp file needs the moc include
// at the end, or the suite does not link.
class SidebarTest : public QObject {
  Q_OBJECT
 private slots:
  void rowsInOrder() {
    BrowserRig rig(mixedLibrary(), QSize(1200, 800));
    // Made before the library expands, so there is one crate to list by the time the sidebar is
    // searched.
    CrateCuratorService::of(*rig.controller).createCrate(QStringLiteral("Peak"));
    rig.controller->hardware().toggleLibraryExpanded();
    rig.settle();
    QWidget* sidebar = rig.find(QStringLiteral("genre_sidebar"));
    QVERIFY(sidebar);
    QStringList keys;
    // findChildren visits a parent before its children, so keys holds widget tree order, not
    // positions on screen. Plates without a name are left out.
    for (auto* plate : sidebar->findChildren<kavrel::design::KPressable*>())
      if (!plate->objectName().isEmpty()) keys << plate->objectName();
    const auto pos = [&keys](const QString& k) { return keys.indexOf(k); };
    const QStringList order{"genre_sidebar_all", "sidebar_new_crate_btn", "sidebar_ai_crates_btn", "sidebar_reorganize_library_btn",
                            "sidebar_play_all", "sidebar_play_remixes", "genre_sidebar_House", "sidebar_samples_all",
                            "sidebar_sample_fxOneShots", "sidebar_key_8A"};
    // Presence comes first because indexOf gives -1 for a missing key: a missing predecessor would
    // pass the order check below, as -1 is less than any found position.
    for (int i = 0; i < order.size(); ++i) QVERIFY2(pos(order[i]) >= 0, qPrintable(order[i]));
    for (int i = 1; i < order.size(); ++i) QVERIFY2(pos(order[i - 1]) < pos(order[i]), qPrintable(order[i]));
    QVERIFY(keys.filter(QStringLiteral("sidebar_crate_")).size() == 1);
    QVERIFY(!keys.contains(QStringLiteral("sidebar_my_music")));
    // The three numbered tracks and the remix make 4; the sample is counted by the samples row
    // instead.
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("genre_sidebar_all"))->semanticLabel(),
             QStringLiteral("All Playable Tracks (4)"));
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("sidebar_samples_all"))->semanticLabel(),
             QStringLiteral("All Samples & Tools (1)"));
  }

  // A genre twice selects and clears it; a sample category turns samples mode on and Play
  // turns it off again; All Playable Tracks is not active with a crate selected.
  void tapsSetAndClear() {
    BrowserRig rig(mixedLibrary(), QSize(1200, 800));
    LibraryViewState& view = rig.controller->libraryView();
    rig.controller->hardware().toggleLibraryExpanded();
    rig.settle();
    rig.tap(QStringLiteral("genre_sidebar_Techno"));
    QCOMPARE(view.selectedGenreFilter(), std::optional<QString>(QStringLiteral("Techno")));
    rig.tap(QStringLiteral("genre_sidebar_Techno"));
    QCOMPARE(view.selectedGenreFilter(), std::nullopt);
    // Clearing the genre must not clear the use filter along with it.
    QCOMPARE(view.selectedLibraryUseFilter(), std::optional<LibraryUse>(LibraryUse::play));

    rig.tap(QStringLiteral("sidebar_sample_fxOneShots"));
    QVERIFY(rig.controller->hardware().showSamplesAndStems());
    QCOMPARE(view.selectedSampleCategory(), std::optional<SampleCategory>(SampleCategory::fxOneShots));
    rig.tap(QStringLiteral("sidebar_play_all"));
    QVERIFY(!rig.controller->hardware().showSamplesAndStems());
    QCOMPARE(view.selectedLibraryUseFilter(), std::optional<LibraryUse>(LibraryUse::play));

    rig.tap(QStringLiteral("sidebar_play_remixes"));
    QVERIFY(view.filterRemixesOnly());
    rig.tap(QStringLiteral("sidebar_play_remixes"));
    QVERIFY(!view.filterRemixesOnly());

    rig.tap(QStringLiteral("genre_sidebar_all"));
    QVERIFY(rig.find<kavrel::design::KPressable>(QStringLiteral("genre_sidebar_all"))->selectedState().value_or(false));
    const DjCrate crate = CrateCuratorService::of(*rig.controller).createCrate(QStringLiteral("Peak"));
    // The crate was made while the sidebar was already up, so its row needs a settle before the
    // tap can find it.
    rig.settle();
    rig.tap(QStringLiteral("sidebar_crate_") + crate.id);
    QCOMPARE(CrateCuratorService::of(*rig.controller).activeCrateId(), std::optional<QString>(crate.id));
    // A plate without a selected state reads as not selected here, while the same check before the
    // crate tap needs a real true.
    QVERIFY(!rig.find<kavrel::design::KPressable>(QStringLiteral("genre_sidebar_all"))->selectedState().value_or(false));
  }
};

const test::RegisterSuite<SidebarTest> registered;

}  // namespace sidebar_test

#include "sidebar_test.moc"
