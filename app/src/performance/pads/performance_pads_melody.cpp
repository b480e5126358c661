// Melody, pitch-play and riff pads of the performance pads service.

#include <QFileInfo>
#include <QFutureWatcher>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/owned_continuation.h"
#include "ffi/transport_bindings.h"
#include "ffi/ui_worker.h"
#include "library/key_tags.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/routines/routine_pack_service.h"
#include "state/deck_state.h"

namespace kavrel::app {

namespace {

constexpr std::array<int, 12> kMinorRoots{8, 3, 10, 5, 0, 7, 2, 9, 4, 11, 6, 1};
constexpr std::array<const char*, 12> kPitchNames{"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

struct Offsets {
  std::array<int, 8> values;
  std::array<const char*, 8> labels;
};
constexpr Offsets kChromatic{{-4, -3, -2, -1, 0, 1, 2, 3}, {"-4", "-3", "-2", "-1", "ROOT", "+1", "+2", "+3"}};
constexpr Offsets kMajorScale{{0, 2, 4, 5, 7, 9, 11, 12}, {"ROOT", "2nd", "M3", "4th", "5th", "M6", "M7", "OCT"}};
constexpr Offsets kMinorScale{{0, 2, 3, 5, 7, 8, 10, 12}, {"ROOT", "2nd", "m3", "4th", "5th", "m6", "m7", "OCT"}};
constexpr Offsets kMajorPenta{{-5, -3, 0, 2, 4, 7, 9, 12}, {"5th↓", "M6↓", "ROOT", "2nd", "M3", "5th", "M6", "OCT"}};
constexpr Offsets kMinorPenta{{-5, -2, 0, 3, 5, 7, 10, 12}, {"5th↓", "m7↓", "ROOT", "m3", "4th", "5th", "m7", "OCT"}};
constexpr std::array<int, 8> kMinorRiff{0, 3, 5, 7, 10, 7, 5, 12};
constexpr std::array<int, 8> kMajorRiff{0, 2, 4, 7, 9, 7, 4, 12};
constexpr std::array<std::array<int, 8>, 3> kPitchPlayRanges{{
    {-7, -6, -5, -4, -3, -2, -1, 0},
    {-3, -2, -1, 0, 1, 2, 3, 4},
    {0, 1, 2, 3, 4, 5, 6, 7},
}};

int mod12(int v) { return ((v % 12) + 12) % 12; }
QString pitchName(int pitchClass) { return QString::fromUtf8(kPitchNames[static_cast<std::size_t>(mod12(pitchClass))]); }
int floorDiv12(int v) { return int(std::floor(v / 12.0)); }

}  // namespace

KavrelDeckId PerformancePadsService::partnerDeck(KavrelDeckId deck) {
  switch (deck) {
    case KavrelDeckId::a: return KavrelDeckId::b;
    case KavrelDeckId::b: return KavrelDeckId::a;
    case KavrelDeckId::c: return KavrelDeckId::d;
    case KavrelDeckId::d: return KavrelDeckId::c;
  }
  return KavrelDeckId::b;
}

std::optional<KeyInfo> PerformancePadsService::parseKeyInfo(const std::optional<QString>& keyText) {
  const std::optional<QString> code = normalizeKeyTag(keyText);
  if (!code || code->size() <= 1) return std::nullopt;
  const bool minor = code->endsWith(QLatin1Char('A'));
  bool ok = false;
  const int number = code->left(code->size() - 1).toInt(&ok);
  if (!ok || number < 1 || number > 12) return std::nullopt;
  const int entry = kMinorRoots[static_cast<std::size_t>(number - 1)];
  const int root = minor ? entry : mod12(entry + 3);
  return KeyInfo{*code, minor, pitchName(root) + (minor ? QStringLiteral("m") : QString()), root};
}

QString PerformancePadsService::deckKeyText(KavrelDeckId deck) const {
  const KavrelDeckState& d = deckState(deck);
  // "--" is the deck's own mark for no key.
  const QString own = d.keyText.trimmed();
  if (!own.isEmpty() && own != QLatin1String("--")) return d.keyText;
  return d.track ? d.track->camelotKey : QString();
}

std::array<MelodyPadNote, 8> PerformancePadsService::melodyPadsForDeck(KavrelDeckId deck) const {
  const std::size_t i = slot(deck);
  const KavrelDeckId partner = partnerDeck(deck);
  const KavrelDeckState& own = deckState(deck);
  const KavrelDeckState& other = deckState(partner);
  const std::optional<KeyInfo> p = parseKeyInfo(deckKeyText(partner));
  const std::optional<KeyInfo> o = parseKeyInfo(deckKeyText(deck));
  const int partnerShift = RoutinePackService::of(controller_).deckKeyShift[slot(partner)];
  const int target = p ? mod12(p->root + partnerShift) : o ? o->root : 9;
  const bool minor = p ? p->minor : o ? o->minor : true;
  const int ownRoot = o ? o->root : target;
  int t = mod12(target - ownRoot);
  if (t > 6) t -= 12;

  std::array<int, 8> offsets{};
  std::array<QString, 8> labels;
  const auto take = [&](const Offsets& table) {
    offsets = table.values;
    for (std::size_t k = 0; k < 8; ++k) labels[k] = QString::fromUtf8(table.labels[k]);
  };
  if (!followOtherDeck[i]) {
    take(kChromatic);
    t = 0;
  } else {
    switch (melodyFollowMode[i]) {
      case MelodyFollowMode::scaleLock: take(minor ? kMinorScale : kMajorScale); break;
      case MelodyFollowMode::pentatonicLock: take(minor ? kMinorPenta : kMajorPenta); break;
      case MelodyFollowMode::riffFollow: {
        for (std::size_t k = 0; k < 8; ++k) labels[k] = QStringLiteral("RIFF %1").arg(k + 1);
        const auto cached = other.track && !other.track->assetPath.isEmpty()
                                ? riffProfilesByPath.find(other.track->assetPath)
                                : riffProfilesByPath.end();
        std::optional<RoutineTrackEntry> entry;
        if (own.track) entry = RoutinePackService::of(controller_).overlayForTrack(&*own.track);
        if (cached != riffProfilesByPath.end()) {
          offsets = cached->second.riffSemitones;
        } else if (entry && entry->keyboard && entry->keyboard->semitones.size() == 8) {
          std::copy(entry->keyboard->semitones.begin(), entry->keyboard->semitones.end(), offsets.begin());
          t = 0;
        } else {
          offsets = minor ? kMinorRiff : kMajorRiff;
        }
        break;
      }
    }
  }
  std::array<MelodyPadNote, 8> notes;
  for (std::size_t k = 0; k < 8; ++k) {
    const int semitones = std::clamp(offsets[k] + t + melodyOctave[i] * 12, -12, 12);
    const int e = semitones + ownRoot;
    notes[k] = MelodyPadNote{semitones, pitchName(e) + QString::number(4 + floorDiv12(e)), labels[k], followOtherDeck[i]};
  }
  return notes;
}

void PerformancePadsService::triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) {
  pad = std::clamp(pad, 0, 7);
  const std::size_t i = slot(deck);
  const bool available = engineAvailable();
  if (!pressed) {
    if (available) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
    if (activeMelodyPad[i] == pad) {
      activeMelodyPad[i].reset();
      emit changed();
    }
    return;
  }
  KavrelDeckState& state = deckState(deck);
  if (!state.track) return;
  const MelodyPadNote note = melodyPadsForDeck(deck)[static_cast<std::size_t>(pad)];
  melodyPadTimer[i].cancel();
  activeMelodyPad[i] = pad;
  RoutinePackService& routine = RoutinePackService::of(controller_);
  routine.setKeyShift(deck, note.semitones);
  const double position = routine.keyboardCuePositionS(deck, *state.track);
  const bool gate = state.isPlaying ? false : routine.hotCueGateWhenPaused;
  if (available) controller_.bindings().transport().hotCue(deckIndex(deck), gate, position);
  state.positionS = position;
  emit changed();
  if (!gate) {
    melodyPadTimer[i].start(220, [this, i, pad] {
      if (activeMelodyPad[i] != pad) return;
      activeMelodyPad[i].reset();
      emit changed();
    });
  }
}

void PerformancePadsService::shiftMelodyOctave(KavrelDeckId deck, int delta) {
  const std::size_t i = slot(deck);
  const int next = std::clamp(melodyOctave[i] + delta, -1, 1);
  if (next == melodyOctave[i]) return;
  melodyOctave[i] = next;
  emit changed();
}

void PerformancePadsService::setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode) {
  const std::size_t i = slot(deck);
  if (melodyFollowMode[i] == mode) return;
  melodyFollowMode[i] = mode;
  if (mode == MelodyFollowMode::riffFollow) (void)extractOtherDeckRiff(deck);
  emit changed();
}

