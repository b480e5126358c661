#pragma once
// The lock that whatever may save a library holds, from before it reads the library to the end of
// its last save: two processes saving one library at once (the app and a kavrel-library command,
// or a quick restart while the quit's save still runs) would each write the save generation they
// read plus one, and the catalog file and its database copy would end up holding different
// libraries under the same generation.
//
// It is an advisory flock(2) on "kavrel_library.lock" in the catalog's folder. The file stays when
// the lock is let go (removing it would let a third process lock a new file while a second still
// waits on the old one). A flock belongs to the open file, not to the process: on a local drive
// two holders in one process exclude each other as well. The lock goes with the descriptor, so a
// holder that crashes or is killed leaves none behind. On NFS, Linux passes it to the server as a
// lock of the whole file, so it holds between machines too; a file system that cannot lock
// answers an error, which counts as a lock that could not be taken.
//
// While it holds the lock, a holder names itself in the file (one JSON object: "program", "pid",
// "host"), written in place through its locked descriptor and emptied again when it lets go, so
// that one who waits can tell the DJ which program to end. The lock never depends on that text:
// an empty file (an older version's, or a holder that could not write it) locks all the same, and
// one who waits only reads it.
//
// Nothing but the lock file itself is ever written or emptied: the name is opened without
// following a link, and used only when it is a regular file with no other name (made by the lock
// or found as one). Anything else there (a link to a file, a folder or nothing, a folder, a pipe)
// is moved aside as "kavrel_library.lock.aside" (the link itself, never what it names; an earlier
// one of that name is replaced) and a lock file of the lock's own is made, which movedAside()
// tells once. A file with other names (hard links: a link-based backup of the library folder) is
// moved aside only once the lock is held on it: while another holder has it, the lock is busy.
//
// A lock file deleted, or replaced by another file, while its holder runs would let a second
// holder lock the new file by that name. Before each save the holder calls confirm(): while the
// name still names the file it locked it goes on; otherwise it takes the lock again by that name
// (busy while someone else holds it there), and the caller, told that it retook it, reads the
// library again when another holder saved it meanwhile.

#include <QString>

#include <optional>

namespace kavrel::app {

class LibraryLock {
 public:
  enum class State {
    // This object holds the lock.
    held,
    // Another holder has it.
    busy,
    // The lock file could not be opened or locked (reason() tells why).
    failed,
  };

  // The process that the lock file names as its holder.
  struct Holder {
    QString program;
    qint64 pid = 0;
    QString host;
    // "kavrel-library (process 4242 on studio)".
    QString described() const;
    bool operator==(const Holder&) const = default;
  };

  // The lock file of the library whose catalog is `catalogPath`.
  static QString lockPathFor(const QString& catalogPath);

  // Tries to take the lock of that library once, without waiting.
  explicit LibraryLock(const QString& catalogPath);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  // Tries once more when another holder had it; the state it ends in.
  State tryAgain();

  enum class Confirmed {
    // Held, on the file the name still names.
    same,
    // The name named another file (or none): the lock was taken again on the file it names now.
    retaken,
    // The name names another file, which another holder has locked: not held now (tryAgain()).
    busy,
    // Not held, and it could not be taken again (reason()).
    failed,
  };
  // Before a save: whether the lock still holds the library (see above).
  Confirmed confirm();

  // What the start did with a lock file that was no lock file of its own (it was moved aside and
  // a fresh one made), for the DJ; empty when it did nothing of the kind.
  const QString& movedAside() const { return movedAside_; }
  static QString asidePathFor(const QString& lockPath) { return lockPath + QStringLiteral(".aside"); }

  State state() const { return state_; }
  bool held() const { return state_ == State::held; }
  // The lock file.
  const QString& path() const { return path_; }
  // Why the lock is not held, for the DJ; empty while it is.
  const QString& reason() const { return reason_; }
  // While another holder has the lock: the holder its file names, as read at the last try; none
  // when the file names no one, or a process of this computer that has ended (a holder that
  // crashed, whose successor could not write the file).
  const std::optional<Holder>& holder() const { return holder_; }

 private:
  void take();
  // One attempt of take(): false when the name changed under it and the open must be made again.
  bool takeOnce();
  // Moves what has the lock's name aside (see above); false, with reason_ set, when it cannot.
  bool moveAside(const QString& what);
  // Whether the name still names the file open at fd_.
  bool nameStillNamesLockedFile() const;
  void closeFile();
  // Names this process in the file it has just locked.
  void writeHolder();

  QString path_;
  int fd_ = -1;
  State state_ = State::failed;
  QString reason_;
  std::optional<Holder> holder_;
  bool wroteHolder_ = false;
  QString movedAside_;
};

}  // namespace kavrel::app
