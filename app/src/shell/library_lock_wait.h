#pragma once
// The app's start takes the library's lock before the controller reads the library. While another
// process holds it (another KavrelDJ, which holds it for its whole run, a kavrel-library command),
// the window says so, naming that process when the lock file names it, and stays live; the lock
// is tried again every kRetry, and the start goes on once it is held.
// A lock that cannot be had for another reason (no write access to the folder, a file system
// without locks) does not hold the start up: the library then starts without saves, which say why.

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QMainWindow;
class QTimer;

namespace kavrel::app {

class LibraryLock;

using LibraryLockTaken = std::function<void(std::shared_ptr<LibraryLock>)>;

// Takes the lock of the library whose catalog is `catalogPath` and hands it to `taken`: at once
// unless another process holds it, else, with LibraryLockWait as the window's content meanwhile,
// as soon as that process lets it go. Without a catalog path `taken` gets none at once.
void takeLibraryLockForStart(QMainWindow& window, const QString& catalogPath, LibraryLockTaken taken);

// The window's content while the start waits for the library's lock.
class LibraryLockWait : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kRetry{250};

  LibraryLockWait(std::shared_ptr<LibraryLock> lock, LibraryLockTaken taken, QWidget* parent = nullptr);
  ~LibraryLockWait() override;

  // The notice the window shows.
  QString notice() const;

 private:
  void retry();

  std::shared_ptr<LibraryLock> lock_;
  LibraryLockTaken taken_;
  QLabel* label_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace kavrel::app
