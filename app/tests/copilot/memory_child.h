// The child process of the crash test: saves the selection memory over and over until killed.
#pragma once

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <string>

#include "copilot/selection_memory.h"

namespace kavrel::app::test {

inline int runSaveBurst(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qputenv("HOME", QByteArray(argv[2]));
  SelectionMemory memory(SelectionMemory::resolveFilePath(false));
  KavrelTrack t;
  t.id = QStringLiteral("t1");
  t.assetPath = QStringLiteral("/music/t1.mp3");
  bool told = false;
  for (;;) {
    memory.adjustRecordPrior(t, 0.5);
    QCoreApplication::processEvents();
    if (!told && QFile::exists(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/.kavreldj/selection_memory.json"))) {
      std::fputs("saving\n", stdout);
      std::fflush(stdout);
      told = true;
    }
  }
}

}  // namespace kavrel::app::test
