/*
 * Wraps dlopen and dlsym: the open functions return an owning object or null with the loader's
 * message, and symbol looks names up through the stored handle.
 */
#include "ffi/native_library.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kavrel::app {

std::unique_ptr<NativeLibrary> NativeLibrary::open(const QString& dir, const QString& name,
                                                   QString* error) {
  return openPath(QDir::cleanPath(dir + QStringLiteral("/lib") + name + QStringLiteral(".so")), error);
}

std::unique_ptr<NativeLibrary> NativeLibrary::openPath(const QString& path, QString* error) {
  // RTLD_NOW makes unresolved functions fail here instead of at a first call later; RTLD_LOCAL
  // keeps the library's symbols out of the lookup that openProcess relies on.
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror is read before any other dl call can replace its message.
    if (error != nullptr) *error = QString::fromLocal8Bit(dlerror());
    return nullptr;
  }
  return std::unique_ptr<NativeLibrary>(new NativeLibrary(handle, path));
}

std::unique_ptr<NativeLibrary> NativeLibrary::openProcess(QString* error) {
  void* handle = dlopen(nullptr, RTLD_NOW);
  if (handle == nullptr) {
    if (error != nullptr) *error = QString::fromLocal8Bit(dlerror());
    return nullptr;
  }
  return std::unique_ptr<NativeLibrary>(new NativeLibrary(handle, QStringLiteral("<process>")));
}

void* NativeLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

QString native_library_dir() {
  // The canonical path follows symlinks: a link to /opt/k/app gives /opt/k/lib.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(exe).absolutePath() + QStringLiteral("/lib");
}

}  // namespace kavrel::app
