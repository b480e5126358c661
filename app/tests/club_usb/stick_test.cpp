// The whole road on a real stick: an exFAT image mounted below /mnt through its FUSE driver, the
// real engine library, sox-made tracks in the library. Skipped, saying why, where this machine
// cannot mount an image.
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "crates/club_usb/club_usb_manager.h"
#include "ffi/kavrel_bindings.h"
#include "real_engine_loader.h"
#include "test_music_root.h"
#include "test_registry.h"

namespace kavrel::app::test {

// An exFAT image on a loop device, mounted by exfat-fuse running as our child.
class ExfatStick {
 public:
  // Nothing happens on construction; mount() does the work and reports why it could not. The
  // folder must outlive this object, as the image file lies in it.
  explicit ExfatStick(const QString& folder) : folder_(folder) {}
  // Also cleans up after a mount() that gave up halfway: unmount() looks at the driver, the loop
  // device and the mount point one by one and passes over what was not set up.
  ~ExfatStick() { unmount(); }

  // Empty on success, else why no stick can be mounted here.
  QString mount() {
    if (::geteuid() != 0) return QStringLiteral("mounting images needs root");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return QStringLiteral("no /dev/fuse");
    // findExecutable() looks in these folders instead of PATH, so tools kept in an sbin folder are
    // found for a user whose PATH leaves those out.
    const QStringList sbin{"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"})
      if (QStandardPaths::findExecutable(tool, sbin).isEmpty()) return QLatin1String(tool) + QStringLiteral(" is not installed");
    const QString image = folder_ + QStringLiteral("/stick.img");
    {
      // The inner block closes the file before mkfs.exfat opens it. The size is 96 << 20, that is
      // 100,663,296 bytes.
      QFile f(image);
      if (!f.open(QIODevice::WriteOnly) || !f.resize(96 << 20)) return QStringLiteral("cannot size the image");
    }
    if (run("mkfs.exfat", {"-L", "CLUBSTICK", image}) != 0) return QStringLiteral("mkfs.exfat failed");
    QProcess loop;
    // Takes the first free loop device and prints its name. The name is needed here, so this call
    // does not go through run(), which throws the output away.
    loop.start("losetup", {"-f", "--show", image});
    if (!loop.waitForFinished(10000) || loop.exitCode() != 0) return QStringLiteral("losetup failed: ") + loop.readAllStandardError();
    loop_ = QString::fromUtf8(loop.readAllStandardOutput()).trimmed();
    // The process id in the name keeps test processes that run at the same time on separate mount
    // points.
    mountPoint_ = QStringLiteral("/mnt/kavrel-app-clubusb-%1").arg(::getpid());
    QDir().mkpath(mountPoint_);
    // With -d the driver writes debug text for as long as it runs; sent to the null device, it
    // does not pile up in this process.
    driver_.setStandardOutputFile(QProcess::nullDevice());
    driver_.setStandardErrorFile(QProcess::nullDevice());
    // The -d flag also keeps the driver in the foreground. Without it the started process would
    // detach and exit, and driver_ would no longer tell whether the mount is being served.
    driver_.start("mount.exfat-fuse", {"-d", loop_, mountPoint_});
    if (!driver_.waitForStarted(5000)) return QStringLiteral("mount.exfat-fuse did not start");
    // The wait ends when the mount shows up or when the driver has died, so a failed driver does
    // not cost the full ten seconds. Because both endings count as success for the wait, the mount
    // table is asked once more afterwards.
    if (!QTest::qWaitFor([&] { return !mountLine().isEmpty() || driver_.state() == QProcess::NotRunning; }, 10000) ||
        mountLine().isEmpty())
      return QStringLiteral("the image did not mount");
    return {};
  }

  void unmount() {
    // The order matters: the file system goes first, which makes the driver exit, then the loop
    // device it was using, then the empty folder. A driver that has not left after ten seconds is
    // killed.
    if (driver_.state() != QProcess::NotRunning) {
      run("fusermount", {"-u", mountPoint_});
      if (!driver_.waitForFinished(10000)) driver_.kill();
      driver_.waitForFinished(5000);
    }
    if (!loop_.isEmpty()) run("losetup", {"-d", loop_});
    // An empty name marks the device as detached, so a second call, such as the destructor's, does
    // not detach a device that someone else may have taken since.
    loop_.clear();
    // rmdir removes nothing but an empty folder, so if the stick is still mounted the call fails
    // and the files on it stay.
    if (!mountPoint_.isEmpty()) ::rmdir(mountPoint_.toUtf8().constData());
  }

  const QString& mountPoint() const { return mountPoint_; }
  // This mount's line of the mount table (others' sticks may be mounted below /mnt too).
  QByteArray mountLine() const {
    // An empty result means not mounted. In a line that starts "36 35 7:0 / /mnt/x", field 4,
    // counted from 0, is the mount point; it is compared whole, so a longer path with the same
    // beginning does not match.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (mountPoint_.isEmpty() || !table.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : table.readAll().split('\n'))
      if (line.split(' ').value(4) == mountPoint_.toUtf8()) return line + '\n';
    return {};
  }

 private:
  // Gives the exit code, or -1 when the program could not be started or ran longer than 30
  // seconds, so a caller comparing with 0 sees each of these as a failure.
  static int run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(30000) ? p.exitCode() : -1;
  }

  QString folder_;
  QString loop_;
  QString mountPoint_;
  QProcess driver_;
};

class ClubUsbStickTest : public QObject {
  Q_OBJECT

