// The co-pilot service over the central controller on the logging stand-in engine (its mixer and
// transport calls, pre-trigger queue included, one line each), a home folder of the test's own,
// decks set up by hand and a library put in place directly.
#pragma once

#include <QtTest>

#include <memory>
#include <string>

#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "mix_stub.h"
#include "state/deck_state.h"
#include "state/mixer_controller.h"
#include "support/temp_dir.h"
#include "temp_home.h"
#include "test_support.h"

namespace kavrel::app::test {

struct CoPilotRig {
  TempHome home;
  // `selectionMemory`: the memory file's content, written before the controller is built.
  explicit CoPilotRig(const char* variant = "mix_full", const QByteArray& selectionMemory = {})
      : stub(variant), mix(variant), dir("kavrel-copilot") {
    if (!selectionMemory.isEmpty()) home.write(QStringLiteral("selection_memory.json"), selectionMemory);
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader(variant);
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.neighbours = RecordingNeighbours::all(fakes);
    controller = std::make_unique<KavrelController>(std::move(options));
    clearLogs();
  }
  ~CoPilotRig() { controller->dispose(); }

  AssistanceCoPilotService& service() { return AssistanceCoPilotService::of(*controller); }
  MixerController& mixer() { return controller->mixer(); }
  KavrelDeckState& deck(KavrelDeckId id) { return controller->deckForServices(id); }

  static KavrelTrack track(const QString& id, double bpm = 128, const QString& key = {}, double energy = 0.6,
                           const QString& genre = QStringLiteral("House")) {
    KavrelTrack t;
    t.id = id;
    t.title = id + QStringLiteral(" title");
    t.artist = QStringLiteral("Artist ") + id;
    t.genre = genre;
    t.bpm = bpm;
    t.durationS = 300;
    t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".mp3");
    t.camelotKey = key;
    t.energy = energy;
    return t;
  }
  // Puts `t` on the deck as loaded, at `positionS`.
  KavrelDeckState& put(KavrelDeckId id, const KavrelTrack& t, bool playing = false, double positionS = 0) {
    KavrelDeckState& d = deck(id);
    d.track = t;
    d.isLoaded = true;
    d.durationS = t.durationS;
    d.bpm = t.bpm > 0 ? t.bpm : 128;
    d.isPlaying = playing;
    d.positionS = positionS;
    d.keyText = t.camelotKey.isEmpty() ? QStringLiteral("--") : t.camelotKey;
    return d;
  }
  void clearLogs() {
    if (mix.ok()) mix.clear();
    fakes->calls.clear();
  }
  QStringList engineCallsOf(const QString& prefix) const {
    QStringList out;
    if (!mix.ok()) return out;
    for (const QString& line : QString::fromStdString(mix.log()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      if (line.startsWith(prefix)) out.append(line);
    return out;
  }

  StubControl stub;
  MixStub mix;
  test_support::TempDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
};

}  // namespace kavrel::app::test
