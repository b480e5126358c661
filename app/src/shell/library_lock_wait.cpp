#include "shell/library_lock_wait.h"

#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

#include "library/catalog/library_lock.h"

namespace kavrel::app {

void takeLibraryLockForStart(QMainWindow& window, const QString& catalogPath, LibraryLockTaken taken) {
  if (catalogPath.isEmpty()) {
    taken(nullptr);
    return;
  }
  auto lock = std::make_shared<LibraryLock>(catalogPath);
  if (lock->state() != LibraryLock::State::busy) {
    taken(std::move(lock));
    return;
  }
  auto* wait = new LibraryLockWait(std::move(lock), std::move(taken));
  // The window may not show yet: the terminal hears it too.
  std::fprintf(stderr, "KavrelDJ: %s\n", wait->notice().toUtf8().constData());
  std::fflush(stderr);
  window.setCentralWidget(wait);
}

LibraryLockWait::LibraryLockWait(std::shared_ptr<LibraryLock> lock, LibraryLockTaken taken, QWidget* parent)
    : QWidget(parent), lock_(std::move(lock)), taken_(std::move(taken)) {
  setObjectName(QStringLiteral("library_lock_wait"));
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(notice(), this);
  label_->setObjectName(QStringLiteral("library_lock_wait_notice"));
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignCenter);
  label_->setAccessibleName(label_->text());
  layout->addStretch(1);
  layout->addWidget(label_);
  layout->addStretch(1);
  timer_ = new QTimer(this);
  timer_->setInterval(kRetry);
  connect(timer_, &QTimer::timeout, this, &LibraryLockWait::retry);
  timer_->start();
}

LibraryLockWait::~LibraryLockWait() = default;

QString LibraryLockWait::notice() const {
  return QStringLiteral("Waiting for the library: another KavrelDJ, or a kavrel-library command, is saving it (%1). "
                        "It opens here as soon as that save has ended.")
      .arg(QFileInfo(lock_->path()).absolutePath());
}

void LibraryLockWait::retry() {
  if (!taken_ || lock_->tryAgain() == LibraryLock::State::busy) return;
  timer_->stop();
  // Whoever takes the lock replaces this content (the window deletes it later).
  std::exchange(taken_, {})(lock_);
}

}  // namespace kavrel::app
