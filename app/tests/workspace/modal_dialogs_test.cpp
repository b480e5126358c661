// The modal dialogs opened over the booth (pairing, studio export, track inspector). Each is a
// layer of the booth's window: modal over it (Tab stays among its own controls, Escape closes it
// first and the focus comes back), and, in a real window under Xvfb (no
// compositor, as on many desktops), the X server's own pixels show the booth behind its
// barrier, dimmed by it and never blacked out.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <functional>
#include <map>

#include "test_registry.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library_dialogs/studio_export_dialog.h"
#include "widgets/setup/bluetooth_controller_dialog.h"
#include "workspace_rig.h"
#include "xvfb_child.h"

using kavrel::app::test::WorkspaceRig;

namespace modal_dialogs_test {

namespace {

constexpr const char* kChild = "KAVREL_MODAL_DIALOGS_CHILD";

// How each dialog is opened over the booth, the keys of its layer and of its card, and the
// opacity of its barrier.
struct DialogCase {
  const char* layer;
  const char* card;
  int barrierAlpha;
  std::function<void(WorkspaceRig&)> open;
};

const DialogCase& dialogCase(const QString& name) {
  static const std::map<QString, DialogCase> cases{
      {QStringLiteral("pairing"),
       {"bt_dialog", "bt_dialog_card", 138,
        [](WorkspaceRig& rig) { (void)kavrel::widgets::BluetoothControllerDialog::show(rig.workspace, *rig.controller); }}},
      {QStringLiteral("export"),
       {"studio_export_layer", "studio_export_dialog", 184,
        [](WorkspaceRig& rig) {
          (void)kavrel::widgets::library_dialogs::StudioExportDialog::show(rig.workspace, *rig.controller);
        }}},
      {QStringLiteral("inspector"),
       {"crate_inspector_dialog", "track_inspector_panel", 138,
        [](WorkspaceRig& rig) {
          auto* browser = rig.window->findChild<kavrel::widgets::library::CrateBrowser*>();
          QVERIFY(browser);
          browser->openInspectorDialog(rig.track(QStringLiteral("inspected")));
        }}},
  };
  return cases.at(name);
}

QWidget* shownWidget(const QString& key) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == key && w->isVisible()) return w;
  return nullptr;
}

// Sends one press (and its release) to `target` as the platform would deliver it.
void press(QWidget* target, Qt::Key key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &up);
}

// What the X server shows of `window`, once two looks 100 ms apart agree (at most 5 s more: a
// busy machine may be late with a frame).
QImage onScreen(QWidget* window) {
  const auto look = [window] {
    const QPoint at = window->mapToGlobal(QPoint(0, 0));
    return window->screen()->grabWindow(0, at.x(), at.y(), window->width(), window->height()).toImage().convertToFormat(
        QImage::Format_RGB32);
  };
  QTest::qWait(200);
  QImage last = look();
  for (int i = 0; i < 50; ++i) {
    QTest::qWait(100);
    QImage now = look();
    if (now == last) break;
    last = std::move(now);
  }
  return last;
}

void addDialogColumn() {
  QTest::addColumn<QString>("dialog");
}

}  // namespace

class ModalDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  // Over an overlay of the booth (MIDI learn) with a booth field holding the keyboard: the dialog
  // lies over the whole window and follows its size, Tab goes round its own controls only,
  // Escape closes it and no more, and the field has the keyboard again.
  void aModalLayerOfTheWindow_data() {
    addDialogColumn();
    for (const char* dialog : {"pairing", "export", "inspector"}) QTest::newRow(dialog) << dialog;
  }
  void aModalLayerOfTheWindow() {
    QFETCH(QString, dialog);
    const DialogCase& shown = dialogCase(dialog);
    WorkspaceRig rig(QSize(1280, 800));
    kavrel::app::KavrelController& c = *rig.controller;
    c.openMidiLearn();
    auto* field = new QLineEdit(rig.workspace);
    field->show();
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    shown.open(rig);
    if (QTest::currentTestFailed()) return;
    QPointer<QWidget> layer = shownWidget(QString::fromLatin1(shown.layer));
    QVERIFY2(layer && !layer->isWindow() && layer->window() == rig.window.get(), shown.layer);
    QCOMPARE(layer->geometry(), rig.window->rect());
    rig.resize(QSize(1440, 900));
    QCOMPARE(layer->geometry(), rig.window->rect());
    QWidget* card = layer->findChild<QWidget*>(QString::fromLatin1(shown.card));
    QVERIFY(card && layer->rect().contains(card->geometry()));
    QVERIFY(!field->hasFocus());
    for (int i = 0; i < 8; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, i >= 5 ? Qt::ShiftModifier : Qt::NoModifier);
      QWidget* now = QApplication::focusWidget();
      QVERIFY2(now && (now == layer || layer->isAncestorOf(now)), now ? qPrintable(now->objectName()) : "no focus");
    }
    press(layer, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!layer);
    QVERIFY(c.state().midiLearnOpen);
    QVERIFY(field->hasFocus());
  }
};

