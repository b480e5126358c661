// The central controller on the simulated engine with waveforms built by the real engine library
// from sox-made tones, a stand-in for the views' neighbour services, and helpers to feed telemetry.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <map>
#include <memory>

#include "../waveform/waveform_fixtures.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "widgets/waveform/waveform_lane.h"

namespace kavrel::app::test {

// Builds with the engine library's own KWVF builder, answering on the event loop.
class EngineBuildPort final : public WaveformBuildPort {
 public:
  // While hold is set the request is only queued, so a test can look at a view whose waveform is
  // still pending; nothing answers it until release().
  void build(const QString& path, WaveformBuildCallback done) override {
    if (hold) {
      held.emplace_back(path, std::move(done));
      return;
    }
    answer(path, std::move(done));
  }
  // Answers the builds held so far.
  void release() {
    // Hold is cleared before the queue is answered, so a build requested from here on is answered
    // without a further release(). The callbacks do not run inside this call: each is posted to
    // the event loop, in the order requested.
    hold = false;
    auto pending = std::move(held);
    for (auto& [path, done] : pending) answer(path, std::move(done));
  }
  void dispose() override {}
  bool hold = false;

 private:
  static void answer(const QString& path, WaveformBuildCallback done) {
    // The zero delay keeps the callback from running inside build(), so a caller finishes its own
    // bookkeeping first. Path and callback are captured by value because the lambda outlives this
    // call, and nothing is answered unless the event loop runs.
    QTimer::singleShot(0, [path, done = std::move(done)] {
      const QByteArray bytes = engineKwvfBytes(path);
      done(bytes.isEmpty() ? WaveformBuildResult::failed(WaveformFailure::decodeFailed, QStringLiteral("no bytes"))
                           : WaveformBuildResult::success(bytes));
    });
  }
  std::vector<std::pair<QString, WaveformBuildCallback>> held;
};

class FakeWaveformViews final : public WaveformViewsPort {
 public:
  std::map<QString, std::vector<TrackSection>> sections;
  std::map<QString, std::vector<TimedLyricWord>> words;
  std::set<QString> separated, separating;
  std::map<QString, KavrelTrack> stemTracks;  // by track id (any role)

  // Indexing the map adds an empty entry for an unknown id, so a track the test never set up gets
  // an empty list.
  std::vector<TrackSection> sectionsFor(const KavrelTrack& t) override { return sections[t.id]; }
  std::vector<TrackSection> sectionsForDisplay(const KavrelTrack& t) override { return sections[t.id]; }
  std::vector<TimedLyricWord> lyricWordsFor(const KavrelTrack& t) override { return words[t.id]; }
  bool hasSeparatedStemsOnDisk(const KavrelTrack* t) override { return t && separated.count(t->id); }
  bool isSeparatingStemsFor(const KavrelTrack* t) override { return t && separating.count(t->id); }
  // The int argument is ignored: one track answers for every value of it, and an id without an
  // entry gives nullopt.
  std::optional<KavrelTrack> separatedStemWaveformTrackFor(const KavrelTrack& t, int) override {
    const auto it = stemTracks.find(t.id);
    if (it == stemTracks.end()) return std::nullopt;
    return it->second;
  }
};

struct ViewsRig {
  ViewsRig() {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = realEngineLoader();
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.dataFolder = dir.path();
    // The rig keeps its own shared pointers to both ports, so tests can still hold builds or fill
    // the maps after the options have moved into the controller.
    options.waveformWorker = builds;
    options.neighbours.waveformViews = views;
    options.neighbours.makeDirector = AiActionDirector::factory({.matrixPath = dir.filePath(QStringLiteral("matrix.json"))});
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  ~ViewsRig() { controller->dispose(); }

  // A track of `seconds` (its library duration) over a sox-made tone of at most 12 s.
  KavrelTrack track(const QString& id, double seconds = 30, double bpm = 120) {
    const QString path = dir.filePath(id + QStringLiteral(".wav"));
    // An existing file is reused, so a second call with the same id keeps the first tone whatever
    // its seconds. With the default 30 the tone lasts 12 s while durationS stays 30.
    if (!QFileInfo::exists(path) && !makeTone(path, std::min(seconds, 12.0))) qFatal("sox could not make %s", qPrintable(path));
    KavrelTrack t;
    t.id = id;
    t.assetPath = path;
    t.title = id + QStringLiteral(" title");
    t.bpm = bpm;
    t.durationS = seconds;
    return t;
  }
  void load(KavrelDeckId deck, const KavrelTrack& t) { controller->loadTrack(deck, t); }
  // Waits until the deck's waveform is ready.
  bool waitReady(KavrelDeckId deck) {
    const auto& t = controller->deck(deck).track;
    if (!t) return false;
    auto& state = controller->waveforms().stateFor({t->id, t->assetPath});
    // The wait runs the event loop, which lets the posted builds answer. Only the ready state ends
    // it early, so a failed or still held build takes the full 30 s and returns false.
    return QTest::qWaitFor([&] { return state.value().kind == WaveformState::Kind::ready; }, 30000);
  }
  void setPlayhead(KavrelDeckId deck, double seconds, bool playing = false) {
    // Starts from the current reading so that the fields not set here keep their values.
    TransportTelemetry t = controller->telemetryHub().transport(deckIndex(deck)).value();
    t.playheadS = seconds;
    t.playing = playing;
    t.heardPlayheadS = ReadingValue<double>{seconds};
    controller->telemetryHub().transport(deckIndex(deck)).set(t);
  }

  // Members are destroyed in reverse order, so the controller goes before the ports and the folder
  // it was given.
  QTemporaryDir dir;
  std::shared_ptr<FakeWaveformViews> views = std::make_shared<FakeWaveformViews>();
  std::shared_ptr<EngineBuildPort> builds = std::make_shared<EngineBuildPort>();
  std::unique_ptr<KavrelController> controller;
};

}  // namespace kavrel::app::test
