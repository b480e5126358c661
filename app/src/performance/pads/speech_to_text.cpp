/*
 * Runs a local transcription program on an audio file and answers its words through a future.
 * `transcribe` makes one job per call, owned by the runner, and the job walks the candidate list:
 * `next` picks a file that exists, `start` launches it under a timer, and its end leads to
 * `readOutput` or back to `next`. Apart from the destructor, each way out goes through `finish`,
 * which fills the promise once and schedules the job's deletion. Errors, a timeout or a destroyed
 * runner give an empty list, not a future that stays open.
 */
#include "performance/pads/speech_to_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "performance/pads/word_parsers.h"

namespace kavrel::app {

namespace {

// One transcription: the candidates tried one after the other, each in a process group of its
// own so that the time limit ends the whole program.
class SpeechToTextJob final : public QObject {
 public:
  SpeechToTextJob(QObject* parent, QStringList candidates, int limitMs, QString audioPath)
      : QObject(parent), candidates_(std::move(candidates)), limitMs_(limitMs), audioPath_(std::move(audioPath)) {
    promise_.start();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Over the limit: the program is not waited for any longer, and no other is tried.
      killProcess();
      finish({});
    });
  }
  // Deleting the runner deletes its unfinished jobs as children; the empty result lets whoever
  // waits on the future go on.
  ~SpeechToTextJob() override {
    killProcess();
    if (!done_) {
      promise_.addResult(std::vector<WordPadSlice>{});
      promise_.finish();
    }
  }

  QFuture<std::vector<WordPadSlice>> future() { return promise_.future(); }

  void begin() {
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kavrel_word_pads_XXXXXX"));
    if (!folder_->isValid()) return finish({});
    next();
  }

 private:
  void next() {
    while (index_ < candidates_.size()) {
      // The index moves on before the check, so no entry is tried twice and a call after a failed
      // run goes on with the one behind it.
      const QString program = candidates_[index_++];
      if (program.isEmpty() || !QFileInfo(program).isFile()) continue;
      start(program);
      return;
    }
    finish({});
  }

  void start(const QString& program) {
    process_ = new QProcess(this);
    process_->setProgram(program);
    // An absolute path begins with a slash, so a file named like an option, say "--x.wav", still
    // arrives as a file name.
    process_->setArguments({QFileInfo(audioPath_).absoluteFilePath(), QStringLiteral("--word_timestamps"),
                            QStringLiteral("True"), QStringLiteral("--output_format"), QStringLiteral("json"),
                            QStringLiteral("--output_dir"), folder_->path()});
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    // Runs in the child before the program starts: the child leads a new group whose id is its own
    // pid, which lets `killProcess` address the group as -pid.
    process_->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // No `finished` signal follows a failed start, so the job has to end here; a crash does send
      // one and is handled below.
      if (error == QProcess::FailedToStart) finish({});
    });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
      timer_.stop();
      QProcess* ended = process_;
      // Cleared before `next` may store a new process here; the ended one is deleted later because
      // this runs inside its own signal.
      process_ = nullptr;
      ended->deleteLater();
      if (done_) return;
      if (status == QProcess::NormalExit && code == 0) {
        std::vector<WordPadSlice> words = readOutput();
        if (!words.empty()) return finish(std::move(words));
      }
      next();
    });
    // The limit counts per program, not per job: with 45000 ms, a first program failing after 40 s
    // leaves the second a full 45 s.
    timer_.start(limitMs_);
    process_->start();
  }

  std::vector<WordPadSlice> readOutput() const {
    const QFileInfoList files = QDir(folder_->path()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& file : files) {
      if (!file.filePath().endsWith(QLatin1String(".json"))) continue;
      QFile f(file.filePath());
      if (!f.open(QIODevice::ReadOnly)) return {};
      std::vector<WordPadSlice> words = parseWhisperOrWordsJson(QString::fromUtf8(f.readAll()));
      if (!words.empty()) return words;
    }
    return {};
  }

  void killProcess() {
    timer_.stop();
    if (process_ == nullptr) return;
    QProcess* p = process_;
    process_ = nullptr;
    // Cut off first, as the wait below would otherwise deliver `finished` and start the next
    // candidate.
    p->disconnect(this);
    if (p->state() != QProcess::NotRunning) {
      const qint64 pid = p->processId();
      // The negative pid signals the whole group; the plain kill after it covers the program
      // itself should the group signal miss it. The wait blocks this thread for up to 2 s.
      if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
      p->kill();
      p->waitForFinished(2000);
    }
    p->deleteLater();
  }

  void finish(std::vector<WordPadSlice> words) {
    if (done_) return;
    done_ = true;
    folder_.reset();
    promise_.addResult(std::move(words));
    promise_.finish();
    // Deferred, since `finish` is called from signal handlers of objects this job owns.
    deleteLater();
  }

  QStringList candidates_;
  int limitMs_;
  QString audioPath_;
  int index_ = 0;
  bool done_ = false;
  std::unique_ptr<QTemporaryDir> folder_;
  QProcess* process_ = nullptr;
  QTimer timer_;
  QPromise<std::vector<WordPadSlice>> promise_;
};

}  // namespace

SpeechToTextRunner::SpeechToTextRunner(QObject* parent, QStringList candidates, int limitMs)
    : QObject(parent), candidates_(std::move(candidates)), limitMs_(limitMs) {}

SpeechToTextRunner::~SpeechToTextRunner() = default;

QStringList SpeechToTextRunner::defaultCandidates() {
  // A program not found on PATH gives an empty string, which `next` skips.
  return {QStandardPaths::findExecutable(QStringLiteral("mlx_whisper")),
          QStandardPaths::findExecutable(QStringLiteral("whisper-cli")), QStringLiteral("/usr/local/bin/whisper-cli")};
}

QFuture<std::vector<WordPadSlice>> SpeechToTextRunner::transcribe(const QString& audioPath) {
  // The programs on PATH are looked up anew for every run.
  auto* job = new SpeechToTextJob(this, candidates_.isEmpty() ? defaultCandidates() : candidates_, limitMs_, audioPath);
  QFuture<std::vector<WordPadSlice>> future = job->future();
  // May finish the job at once, for example when no candidate exists; the caller then gets a
  // future that is already finished.
  job->begin();
  return future;
}

}  // namespace kavrel::app
