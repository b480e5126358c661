// The engine library as it ships: the one the build puts beside the executables, and a loader
// whose one candidate is that library.
#pragma once

#include <QString>

#include "ffi/native_loader.h"

namespace kavrel::app::test {

inline QString realEngineLibraryPath() { return QStringLiteral(KAVREL_BIN_DIR "/lib/libkavrel_engine.so"); }

inline NativeLoader realEngineLoader() {
  return NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ"));
}

}  // namespace kavrel::app::test