void PerformancePadsService::setFollowOtherDeck(KavrelDeckId deck, bool on) {
  const std::size_t i = slot(deck);
  if (followOtherDeck[i] == on) return;
  followOtherDeck[i] = on;
  if (on && melodyFollowMode[i] == MelodyFollowMode::riffFollow) (void)extractOtherDeckRiff(deck);
  emit changed();
}

QString PerformancePadsService::melodyFollowSummary(KavrelDeckId deck) const {
  const KavrelDeckId partner = partnerDeck(deck);
  if (!followOtherDeck[slot(deck)]) return QStringLiteral("FREE KEYBOARD · CHROMATIC");
  const QString letter = deckLetter(partner);
  const std::optional<KeyInfo> k = parseKeyInfo(deckKeyText(partner));
  if (!k) return QStringLiteral("FOLLOW DECK ") + letter + QStringLiteral(" · SCALE LOCK (Am)");
  const int s = RoutinePackService::of(controller_).deckKeyShift[slot(partner)];
  const QString shifted = pitchName(k->root + s) + (k->minor ? QStringLiteral("m") : QString());
  const QString shiftText = s != 0 ? QStringLiteral(" (%1%2st)").arg(s > 0 ? QStringLiteral("+") : QString()).arg(s) : QString();
  return QStringLiteral("FOLLOW DECK ") + letter + QStringLiteral(" · ") + k->camelot + QLatin1Char(' ') + shifted + shiftText +
         QStringLiteral(" · ") + melodyFollowModeLabel(melodyFollowMode[slot(deck)]).toUpper();
}

