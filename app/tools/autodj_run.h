// `kavrel-autodj run`: the auto-DJ playing a folder of tracks on the default output, headless.
// A controller over the engine library beside the tool, with the engine's set planner, the
// action director and the deck services, analyses each audio file of the folder through the engine, starts the set and
// lets the frame ticker alone drive the decks. The engine's mix recorder writes the run to a WAV
// file, and one CSV row per displayed frame tells what the decks did. Included once, by the tool.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "tool_cli.h"
#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "library/discovery/track_analysis.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/routines/routine_pack_port.h"
#include "state/event_wait.h"
#include "state/telemetry/telemetry_hub.h"

namespace kavrel::tools::autodj_run {

using namespace kavrel::app;

inline constexpr const char* kUsage =
    "usage: kavrel-autodj run --tracks DIR --transitions N --trace TRACE.csv --record MIX.wav "
    "[--timeout SECONDS] [--skip-ahead SECONDS] [--action-level off|subtle|balanced|wild]";

// Waveforms are never looked at here.
class NoWaveforms final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

struct RunOptions {
  QString tracks;
  int transitions = 0;
  QString trace;
  QString record;
  double timeoutS = 900;
  // When set, a track playing alone jumps ahead by whole beats (the engine's beat jump, which
  // keeps the phase) to about this many seconds before its mix point: keeps test runs short.
  std::optional<double> skipAheadS;
  // The AI action level of the run; the controller's own unless given.
  std::optional<KavrelAiActionLevel> actionLevel;
};

inline RunOptions parse(const QStringList& args) {
  RunOptions o;
  bool haveTransitions = false;
  for (qsizetype i = 0; i < args.size(); i += 2) {
    const QString& name = args[i];
    if (i + 1 >= args.size()) throw BadInput{utf8(name) + ": needs a value"};
    const QString& value = args[i + 1];
    if (name == QLatin1String("--tracks")) {
      o.tracks = value;
    } else if (name == QLatin1String("--transitions")) {
      bool ok = false;
      o.transitions = value.toInt(&ok);
      if (!ok || o.transitions < 1) throw BadInput{"--transitions: not a whole number above 0: " + utf8(value)};
      haveTransitions = true;
    } else if (name == QLatin1String("--trace")) {
      o.trace = value;
    } else if (name == QLatin1String("--record")) {
      o.record = value;
    } else if (name == QLatin1String("--timeout")) {
      o.timeoutS = numberArgument(QStringLiteral("timeout"), value);
      if (!(o.timeoutS > 0)) throw BadInput{"--timeout: must be above 0"};
    } else if (name == QLatin1String("--skip-ahead")) {
      o.skipAheadS = numberArgument(QStringLiteral("skip-ahead"), value);
      if (!(*o.skipAheadS >= 1)) throw BadInput{"--skip-ahead: must be at least 1"};
    } else if (name == QLatin1String("--action-level")) {
      for (KavrelAiActionLevel level : {KavrelAiActionLevel::off, KavrelAiActionLevel::subtle,
                                        KavrelAiActionLevel::balanced, KavrelAiActionLevel::wild})
        if (value == aiActionLevelName(level)) o.actionLevel = level;
      if (!o.actionLevel) throw BadInput{"--action-level: not off, subtle, balanced or wild: " + utf8(value)};
    } else {
      throw BadInput{"unknown option: " + utf8(name)};
    }
  }
  if (o.tracks.isEmpty() || !haveTransitions || o.trace.isEmpty() || o.record.isEmpty()) throw BadInput{kUsage};
  if (!QFileInfo(o.tracks).isDir()) throw BadInput{"--tracks: not a folder: " + utf8(o.tracks)};
  return o;
}

// The audio files of the folder, by name.
inline QStringList audioFiles(const QString& folder) {
  const QStringList patterns{QStringLiteral("*.wav"), QStringLiteral("*.flac"), QStringLiteral("*.mp3"),
                             QStringLiteral("*.aif"), QStringLiteral("*.aiff"), QStringLiteral("*.ogg"),
                             QStringLiteral("*.m4a")};
  QStringList out;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(patterns, QDir::Files, QDir::Name))
    out << QFileInfo(dir.absoluteFilePath(name)).canonicalFilePath();
  return out;
}

inline QString csvField(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
    return text;
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

inline QString number(double v, int decimals) { return std::isfinite(v) ? QString::number(v, 'f', decimals) : QString(); }

inline constexpr std::array<KavrelDeckId, 4> kDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};

inline QString traceHeader() {
  QStringList columns{QStringLiteral("time_s"), QStringLiteral("on_air"), QStringLiteral("progress"),
                      QStringLiteral("move"), QStringLiteral("exit_fx")};
  for (KavrelDeckId d : kDecks) {
    const QString p = deckLetter(d).toLower() + QLatin1Char('_');
    columns << p + QStringLiteral("track") << p + QStringLiteral("playing") << p + QStringLiteral("position_s")
            << p + QStringLiteral("fader_gain") << p + QStringLiteral("bpm") << p + QStringLiteral("sync");
  }
  columns << QStringLiteral("crossfader") << QStringLiteral("status");
  return columns.join(QLatin1Char(','));
}

