// Without a waveform views service the views read a track's sections and timed words from the
// track record itself.
#include <QtTest>

#include "../native_bindings/real_engine_loader.h"
#include "../native_bindings/test_registry.h"
#include "controller/kavrel_controller.h"
#include "widgets/waveform/waveform_lane.h"

using namespace kavrel::app;

class TrackViewsTest : public QObject {
  Q_OBJECT
 private slots:
  void answersFromTheRecord() {
    // Declared before the controller, so the folder is removed only after the controller is
    // destroyed.
    QTemporaryDir dir;
    KavrelControllerOptions options;
    options.bindings.nativeLoader = kavrel::app::test::realEngineLoader();
    options.bindings.simulatedEngine = true;
    // With the ticker off, no periodic update runs during the checks.
    options.autoStartTicker = false;
    options.dataFolder = dir.path();
    KavrelController controller(std::move(options));
    KavrelTrack t;
    t.id = QStringLiteral("t");
    // Listed out of order on purpose: the view must return them by start time, 0, 30, 60, which
    // are the indices 1, 2, 0 used for the expected list.
    t.sections = {{QStringLiteral("DROP"), 60, 120}, {QStringLiteral("INTRO"), 0, 30}, {QStringLiteral("BUILD"), 30, 60}};
    t.timedLyrics = {{QStringLiteral("hands"), 20, 20.4}, {QStringLiteral("up"), 20.5, 20.9}};
    WaveformViewsPort& views = waveformViewsOf(controller);
    const std::vector<TrackSection> inOrder{t.sections[1], t.sections[2], t.sections[0]};
    QCOMPARE(views.sectionsFor(t), inOrder);
    QCOMPARE(views.lyricWordsFor(t), t.timedLyrics);
    // A record without sections gives an empty list, with no made-up section in its place.
    QVERIFY(views.sectionsFor(KavrelTrack{}).empty());
    // Disposed explicitly while the data folder still exists.
    controller.dispose();
  }
};

KAVREL_TEST_SUITE(TrackViewsTest)
#include "track_views_test.moc"
