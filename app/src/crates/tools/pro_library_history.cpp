// Play history, setlist export, recorded mixes and the recording source and gain of the library
// tools.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "controller/kavrel_controller.h"
#include "crates/tools/library_tools_folders.h"
#include "crates/tools/pro_library_edit_service.h"
#include "performance/data_folder_file.h"
#include "ffi/transport_bindings.h"
#include "state/stores/durable_file.h"

namespace kavrel::app {

// Keeps the play history, newest first, and turns it into setlist files, and also finds and plays
// recorded mixes and passes the recording settings to the transport. Each play is stored as a copy
// of the track's data, so later changes to the track do not alter the entry. The exports read the
// same list backwards to get playing order. The recording setters limit their value first, and
// sendRecordingConfig then sends source and gain together.
void ProLibraryEditService::recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) {
  HistoryPlayEntry entry;
  entry.sessionId = sessionId_;
  entry.playedAtIso = localIsoTimestamp();
  entry.trackId = track.id;
  entry.title = track.title;
  entry.artist = track.artist;
  entry.bpm = track.bpm;
  entry.camelotKey = track.camelotKey;
  entry.deckLabel = deckLetter(deck);
  entry.assetPath = track.assetPath;
  history_.insert(history_.begin(), std::move(entry));
  // The newest entry sits at the front, so cutting the tail drops the oldest plays.
  if (history_.size() > std::size_t(kHistoryInMemory)) history_.resize(kHistoryInMemory);
  changedAndSaved();
}

// Needs the entries newest first; walking them in reverse puts the first play of the set at number
// 01.
QByteArray ProLibraryEditService::setlistText(const std::vector<HistoryPlayEntry>& entries, bool m3u8) {
  QString out;
  if (m3u8) out += QStringLiteral("#EXTM3U\n");
  int n = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    ++n;
    if (m3u8) {
      // A length of -1 is the playlist convention for an unknown duration.
      out += QStringLiteral("#EXTINF:-1,") + it->artist + QStringLiteral(" - ") + it->title + QLatin1Char('\n');
      out += it->assetPath + QLatin1Char('\n');
    } else {
      // A line reads "01. Artist - Title [128.0 BPM · 8A]". The texts go in with one
      // multi-argument call, so a "%1" inside a title is not taken for a placeholder.
      out += QStringLiteral("%1. %2 - %3 [%4 BPM · %5]\n")
                 .arg(n, 2, 10, QLatin1Char('0'))
                 .arg(it->artist, it->title, QString::number(it->bpm, 'f', 1), it->camelotKey);
    }
  }
  return out.toUtf8();
}

QString ProLibraryEditService::exportHistorySetlist(bool m3u8) {
  const QString folder = libraryToolsExportFolder(QStringLiteral("setlists"));
  const QString path = folder + QStringLiteral("/setlist_%1.%2")
                                    .arg(QDateTime::currentMSecsSinceEpoch())
                                    .arg(m3u8 ? QStringLiteral("m3u8") : QStringLiteral("txt"));
  // Exports the whole in-memory history, not just the current session. If the write throws, the
  // status message stays as it was.
  writeStoreFile(path, setlistText(history_, m3u8));
  statusMessage = QStringLiteral("Setlist exported to ") + path;
  emit changed();
  return path;
}

QStringList ProLibraryEditService::listRecordedMixFiles() const {
  const char* home = std::getenv("HOME");
  // Without a home folder there is nothing to search, so the list is empty.
  if (!home || !*home) return {};
  const QString base = QString::fromLocal8Bit(home);
  std::vector<QFileInfo> found;
  // The folder the recorder writes new takes to comes first, then the two older ones.
  for (const QString& folder : {mixRecordingsFolder(base), base + QStringLiteral("/Music/KavrelDJ/Recordings"),
                                base + QStringLiteral("/.kavreldj/recordings")}) {
    const QDir dir(folder);
    if (!dir.exists()) continue;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
      const QString path = info.filePath();
      // The comparison is case-sensitive, so "set.wav" is listed and "set.WAV" is not.
      if (path.endsWith(QLatin1String(".wav")) || path.endsWith(QLatin1String(".flac")) ||
          path.endsWith(QLatin1String(".mp3")))
        found.push_back(info);
    }
  }
  // Newest first. The stable sort keeps files with equal times in the folder order used above.
  std::stable_sort(found.begin(), found.end(),
                   [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
  QStringList out;
  for (const QFileInfo& info : found) out << info.filePath();
  return out;
}

void ProLibraryEditService::playRecordedMix(const QString& path) {
  playingRecordedMixPath = path;
  KavrelTrack mix;
  // Derived from the path, so the same recording gets the same id and the check after loading can
  // recognise it.
  mix.id = QStringLiteral("rec_%1").arg(qHash(path));
  mix.title = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  mix.artist = QStringLiteral("Recorded Mix");
  mix.genre = QStringLiteral("Live Set");
  // Tempo, key, duration, energy and loudness are fixed values and not measured from the
  // recording; do not rely on them for timing.
  mix.bpm = 120;
  mix.camelotKey = QStringLiteral("8A");
  mix.durationS = 300;
  mix.assetPath = path;
  mix.energy = 7;
  mix.integratedLufs = -14;
  mix.isAnalyzed = true;
  mix.addedEpochMs = 0;
  mix.libraryUse = LibraryUse::play;
  mix.autoFiled = true;
  controller_.loadTrack(KavrelDeckId::d, mix);
  // A refused load (the load lock of a playing deck) leaves another track on deck D: the play
  // toggle is only for the mix.
  const auto& loaded = controller_.decks()[std::size_t(deckIndex(KavrelDeckId::d))].track;
  if (loaded && loaded->id == mix.id) controller_.togglePlayPause(KavrelDeckId::d);
  emit changed();
}

void ProLibraryEditService::sendRecordingConfig() {
  _tryTransport([this](TransportBindings& t) { t.setRecordingConfig(recordingSource, recordingGainLinear); });
}

void ProLibraryEditService::setRecordingSource(int source) {
  // Values outside 0 to 6 go to the nearest end, so 9 becomes 6.
  recordingSource = std::clamp(source, 0, 6);
  sendRecordingConfig();
  emit changed();
}

void ProLibraryEditService::setRecordingGainLinear(double gain) {
  // NaN is handled apart because std::clamp would let it through, and is taken as silence.
  // Otherwise 5 becomes 4, a factor of about +12 dB, and a negative gain becomes 0.
  recordingGainLinear = std::isnan(gain) ? 0.0 : std::clamp(gain, 0.0, 4.0);
  sendRecordingConfig();
  emit changed();
}

}  // namespace kavrel::app