 private slots:
  void exportVerifyAndReadBack() {
    // Declared before the stick so that it is destroyed after it: the image must be unmounted and
    // detached before its folder is deleted. The test macros leave by returning, so this order
    // also holds for a skip or a failure.
    QTemporaryDir scratch;
    ExfatStick stick(scratch.path());
    if (const QString why = stick.mount(); !why.isEmpty()) QSKIP(qPrintable(why));
    // Only this stick counts as mounted: other tests may have theirs below /mnt at the same time.
    const QString table = scratch.filePath("mountinfo");
    {
      QFile f(table);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(stick.mountLine());
    }
    const auto music = testMusicDir();
    std::vector<KavrelTrack> library;
    // Makes three different files: sines of 220, 440 and 660 Hz, four seconds long like durationS,
    // with 120, 125 and 130 BPM given as metadata.
    for (int i = 0; i < 3; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("stick_%1").arg(i);
      t.title = QStringLiteral("Tone %1").arg(i);
      t.artist = QStringLiteral("Kavrel");
      t.bpm = 120 + 5 * i;
      t.durationS = 4;
      t.cuePointsS = {0.5, 1.5};
      t.assetPath = music->filePath(QStringLiteral("Kavrel - Tone %1.wav").arg(i));
      QCOMPARE(QProcess::execute("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", t.assetPath, "synth", "4", "sine",
                                         QString::number(220 * (i + 1))}),
               0);
      library.push_back(t);
    }

    KavrelBindingsOptions options;
    options.nativeLoader = realEngineLoader();
    options.usbMountInfoPath = table;
    KavrelBindings bindings(std::move(options));
    QVERIFY(bindings.engineTable() != nullptr);
    QList<ClubUsbExportStage> stages;
    // The stage callback is handed over before the manager exists, so it reaches it through this
    // pointer. It must not run before the assignment below the constructor.
    ClubUsbManager* self = nullptr;
    ClubUsbManager manager({&bindings, [&] { return &library; }, [&] { stages << self->usbExportStage(); },
                            [&] { return scratch.path(); }});
    self = &manager;
    manager.initDefaults();

    // The demo drive is not a stick: refused, and nothing is made in its place.
    QFuture<bool> refused = manager.exportClubUsb();
    // The refusal is there as soon as the call returns; no event loop has to run for it.
    QVERIFY(refused.isFinished() && !refused.result());
    QVERIFY(manager.usbStatusMessage().startsWith("No mounted USB drive at /Volumes/KAVREL_CLUB."));
    QVERIFY(!QFileInfo::exists("/Volumes/KAVREL_CLUB"));

    manager.refreshUsbDrives();
    QCOMPARE(manager.usbDrives().size(), std::size_t(1));
    const ClubUsbDrive drive = *manager.selectedUsbDrive();
    QCOMPARE(drive.id, QStringLiteral("usb_0"));
    QCOMPARE(drive.mountPath, stick.mountPoint());
    QCOMPARE(drive.filesystem, ClubUsbFilesystem::exfat);
    QVERIFY(drive.compatibility.has_value());
    QVERIFY(drive.isClubCompatible());

    // Drops the stages noted by the earlier calls, so the comparison below sees this export alone,
    // with each stage reported once and in order.
    stages.clear();
    // The timer fires only while this thread's event loop runs. Had the export blocked the thread
    // until it was done, the wait below would return at once and ticks would still be 0.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(4);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QFuture<bool> exported = manager.exportClubUsb();
    QVERIFY(QTest::qWaitFor([&] { return exported.isFinished(); }, 120000));
    QVERIFY2(exported.result(), qPrintable(manager.usbStatusMessage()));
    QVERIFY(ticks > 0);
    QCOMPARE(stages, (QList<ClubUsbExportStage>{ClubUsbExportStage::analyzing, ClubUsbExportStage::transcoding,
                                                ClubUsbExportStage::writingDatabase, ClubUsbExportStage::writingAnlz,
                                                ClubUsbExportStage::completed}));
    QVERIFY2(manager.usbStatusMessage().startsWith(QStringLiteral("Exported 3 tracks to ") + drive.label + "."),
             qPrintable(manager.usbStatusMessage()));

    QFuture<ClubUsbVerificationResult> verified = manager.verifyClubUsb();
    QVERIFY(QTest::qWaitFor([&] { return verified.isFinished(); }, 60000));
    QVERIFY2(verified.result().passed, qPrintable(verified.result().summary()));

    // The published Pioneer reader finds the three tracks.
    const QString modules = QStringLiteral(KAVREL_TEST_SOURCE_DIR "/../../../.cache/node-tools/node_modules");
    if (!QFileInfo::exists(modules + "/rekordbox-parser/package.json")) QSKIP("rekordbox-parser is missing: run scripts/setup.sh");
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets node find the parser, which is installed outside the folders above the script.
    env.insert("NODE_PATH", modules);
    reader.setProcessEnvironment(env);
    reader.start("node", {QStringLiteral(KAVREL_TEST_SOURCE_DIR "/../../../engine/tests/device_formats/read_device_files.js"),
                          stick.mountPoint() + "/PIONEER/rekordbox/export.pdb"});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(reader.exitCode(), 0);
    const QJsonDocument doc = QJsonDocument::fromJson(reader.readAllStandardOutput());
    // A missing key gives an empty array here, so unexpected output fails the comparison with a
    // size of 0.
    QCOMPARE(doc["pdb"]["tracks"].toArray().size(), 3);
  }
};

KAVREL_TEST_SUITE(ClubUsbStickTest)

}  // namespace kavrel::app::test

#include "stick_test.moc"
