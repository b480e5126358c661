#pragma once

#include <QString>

#include <memory>

namespace kavrel::app {

// A shared library opened by absolute path with dlopen. It is never closed: addresses bound from
// it stay valid for the life of the process.
class NativeLibrary {
 public:
  ~NativeLibrary() = default;
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // Opens "<dir>/lib<name>.so". Answers null and fills `error` when the file cannot be loaded.
  static std::unique_ptr<NativeLibrary> open(const QString& dir, const QString& name, QString* error);
  // Opens the file at `path` as it is. Answers null and fills `error` when it cannot be loaded.
  static std::unique_ptr<NativeLibrary> openPath(const QString& path, QString* error);
  // The symbols of the running process itself.
  static std::unique_ptr<NativeLibrary> openProcess(QString* error);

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
