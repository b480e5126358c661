#pragma once

#include <QString>

#include <memory>

namespace kavrel::app {

// Why a native library could not be opened or bound.
enum class NativeLoadFailure { None, LibraryMissing, SymbolMissing };

// A shared library opened by absolute path with dlopen; closed when the object goes.
class NativeLibrary {
 public:
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // Opens "<dir>/lib<name>.so". Answers null and fills `error` when the file cannot be loaded.
  static std::unique_ptr<NativeLibrary> open(const QString& dir, const QString& name, QString* error);

  // The address of an exported function, or null when the library has no such export.
  void* symbol(const char* name) const;
  const QString& path() const { return path_; }

 private:
  NativeLibrary(void* handle, QString path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  QString path_;
};

// The folder the running executable's libraries live in: "<executable dir>/lib".
QString native_library_dir();

}  // namespace kavrel::app
