// The central controller over a stand-in engine for the controller tests: the logging stand-in
// (every engine call as one line), the recording neighbours recording their calls, a waveform
// builder that records what it is asked, and a pump stepped by hand.
#pragma once

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording_performance_ports.h"
#include "../native_bindings/recording_neighbours.h"
#include "recording_director.h"
#include "controller/kavrel_controller.h"
#include "../account/account_rig.h"
#include "../library/test_music_root.h"
#include "mix_stub.h"
#include "planned_set_seed.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace kavrel::app::test {

// Answers nothing by itself: the builds it is asked for stay queued until a test answers them.
class RecordingBuildPort final : public WaveformBuildPort {
 public:
  void build(const QString& path, WaveformBuildCallback done) override {
    paths.append(path);
    pending.push_back(std::move(done));
  }
  void dispose() override {}
  // Answers every queued build with `bytes`, oldest first.
  void answerAll(const QByteArray& bytes) {
    std::vector<WaveformBuildCallback> queued = std::move(pending);
    pending.clear();
    for (WaveformBuildCallback& done : queued) done(WaveformBuildResult::success(bytes));
  }
  QStringList paths;
  std::vector<WaveformBuildCallback> pending;
};

// Runs jq with `filter` over `json` and answers its output without the last newline; a null
// array when jq failed (with -e: when the filter's result is false or null).
inline QByteArray jq(const QByteArray& json, const QString& filter, bool exitStatus = false) {
  QProcess p;
  QStringList args{QStringLiteral("-c")};
  if (exitStatus) args << QStringLiteral("-e");
  args << filter;
  p.start(QStringLiteral("jq"), args);
  p.write(json);
  p.closeWriteChannel();
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
  return p.readAllStandardOutput().trimmed();
}

// A sox-made stereo tone, `seconds` long, a sine of `hz`.
inline bool soxTone(const QString& path, double seconds, double hz = 440) {
  QProcess p;
  p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                  QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                  QString::number(seconds), QStringLiteral("sine"), QString::number(hz), QStringLiteral("gain"),
                                  QStringLiteral("-6")});
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

struct ControllerRig {
  // `variant` names the stand-in engine folder ("mix_full", "json"; "none" loads nothing).
  // `adjust` changes the options last (an asset folder, say).
  explicit ControllerRig(const char* variant = "mix_full", const std::function<void(KavrelControllerOptions&)>& adjust = {})
      : stub(variant), dir("kavrel-controller") {
    if (std::string(variant).rfind("mix", 0) == 0) mix.emplace(variant);
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader(variant);
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    // The account session stays in memory: no test here reaches the platform's secret store.
    options.accountSecrets = std::make_shared<MemorySecrets>();
    options.accountConfig = AccountConfig{};
    options.waveformWorker = builds;
    // No home folder or mounted volume of the machine running the tests counts.
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.neighbours = RecordingNeighbours::all(fakes);
    options.transitionPlanner = RecordingNeighbours::transitionPlanner(fakes);
    perf = kavrel::app::test::RecordingPerformancePorts::attach(options.neighbours, fakes);
    options.neighbours.director = director;
    options.wallClockMicros = [this] { return wallMicros; };
    options.showmanLockMode = [this] { return showmanLock; };
    if (adjust) adjust(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    pump = controller->telemetryHub().createPump();
    changed = std::make_unique<QSignalSpy>(controller.get(), &KavrelController::changed);
    // The pump's first tick steps nothing; every test starts after it.
    if (stub.ok()) tick(FrameBuilder(), 0);
    // The stand-in's recorder settles on its first read (its notice is not what a test looks at).
    controller->recording().poll();
    controller->clearStatusNotice();
    clearLogs();
  }
  ~ControllerRig() { tearDown(); }
  // Disposes of the controller and deletes it with its services.
  void tearDown() {
    if (!controller) return;
    pump.reset();
    changed.reset();
    controller->dispose();
    controller.reset();
  }

  void clearLogs() {
    if (stub.ok()) stub.clearLog();
    if (mix) mix->clear();
    fakes->calls.clear();
    fakes->transitionPlans = 0;
    if (changed) changed->clear();
  }
  // Both logs of the stand-in engine: its own calls, then the mixer and transport calls.
  std::string engineLog() const { return (stub.ok() ? stub.log() : std::string()) + (mix ? mix->log() : std::string()); }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }
  // Serves `frame` and runs one pump tick `ms` after the last one.
  void tick(const FrameBuilder& frame, int ms = 16) {
    stub.setFrame(frame.data());
    elapsedMicros += ms * 1000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
  }
  // Loads `track` on `deck` and serves `frame` until the engine side shows it.
  void loadConfirmed(KavrelDeckId deck, const KavrelTrack& track, FrameBuilder& frame) {
    controller->loadTrack(deck, track);
    frame.loaded(deckIndex(deck), track.id.toStdString(), track.durationS);
    frame.put<double>(FrameBuilder::deck(deckIndex(deck)) + 96, track.bpm);
    for (std::uint64_t s = 1; s <= 3 && controller->bindings().isDeckSwapPending(deckIndex(deck)); ++s)
      tick(frame.sequence(elapsedMicros / 1000 + s));
    QVERIFY(!controller->bindings().isDeckSwapPending(deckIndex(deck)));
  }
  // A track over a real (sox-made) file so the waveform request reaches the builder.
  KavrelTrack track(const QString& id, double bpm = 128, double seconds = 240, const QString& key = QStringLiteral("8A")) {
    const QString path = QString::fromStdString((dir / (id.toStdString() + ".wav")).string());
    if (!QFileInfo::exists(path)) {
      QFile f(path);
      (void)f.open(QIODevice::WriteOnly);
      f.write("RIFF");
    }
    KavrelTrack t;
    t.id = id;
    t.assetPath = path;
    t.title = id + QStringLiteral(" title");
    t.artist = id + QStringLiteral(" artist");
    t.bpm = bpm;
    t.durationS = seconds;
    t.camelotKey = key;
    return t;
  }
  // A library song: like `track`, with its file below the test music root (the library leaves
  // files below the temporary folder out as work material, so rig tracks are no songs of it).
  KavrelTrack song(const QString& id, double bpm = 128, const QString& key = QStringLiteral("8A")) {
    if (!music) music = testMusicDir();
    KavrelTrack t = track(id, bpm, 240, key);
    t.assetPath = music->filePath(id + QStringLiteral(".wav"));
    QFile f(t.assetPath);
    if (f.open(QIODevice::WriteOnly)) f.write("RIFF");
    return t;
  }
  const KavrelControllerState& state() const { return controller->state(); }
  const KavrelDeckState& deck(KavrelDeckId id) const { return controller->deck(id); }
  QString notice() const { return controller->statusNotice().value_or(QString()); }

  StubControl stub;
  std::optional<MixStub> mix;
  kavrel::test_support::TempDir dir;
  std::unique_ptr<QTemporaryDir> music;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingPerformancePorts> perf;
  std::shared_ptr<kavrel::app::test::RecordingDirector> director =
      std::make_shared<kavrel::app::test::RecordingDirector>(fakes);
  std::shared_ptr<RecordingBuildPort> builds = std::make_shared<RecordingBuildPort>();
  std::int64_t wallMicros = 1'000'000'000;
  int showmanLock = 0;
  std::int64_t elapsedMicros = 0;
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QSignalSpy> changed;
};

}  // namespace kavrel::app::test
