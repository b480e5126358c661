// Locks held by another process for as long as a test needs them: the library's advisory lock
// (flock(1) from util-linux on the lock file) and the write lock of an SQLite database (Debian's
// python3 in an open write transaction). Each holds from its start until release() or its end.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kavrel::app::test {

class HeldByAnotherProcess {
 public:
  HeldByAnotherProcess(const QString& program, const QStringList& args) {
    process_.start(program, args);
    // It prints "held" once it holds the lock.
    while (process_.waitForReadyRead(20000)) {
      output_ += process_.readAllStandardOutput();
      if (output_.contains("held\n")) {
        held_ = true;
        break;
      }
    }
  }
  ~HeldByAnotherProcess() { release(); }
  HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
  HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;

  bool held() const { return held_; }
  // Ends the holder (its standard input closes) and waits for it: the lock is free afterwards.
  void release() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(20000)) {
      process_.kill();
      process_.waitForFinished(20000);
    }
    held_ = false;
  }

 private:
  QProcess process_;
  QByteArray output_;
  bool held_ = false;
};

// The lock of `lockFile`, held by flock(1).
struct HeldFileLock : HeldByAnotherProcess {
  explicit HeldFileLock(const QString& lockFile)
      : HeldByAnotherProcess(QStringLiteral("flock"), {QStringLiteral("-o"), lockFile, QStringLiteral("sh"), QStringLiteral("-c"),
                                                       QStringLiteral("echo held; exec cat")}) {}
};

// Whether a process of its own could take the lock of `lockFile` now.
inline bool fileLockIsFree(const QString& lockFile) {
  QProcess p;
  p.start(QStringLiteral("flock"), {QStringLiteral("-n"), lockFile, QStringLiteral("true")});
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The write lock of the SQLite database at `path`, held by a write transaction.
struct HeldDatabaseWriteLock : HeldByAnotherProcess {
  explicit HeldDatabaseWriteLock(const QString& path)
      : HeldByAnotherProcess(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-c"),
                              QStringLiteral("import sqlite3, sys\n"
                                             "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                             "db.execute('BEGIN IMMEDIATE')\n"
                                             "print('held', flush=True)\n"
                                             "sys.stdin.read()\n"
                                             "db.execute('ROLLBACK')\n"),
                              path}) {}
};

}  // namespace kavrel::app::test
