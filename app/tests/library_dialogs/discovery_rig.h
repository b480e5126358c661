// A window over the central controller on the real engine library's simulated back end, with the
// recording neighbours, a library given by the test, a home folder and mount table of its own
// (drives are folders below the test music root), a chooser that answers what the test queued
// (nothing when the queue is empty) and an analyser that answers at once.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "browser_rig.h"
#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/k_pressable.h"
#include "design/kavrel_design.h"
#include "real_engine_loader.h"
#include "temp_home.h"
#include "test_music_root.h"

namespace kavrel::app::test {

// A mono tone of `seconds` made by sox.
inline void writeTone(const QString& path, double seconds = 40) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QProcess p;
  p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                  QStringLiteral("1"), path, QStringLiteral("synth"), QString::number(seconds),
                                  QStringLiteral("sine"), QStringLiteral("440")});
  QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
}

struct DialogRig {
  TempHome home;
  QTemporaryDir dir;
  std::unique_ptr<QTemporaryDir> music = testMusicDir();
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
  // What the chooser answers next (one answer per pick) and what it was asked for.
  std::shared_ptr<std::deque<QStringList>> answers = std::make_shared<std::deque<QStringList>>();
  std::shared_ptr<QStringList> picks = std::make_shared<QStringList>();
  // While held, every analysis waits for a release of the gate (one per track).
  std::shared_ptr<QSemaphore> analysisGate = std::make_shared<QSemaphore>();
  std::shared_ptr<std::atomic<bool>> holdAnalysis = std::make_shared<std::atomic<bool>>(false);

  // `drives`: labels of mounted volumes.
  explicit DialogRig(std::vector<KavrelTrack> tracks, const QStringList& drives = {}, QSize size = QSize(1280, 800)) {
    KavrelControllerOptions options = simulatedLibraryOptions(dir, fakes, std::move(tracks), homeFolder(), volumeRoot(), drives);
    options.musicDiscovery.pickAudio = [answers = answers, picks = picks](bool folder, std::function<void(QStringList)> done) {
      *picks << (folder ? QStringLiteral("folder") : QStringLiteral("file"));
      QStringList answer;
      if (!answers->empty()) {
        answer = answers->front();
        answers->pop_front();
      }
      done(answer);
    };
    options.trackAnalyzer = [gate = analysisGate, hold = holdAnalysis](const QString&) -> std::optional<QVariantMap> {
      if (*hold) gate->acquire();
      return QVariantMap{{"ok", true}, {"bpm", 124}, {"energy", 0.7}};
    };
    controller = std::make_unique<KavrelController>(std::move(options));
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }
  ~DialogRig() {
    *holdAnalysis = false;
    analysisGate->release(1000);
    window.reset();
    controller->dispose();
  }
  // The home folder the scans walk ("Music" and "Downloads" below it); below the music root, so
  // that its files count as tracks.
  QString homeFolder() const { return music->filePath(QStringLiteral("home")); }
  QString volumeRoot() const { return music->filePath(QStringLiteral("volumes")); }
  void settle(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (W* w : window->findChildren<W*>(name))
      if (w->isVisibleTo(window.get())) return w;
    return nullptr;
  }
  design::KPressable* plate(const QString& name) const { return find<design::KPressable>(name); }
  // A release over the middle of the control, as a pointer tap gives it.
  void tap(const QString& name) {
    QWidget* w = find(name);
    QVERIFY2(w, qPrintable(name));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  // Keys of the visible plates whose key starts with `prefix`.
  QStringList keys(const QString& prefix) const {
    QStringList out;
    for (auto* p : window->findChildren<design::KPressable*>())
      if (p->objectName().startsWith(prefix) && p->isVisibleTo(window.get())) out << p->objectName();
    return out;
  }
  QString status() const { return controller->statusNotice().value_or(QString()); }
  const std::vector<KavrelTrack>& tracks() const { return controller->catalog().tracks(); }
};

}  // namespace kavrel::app::test