inline QString traceRow(double seconds, const KavrelController& c, const TelemetryFrame& frame) {
  const KavrelControllerState& st = c.state();
  QStringList cells{number(seconds, 3), deckLetter(st.onAirDeck), number(st.mixProgress, 4),
                    st.autoMixInProgress ? mixMoveWireName(st.mixMove) : QString(),
                    st.autoMixInProgress ? exitFxWireName(st.exitFx) : QString()};
  for (KavrelDeckId d : kDecks) {
    const KavrelDeckState& deck = c.deck(d);
    const DeckTelemetry& t = frame.decks[static_cast<std::size_t>(deckIndex(d))];
    cells << csvField(deck.track ? deck.track->id : QString()) << QString::number(t.playing ? 1 : 0)
          << number(t.playheadS, 3) << (t.faderGain.hasValue() ? number(t.faderGain.value(), 4) : QString())
          << number(t.bpm * (t.tempoRatio > 0 ? t.tempoRatio : 1.0), 3)
          << (t.syncMode.hasValue() ? QString::number(t.syncMode.value()) : QString());
  }
  cells << (frame.master.crossfaderReading.hasValue() ? number(frame.master.crossfaderReading.value(), 4) : QString())
        << csvField(c.statusNotice().value_or(QString()));
  return cells.join(QLatin1Char(','));
}

