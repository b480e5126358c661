// A hot cue the DJ sets on a deck stays with its track: the library's entry takes it at once, a
// load of the track on another deck shows it on its pad, the library's own save writes it into
// the catalog file and its copy in the library database, and after a restart the track loads with
// it. A cue cleared on the deck is cleared there too; with the cues locked a press changes nothing.
#include <QFile>
#include <QtTest>

#include <memory>

#include <nlohmann/json.hpp>

#include "../library/library_tool_run.h"
#include "../library/test_music_root.h"
#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/catalog/library_lock.h"
#include "performance/routines/routine_pack_service.h"
#include "real_engine_loader.h"
#include "shell/application_neighbours.h"
#include "shell/platform_bridge.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace hot_cue_store_test {

std::unique_ptr<KavrelController> start() {
  KavrelControllerOptions options = applicationControllerOptions(false);
  options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.libraryLock = std::make_shared<LibraryLock>(applicationCatalogPath());
  return std::make_unique<KavrelController>(std::move(options));
}

// The cue points the catalog file's entry of `id` holds, and whether the database's copy is the
// same text.
std::vector<double> savedCues(const kavrel::app::test::TempHome& home, const char* id, bool* copiesAgree) {
  const QByteArray file = kavrel::app::test::TempHome::read(home.file(QStringLiteral("library_catalog.json")));
  *copiesAgree = kavrel::app::test::storedCatalogCopy(home.file(QStringLiteral("kavrel_library.db"))) == file;
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(file.toStdString(), nullptr, false);
  if (!document.is_object()) return {};
  for (const auto& entry : document["tracks"])
    if (entry.value("id", std::string()) == id) return entry.value("cuePointsS", std::vector<double>{});
  return {};
}

class HotCueStoreTest : public QObject {
  Q_OBJECT
 private slots:
  void aHotCueSetOnADeckIsSavedWithItsTrack() {
    auto music = kavrel::app::test::testMusicDir();
    const QString song = music->filePath(QStringLiteral("Artist - Cue Me.wav"));
    kavrel::app::test::toolTone(song);
    kavrel::app::test::TempHome home;
    KavrelPlatformBridge::resetForTests();
    const nlohmann::ordered_json catalog{
        {"version", 1},
        {"catalogSchemaVersion", 2},
        {"tracks",
         {{{"id", "cue-1"}, {"title", "Cue Me"}, {"artist", "Artist"}, {"durationS", 40}, {"bpm", 120}, {"assetPath", song.toStdString()},
           {"libraryUse", "play"}}}}};
    home.write(QStringLiteral("library_catalog.json"), QByteArray::fromStdString(catalog.dump()));
    double cue = -1;
    {
      std::unique_ptr<KavrelController> c = start();
      QTRY_VERIFY_WITH_TIMEOUT(!c->catalog().hydrating(), 60000);
      QCOMPARE(int(c->catalog().tracks().size()), 1);
      RoutinePackService& pads = RoutinePackService::of(*c);
      c->loadTrack(KavrelDeckId::a, KavrelTrack(c->catalog().tracks().front()));
      KavrelDeckState& deck = c->deckForServices(KavrelDeckId::a);
      // The library gave the track its automatic cues; pads 6 and 7 are free.
      QVERIFY(deck.track && deck.track->cuePointsS.size() < 6);
      QVERIFY(!pads.hotCueForTrack(*deck.track, 6) && !pads.hotCueForTrack(*deck.track, 7));
      const std::vector<double> automatic = deck.track->cuePointsS;
      deck.positionS = 12.0;
      pads.triggerHotCuePad(KavrelDeckId::a, 6, true);
      QVERIFY(pads.hotCueForTrack(*deck.track, 6));
      cue = deck.track->cuePointsS.at(6);
      QVERIFY(cue > 0);
      QCOMPARE(c->catalog().tracks().front().cuePointsS.at(6), cue);
      // Loaded again, on another deck: the cue is on its pad.
      c->loadTrack(KavrelDeckId::b, KavrelTrack(c->catalog().tracks().front()));
      QCOMPARE(pads.hotCueForTrack(*c->deckForServices(KavrelDeckId::b).track, 6)->positionS, cue);
      // The library's save writes it into both copies.
      bool agree = false;
      QTRY_VERIFY_WITH_TIMEOUT(savedCues(home, "cue-1", &agree).size() > 6 && savedCues(home, "cue-1", &agree).at(6) == cue && agree, 30000);
      // Locked cues stay as they are.
      pads.lockCues = true;
      deck.positionS = 20.0;
      const std::vector<double> set = c->catalog().tracks().front().cuePointsS;
      pads.triggerHotCuePad(KavrelDeckId::a, 7, true);
      pads.clearHotCuePad(KavrelDeckId::a, 6);
      QCOMPARE(c->catalog().tracks().front().cuePointsS, set);
      pads.lockCues = false;
      // Cleared on the deck, cleared in the library; set on another pad, kept there.
      pads.clearHotCuePad(KavrelDeckId::a, 0);
      pads.triggerHotCuePad(KavrelDeckId::a, 7, true);
      const std::vector<double> now = deck.track->cuePointsS;
      QCOMPARE(now.at(0), -1.0);
      QVERIFY(now.at(7) > 0);
      QCOMPARE(now.at(1), automatic.at(1));
      QCOMPARE(c->catalog().tracks().front().cuePointsS, now);
      c->dispose();
      QVERIFY(c->saveFailuresAtQuit().empty());
      QCOMPARE(savedCues(home, "cue-1", &agree), now);
      QVERIFY(agree);
    }
    // After a restart the track loads with its cues.
    std::unique_ptr<KavrelController> again = start();
    QTRY_VERIFY_WITH_TIMEOUT(!again->catalog().hydrating(), 60000);
    QCOMPARE(again->catalog().tracks().front().cuePointsS.at(6), cue);
    again->loadTrack(KavrelDeckId::c, KavrelTrack(again->catalog().tracks().front()));
    RoutinePackService& pads = RoutinePackService::of(*again);
    QCOMPARE(pads.hotCueForTrack(*again->deckForServices(KavrelDeckId::c).track, 6)->positionS, cue);
    QVERIFY(!pads.hotCueForTrack(*again->deckForServices(KavrelDeckId::c).track, 0));
    again->dispose();
    KavrelPlatformBridge::resetForTests();
  }
};

KAVREL_TEST_SUITE(HotCueStoreTest)

}  // namespace hot_cue_store_test

#include "hot_cue_store_test.moc"
