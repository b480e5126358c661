// The pro DJ suite over the central controller on the logging stand-in engine (every engine call
// is one line of its log), the recording neighbours and a home folder of its own for the
// performance services' files. The suite opens over a shown window; pills are found by their
// label among the visible ones and pressed with real mouse clicks.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <memory>
#include <string>

#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "mix_stub.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "support/temp_dir.h"
#include "temp_home.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"

namespace kavrel::app::test {

using widgets::ProDjSuiteDialog;
using widgets::SuitePill;
using widgets::SuiteSlider;

struct SuiteRig {
  TempHome home;
  explicit SuiteRig() : stub("mix_full"), mix("mix_full"), dir("kavrel-pro-suite") {
    makeController();
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    window->resize(1280, 800);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    clearLogs();
  }
  ~SuiteRig() {
    window.reset();
    dropController();
  }

  void makeController() {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader("mix_full");
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    controller = std::make_unique<KavrelController>(std::move(options));
    pump = controller->telemetryHub().createPump();
    if (stub.ok()) tick();
    controller->clearStatusNotice();
  }
  // Drops the controller; suites still open over the window close with it.
  void dropController() {
    pump.reset();
    if (controller) controller->dispose();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void tick(int ms = 16) {
    stub.setFrame(frame.data());
    elapsedMicros += ms * 1000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
  }
  ProDjDeckFxService& fx() { return ProDjDeckFxService::of(*controller); }

  ProDjSuiteDialog* open(int tab = 0) {
    ProDjSuiteDialog* s = ProDjSuiteDialog::open(window.get(), *controller, tab);
    QApplication::processEvents();
    return s;
  }
  // The suite open over the window (none while closed).
  ProDjSuiteDialog* suite() const { return ProDjSuiteDialog::openOver(window.get()); }

  // The visible pill with `label`; a test failure when there is none or several.
  SuitePill* pill(const QString& label) const {
    SuitePill* found = nullptr;
    int count = 0;
    if (ProDjSuiteDialog* s = suite())
      for (SuitePill* p : s->findChildren<SuitePill*>())
        if (p->isVisibleTo(s) && p->label() == label) {
          found = p;
          ++count;
        }
    if (count != 1) qWarning("pill \"%s\" found %d times", qPrintable(label), count);
    return count == 1 ? found : nullptr;
  }
  bool lit(const QString& label) const {
    SuitePill* p = pill(label);
    return p != nullptr && p->active();
  }
  // The labels of the visible lit pills, in layout order of their creation.
  QStringList litPills() const {
    QStringList out;
    if (ProDjSuiteDialog* s = suite())
      for (SuitePill* p : s->findChildren<SuitePill*>())
        if (p->isVisibleTo(s) && p->active()) out << p->label();
    return out;
  }
  // The visible pills with `label`, in the order they were made.
  QList<SuitePill*> pills(const QString& label) const {
    QList<SuitePill*> out;
    if (ProDjSuiteDialog* s = suite())
      for (SuitePill* p : s->tabContent()->findChildren<SuitePill*>())
        if (p->isVisibleTo(s) && p->label() == label) out << p;
    return out;
  }
  // The texts of the tab's visible lines and captions (whole, also where cut to their width).
  QStringList lines() const {
    QStringList out;
    if (ProDjSuiteDialog* s = suite())
      for (QLabel* l : s->tabContent()->findChildren<QLabel*>())
        if (l->isVisibleTo(s) && !l->text().isEmpty()) out << (l->toolTip().isEmpty() ? l->text() : l->toolTip());
    return out;
  }
  KavrelTrack loadTrack(KavrelDeckId deck, const QString& id, double durationS = 180, double bpm = 120) {
    KavrelTrack track;
    track.id = id;
    track.title = id;
    track.artist = QStringLiteral("Artist ") + id;
    track.durationS = durationS;
    track.bpm = bpm;
    track.assetPath = QString::fromStdString((dir.path / (id.toStdString() + ".wav")).string());
    controller->loadTrack(deck, track);
    QApplication::processEvents();
    return track;
  }
  void press(SuitePill* p) {
    QVERIFY(p != nullptr);
    QTest::mouseClick(p, Qt::LeftButton, {}, p->rect().center());
    QApplication::processEvents();
  }
  void press(const QString& label) { press(pill(label)); }

  SuiteSlider* slider(const QString& label) const {
    if (ProDjSuiteDialog* s = suite())
      for (SuiteSlider* sl : s->findChildren<SuiteSlider*>())
        if (sl->isVisibleTo(s) && sl->accessibleName() == label) return sl;
    qWarning("slider \"%s\" not found", qPrintable(label));
    return nullptr;
  }
  // The value text shown beside a slider.
  QString sliderText(const QString& label) const {
    SuiteSlider* sl = slider(label);
    if (sl == nullptr) return {};
    auto* value = sl->parentWidget()->findChild<QLabel*>(QStringLiteral("pro_suite_value"));
    return value ? value->text() : QString();
  }

  void clearLogs() {
    if (stub.ok()) stub.clearLog();
    if (mix.ok()) mix.clear();
  }
  std::string engineLog() const { return (stub.ok() ? stub.log() : std::string()) + (mix.ok() ? mix.log() : std::string()); }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }

  StubControl stub;
  MixStub mix;
  kavrel::test_support::TempDir dir;
  FrameBuilder frame;
  std::int64_t elapsedMicros = 0;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QWidget> window;
};

}  // namespace kavrel::app::test
