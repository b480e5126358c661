// The transition audition: the engine vets the pair on decks A and B (and renders an audition
// WAV on request), the answer becomes a score card, and the WAV plays on the headphone cue.
// Without an engine, or with an answer that lacks its record, the studio scores the pair itself.
#include <QDir>
#include <QFutureWatcher>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/ui_worker.h"

namespace kavrel::app {

namespace {

// Gives an empty map for an absent key and for a value of another type, so lookups can be chained
// without checks between them.
QVariantMap mapAt(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

// Tells a present but empty map from a missing one, which mapAt answers alike.
bool holdsMap(const QVariantMap& map, const QString& key) {
  return map.value(key).typeId() == QMetaType::QVariantMap;
}

double numberOr(const QVariantMap& map, const QString& key, double fallback) {
  const QVariant v = map.value(key);
  return isNumberVariant(v) ? v.toDouble() : fallback;
}

// A tempo of 40 or less, including an unset 0, goes to the engine as 126.
double requestBpm(const KavrelTrack& t) { return t.bpm > 40 ? t.bpm : 126.0; }

}  // namespace

QString StudioMashupService::dataFolderPath() {
  const QString home = qEnvironmentVariable("HOME");
  return (home.isEmpty() ? QDir::tempPath() : home) + QStringLiteral("/.kavreldj");
}

// Replaces one character at a time, so the length stays the same: "a/b:c" becomes "a_b_c". A
// character outside the basic plane is two UTF-16 units and becomes two underscores. The separated
// stems folder uses this form as well.
QString StudioMashupService::safeFileId(const QString& id) {
  QString out = id;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                      u == '.' || u == '-';
    if (!keep) c = QLatin1Char('_');
  }
  return out;
}

// The preferred move and the overlap of 8 bars are the same for every pair; the tracks and the
// audition path are what varies.
QByteArray StudioMashupService::vetRequestJson(const KavrelTrack& from, const KavrelTrack& to,
                                               const std::optional<QString>& auditionPath) {
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["fromTrackId"] = from.id.toStdString();
  r["toTrackId"] = to.id.toStdString();
  r["fromPath"] = from.assetPath.toStdString();
  r["toPath"] = to.assetPath.toStdString();
  r["fromBpm"] = requestBpm(from);
  r["toBpm"] = requestBpm(to);
  r["fromKey"] = from.camelotKey.toStdString();
  r["toKey"] = to.camelotKey.toStdString();
  r["preferredMove"] = "bass_swap";
  r["overlapBars"] = 8;
  r["pairLabPath"] = (dataFolderPath() + QStringLiteral("/pairs-v1.jsonl")).toStdString();
  // Without a rendering request the key is left out altogether rather than sent empty.
  if (auditionPath) r["auditionOutputPath"] = auditionPath->toStdString();
  return QByteArray::fromStdString(r.dump());
}

PreMixScoreCard StudioMashupService::heuristicCard(const KavrelTrack& from, const KavrelTrack& to,
                                                   const std::optional<QString>& auditionPath) {
  PreMixScoreCard card;
  const double pair =
      studioPairScore(from.camelotKey, energyTenths(from), to.camelotKey, energyTenths(to), from.bpm, to.bpm);
  // The pair score is scaled to percent and held within 35 to 99: 0.2 shows as 35 and 1.0 as 99.
  // Passing starts at exactly 60.
  card.score = std::clamp(pair * 100.0, 35.0, 99.0);
  card.passed = card.score >= 60;
  // Tempos more than 6 BPM apart choose the echo: 120 against 128 does, 120 against 126 still
  // swaps the bass.
  card.chosenMove = std::abs(from.bpm - to.bpm) > 6 ? QStringLiteral("echo_out") : QStringLiteral("bass_swap");
  // This and the flam time are fixed values; nothing is measured on this path.
  card.doubleBassBeats = 0;
  card.flamMs = 2.1;
  card.auditionWavPath = auditionPath;
  return card;
}

QFuture<std::optional<PreMixScoreCard>> StudioMashupService::vetAndAuditionDecks(bool renderAudition) {
  // Both tracks are copied, so loading another one while the engine works changes neither the
  // request nor the card.
  const std::optional<KavrelTrack> from = controller_.deck(KavrelDeckId::a).track;
  const std::optional<KavrelTrack> to = controller_.deck(KavrelDeckId::b).track;
  // With a deck empty the future is already finished without a card, and the vetting flag is never
  // raised.
  if (!from || !to) return completedUiResult<std::optional<PreMixScoreCard>>(std::nullopt);
  isVetting_ = true;
  emit changed();

  const QString folder = dataFolderPath();
  (void)QDir().mkpath(folder);
  // The ids are catalog text: only their safe form names the file, so no separator or ".." of an
  // id reaches the path.
  std::optional<QString> auditionPath;
  if (renderAudition)
    auditionPath = folder + QStringLiteral("/audition_") + safeFileId(from->id) + QStringLiteral("_to_") +
                   safeFileId(to->id) + QStringLiteral(".wav");

  // A QPromise can be moved but not copied, and the finishing lambda holding it is copied into the
  // watcher's slot, hence the shared pointer.
  auto promise = std::make_shared<QPromise<std::optional<PreMixScoreCard>>>();
  QFuture<std::optional<PreMixScoreCard>> future = promise->future();
  promise->start();
  // The direction counts: A into B and B into A keep separate cards.
  const QString pairKey = from->id + QStringLiteral("->") + to->id;
  // The common end of the three outcomes: no engine, unusable answer, engine card. It must run
  // once per call, since it finishes the promise, and each branch calls it and then returns or
  // ends.
  auto finish = [this, promise, pairKey, renderAudition, auditionPath](const PreMixScoreCard& card) {
    scoreCards_[pairKey] = card;
    lastScoreCard_ = card;
    isVetting_ = false;
    if (renderAudition) {
      // The path named on the card wins over the requested one, as the engine may have written
      // elsewhere; if neither is there, nothing is played.
      const QString path = card.auditionWavPath.value_or(auditionPath.value_or(QString()));
      // Takes the result of the start call, so a playback that did not start leaves the flag
      // false.
      if (!path.isEmpty()) isAuditioning_ = controller_.bindings().startAuditionWavPfl(path);
    }
    emit changed();
    // Delivered after the card and flags are stored, so whoever waits on the future finds the
    // service up to date.
    promise->addResult(card);
    promise->finish();
  };

  if (controller_.bindings().engineTable() == nullptr) {
    // Finishes before returning, so on this path the caller receives a completed future.
    finish(heuristicCard(*from, *to, auditionPath));
    return future;
  }
  auto* watcher = new QFutureWatcher<std::optional<QVariantMap>>(this);
  // Connected before setFuture below, because a future that finishes quickly could otherwise
  // signal with nobody listening.
  connect(watcher, &QFutureWatcherBase::finished, this, [=, this, a = *from, b = *to] {
    // Stays empty if the engine call threw, which then takes the same road as an answer without
    // its record.
    std::optional<QVariantMap> reply;
    try {
      reply = watcher->result();
    } catch (const std::exception&) {
    }
    watcher->deleteLater();
    const QVariantMap answer = reply.value_or(QVariantMap());
    // Both the record and the metrics inside it are required; without either the studio's own
    // score is used instead of a half-filled card.
    if (!holdsMap(answer, QStringLiteral("record")) ||
        !holdsMap(mapAt(answer, QStringLiteral("record")), QStringLiteral("metrics"))) {
      finish(heuristicCard(a, b, auditionPath));
      return;
    }
    const QVariantMap record = mapAt(answer, QStringLiteral("record"));
    const QVariantMap metrics = mapAt(record, QStringLiteral("metrics"));
    PreMixScoreCard card;
    // From here a missing or mistyped field falls back by itself, so one bad value does not
    // discard the record.
    card.score = numberOr(record, QStringLiteral("score"), 84);
    const QVariant passed = record.value(QStringLiteral("passed"));
    // Strict on type: a missing value, or a number in place of a boolean, counts as not passed
    // whatever the score.
    card.passed = passed.typeId() == QMetaType::Bool && passed.toBool();
    const QVariant move = record.value(QStringLiteral("chosenMove"));
    card.chosenMove = move.typeId() == QMetaType::QString ? move.toString() : QStringLiteral("bass_swap");
    card.doubleBassBeats = numberOr(metrics, QStringLiteral("doubleBassBeats"), 0);
    card.flamMs = numberOr(metrics, QStringLiteral("flamMs"), 0);
    const QVariant wav = record.value(QStringLiteral("auditionWavPath"));
    card.auditionWavPath = wav.typeId() == QMetaType::QString ? std::optional<QString>(wav.toString()) : auditionPath;
    finish(card);
  });
  watcher->setFuture(controller_.bindings().vetTransitionJsonTextAsync(vetRequestJson(*from, *to, auditionPath)));
  return future;
}

void StudioMashupService::stopTransitionAudition() {
  // Returns without a signal when nothing is playing, so repeated stops are harmless.
  if (!isAuditioning_) return;
  (void)controller_.bindings().stopAuditionWavPfl();
  // Cleared whatever the stop call answered, so the studio does not keep showing an audition after
  // a stop.
  isAuditioning_ = false;
  emit changed();
}

}  // namespace kavrel::app
