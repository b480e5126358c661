// The performance dock over the central controller on a stand-in engine: the logging one of the
// mixer tests ("mix_full": every sampler call is one line of its log) or the JSON one ("json": the
// recorder answers the phase a test sets), the recording neighbours, streaming that can go live,
// and a pump stepped by hand.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recording_performance_ports.h"
#include "../native_bindings/recording_neighbours.h"
#include "recording_director.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "mix_stub.h"
#include "planned_set_seed.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/dock/performance_dock.h"

namespace kavrel::app::test {

inline void click(QWidget* w) {
  QVERIFY2(w != nullptr, "no such control");
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The control named `name` shown in `window`; replaced controls are gone first.
template <class W = QWidget>
W* findShown(QWidget* window, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  for (W* w : window->findChildren<W*>(name))
    if (w->isVisibleTo(window)) return w;
  return nullptr;
}

struct DockRig {
  // `configure` adjusts the controller's options last.
  explicit DockRig(const char* variant = "mix_full", bool embedded = false, QSize size = QSize(1200, 320),
                   const std::function<void(KavrelControllerOptions&)>& configure = {})
      : stub(variant), dir("kavrel-dock") {
    if (std::string(variant).rfind("mix", 0) == 0) mix.emplace(variant);
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader(variant);
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    options.transitionPlanner = RecordingNeighbours::transitionPlanner(fakes);
    perf = kavrel::app::test::RecordingPerformancePorts::attach(options.neighbours, fakes);
    options.neighbours.director = director;
    options.streamingUnavailableReason = [] { return std::optional<QString>(); };
    if (configure) configure(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    pump = controller->telemetryHub().createPump();
    if (stub.ok()) {
      stub.setFrame(FrameBuilder().data());
      pump->debugTick(std::chrono::microseconds(0));
    }
    controller->recording().poll();
    controller->clearStatusNotice();
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    dock = new widgets::PerformanceDock(*controller, embedded, window.get());
    layout->addWidget(dock);
    if (embedded) layout->addStretch(1);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
    clearLogs();
  }
  ~DockRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }

  void clearLogs() {
    if (stub.ok()) stub.clearLog();
    if (mix) mix->clear();
  }
  std::string engineLog() const { return (stub.ok() ? stub.log() : std::string()) + (mix ? mix->log() : std::string()); }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }

  // The control named `name` that is on screen; replaced controls are gone first.
  template <class W = QWidget>
  W* find(const QString& name) const {
    return findShown<W>(window.get(), name);
  }
  widgets::DeckKey* key(const QString& name) const { return find<widgets::DeckKey>(name); }
  void tap(const QString& name) {
    QWidget* w = find(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    click(w);
    QApplication::processEvents();
  }
  const KavrelControllerState& state() const { return controller->state(); }

  StubControl stub;
  std::optional<MixStub> mix;
  kavrel::test_support::TempDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingPerformancePorts> perf;
  std::shared_ptr<kavrel::app::test::RecordingDirector> director =
      std::make_shared<kavrel::app::test::RecordingDirector>(fakes);
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QWidget> window;
  widgets::PerformanceDock* dock = nullptr;
};

// `colour` at `opacity` over `ground`.
inline QColor over(QColor ground, QColor colour, double opacity) {
  auto mixc = [&](int g, int c) { return static_cast<int>(std::lround(g * (1 - opacity) + c * opacity)); };
  return QColor(mixc(ground.red(), colour.red()), mixc(ground.green(), colour.green()), mixc(ground.blue(), colour.blue()));
}

}  // namespace kavrel::app::test
