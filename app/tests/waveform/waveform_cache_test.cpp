// The KWVF cache on a real folder: the key recipe checked with outside tools, atomic writes that
// survive a killed writer, leftovers removed at start, and trimming oldest first.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>

#include "../native_bindings/test_registry.h"
#include "state/waveform/waveform_cache.h"
#include "waveform_fixtures.h"

using namespace kavrel::app;
using kavrel::app::test::kwvfImage;
using kavrel::app::test::runTool;

namespace waveform_cache_test {

// The key recipe as a separate program computes it: the text is piped through sha256sum.
const char* kKeyText = R"(
import os, sys
p = os.path.realpath(sys.argv[1]); st = os.stat(p)
sys.stdout.write(p + "\n" + str(st.st_size) + "\n" + str(st.st_mtime_ns // 1000) + "\n1")
)";

QString outsideKey(const QString& path) {
  QProcess python;
  QProcess sha;
  python.setStandardOutputProcess(&sha);
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kKeyText), path});
  sha.start(QStringLiteral("sha256sum"), {});
  python.waitForFinished();
  sha.waitForFinished();
  return QString::fromLatin1(sha.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  f.write(bytes);
}

// Sets a file's modification time to `seconds` since the epoch.
void setMtime(const QString& path, long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0);
}

std::string key(char digit) { return std::string(64, digit); }

QStringList namesIn(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

}  // namespace waveform_cache_test

