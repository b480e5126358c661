// The planned set's key flow and its hand-offs: the decks' harmonic-match flags, the harmonic
// polish and the engine's harmonizer, the timeline's small settings, the prompt architect, the
// timeline export through the engine, the text tracklist, the saved playlist and the placeholder
// mixdown file.
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QVariantList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>

#include "autodj/setplan/set_brief.h"
#include "autodj/setplan/set_plan_session.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "ffi/owned_continuation.h"

namespace kavrel::app {

namespace {

const QString kPolishSetDirector = QStringLiteral("SetDirector");

// Durations are summed into a running set time that is later cast to an integer, so a NaN or
// infinite one must count as 0 before it spoils every later start time.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// A folder of this user's own named `name` below the shared `parent`: the folder itself when it
// is a real directory (not a link) owned by the user, made 0700 when missing; else a fresh private
// folder beside it, so another local user can neither read nor redirect what is written there.
std::optional<QString> ownedFolderIn(const QString& parent, const QString& name, QString* error) {
  const QByteArray path = QFile::encodeName(parent + QLatin1Char('/') + name);
  // EEXIST is no failure here: the folder may stem from an earlier run, and the lstat below
  // decides whether it can be used, whoever made it.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a link to a directory fails S_ISDIR and leads to the fresh
  // folder below, as does a folder of another user.
  if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    // Kept private even when an earlier run made it with a wider mode.
    if ((st.st_mode & 077) != 0) (void)::chmod(path.constData(), 0700);
    return QFile::decodeName(path);
  }
  // mkdtemp replaces the six X in place and creates the folder with mode 0700, so templ holds the
  // real name afterwards.
  QByteArray templ = path + "-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }
  return QFile::decodeName(templ);
}

QString tempRoot() { return QDir::tempPath(); }

// The worker export that renders and those asked for meanwhile, kept beside their controller;
// each waiting one starts when the one before it has answered.
class WaitingTimelineExports final : public QObject {
 public:
  // The controller is the QObject parent and deletes the queue with itself. The class declares no
  // Q_OBJECT, so the child is found by its object name as a plain QObject and then narrowed with
  // dynamic_cast.
  static WaitingTimelineExports& of(KavrelController& controller) {
    static const QString kName = QStringLiteral("kavrel_waiting_timeline_exports");
    if (auto* found = dynamic_cast<WaitingTimelineExports*>(
            controller.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)))
      return *found;
    auto* made = new WaitingTimelineExports(&controller);
    made->setObjectName(kName);
    return *made;
  }
  std::deque<std::function<void()>> exports;
  // True from the moment a render is handed to the worker until its answer is applied; exports
  // that are answered at once never set it.
  bool running = false;

 private:
  explicit WaitingTimelineExports(QObject* parent) : QObject(parent) {}
};

// "kavreldj_timeline_<ms>.<ext>" in `folder`, the number moved on past any name an earlier export
// holds (with the WAV the encoders render beside it), so that no export replaces another's file.
QString freshTimelineExportPath(const QString& folder, const QString& extension) {
  static qint64 lastMillis = 0;
  // Two exports in the same millisecond, or a clock that was set back, still get rising numbers:
  // with the last at 1000 and the clock at 1000, this one starts at 1001.
  qint64 millis = std::max(QDateTime::currentMSecsSinceEpoch(), lastMillis + 1);
  auto named = [&folder](qint64 ms, const QString& ext) {
    return folder + QStringLiteral("/kavreldj_timeline_") + QString::number(ms) + QLatin1Char('.') + ext;
  };
  while (QFileInfo::exists(named(millis, extension)) || QFileInfo::exists(named(millis, QStringLiteral("wav")))) ++millis;
  lastMillis = millis;
  return named(millis, extension);
}