// Runs the set; the exit status and, on failure, the text for standard error.
inline int run(const QStringList& args) {
  const RunOptions o = parse(args);
  const QStringList files = audioFiles(o.tracks);
  if (files.isEmpty()) throw BadInput{"--tracks: no audio files in " + utf8(o.tracks)};
  auto fail = [](const QString& text) {
    std::fprintf(stderr, "kavrel-autodj: %s\n", text.toUtf8().constData());
    return 1;
  };

  QTemporaryDir data;
  if (!data.isValid()) return fail(QStringLiteral("no temporary folder for the controller's data"));
  KavrelControllerOptions options;
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.dataFolder = data.path();
  options.waveformWorker = std::make_shared<NoWaveforms>();
  options.neighbours.makeDirector = AiActionDirector::factory();
  options.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
  // Deck sync and the routine packs' keep-sync flag, as in the application.
  options.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
  options.neighbours.makeRoutinePacks = RoutinePackServicePort::factory();
  KavrelController c(std::move(options));
  struct Disposal {
    KavrelController& c;
    ~Disposal() { c.dispose(); }
  } disposal{c};
  if (!c.engineSession().isRunning())
    return fail(QStringLiteral("the engine did not start: ") + c.engineSession().status().technicalLine());
  const std::unique_ptr<TelemetryPump> pump = c.telemetryHub().createPump();
  FrameTicker ticker(pump.get());
  ticker.start();

  // The folder's tracks as the engine's analysis hears them.
  std::vector<KavrelTrack> tracks;
  for (const QString& path : files) {
    KavrelTrack t;
    t.id = QFileInfo(path).completeBaseName();
    t.title = t.id;
    t.assetPath = path;
    const std::optional<QVariantMap> reply = c.bindings().analyzeTrack(path);
    if (!analysisSucceeded(reply)) return fail(path + QStringLiteral(": ") + analysisFailureText(reply));
    tracks.push_back(applyAnalysisReply(t, *reply));
  }
  c.catalog().replaceTracks(tracks);
  if (o.actionLevel) c.setAiActionLevel(*o.actionLevel);

  QFile traceFile(o.trace);
  if (!traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    return fail(o.trace + QStringLiteral(": ") + traceFile.errorString());
  QTextStream trace(&traceFile);
  trace << traceHeader() << '\n';

  QElapsedTimer clock;
  clock.start();
  auto wait = [&](const std::function<bool()>& done, double seconds) {
    return kavrel::app::runEventsUntil(done, qint64(seconds * 1000));
  };
  if (!wait([&] { return c.engineSession().hasTelemetry(); }, 10))
    return fail(QStringLiteral("the engine sends no telemetry"));

  // The engine never writes over a file (it picks a free name beside it); the named output is
  // replaced.
  if (QFileInfo::exists(o.record) && !QFile::remove(o.record))
    return fail(o.record + QStringLiteral(": cannot be replaced"));
  c.recording().start(0, o.record);
  if (!wait([&] { return c.recording().isRecording() || c.recording().startError() || c.recording().error(); }, 5) ||
      !c.recording().isRecording())
    return fail(QStringLiteral("the mix recorder did not start: ") +
                c.recording().startError().value_or(c.recording().error().value_or(QStringLiteral("no answer"))));
  const double start = clock.nsecsElapsed() / 1e9;

  std::optional<QString> failure;
  int mixes = 0;
  bool mixing = false;
  QString skipped;  // the on-air track that already jumped ahead
  QObject::connect(&c.telemetryHub().sequence(), &ValueNotifierBase::changed, &c, [&] {
    const std::shared_ptr<const TelemetryFrame>& frame = c.bindings().lastFrame();
    if (!frame) return;
    trace << traceRow(clock.nsecsElapsed() / 1e9 - start, c, *frame) << '\n';
    const KavrelControllerState& st = c.state();
    if (mixing && !st.autoMixInProgress) ++mixes;
    mixing = st.autoMixInProgress;
    if (!st.autoDjOn && !failure)
      failure = QStringLiteral("the auto-DJ stopped: ") + c.statusNotice().value_or(QStringLiteral("no status"));
    if (!o.skipAheadS || mixing) return;
    // Only once the engine plays the track: a jump before that is refused.
    const KavrelDeckState& onAir = c.deck(st.onAirDeck);
    const int incoming = deckIndex(st.onAirDeck == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a);
    const std::optional<SmartTransitionCuePlan> plan = c.cuePlans().planForDeck(incoming);
    const DeckTelemetry& heard = frame->decks[static_cast<std::size_t>(deckIndex(st.onAirDeck))];
    if (!onAir.track || !heard.playing || heard.playheadS < 1 || !plan || skipped == onAir.track->id ||
        !(onAir.track->bpm > 0) || c.bindings().isDeckSwapPending(deckIndex(st.onAirDeck)))
      return;
    skipped = onAir.track->id;
    const double beat = 60.0 / onAir.track->bpm;
    const double ahead = plan->outgoingExitS - *o.skipAheadS - heard.playheadS;
    if (ahead < beat) return;
    // The engine jumps at most 64 beats at a time.
    for (double beats = std::floor(ahead / beat); beats > 0; beats -= 64) c.beatJumpDeck(st.onAirDeck, std::min(beats, 64.0));
  });

  c.playOrResumeSet();
  if (!c.state().autoDjOn) {
    // What the planner was given, so that a refusal can be read against the tracks.
    QString given;
    for (const KavrelTrack& t : c.catalog().crateTracks())
      given += QStringLiteral("; %1: %2 BPM, %3 s, genre \"%4\", %5")
                   .arg(t.id)
                   .arg(t.bpm, 0, 'f', 2)
                   .arg(t.durationS, 0, 'f', 1)
                   .arg(t.genre, t.libraryUse == LibraryUse::play ? QStringLiteral("a song") : QStringLiteral("not a song"));
    failure = QStringLiteral("the set did not start: ") + c.statusNotice().value_or(QStringLiteral("no status")) +
              QStringLiteral("; the brief: \"%1\"").arg(c.state().setBrief.occasionPreset + QLatin1Char(' ') + c.state().setBrief.vibePrompt) +
              given;
  }
  if (!failure) wait([&] { return failure.has_value() || mixes >= o.transitions; }, o.timeoutS - (clock.nsecsElapsed() / 1e9));
  if (!failure && mixes < o.transitions)
    failure = QStringLiteral("%1 of %2 mixes within %3 s; status: %4")
                  .arg(mixes)
                  .arg(o.transitions)
                  .arg(o.timeoutS)
                  .arg(c.statusNotice().value_or(QStringLiteral("none")));

  // The engine's reading of the last mix's crossfader move (a loaded machine may take a while to
  // send it), then a moment of the new track, then the take is finalised.
  if (!failure)
    wait([&] {
      const std::shared_ptr<const TelemetryFrame>& frame = c.bindings().lastFrame();
      const double side = c.state().onAirDeck == KavrelDeckId::b ? 1.0 : 0.0;
      return frame && frame->master.crossfaderReading.hasValue() &&
             std::abs(frame->master.crossfaderReading.value() - side) < 0.02;
    }, 10.0);
  if (!failure) wait([] { return false; }, 1.0);
  c.recording().stop();
  wait([&] {
    const auto& s = c.recording().snapshot();
    return !s || s->phase == RecordingPhase::done || s->phase == RecordingPhase::failed ||
           s->phase == RecordingPhase::idle;
  }, 30);
  ticker.stop();
  trace.flush();
  traceFile.close();
  if (const std::optional<QString> error = c.recording().error(); error && !failure)
    failure = QStringLiteral("the mix recorder failed: ") + *error;
  if (!failure && !QFileInfo::exists(o.record)) failure = QStringLiteral("the mix recorder wrote no ") + o.record;
  // Frames the recorder could not take are missing from the file: its beats would read closer together.
  if (const auto& s = c.recording().snapshot(); !failure && s && s->droppedFrames > 0)
    failure = QStringLiteral("the mix recorder dropped %1 frames (its writer fell behind)").arg(s->droppedFrames);
  if (failure) return fail(*failure);
  return 0;
}

}  // namespace kavrel::tools::autodj_run
