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
  const QString folder = QFileInfo(lock_->path()).absolutePath();
  // A KavrelDJ holds the library for its whole run: the start goes on once that program ends.
  if (const std::optional<LibraryLock::Holder>& holder = lock_->holder())
    return QStringLiteral("Waiting for the library (%1): it is open in %2. It opens here once that one ends.")
        .arg(folder, holder->described());
  return QStringLiteral("Waiting for the library (%1): it is open in another KavrelDJ or a kavrel-library command. "
                        "It opens here once that one ends.")
      .arg(folder);
}

void LibraryLockWait::retry() {
  if (!taken_) return;
  if (lock_->tryAgain() == LibraryLock::State::busy) {
    // Another holder may have taken over meanwhile.
    if (const QString now = notice(); now != label_->text()) {
      label_->setText(now);
      label_->setAccessibleName(now);
    }
    return;
  }
  timer_->stop();
  // Whoever takes the lock replaces this content (the window deletes it later).
  std::exchange(taken_, {})(lock_);
}

}  // namespace kavrel::app