class WaveformCacheTest : public QObject {
  Q_OBJECT
 private slots:
  void keyFollowsTheRecipe() {
    namespace t = waveform_cache_test;
    QTemporaryDir dir;
    const QString audio = dir.filePath(QStringLiteral("song name.wav"));
    t::writeFile(audio, QByteArray(1234, 'x'));
    const std::string key = WaveformSource::read(audio.toStdString()).cacheKey;
    QCOMPARE(QString::fromStdString(key), t::outsideKey(audio));

    // Through a symbolic link: the target's key.
    const QString link = dir.filePath(QStringLiteral("link.wav"));
    QVERIFY(QFile::link(audio, link));
    QCOMPARE(WaveformSource::read(link.toStdString()).cacheKey, key);
    QCOMPARE(WaveformSource::read(link.toStdString()).resolvedPath, QFileInfo(audio).canonicalFilePath().toStdString());

    // touch -d gives a new key, and the outside recipe agrees with it.
    QVERIFY(!runTool(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2021-03-04 05:06:07.123456"), audio}).isNull());
    const std::string touched = WaveformSource::read(audio.toStdString()).cacheKey;
    QVERIFY(touched != key);
    QCOMPARE(QString::fromStdString(touched), t::outsideKey(audio));

    // Only a plain file has a key.
    for (const QString& bad : {dir.filePath(QStringLiteral("missing.wav")), dir.path(), QStringLiteral("   ")}) {
      QVERIFY_THROWS_EXCEPTION(std::system_error, WaveformSource::read(bad.toStdString()));
      QVERIFY(!WaveformSource::syncKeyForPath(bad.toStdString()));
    }
    QCOMPARE(WaveformSource::syncKeyForPath("  " + audio.toStdString() + "\n")->cacheKey, touched);
  }

  void writeReadTouchAndDelete() {
    namespace t = waveform_cache_test;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/waveforms/v1"));
    WaveformCache cache(folder.toStdString());
    QVERIFY(!QFileInfo::exists(folder));  // construction touches nothing
    QVERIFY(!cache.read(t::key('a')));    // no file: none, and the folder now exists
    QVERIFY(QFileInfo(folder).isDir());
    cache.touch(t::key('a'));             // no file: nothing
    cache.remove(t::key('a'));

    const std::vector<std::uint8_t> image = kwvfImage({});
    cache.write(t::key('a'), image);
    QCOMPARE(t::namesIn(folder), QStringList{QString::fromStdString(t::key('a')) + QStringLiteral(".kwvf")});
    const QString file = QString::fromStdString(cache.pathFor(t::key('a')));
    t::setMtime(file, 1000);
    const std::optional<KwvfData> data = cache.read(t::key('a'));
    QVERIFY(data);
    QCOMPARE(data->detail300Hz.size(), std::size_t{3600});
    QVERIFY(QFileInfo(file).lastModified().toSecsSinceEpoch() > 1000);  // a read is a use
    QCOMPARE(cache.readOverviewRmsSync(t::key('a'))->size(), std::size_t{256});

    // A rejected file reaches the caller as the reader's error and stays for it to delete.
    t::writeFile(file, QByteArray("KWVF"));
    QVERIFY_THROWS_EXCEPTION(KwvfFormatException, cache.read(t::key('a')));
    cache.remove(t::key('a'));
    QVERIFY(t::namesIn(folder).isEmpty());
    // Keys are digests: no other name reaches the file system.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, cache.write("../escape", image));
  }

  void trimDropsTheOldestFirst() {
    namespace t = waveform_cache_test;
    QTemporaryDir dir;
    WaveformCache cache(dir.path().toStdString(), 2 * 19536);  // room for two images
    const std::vector<std::uint8_t> image = kwvfImage({});
    const auto path = [&](char digit) { return QString::fromStdString(cache.pathFor(t::key(digit))); };
    const auto name = [&](char digit) { return QString::fromStdString(t::key(digit)) + QStringLiteral(".kwvf"); };
    cache.write(t::key('1'), image);
    t::setMtime(path('1'), 1000);
    cache.write(t::key('2'), image);
    t::setMtime(path('2'), 2000);
    cache.write(t::key('3'), image);
    QCOMPARE(t::namesIn(dir.path()), (QStringList{name('2'), name('3')}));

    // A touched file is in use again; the file just written is the newest and goes last.
    cache.touch(t::key('2'));
    t::setMtime(path('3'), 3000);
    QDir(dir.path()).mkdir(QStringLiteral("sub.kwvf"));
    t::writeFile(dir.filePath(QStringLiteral("notes.txt")), QByteArray(100000, 'n'));
    cache.write(t::key('4'), image);
    QCOMPARE(t::namesIn(dir.path()), (QStringList{name('2'), name('4'), QStringLiteral("notes.txt"), QStringLiteral("sub.kwvf")}));
  }

  void killedWriterLeavesNoPartialFile() {
    namespace t = waveform_cache_test;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("v1"));
    const std::uint64_t size = 48ull << 20;
    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--cache-writer"), folder, QString::number(size)});
    QVERIFY(writer.waitForStarted());
    // Kill it while a temporary file is being written, after at least one write has finished.
    const QString target = folder + QStringLiteral("/") + QString::fromLatin1(kavrel::app::test::kWriterKey) + QStringLiteral(".kwvf");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files).size() == 1, 60000);
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished());

    // The cache file is a whole earlier write.
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(static_cast<std::uint64_t>(bytes.size()), size);
    for (std::size_t i = 0; i < size; i += 4099)
      QCOMPARE(static_cast<std::uint8_t>(bytes[static_cast<qsizetype>(i)]), kavrel::app::test::writerByte(i));

    // The next start clears the leftover, and only that.
    t::writeFile(folder + QStringLiteral("/keep.txt"), "k");
    WaveformCache cache(folder.toStdString());
    cache.initialize();
    QCOMPARE(t::namesIn(folder), (QStringList{QString::fromLatin1(kavrel::app::test::kWriterKey) + QStringLiteral(".kwvf"),
                                             QStringLiteral("keep.txt")}));
  }

  void unusableFolderIsReported() {
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("file"));
    waveform_cache_test::writeFile(blocker, "x");
    WaveformCache cache((blocker + QStringLiteral("/waveforms/v1")).toStdString());
    QVERIFY_THROWS_EXCEPTION(std::system_error, cache.initialize());
    QVERIFY_THROWS_EXCEPTION(std::system_error, cache.write(waveform_cache_test::key('a'), kwvfImage({})));
  }
};

KAVREL_TEST_SUITE(WaveformCacheTest)
#include "waveform_cache_test.moc"
