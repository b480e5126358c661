#include "ffi/native_library.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kavrel::app {

NativeLibrary::~NativeLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::unique_ptr<NativeLibrary> NativeLibrary::open(const QString& dir, const QString& name,
                                                   QString* error) {
  const QString path = QDir::cleanPath(dir + QStringLiteral("/lib") + name + QStringLiteral(".so"));
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) *error = QString::fromLocal8Bit(dlerror());
    return nullptr;
  }
  return std::unique_ptr<NativeLibrary>(new NativeLibrary(handle, path));
}

void* NativeLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

QString native_library_dir() {
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(exe).absolutePath() + QStringLiteral("/lib");
}

}  // namespace kavrel::app
