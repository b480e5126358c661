// The performance pads service over the central controller on the logging stand-in engine (every
// mixer and transport call as one line), the controller's own co-pilot service, the in-memory
// neighbours for the rest, decks set up by hand and a clock of the test's own.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>
#include <string>

#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "mix_stub.h"
#include "performance/pads/performance_pads_port.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/routines/routine_pack_port.h"
#include "performance/routines/routine_pack_service.h"
#include "state/deck_state.h"
#include "support/temp_dir.h"
#include "temp_home.h"
#include "test_support.h"

namespace kavrel::app::test {

struct PadsRig {
  TempHome home;
  explicit PadsRig(const char* variant = "mix_full") : stub(variant), mix(variant), dir("kavrel-pads") {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader(variant);
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.makeRoutinePacks = RoutinePackServicePort::factory();
    options.neighbours.makePerformancePads = PerformancePadsServicePort::factory();
    controller = std::make_unique<KavrelController>(std::move(options));
    pads().nowMs = [this] { return nowMs; };
    clearLogs();
  }
  ~PadsRig() { tearDown(); }
  // Disposes of the controller and deletes it with its services (the pads service among them).
  void tearDown() {
    if (!controller) return;
    controller->dispose();
    controller.reset();
  }

  PerformancePadsService& pads() { return PerformancePadsService::of(*controller); }
  RoutinePackService& routine() { return RoutinePackService::of(*controller); }
  AssistanceCoPilotService& coPilot() { return AssistanceCoPilotService::of(*controller); }
  // The deck's section chain as "<label>@<start>" items.
  QStringList chain(KavrelDeckId id) {
    QStringList out;
    for (const LiveSectionChainItem& item : coPilot().sectionChain(id))
      out << item.label + QLatin1Char('@') + QString::number(item.startS, 'g', 10);
    return out;
  }
  KavrelDeckState& deck(KavrelDeckId id) { return controller->deckForServices(id); }

  QString path(const QString& name) const { return QString::fromStdString((dir.path / name.toStdString()).string()); }
  static KavrelTrack track(const QString& id, double bpm = 120, double seconds = 240, const QString& path = {},
                           const QString& key = {}) {
    KavrelTrack t;
    t.id = id;
    t.title = id + QStringLiteral(" title");
    t.bpm = bpm;
    t.durationS = seconds;
    t.assetPath = path;
    t.camelotKey = key;
    return t;
  }
  // Puts `t` on the deck as loaded, at `positionS`.
  KavrelDeckState& put(KavrelDeckId id, const KavrelTrack& t, bool playing = false, double positionS = 0) {
    KavrelDeckState& d = deck(id);
    d.track = t;
    d.isLoaded = true;
    d.durationS = t.durationS;
    d.bpm = t.bpm;
    d.isPlaying = playing;
    d.positionS = positionS;
    d.keyText = t.camelotKey.isEmpty() ? QStringLiteral("--") : t.camelotKey;
    return d;
  }
  static void write(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  void clearLogs() {
    if (mix.ok()) mix.clear();
    fakes->calls.clear();
  }
  // The mixer and transport lines of the stand-in engine, in call order.
  QStringList engineCalls() const {
    return mix.ok() ? QString::fromStdString(mix.log()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
  }
  QStringList engineCallsOf(const QString& prefix) const {
    QStringList out;
    for (const QString& line : engineCalls())
      if (line.startsWith(prefix)) out.append(line);
    return out;
  }

  StubControl stub;
  MixStub mix;
  test_support::TempDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  qint64 nowMs = 1'000'000;
};

}  // namespace kavrel::app::test