QFuture<std::optional<ExtractedRiffProfile>> PerformancePadsService::extractOtherDeckRiff(KavrelDeckId deck) {
  using Result = std::optional<ExtractedRiffProfile>;
  const KavrelDeckState& other = deckState(partnerDeck(deck));
  if (!other.track || other.track->assetPath.isEmpty()) return completedUiResult<Result>(std::nullopt);
  const QString path = other.track->assetPath;
  if (const auto it = riffProfilesByPath.find(path); it != riffProfilesByPath.end())
    return completedUiResult<Result>(it->second);
  if (riffExtractionsInFlight.count(path) != 0 || !QFileInfo::exists(path) || !engine.melodyRiff)
    return completedUiResult<Result>(std::nullopt);
  riffExtractionsInFlight.insert(path);
  auto promise = std::make_shared<QPromise<Result>>();
  promise->start();
  QFuture<Result> answer = promise->future();
  std::function<std::optional<QVariantMap>(const QString&)> call = engine.melodyRiff;
  thenOn(startUiWorker<std::optional<QVariantMap>>([call, path] { return call(path); }), this,
         [this, path, promise](QFuture<std::optional<QVariantMap>> reply) {
        riffExtractionsInFlight.erase(path);
        try {
          const std::optional<QVariantMap> map = reply.result();
          Result profile;
          if (map && map->value(QStringLiteral("riff")).typeId() == QMetaType::QVariantMap) {
            const QVariantList values = map->value(QStringLiteral("riff")).toMap().value(QStringLiteral("riffSemitones")).toList();
            if (values.size() == 8) {
              ExtractedRiffProfile p;
              for (int k = 0; k < 8; ++k) {
                const int type = values[k].typeId();
                const bool number = type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                                    type == QMetaType::ULongLong || type == QMetaType::Double;
                const double v = values[k].toDouble();
                if (!number || !std::isfinite(v)) throw std::invalid_argument("riff value is not a number");
                p.riffSemitones[static_cast<std::size_t>(k)] = int(v);
              }
              riffProfilesByPath[path] = p;
              profile = p;
              emit changed();
            }
          }
          promise->addResult(profile);
        } catch (...) {
          promise->setException(std::current_exception());
        }
        promise->finish();
      });
  return answer;
}

void PerformancePadsService::triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed) {
  pad = std::clamp(pad, 0, 7);
  const bool available = engineAvailable();
  if (!pressed) {
    if (available) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
    return;
  }
  const int range = pitchPlayRange[slot(deck)];
  const std::size_t row = range == 0 ? 0 : range == 2 ? 2 : 1;
  const int offset = kPitchPlayRanges[row][static_cast<std::size_t>(pad)];
  if (!controller_.deck(deck).keyLock) controller_.toggleKeyLock(deck);
  RoutinePackService::of(controller_).setKeyShift(deck, offset);
  const KavrelDeckState& state = deckState(deck);
  const double position = state.track ? firstCuePointS(*state.track).value_or(0.0) : 0.0;
  if (available) controller_.bindings().transport().hotCue(deckIndex(deck), !state.isPlaying, position);
  else controller_.seekDeck(deck, position);
  emit changed();
}

void PerformancePadsService::cyclePitchPlayRange(KavrelDeckId deck) {
  pitchPlayRange[slot(deck)] = (pitchPlayRange[slot(deck)] + 1) % 3;
  emit changed();
}

}  // namespace kavrel::app
