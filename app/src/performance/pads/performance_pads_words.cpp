// Word pads of the performance pads service: where the words come from, the banks of eight, the
// pad press with its auto-stop, the word cache and pasted lyrics.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/owned_continuation.h"
#include "ffi/transport_bindings.h"
#include "ffi/ui_worker.h"
#include "performance/data_folder_file.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/pads/speech_to_text.h"
#include "performance/pads/word_parsers.h"
#include "state/deck_state.h"
#include "state/stores/durable_file.h"
#include "state/stores/json_nesting.h"

namespace kavrel::app {

namespace {

std::optional<QString> homeFolder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty value counts as missing, so the next name is tried.
    if (value != nullptr && *value != '\0') return QString::fromLocal8Bit(value);
  }
  return std::nullopt;
}

// The folder of the word cache, made when missing; none without a home folder or when it cannot
// be made. Never the temporary folder.
std::optional<QString> wordCacheFolder() {
  const std::optional<QString> home = homeFolder();
  if (!home) return std::nullopt;
  const QString folder = *home + QStringLiteral("/.kavreldj/word_pads_cache");
  if (!QDir().mkpath(folder)) return std::nullopt;
  // Once per run: the temporary files of writes a crash cut short.
  static bool swept = false;
  // The exchange sets the flag and returns its old value, so the sweep runs on the first call that
  // gets this far. The flag is a plain bool and relies on calls coming from one thread.
  if (!std::exchange(swept, true)) removeFolderLeftoversNative(QFile::encodeName(folder).toStdString());
  return folder;
}

