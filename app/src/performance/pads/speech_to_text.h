#pragma once
// A local speech-to-text program run on an audio file: the first of the candidate programs that
// exists is started (an argument vector, never a shell) with the audio path and a private output
// folder, and the first JSON file it writes there with words is the answer. A program still
// running at the time limit is killed with everything it started, and the attempt ends.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "performance/pads/pad_models.h"

namespace kavrel::app {

class SpeechToTextRunner : public QObject {
  Q_OBJECT
 public:
  // `candidates` in order; empty: `defaultCandidates` at each run.
  explicit SpeechToTextRunner(QObject* parent = nullptr, QStringList candidates = {}, int limitMs = 45000);
  ~SpeechToTextRunner() override;

  // "mlx_whisper" and "whisper-cli" as found on PATH, then "/usr/local/bin/whisper-cli".
  static QStringList defaultCandidates();
  const QStringList& candidates() const { return candidates_; }
  int limitMs() const { return limitMs_; }

  // The words of the audio file; empty when no program gave any. Never fails.
  QFuture<std::vector<WordPadSlice>> transcribe(const QString& audioPath);

 private:
  QStringList candidates_;
  int limitMs_;
};

}  // namespace kavrel::app