// Runs only in the program started again under Xvfb.
class ModalDialogsXvfbTest : public QObject {
  Q_OBJECT
 private slots:
  // Skipped test by test, not in initTestCase: QtTest keeps a skip of initTestCase for every later
  // suite of the program, which would then run none of their tests.
  void init() {
    if (!qEnvironmentVariableIsSet(kChild)) QSKIP("runs under Xvfb, started by ModalDialogsScreenTest");
  }

  // Beside the card every lit pixel of the booth is the booth's own under the barrier's black:
  // its brightness times (1 - the barrier's opacity). A window of its own would show black there
  // (or, around a window the size of the card, the booth undimmed).
  void theBoothShowsDimmedBehindTheBarrier_data() {
    addDialogColumn();
    QTest::addColumn<bool>("daylight");
    for (const char* dialog : {"pairing", "export", "inspector"}) {
      QTest::addRow("%s obsidian", dialog) << dialog << false;
      QTest::addRow("%s daylight", dialog) << dialog << true;
    }
  }
  void theBoothShowsDimmedBehindTheBarrier() {
    QFETCH(QString, dialog);
    QFETCH(bool, daylight);
    const DialogCase& shown = dialogCase(dialog);
    WorkspaceRig rig(QSize(1280, 800));
    rig.controller->setDaylightTheme(daylight);
    const QImage alone = onScreen(rig.window.get());
    shown.open(rig);
    if (QTest::currentTestFailed()) return;
    QWidget* layer = shownWidget(QString::fromLatin1(shown.layer));
    QVERIFY2(layer, shown.layer);
    QWidget* card = layer->findChild<QWidget*>(QString::fromLatin1(shown.card));
    QVERIFY2(card && card->isVisible(), shown.card);
    // Past any entrance, as the X server has it.
    QTRY_VERIFY(layer->graphicsEffect() == nullptr);
    const QImage over = onScreen(rig.window.get());
    // With KAVREL_MODAL_DIALOGS_SHOTS naming a folder, both pictures of the row go there to look at.
    if (const QString folder = qEnvironmentVariable("KAVREL_MODAL_DIALOGS_SHOTS"); !folder.isEmpty()) {
      const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
      alone.save(folder + QStringLiteral("/%1_alone.png").arg(name));
      over.save(folder + QStringLiteral("/%1_over.png").arg(name));
    }
    const QRect cardAt(card->mapToGlobal(QPoint(0, 0)) - rig.window->mapToGlobal(QPoint(0, 0)), card->size());
    QVERIFY(!cardAt.isEmpty() && rig.window->rect().contains(cardAt));
    const QRect beside = cardAt.adjusted(-4, -4, 4, 4);
    const double keep = 1.0 - shown.barrierAlpha / 255.0;
    int lit = 0, dimmed = 0, brightest = 0;
    for (int y = 0; y < alone.height(); y += 2)
      for (int x = 0; x < alone.width(); x += 2) {
        if (beside.contains(x, y)) continue;
        const int before = qGray(alone.pixel(x, y));
        if (before < 60) continue;
        ++lit;
        const int after = qGray(over.pixel(x, y));
        brightest = std::max(brightest, after);
        if (std::abs(after - before * keep) <= 6) ++dimmed;
      }
    const QString at = QStringLiteral("%1 of %2 lit pixels dimmed, the brightest now %3").arg(dimmed).arg(lit).arg(brightest);
    QVERIFY2(lit > 2000, qPrintable(at));
    QVERIFY2(brightest >= 60 * keep, qPrintable(at));
    QVERIFY2(dimmed >= lit * 0.97, qPrintable(at));
  }
};

class ModalDialogsScreenTest : public QObject {
  Q_OBJECT
 private slots:
  void theBoothStaysInSightOnARealScreen() {
    if (!kavrel::app::test::haveAll({"Xvfb"})) QSKIP("Xvfb is needed (set-up list)");
    // Without a session bus, D-Bus would start one by forking from a thread of this
    // sanitizer-built process.
    kavrel::app::test::runSelfUnderXvfb(kChild, QStringLiteral("modal_dialogs_test::ModalDialogsXvfbTest"),
                                        {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  }
};

KAVREL_TEST_SUITE(ModalDialogsTest)
KAVREL_TEST_SUITE(ModalDialogsXvfbTest)
KAVREL_TEST_SUITE(ModalDialogsScreenTest)

}  // namespace modal_dialogs_test

#include "modal_dialogs_test.moc"
