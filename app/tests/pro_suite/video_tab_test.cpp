// The suite's video mixer tab: the preview following the audio crossfader while linked, a drag
// unlinking it, the banner taken as typed, and the external output opening the dual-screen mode
// only while it is closed.
#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "state/mixer_controller.h"
#include "suite_rig.h"
#include "widgets/pro_suite/video_preview.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::app::test::SuiteRig;
using kavrel::widgets::ProSuiteField;
using kavrel::widgets::SuiteVideoPreview;

namespace pro_suite_video_test {

// Drives the suite dialog's tab 5 over a rig and reads the outcome in three places: the pills and
// slider on the tab, the preview widget's look and layer opacities, and the state held by the
// controller and the library edit service. Each test builds its own rig, so nothing carries over
// between them. After a direct change to the controller or the service with the tab open, the
// event loop has to run before the tab is read.
SuiteVideoPreview* preview(ProDjSuiteDialog* s) { return s->tabContent()->findChild<SuiteVideoPreview*>(); }

class ProSuiteVideoTabTest : public QObject {
  Q_OBJECT
 private slots:
  void crossfaderLinkAndDrag() {
    SuiteRig rig;
    rig.loadTrack(KavrelDeckId::a, QStringLiteral("Sunrise"));
    // Set before the tab opens, so the linked tab has to pick up a value it never saw change: 0.25
    // reads as 25%, layer 1 gets 0.25 and layer 0 the remaining 0.75.
    rig.controller->mixer().setCrossfader(0.25);
    ProDjSuiteDialog* s = rig.open(5);
    SuiteVideoPreview* box = preview(s);
    QVERIFY(box != nullptr);
    QCOMPARE(box->height(), 170);
    QCOMPARE(rig.sliderText(QStringLiteral("VIDEO CROSSFADER")), QStringLiteral("25%"));
    QCOMPARE(box->layerOpacity(0), 0.75);
    QCOMPARE(box->layerOpacity(1), 0.25);
    QCOMPARE(box->look().titleA, std::optional<QString>(QStringLiteral("Sunrise")));
    // Deck b has no track, and its title must then be unset, not an empty string.
    QVERIFY(!box->look().titleB);
    QVERIFY(rig.lit(QStringLiteral("A/V XFADER LINKED")));

    rig.slider(QStringLiteral("VIDEO CROSSFADER"))->dragTo(0.9);
    QApplication::processEvents();
    // The pill's text changes along with its light, so after the drag it has to be looked up under
    // the new text.
    QVERIFY(rig.pill(QStringLiteral("INDEPENDENT XFADER")) != nullptr && !rig.lit(QStringLiteral("INDEPENDENT XFADER")));
    QCOMPARE(box->layerOpacity(1), 0.9);
    // Unlinked, the audio crossfader no longer moves the picture.
    rig.controller->mixer().setCrossfader(0.1);
    QApplication::processEvents();
    QCOMPARE(box->layerOpacity(1), 0.9);
    QCOMPARE(rig.sliderText(QStringLiteral("VIDEO CROSSFADER")), QStringLiteral("90%"));

    rig.press(QStringLiteral("Luma"));
    rig.press(QStringLiteral("Mono"));
    rig.press(QStringLiteral("LOGO OVERLAY: OFF"));
    QVERIFY(rig.lit(QStringLiteral("Luma")) && !rig.lit(QStringLiteral("Dissolve")) && rig.lit(QStringLiteral("Mono")));
    QVERIFY(box->look().logo && rig.lit(QStringLiteral("LOGO OVERLAY: ON")));
  }

  void bannerAsTyped() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    ProDjSuiteDialog* s = rig.open(5);
    s->text(ProSuiteField::videoText).setText(QStringLiteral("   "));
    rig.press(QStringLiteral("UPDATE TEXT"));
    QCOMPARE(lib.customText, QStringLiteral("   "));
    QCOMPARE(preview(s)->look().banner, QStringLiteral("   "));
    QCOMPARE(s->text(ProSuiteField::videoText).text(), QStringLiteral("   "));
    s->text(ProSuiteField::videoText).clear();
    rig.press(QStringLiteral("UPDATE TEXT"));
    QVERIFY(preview(s)->look().banner.isEmpty());
  }

  void externalOutputOpensDualScreenOnly() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    rig.open(5);
    QVERIFY(!rig.controller->state().dualScreenOn);
    // Dual screen is closed here, so one press must change both flags.
    rig.press(QStringLiteral("EXTERNAL VIDEO OUT"));
    QVERIFY(lib.externalOutput && rig.controller->state().dualScreenOn);
    // The same pill under its new text. Dual screen is already open, so a press that merely
    // toggled it would close it; it has to stay open while the output goes off.
    rig.press(QStringLiteral("EXTERNAL DISPLAY: LIVE"));
    QVERIFY(!lib.externalOutput && rig.controller->state().dualScreenOn);
    // Closed again, turning the output on or off opens it.
    rig.controller->toggleDualScreen();
    // Turned on through the service, so that the next press is one that switches the output off
    // and yet has to open dual screen.
    lib.setVideoConfig({.externalOutput = true});
    QApplication::processEvents();
    rig.press(QStringLiteral("EXTERNAL DISPLAY: LIVE"));
    QVERIFY(!lib.externalOutput && rig.controller->state().dualScreenOn);
  }
};

KAVREL_TEST_SUITE(ProSuiteVideoTabTest)

}  // namespace pro_suite_video_test

#include "video_tab_test.moc"
