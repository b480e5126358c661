// A small tmpfs of its own for tests of a full disk: mounted at a path while the object lives,
// lazily unmounted at its end. Mounting needs root; mounted() is false where it cannot be done.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kavrel::app::test {

class SmallMount {
 public:
  SmallMount(const QString& at, const QString& size) : at_(at) {
    mounted_ = QDir().mkpath(at) &&
               QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                  QStringLiteral("size=") + size, QStringLiteral("tmpfs"), at}) == 0;
  }
  ~SmallMount() {
    if (mounted_) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), at_});
  }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;
  bool mounted() const { return mounted_; }
  // Fills what is left of it with a file of zeros at `path` (on the mount).
  static void fill(const QString& path) {
    QProcess dd;  // its "No space left on device" at the end is the point, not worth printing
    dd.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path, QStringLiteral("bs=4k")});
    dd.waitForFinished(60000);
  }

 private:
  QString at_;
  bool mounted_ = false;
};

}  // namespace kavrel::app::test