// "#03" / "03:35": at least two digits.
QString twoDigits(long long n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// A canonical 44-byte PCM WAV header followed by `dataBytes` of silence.
QByteArray placeholderWav() {
  // 48000 frames of 2 channels at 2 bytes each make 192000 bytes a second, so 384000 data bytes
  // are exactly 2 seconds. A change to one of these constants changes that length, which the
  // status line of the mixdown states as text.
  constexpr quint32 kRate = 48000;
  constexpr quint16 kChannels = 2;
  constexpr quint16 kBits = 16;
  constexpr quint32 kData = 384000;
  QByteArray out;
  out.reserve(44 + kData);
  // WAV numbers are little-endian, so the lowest byte goes out first whatever the host's byte
  // order: 48000 (0xBB80) becomes 80 BB 00 00.
  auto u32 = [&out](quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&out](quint16 v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
  };
  out.append("RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 36 remaining header bytes plus the data give
  // 384036 for a file of 384044 bytes.
  u32(36 + kData);
  out.append("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(kChannels);
  u32(kRate);
  // Bytes per second (192000), then on the next line bytes per frame (4); both must agree with the
  // rate, channels and bits written around them.
  u32(kRate * kChannels * kBits / 8);
  u16(kChannels * kBits / 8);
  u16(kBits);
  out.append("data", 4);
  u32(kData);
  out.append(QByteArray(kData, '\0'));
  return out;
}

}  // namespace

// ---- Key flow ----

void KavrelController::_recomputeHarmonicMatches() {
  // An empty deck gives no key at all, which _areCamelotCompatible can tell apart from a track
  // whose key is an empty string.
  auto keyOf = [this](KavrelDeckId id) -> std::optional<QString> {
    const std::optional<KavrelTrack>& t = deck(id).track;
    return t ? std::optional<QString>(t->camelotKey) : std::nullopt;
  };
  // Decks A and B are judged against each other and share one result. C is judged against A and D
  // against B, and those results go to C and D alone, so a change on A or B requires all of this
  // to be computed again.
  const bool ab = _areCamelotCompatible(keyOf(KavrelDeckId::a), keyOf(KavrelDeckId::b));
  deckRef(KavrelDeckId::a).harmonicMatch = ab;
  deckRef(KavrelDeckId::b).harmonicMatch = ab;
  deckRef(KavrelDeckId::c).harmonicMatch = _areCamelotCompatible(keyOf(KavrelDeckId::c), keyOf(KavrelDeckId::a));
  deckRef(KavrelDeckId::d).harmonicMatch = _areCamelotCompatible(keyOf(KavrelDeckId::d), keyOf(KavrelDeckId::b));
}

// Builds a greedy chain: the first slot keeps its place, and each round moves one slot from the
// pool to the end of the result, chosen by its key against the key placed last. It looks only one
// link ahead, so the total need not be the best possible. With fewer than two slots it returns
// without a status, a log line or a notification.
void KavrelController::polishWeakHarmonicLinks() {
  std::vector<KavrelPlannedSlot> pool = neighbours_.autoDj->plannedSlotDetails();
  if (pool.size() < 2) return;
  std::vector<KavrelPlannedSlot> result{pool.front()};
  pool.erase(pool.begin());
  while (!pool.empty()) {
    const QString last = result.back().track.camelotKey;
    std::size_t pick = 0;
    // With a locked slot at the front the search is skipped and pick stays 0, so that slot follows
    // next whatever its score.
    if (!pool.front().locked) {
      // Starting at -1 lets a score of 0 win, and the strict comparison keeps the earliest of
      // equals: scores 60, 90, 90 pick index 1, which disturbs the existing order least.
      int best = -1;
      for (std::size_t i = 0; i < pool.size(); ++i) {
        const int score = _harmonicTransitionScore(last, pool[i].track.camelotKey);
        if (score > best) {
          best = score;
          pick = i;
        }
      }
    }
    KavrelPlannedSlot taken = pool[pick];
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
    // The slot has a new predecessor, so the score it carried no longer applies. It is measured
    // against last, which was copied before the result vector grows and may move its elements.
    taken.harmonicScore = SetPlanService::harmonicScore(last, taken.track.camelotKey);
    result.push_back(std::move(taken));
  }
  neighbours_.autoDj->replacePlannedSlots(result);
  // Read only after the queue was replaced, so that the status and the log speak of the new order.
  const QString percent = QString::number(harmonicHealthPercent());
  setStatus(StatusNotice{QStringLiteral("Harmonic Polish Complete · ") + percent + QStringLiteral("% Key Coherence"),
                         StatusKind::result});
  appendDirectorLog(kPolishSetDirector,
                    QStringLiteral("Polished queue key order → ") + percent + QStringLiteral("% harmonic coherence"));
  notifyListeners();
}

// The studio's canvas is the arrangement the harmonizer and the timeline exports read (the
// studio fills it from the planned set).
QVariantMap KavrelController::_buildTimelineArrangementJson() {
  return StudioMashupService::of(*this).buildArrangementPayload();
}

// Lets the engine order the arrangement and carries that order over to the queue. Without an
// answer whose ok is true and whose arrangement is a map, the local greedy polish runs instead;
// its status is then replaced by the one set at the end here.
void KavrelController::harmonizeTimelineArrangement() {
  AutoDjPort& autoDj = *neighbours_.autoDj;
  const std::optional<QVariantMap> answer = bindings_->harmonizeTimelineJson(_buildTimelineArrangementJson());
  double quality = 0;
  const QVariant arrangement = answer ? answer->value(QStringLiteral("arrangement")) : QVariant();
  if (answer && answer->value(QStringLiteral("ok")) == QVariant(true) &&
      arrangement.typeId() == QMetaType::QVariantMap) {
    const std::vector<KavrelPlannedSlot> queue = autoDj.plannedSlotDetails();
    // Marks queue places already matched, so a track planned twice is matched to two different
    // slots: queue A, B, A with the answer A, A, B takes places 0, 2, 1. Answered ids that are not
    // in the queue match nothing, so the answer can reorder the set but not add to it.
    std::vector<bool> taken(queue.size(), false);
    std::vector<KavrelPlannedSlot> order;
    for (const QVariant& entry : arrangement.toMap().value(QStringLiteral("tracks")).toList()) {
      if (entry.typeId() != QMetaType::QVariantMap) continue;
      const QString id = entry.toMap().value(QStringLiteral("trackId")).toString();
      for (std::size_t i = 0; i < queue.size(); ++i)
        if (!taken[i] && queue[i].track.id == id) {
          taken[i] = true;
          order.push_back(queue[i]);
          break;
        }
    }
    // An answer that names none of the queued tracks leaves the queue untouched.
    if (!order.empty()) {
      // Slots the answer leaves out (a planned or locked track it does not know) stay in the set,
      // after the ones it ordered, in queue order.
      for (std::size_t i = 0; i < queue.size(); ++i)
        if (!taken[i]) order.push_back(queue[i]);
      for (std::size_t i = 0; i < order.size(); ++i) {
        // The first slot has no predecessor and is scored against its own key; each later one is
        // scored against the slot now before it.
        const QString& previous = i == 0 ? order[i].track.camelotKey : order[i - 1].track.camelotKey;
        order[i].harmonicScore = SetPlanService::harmonicScore(previous, order[i].track.camelotKey);
      }
      autoDj.replacePlannedSlots(order);
    }
    bool numeric = false;
    const QVariant score = answer->value(QStringLiteral("harmonicScore"));
    const double value = score.toDouble(&numeric);
    // The engine's score is taken as a fraction. If it is missing, not a number or not finite, the
    // queue's own percentage is scaled to match, so 85 becomes 0.85.
    quality = numeric && score.isValid() && std::isfinite(value) ? value : harmonicHealthPercent() / 100.0;
  } else {
    polishWeakHarmonicLinks();
    quality = harmonicHealthPercent() / 100.0;
  }
  // The stored match stays between 0.5 and 1.0, so a quality of 0.42 is kept and shown as 50%.
  state_.timelineHarmonicMatch = std::clamp(quality, 0.5, 1.0);
  setStatus(StatusNotice{QStringLiteral("Camelot Harmonize: %1% Harmonic Match · Phrase-Aligned Transitions Updated")
                             .arg(std::lround(state_.timelineHarmonicMatch * 100)),
                         StatusKind::result});
  notifyListeners();
}

// Indices count from 0 while the status counts from 1. An index outside the queue, or the same one
// twice, changes nothing and sets no status.
void KavrelController::swapTimelineSlots(int first, int second) {
  const int count = static_cast<int>(neighbours_.autoDj->plannedSlotTracks().size());
  if (first < 0 || second < 0 || first >= count || second >= count || first == second) return;
  // reorderPlannedSlots gets a whole permutation rather than a pair: for four slots, swapping 1
  // and 3 hands over 0, 3, 2, 1.
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::swap(order[static_cast<std::size_t>(first)], order[static_cast<std::size_t>(second)]);
  neighbours_.autoDj->reorderPlannedSlots(order);
  state_.timelineHarmonicMatch = std::clamp(harmonicHealthPercent() / 100.0, 0.5, 1.0);
  setStatus(StatusNotice{QStringLiteral("Reordered Timeline Slot #%1 ⇄ #%2").arg(first + 1).arg(second + 1), StatusKind::result});
  notifyListeners();
}

// ---- Small timeline settings ----

void KavrelController::updateTimelineBezierPoint(int index, double value) {
  // Non-finite values are turned away here because std::clamp would let a NaN through; finite ones
  // are pulled into 0.05 to 0.98 instead of being refused.
  if (index < 0 || index >= static_cast<int>(state_.bezierPoints.size()) || !std::isfinite(value)) return;
  state_.bezierPoints[static_cast<std::size_t>(index)] = std::clamp(value, 0.05, 0.98);
  notifyListeners();
}

void KavrelController::addTimelineSampleLane() {
  // At ten lanes the call does nothing, so the count in the status never passes its "/ 10".
  if (state_.timelineSampleLanes >= 10) return;
  ++state_.timelineSampleLanes;
  setStatus(
      StatusNotice{QStringLiteral("Added Beat-Locked Sample Lane %1 / 10").arg(state_.timelineSampleLanes), StatusKind::result});
  notifyListeners();
}

// A blank prompt returns early and leaves the prompt already held in the state as it was.
void KavrelController::runAiPromptArchitect(const QString& prompt) {
  const QString trimmed = prompt.trimmed();
  if (trimmed.isEmpty()) return;
  state_.aiPrompt = trimmed;
  submitBoothWhisper(trimmed);
}

// ---- Timeline export ----

void KavrelController::exportTimelineAsset(const QString& label) {
  // The format is read from the words of the label, without regard to case, and the first match
  // wins: a label with both "tracklist" and "video" gives the tracklist. A label with none of the
  // words exports a WAV.
  const QString lower = label.toLower();
  QString format = QStringLiteral("wav");
  QString extension = QStringLiteral("wav");
  if (lower.contains(QLatin1String("ableton")) || lower.contains(QLatin1String(".als"))) {
    format = QStringLiteral("ableton_als");
    extension = QStringLiteral("als");
  } else if (lower.contains(QLatin1String("tracklist"))) {
    format = QStringLiteral("tracklist");
    extension = QStringLiteral("txt");
  } else if (lower.contains(QLatin1String("mp4")) || lower.contains(QLatin1String("video"))) {
    format = extension = QStringLiteral("mp4");
  } else if (lower.contains(QLatin1String("flac")) || lower.contains(QLatin1String("mp3"))) {
    format = QStringLiteral("flac_mp3");
    extension = QStringLiteral("flac");
  }

  // Worked out for any label but sent only with an MP4 request: "Video 4K" gives 3840 by 2160, and
  // a video label without a size gives 1920 by 1080.
  int width = 1920;
  int height = 1080;
  if (lower.contains(QLatin1String("4k"))) {
    width = 3840;
    height = 2160;
  } else if (lower.contains(QLatin1String("720"))) {
    width = 1280;
    height = 720;
  }
  // The arrangement as it is now, also for an export that waits for the worker.
  QVariantMap request{{QStringLiteral("format"), format},
                      {QStringLiteral("sampleRate"), 44100},
                      {QStringLiteral("arrangement"), _buildTimelineArrangementJson()}};
  if (format == QLatin1String("mp4")) {
    request.insert(QStringLiteral("width"), width);
    request.insert(QStringLiteral("height"), height);
    request.insert(QStringLiteral("fps"), 30);
    request.insert(QStringLiteral("scene"), visualizerSceneId(state_.visualizerScene));
  }
  // Taken now, so that the status of an export that finishes later names the scene it was asked
  // with, even if the visualizer has changed since.
  const QString sceneLabel = visualizerSceneLabel(state_.visualizerScene);
  // Only the formats that render audio or video go to the worker, and only with an engine table.
  // The Ableton and tracklist exports are answered within the call and do not wait behind a
  // running render.
  const bool onWorker = hasEngineTable() && (format == QLatin1String("wav") || format == QLatin1String("flac_mp3") ||
                                             format == QLatin1String("mp4"));

  // Everything is captured by value because a queued run starts after this function has returned.
  // It is mutable since it adds the output path to its own copy of the request; that path is
  // chosen when the run starts, not when it is queued.
  auto run = [this, label, format, extension, request, width, height, sceneLabel, onWorker]() mutable {
    QString folderError;
    const std::optional<QString> folder =
        ownedFolderIn(tempRoot(), QStringLiteral("kavrel_timeline_exports"), &folderError);
    const QString plannedPath = folder ? freshTimelineExportPath(*folder, extension) : QString();
    // The single end of every export, whether the folder failed, the engine answered at once or
    // the worker answered later. The disposed check comes first, before the state or the queue is
    // touched.
    auto apply = [this, label, format, plannedPath, width, height, sceneLabel, onWorker](const std::optional<QVariantMap>& answer) {
      if (disposed_) return;
      WaitingTimelineExports& worker = WaitingTimelineExports::of(*this);
      // Cleared on failure as on success, and before the busy flag is read from it; otherwise one
      // failed render would keep all later ones waiting.
      if (onWorker) worker.running = false;
      // An export answered at once leaves a render on the worker busy.
      state_.timelineExportBusy = worker.running;
      // No answer at all counts as a failure, just like an ok that is not true. The path is
      // dropped so the state does not go on showing an earlier export's file.
      if (!answer || answer->value(QStringLiteral("ok")) != QVariant(true)) {
        state_.timelineExportPath.reset();
        const QString error = answer ? answer->value(QStringLiteral("error")).toString() : QString();
        setStatus(
            StatusNotice{QStringLiteral("Timeline export failed: ") + (error.isEmpty() ? QStringLiteral("unknown_error") : error),
                         StatusKind::failure, status_subject::timelineExport});
      } else {
        const QVariantMap& a = *answer;
        const QString outputPath = a.value(QStringLiteral("outputPath")).toString();
        // The engine's own path takes precedence over the planned one, which is used only when the
        // answer names none.
        const QString path = outputPath.isEmpty() ? plannedPath : outputPath;
        state_.timelineExportPath = path;
        const QString encoder = a.value(QStringLiteral("encoder")).toString();
        if (a.value(QStringLiteral("fallbackUsed")) == QVariant(true)) {
          const QString answered = a.value(QStringLiteral("format")).toString();
          setStatus(StatusNotice{QStringLiteral("FFmpeg unavailable — exported ") +
                                     (answered.isEmpty() ? format : answered).toUpper() + QStringLiteral(" fallback → ") + path,
                                 StatusKind::result, status_subject::timelineExport});
        } else {
          QString detail;
          // The detail comes from the first fact that applies: size, encoder and scene for a
          // rendered video, the encoder alone for encoded audio, else the speed, where 42.3 reads
          // "42× realtime". With none of them the status has no detail.
          if (a.value(QStringLiteral("renderedMp4")) == QVariant(true) && !encoder.isEmpty()) {
            detail = QStringLiteral(" (%1×%2 MP4/%3 · %4)").arg(width).arg(height).arg(encoder, sceneLabel);
          } else if (a.value(QStringLiteral("encodedWithFfmpeg")) == QVariant(true) && !encoder.isEmpty()) {
            detail = QStringLiteral(" (") + encoder + QLatin1Char(')');
          } else {
            const QVariant speed = a.value(QStringLiteral("report")).toMap().value(QStringLiteral("realtimeSpeedFactor"));
            bool numeric = false;
            const double factor = speed.toDouble(&numeric);
            if (speed.isValid() && numeric && std::isfinite(factor))
              detail = QStringLiteral(" (") + QString::number(factor, 'f', 0) + QStringLiteral("× realtime)");
          }
          setStatus(StatusNotice{QStringLiteral("Exported ") + label + detail + QStringLiteral(" → ") + path, StatusKind::result,
                                 status_subject::timelineExport});
        }
      }
      notifyListeners();
      // The next waiting export starts once this one's files are complete.
      if (onWorker && !worker.exports.empty()) {
        // The entry is taken off the queue before it is called, because next() can come back into
        // this code at once: if its folder fails, its own apply runs inside the call and starts
        // the entry after it.
        std::function<void()> next = std::move(worker.exports.front());
        worker.exports.pop_front();
        next();
      }
    };
    if (!folder) {
      // Goes through apply rather than setting a status here, so that exports still waiting are
      // started after this failure too.
      apply(QVariantMap{{QStringLiteral("ok"), false}, {QStringLiteral("error"), folderError}});
      return;
    }
    request.insert(QStringLiteral("outputPath"), plannedPath);
    if (!onWorker) {
      apply(bindings_->exportTimelineJson(request));
      return;
    }
    // Set before the request is handed over, so that an export asked for while this one renders
    // joins the queue.
    WaitingTimelineExports::of(*this).running = true;
    state_.timelineExportBusy = true;
    setStatus(StatusNotice{QStringLiteral("Rendering ") + label + QStringLiteral(" on background engine worker…"),
                           StatusKind::progress});
    notifyListeners();
    // The answer comes back on the UI thread on a later turn of its event loop; a controller
    // gone meanwhile takes none.
    thenOn(bindings_->exportTimelineJsonAsync(request), this,
           [apply](const std::optional<QVariantMap>& answer) { apply(answer); });
  };
  if (onWorker && WaitingTimelineExports::of(*this).running) {
    // Two renders at once would race for the worker's files: this one waits its turn.
    WaitingTimelineExports::of(*this).exports.push_back(std::move(run));
    setStatus(StatusNotice{QStringLiteral("Queued ") + label + QStringLiteral(" until the running timeline export finishes"),
                           StatusKind::result});
    notifyListeners();
    return;
  }
  run();
}

// ---- Tracklist, playlist and mixdown ----

QString KavrelController::buildFormattedTracklist() const {
  QString out = QStringLiteral("KavrelDJ Set Tracklist (") + SetPlanBriefAdapter::summaryLabel(state_.setBrief) +
                QStringLiteral(")\n");
  // Seconds from the start of the on-air track to the start of the next line. A track of 215 s on
  // air puts #01 at 03:35; with an empty on-air deck #01 starts at 00:00.
  double running = 0;
  if (const std::optional<KavrelTrack>& live = deck(state_.onAirDeck).track) {
    out += QStringLiteral("#00 00:00 ") + live->artist + QStringLiteral(" - ") + live->title + QStringLiteral(" [") +
           live->formattedBpm() + QStringLiteral(" BPM · ") + live->camelotKey + QStringLiteral("] (ON AIR)\n");
    running = finiteOrZero(live->durationS);
  }
  int number = 0;
  for (const KavrelPlannedSlot& slot : neighbours_.autoDj->plannedSlotDetails()) {
    const KavrelTrack& t = slot.track;
    // Minutes are not carried into hours, so 3725 s reads 62:05.
    const long long whole = running > 0 ? static_cast<long long>(std::floor(running)) : 0;
    out += QLatin1Char('#') + twoDigits(++number) + QLatin1Char(' ') + twoDigits(whole / 60) + QLatin1Char(':') +
           twoDigits(whole % 60) + QLatin1Char(' ') + t.artist + QStringLiteral(" - ") + t.title + QStringLiteral(" [") +
           t.formattedBpm() + QStringLiteral(" BPM · ") + t.camelotKey + QStringLiteral(" · ") +
           (slot.plannedMove ? mixMoveLabel(*slot.plannedMove) : QStringLiteral("—")) + QLatin1Char(' ') +
           (slot.blendBars ? QString::number(*slot.blendBars) : QStringLiteral("—")) + QStringLiteral("B]\n");
    // Each slot moves the time on by its length less 6 seconds, and by at least 15. After #01 at
    // 215 s with a length of 200 s, #02 starts at 409 s, shown as 06:49; a slot without a usable
    // length still adds 15.
    running += std::max(finiteOrZero(t.durationS) - 6, 15.0);
  }
  return out;
}

void KavrelController::copyTracklistToClipboard() {
  // Without a GUI application (tools, tests) there is no clipboard; the copy is skipped then.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(buildFormattedTracklist());
  // The count covers the planned slots; the on-air line #00 is not part of it.
  setStatus(
      StatusNotice{QStringLiteral("Copied %1-track setlist to clipboard").arg(neighbours_.autoDj->plannedSlotTracks().size()),
                   StatusKind::result});
  notifyListeners();
}

void KavrelController::saveCurrentSetAsPlaylist(const QString& name) {
  std::vector<KavrelSavedPlaylist> playlists = catalog_->savedPlaylists();
  const QString trimmed = name.trimmed();
  // A blank name is replaced by a numbered one: with three playlists saved, the new one is "Kavrel
  // Set 4".
  const QString saved = trimmed.isEmpty() ? QStringLiteral("Kavrel Set %1").arg(playlists.size() + 1) : trimmed;
  QStringList ids;
  // The on-air track goes in first, so the playlist has the same order as the text tracklist.
  if (const std::optional<KavrelTrack>& onAir = deck(state_.onAirDeck).track) ids << onAir->id;
  for (const KavrelTrack& t : neighbours_.autoDj->plannedSlotTracks()) ids << t.id;
  const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
  // Inserted at the front so the newest playlist comes first; the catalog is then given the whole
  // edited list.
  playlists.insert(playlists.begin(), KavrelSavedPlaylist{QStringLiteral("pl_%1").arg(micros), saved, ids});
  catalog_->replaceSavedPlaylists(playlists);
  setStatus(StatusNotice{QStringLiteral("Saved playlist \"%1\" (%2 tracks)").arg(saved).arg(ids.size()), StatusKind::result});
  notifyListeners();
}

// Answers the path only once the file is completely written, synced and closed without an error;
// otherwise the failure goes to the status line and nothing is returned.
std::optional<QString> KavrelController::renderPlannedSetMixdownWav() {
  QString error;
  std::optional<QString> folder;
  const QString home = qEnvironmentVariable("HOME");
  // The user's Music folder is used only if it already exists. Once it is chosen, a failure to
  // create the renders folder in it ends the attempt; the temporary folder is not tried then.
  if (!home.isEmpty() && QFileInfo(home + QStringLiteral("/Music")).isDir()) {
    const QString renders = home + QStringLiteral("/Music/KavrelDJ Renders");
    if (QDir().mkpath(renders))
      folder = renders;
    else
      error = QStringLiteral("cannot create ") + renders;
  } else {
    folder = ownedFolderIn(tempRoot(), QStringLiteral("KavrelDJ_Renders"), &error);
  }
  std::optional<QString> written;
  if (folder) {
    const QString path =
        *folder + QStringLiteral("/kavreldj_set_mix_") + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".wav";
    const QByteArray native = QFile::encodeName(path);
    // Made new and never through a link: an existing file or link of that name fails the write.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
      const QByteArray bytes = placeholderWav();
      qsizetype done = 0;
      // write may take only part of the data: after 100000 of 384044 bytes the next turn offers
      // the other 284044. An interrupted call is repeated, while any other error or a zero result
      // stops the loop with done short of the size.
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
      }
      const bool synced = done == bytes.size() && ::fsync(fd) == 0;
      // A write that takes no bytes need not set errno, so EIO stands in for a zero and the
      // message still names an error.
      if (!synced) error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
      // close runs whatever happened before, so the descriptor is released, but its error is
      // reported only when nothing failed earlier, as the first error is the one that explains the
      // failure.
      if (::close(fd) != 0 && synced) error = QString::fromLocal8Bit(std::strerror(errno));
      if (synced && error.isEmpty())
        written = path;
      else
        (void)::unlink(native.constData());
    }
  }
  if (written) {
    const QString line = QStringLiteral("Wrote 2-s placeholder WAV (set not rendered) → ") + *written;
    setStatus(StatusNotice{line, StatusKind::result});
    appendDirectorLog(kPolishSetDirector, line);
  } else {
    setStatus(StatusNotice{QStringLiteral("Render failed: ") + error, StatusKind::failure});
  }
  notifyListeners();
  return written;
}

}  // namespace kavrel::app