// UTF-8 text of a file; none when it is missing, unreadable or not UTF-8.
// The open never waits (a named pipe), and only a regular file is read; `store`: the name itself
// must be that file (the word cache's own), not a link to one.
std::optional<QString> readText(const QString& path, bool store = false) {
  QByteArray bytes;
  try {
    bytes = store ? readStoreFile(path) : readWholeFile(path);
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  // hasError() speaks for the decoding just done, so it can be asked only after decode().
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The path without its extension: up to the last full stop when that is not the first character.
QString withoutExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  // "/m/song.mp3" becomes "/m/song"; a path without a full stop is returned whole.
  return dot > 0 ? path.left(dot) : path;
}

// Eight evenly spaced pads, one per beat from the first cue point, for a track no source has words
// for. With a cue at 10 s and 120 BPM, the third pad runs from 11 s to 11.425 s.
std::vector<WordPadSlice> placeholderWords(const KavrelTrack& track) {
  const double duration = track.durationS > 1 ? track.durationS : 16.0;
  const double beat = track.bpm >= 60 ? 60.0 / track.bpm : 0.5;
  const double first = firstCuePointS(track).value_or(0.0);
  std::vector<WordPadSlice> out;
  for (int i = 0; i < 8; ++i) {
    // Starts stay 0.15 s short of the end, so pads past the end of a short track gather there
    // instead of pointing outside it.
    const double start = std::clamp(first + i * beat, 0.0, std::max(0.0, duration - 0.15));
    // The upper bound is never below the lower one, which std::clamp requires; a slice is at least
    // 0.1 s long before rounding.
    const double end = std::clamp(start + 0.85 * beat, start + 0.1, std::max(start + 0.1, duration));
    out.push_back({i, QStringLiteral("WORD %1").arg(i + 1), roundToThousandth(start), roundToThousandth(end), false});
  }
  return out;
}

std::vector<WordPadSlice> engineWords(const std::optional<QVariantMap>& reply) {
  std::vector<WordPadSlice> out;
  if (!reply) return out;
  const QVariantList slices = reply->value(QStringLiteral("slices")).toList();
  for (int i = 0; i < slices.size(); ++i) {
    // A skipped entry still uses up its number: if the second of three is no map, the pads are
    // WORD 1 and WORD 3.
    if (slices[i].typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = slices[i].toMap();
    bool ok = false;
    double start = m.value(QStringLiteral("startS")).toDouble(&ok);
    if (!ok || !std::isfinite(start)) start = 0;
    double end = m.value(QStringLiteral("endS")).toDouble(&ok);
    // A missing, non-finite or backward end gives a slice of 0.35 s, so every slice has a positive
    // length.
    if (!ok || !std::isfinite(end) || !(end > start)) end = start + 0.35;
    out.push_back({i, QStringLiteral("WORD %1").arg(i + 1), start, end, false});
  }
  return out;
}

}  // namespace

// The key for both the in-memory map and the cache file name. Changing how it is built cuts tracks
// off from words already cached on disk.
QString PerformancePadsService::_trackCacheKey(const KavrelTrack& track) {
  return track.assetPath.isEmpty() ? track.id : track.assetPath.toLower();
}

std::optional<QString> PerformancePadsService::_wordCacheFileFor(const KavrelTrack& track) {
  // Asking for the name also makes the folder, for a load as well as for a save.
  const std::optional<QString> folder = wordCacheFolder();
  if (!folder) return std::nullopt;
  // The whole digest: a short hash could hand one track another's words.
  const QByteArray digest = QCryptographicHash::hash(_trackCacheKey(track).toUtf8(), QCryptographicHash::Sha256).toHex();
  return *folder + QStringLiteral("/words_") + QString::fromLatin1(digest) + QStringLiteral(".json");
}

std::optional<std::vector<WordPadSlice>> PerformancePadsService::_loadWordSidecarOrCacheSync(const KavrelTrack& track) {
  if (!track.assetPath.isEmpty()) {
    const QString base = withoutExtension(track.assetPath);
    const auto tryFile = [&](const QString& suffix, auto parse) -> std::vector<WordPadSlice> {
      const QString path = base + suffix;
      if (!QFileInfo(path).isFile()) return {};
      const std::optional<QString> text = readText(path);
      return text ? parse(*text) : std::vector<WordPadSlice>{};
    };
    // For "/m/song.mp3" the order is song.words.json, song.json, song.lrc, song.srt, then the
    // cache. A sidecar that yields no words does not end the search, and the first that yields
    // some wins over the cache.
    for (const char* suffix : {".words.json", ".json"}) {
      std::vector<WordPadSlice> words = tryFile(QString::fromLatin1(suffix), parseWhisperOrWordsJson);
      if (!words.empty()) return words;
    }
    std::vector<WordPadSlice> words =
        tryFile(QStringLiteral(".lrc"), [&](const QString& text) { return parseLrcWords(text, track.durationS); });
    if (!words.empty()) return words;
    words = tryFile(QStringLiteral(".srt"), parseSrtWords);
    if (!words.empty()) return words;
  }
  const std::optional<QString> cache = _wordCacheFileFor(track);
  if (!cache || !QFileInfo(*cache).isFile()) return std::nullopt;
  try {
    const std::optional<QString> text = readText(*cache, true);
    if (!text) return std::nullopt;
    const std::string utf8 = text->toStdString();
    // Comes before the parse, so that a too deeply nested file is turned away before a document is
    // built from it.
    requireJsonNestingWithin(utf8);
    const nlohmann::json doc = nlohmann::json::parse(utf8);
    if (!doc.is_object()) return std::nullopt;
    const auto list = doc.find("words");
    if (list == doc.end() || !list->is_array()) return std::nullopt;
    std::vector<WordPadSlice> words;
    int position = 0;
    for (const nlohmann::json& entry : *list) {
      if (entry.is_object()) words.push_back(wordSliceFromJson(entry, position));
      // Entries that are not objects are counted too, so leaving one out does not shift the
      // position passed for those after it.
      ++position;
    }
    // May be an empty list, which is why callers test for both none and empty.
    return words;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void PerformancePadsService::_saveWordCacheSync(const KavrelTrack& track, const std::vector<WordPadSlice>& words) {
  const std::optional<QString> file = _wordCacheFileFor(track);
  if (!file) return;
  // The ordered type writes the keys in the order they are set here. Loading reads only "words".
  nlohmann::ordered_json doc;
  doc["schemaVersion"] = 1;
  doc["path"] = track.assetPath.toStdString();
  doc["words"] = nlohmann::ordered_json::array();
  for (const WordPadSlice& w : words) doc["words"].push_back(wordSliceToJson(w));
  try {
    writeStoreFile(*file, DataFolderFile::compactText(doc));
  } catch (const std::exception&) {
    // The cache is a convenience: a failed write leaves the words in memory.
  }
}

// Looks in memory first, then in the track's timed lyrics, then on disk, and files what it finds
// under the track's key. An empty result is not filed, so a sidecar added later is found by the
// next call.
std::vector<WordPadSlice> PerformancePadsService::wordSlicesForDeck(KavrelDeckId deck) {
  const KavrelDeckState& state = deckState(deck);
  if (!state.track) return {};
  const KavrelTrack& track = *state.track;
  const QString key = _trackCacheKey(track);
  if (const auto it = wordSlicesByTrackKey.find(key); it != wordSlicesByTrackKey.end()) return it->second;
  if (!track.timedLyrics.empty()) {
    std::vector<WordPadSlice> words;
    for (std::size_t i = 0; i < track.timedLyrics.size(); ++i) {
      const TimedLyricWord& w = track.timedLyrics[i];
      const QString text = w.word.trimmed();
      words.push_back({int(i), text.isEmpty() ? QStringLiteral("WORD %1").arg(i + 1) : text, w.startS,
                       w.endS > w.startS ? w.endS : w.startS + 0.35, true});
    }
    return wordSlicesByTrackKey[key] = words;
  }
  std::optional<std::vector<WordPadSlice>> found = _loadWordSidecarOrCacheSync(track);
  if (!found || found->empty()) return {};
  return wordSlicesByTrackKey[key] = std::move(*found);
}

int PerformancePadsService::wordBankCount(KavrelDeckId deck) {
  const int n = int(wordSlicesForDeck(deck).size());
  // Rounded up: 17 words need three banks. No words still count as one empty bank.
  return std::max(1, (n + 7) / 8);
}

std::array<std::optional<WordPadSlice>, 8> PerformancePadsService::visibleWordPads(KavrelDeckId deck) {
  const std::vector<WordPadSlice> words = wordSlicesForDeck(deck);
  const int banks = std::max(1, (int(words.size()) + 7) / 8);
  // The stored page may come from a track with more words, so it is bounded here on each read
  // without being changed.
  const int page = std::clamp(wordBankPage[slot(deck)], 0, std::max(banks - 1, 0));
  std::array<std::optional<WordPadSlice>, 8> out;
  for (int k = 0; k < 8; ++k) {
    // With 17 words on page 2, pad 0 shows word 16 and the other seven stay empty.
    const std::size_t at = static_cast<std::size_t>(page * 8 + k);
    if (at < words.size()) out[static_cast<std::size_t>(k)] = words[at];
  }
  return out;
}

void PerformancePadsService::setWordBankPage(KavrelDeckId deck, int page) {
  // Pages stop at 99, that is 100 banks or 800 words.
  const int last = std::clamp(wordBankCount(deck) - 1, 0, 99);
  const int next = std::clamp(page, 0, last);
  if (next == wordBankPage[slot(deck)]) return;
  wordBankPage[slot(deck)] = next;
  emit changed();
}

void PerformancePadsService::toggleWordAutoStop(KavrelDeckId deck) {
  wordAutoStop[slot(deck)] = !wordAutoStop[slot(deck)];
  emit changed();
}

void PerformancePadsService::triggerWordPad(KavrelDeckId deck, int pad, bool pressed) {
  pad = std::clamp(pad, 0, 7);
  const std::size_t i = slot(deck);
  const bool available = engineAvailable();
  if (!pressed) {
    // Without this the auto-stop of the press would still fire later and release whatever cue the
    // deck holds by then.
    wordAutoStopTimer[i].cancel();
    if (available) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
    if (activeWordPad[i] == pad) {
      activeWordPad[i].reset();
      emit changed();
    }
    return;
  }
  const std::optional<WordPadSlice> word = visibleWordPads(deck)[static_cast<std::size_t>(pad)];
  // A press on an empty pad leaves the timers and the active pad as they are.
  if (!word) return;
  KavrelDeckState& state = deckState(deck);
  // Taken before the hot cue is sent; it decides below between auto-stop and flash.
  const bool stopped = !state.isPlaying;
  // The timers' own check compares pad numbers, so a timer left from an earlier press of this same
  // pad would pass it and end the new press too soon.
  wordAutoStopTimer[i].cancel();
  wordFlashTimer[i].cancel();
  activeWordPad[i] = pad;
  if (available) controller_.bindings().transport().hotCue(deckIndex(deck), stopped, word->startS);
  // Moves the shown position at once, with or without an engine.
  state.positionS = word->startS;
  emit changed();
  if (stopped && wordAutoStop[i]) {
    // A 350 ms word plays for 350 ms; one of 50 ms is stretched to 120 ms, and one of 10 s is cut
    // at 4 s.
    const int ms = int(std::clamp<long>(std::lround((word->endS - word->startS) * 1000.0), 120, 4000));
    wordAutoStopTimer[i].start(ms, [this, deck, i, pad] {
      if (engineAvailable()) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
      // The cue is released in any case, but the mark is cleared only while it still belongs to
      // this pad.
      if (activeWordPad[i] != pad) return;
      activeWordPad[i].reset();
      emit changed();
    });
  } else if (!stopped) {
    // On a playing deck the pad only lights for 220 ms and no cue is released. A stopped deck with
    // auto-stop off starts neither timer and keeps the pad active until its release.
    wordFlashTimer[i].start(220, [this, i, pad] {
      if (activeWordPad[i] != pad) return;
      activeWordPad[i].reset();
      emit changed();
    });
  }
}

void PerformancePadsService::storeWords(const KavrelTrack& track, KavrelDeckId deck, std::vector<WordPadSlice> words,
                                        bool save) {
  // Saving comes first because the next line moves the words away.
  if (save) _saveWordCacheSync(track, words);
  wordSlicesByTrackKey[_trackCacheKey(track)] = std::move(words);
  // The new list may be shorter, so the deck goes back to its first bank.
  wordBankPage[slot(deck)] = 0;
  emit changed();
}

// Tries known words, then files on disk, then speech-to-text, then the engine's vocal slices, and
// ends with placeholders. A forced refresh skips the first two. The future is answered in this
// order of fallbacks, and without a track it is already complete with an empty list.
QFuture<std::vector<WordPadSlice>> PerformancePadsService::transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh) {
  using Words = std::vector<WordPadSlice>;
  const KavrelDeckState& state = deckState(deck);
  if (!state.track) return completedUiResult<Words>({});
  // A copy, because the deck may hold another track by the time a worker answers; the words are
  // then still filed under the track they came from.
  const KavrelTrack track = *state.track;
  const std::size_t i = slot(deck);
  if (!forceRefresh) {
    Words known = wordSlicesForDeck(deck);
    if (!known.empty()) return completedUiResult<Words>(std::move(known));
  }
  wordTranscribing[i] = true;
  emit changed();
  const auto end = [this, i] {
    wordTranscribing[i] = false;
    emit changed();
  };
  try {
    if (!forceRefresh) {
      if (std::optional<Words> found = _loadWordSidecarOrCacheSync(track); found && !found->empty()) {
        // Not saved again, since these words were just read from disk.
        storeWords(track, deck, *found, false);
        end();
        return completedUiResult<Words>(std::move(*found));
      }
    }
  } catch (...) {
    // Lowers the flag before passing the error on, so the deck does not stay marked as
    // transcribing.
    end();
    throw;
  }
  const bool fileExists = !track.assetPath.isEmpty() && QFileInfo(track.assetPath).isFile();
  // Shared because several callbacks hold it and a QPromise itself cannot be copied.
  auto promise = std::make_shared<QPromise<Words>>();
  promise->start();
  QFuture<Words> answer = promise->future();
  // The last steps: the engine's vocal slices, else placeholders; stored, saved and answered.
  const auto finishWith = [this, track, deck, promise, end](const std::optional<QVariantMap>& reply) {
    try {
      Words words = engineWords(reply);
      if (words.empty()) words = placeholderWords(track);
      // Stored before the flag is lowered and the result added, so whoever waits on the future
      // finds the words in place and the deck no longer busy.
      storeWords(track, deck, words, true);
      end();
      promise->addResult(std::move(words));
    } catch (...) {
      end();
      promise->setException(std::current_exception());
    }
    // Reached after a result and after an exception alike; the future does not finish without it.
    promise->finish();
  };
  const auto engineStep = [this, track, finishWith, fileExists] {
    if (!fileExists || !engine.vocalSlices) return finishWith(std::nullopt);
    std::function<std::optional<QVariantMap>(const QString&)> call = engine.vocalSlices;
    const QString path = track.assetPath;
    // The worker gets copies of the function and the path, not the service, while the continuation
    // is tied to this.
    thenOn(startUiWorker<std::optional<QVariantMap>>([call, path] { return call(path); }), this,
           [finishWith](QFuture<std::optional<QVariantMap>> reply) {
          std::optional<QVariantMap> value;
          try {
            // result() rethrows what the worker threw.
            value = reply.result();
          } catch (...) {
            // An engine that fails gives no words: the placeholders follow.
          }
          finishWith(value);
        });
  };
  if (!fileExists) {
    // Without a file there is nothing to analyse, so the placeholders are stored right here and
    // the returned future has already finished.
    engineStep();
    return answer;
  }
  thenOn(speechToText_->transcribe(track.assetPath), this,
         [this, track, deck, promise, end, engineStep](Words words) {
        // An empty transcript hands over to the engine step, which then finishes the same promise.
        if (words.empty()) return engineStep();
        storeWords(track, deck, words, true);
        end();
        promise->addResult(std::move(words));
        promise->finish();
      });
  return answer;
}

std::vector<WordPadSlice> PerformancePadsService::alignLyricsToDeck(KavrelDeckId deck, const QString& text) {
  const KavrelDeckState& state = deckState(deck);
  if (!state.track) return {};
  const KavrelTrack track = *state.track;
  static const QRegularExpression pieces(QStringLiteral(R"([\s\r\n]+)"));
  // Strips punctuation from both ends but keeps apostrophes: "(don't," becomes "don't", and a
  // piece such as "--" vanishes. The Unicode option makes accented letters count as word
  // characters.
  static const QRegularExpression edges(QStringLiteral(R"(^[^\w']+|[^\w']+$)"),
                                        QRegularExpression::UseUnicodePropertiesOption);
  QStringList words;
  for (QString piece : text.split(pieces, Qt::SkipEmptyParts)) {
    piece = piece.remove(edges).trimmed();
    if (!piece.isEmpty()) words.append(piece);
  }
  // Text without a usable word changes nothing and returns the current slices.
  if (words.isEmpty()) return wordSlicesForDeck(deck);
  const std::vector<WordPadSlice> existing = wordSlicesForDeck(deck);
  const double beat = track.bpm >= 60 ? 60.0 / track.bpm : 0.45;
  // Without a known duration, room is made for all words: ten at the default 0.45 s give 6.5 s.
  const double duration = track.durationS > 1 ? track.durationS : words.size() * beat + 2;
  std::vector<WordPadSlice> out;
  for (int k = 0; k < words.size(); ++k) {
    const std::size_t at = static_cast<std::size_t>(k);
    // Pasted words take over the times of existing slices by position. With three slices known and
    // five words pasted, the first three keep their times and the last two are appended; slices
    // beyond the pasted words are dropped.
    if (at < existing.size()) {
      out.push_back({existing[at].index, words[k], existing[at].startS, existing[at].endS, true});
      continue;
    }
    // An added word begins 0.05 s after the one before it. If that ended at 4 s, at 120 BPM the
    // new one runs from 4.05 s to 4.475 s.
    const double previous = out.empty() ? 0.0 : out.back().endS + 0.05;
    const double start = std::clamp(previous, 0.0, std::max(0.0, duration - 0.15));
    const double end = std::clamp(start + 0.85 * beat, start + 0.1, std::max(start + 0.1, duration));
    out.push_back({k, words[k], roundToThousandth(start), roundToThousandth(end), true});
  }
  // Saved to the cache as well, replacing the words held for this track.
  storeWords(track, deck, out, true);
  return out;
}

}  // namespace kavrel::app
