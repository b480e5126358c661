#pragma once
// Finding and opening the native libraries by base name and binding their exports into typed
// tables. Loading never throws for a missing library or a missing export: the outcome is a
// NativeLoadResult that carries either the bound table or the failure.

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/native_library.h"

namespace kavrel::app {

// Why a library could not be used. Three kinds, each with its fixed text form.
struct NativeLoadFailure {
  enum class Kind { LibraryMissing, SymbolMissing, LayoutMismatch };

  Kind kind = Kind::LibraryMissing;
  QString library;        // LibraryMissing, SymbolMissing: the base name
  QStringList candidates; // LibraryMissing: every candidate tried, in order
  QString symbol;         // SymbolMissing: the export name
  QString expected;       // LayoutMismatch
  QString actual;         // LayoutMismatch

  static NativeLoadFailure libraryMissing(QString library, QStringList candidates);
  static NativeLoadFailure symbolMissing(QString library, QString symbol);
  static NativeLoadFailure layoutMismatch(QString expected, QString actual);

  // "library: a, b", "library: symbol" or "Expected …; actual …".
  QString text() const;
  // The text of a layout mismatch (the same as its text form).
  QString detail() const { return text(); }
  bool operator==(const NativeLoadFailure&) const = default;
};

// Carries a NativeLoadFailure out of a binder; NativeLoader turns it into the result's failure.
class NativeLoadError : public std::exception {
 public:
  explicit NativeLoadError(NativeLoadFailure failure)
      : failure_(std::move(failure)), what_(failure_.text().toStdString()) {}
  const NativeLoadFailure& failure() const { return failure_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  NativeLoadFailure failure_;
  std::string what_;
};

// One candidate that did not open, and why.
struct NativeLoadAttempt {
  QString candidate;
  QString reason;
  bool operator==(const NativeLoadAttempt&) const = default;
};

// The export lookup over one opened library. Remembers, in first-asked order and once each, the
// optional exports it was asked about and does not have.
class NativeSymbols {
 public:
  NativeSymbols(QString library, std::shared_ptr<NativeLibrary> handle)
      : library_(std::move(library)), handle_(std::move(handle)) {}

  // Wraps an engine library that is already open.
  static NativeSymbols fromLibrary(std::shared_ptr<NativeLibrary> handle) {
    return NativeSymbols(QStringLiteral("kavrel_engine"), std::move(handle));
  }

  // A required export typed by its C signature; throws NativeLoadError(SymbolMissing) when absent.
  template <class Fn>
  Fn lookup(const char* name) const {
    void* address = handle_->symbol(name);
    if (address == nullptr)
      throw NativeLoadError(NativeLoadFailure::symbolMissing(library_, QString::fromLatin1(name)));
    return reinterpret_cast<Fn>(address);
  }

  // An optional export: null (and the name noted as absent) when the library lacks it.
  template <class Fn>
  Fn lookupOptional(const char* name) {
    return providesSymbol(name) ? reinterpret_cast<Fn>(handle_->symbol(name)) : nullptr;
  }

  // True when the library exports `name`; otherwise notes it as absent (once) and answers false.
  bool providesSymbol(const char* name);
  // Tests an export without noting anything.
  bool hasSymbol(const char* name) const { return handle_->symbol(name) != nullptr; }

  const QString& library() const { return library_; }
  const std::shared_ptr<NativeLibrary>& handle() const { return handle_; }
  const QStringList& absentOptionalSymbols() const { return absent_; }

 private:
  QString library_;
  std::shared_ptr<NativeLibrary> handle_;
  QStringList absent_;
};

// The outcome of one load: exactly one of value and failure is set.
template <class T>
struct NativeLoadResult {
  std::shared_ptr<const T> value;
  std::optional<NativeLoadFailure> failure;
  std::optional<QString> resolvedPath;
  std::vector<NativeLoadAttempt> attempts;
  QStringList absentOptionalSymbols;

  // A copy with the same path, attempts and absent list, carrying `f` and no value.
  NativeLoadResult withFailure(NativeLoadFailure f) const {
    NativeLoadResult copy = *this;
    copy.value.reset();
    copy.failure = std::move(f);
    return copy;
  }
};

// Opens a library from its base name ("kavrel_engine", "kavrel_hardware") beside the executable.
class NativeLoader {
 public:
  using OpenPath = std::function<std::unique_ptr<NativeLibrary>(const QString& path, QString* error)>;
  using OpenProcess = std::function<std::unique_ptr<NativeLibrary>(QString* error)>;

  // The running platform, the resolved executable path and the platform's dlopen.
  NativeLoader();
  NativeLoader(QString os, QString executablePath, OpenPath openPath = {}, OpenProcess openProcess = {});

  const QString& os() const { return os_; }
  const QString& executablePath() const { return executablePath_; }
  QString executableDir() const;

  // The ordered candidate texts for a base name.
  QStringList candidates(const QString& base) const;

  template <class T>
  NativeLoadResult<T> load(const QString& base, const std::function<T(NativeSymbols&)>& binder) const {
    std::vector<NativeLoadAttempt> attempts;
    const QStringList all = candidates(base);
    for (const QString& candidate : all) {
      std::unique_ptr<NativeLibrary> opened = open(base, candidate, attempts);
      if (!opened) continue;
      NativeSymbols symbols(base, std::shared_ptr<NativeLibrary>(std::move(opened)));
      return bind<T>(candidate, std::move(attempts), binder, symbols);
    }
    NativeLoadResult<T> result;
    result.failure = NativeLoadFailure::libraryMissing(base, all);
    result.attempts = std::move(attempts);
    return result;
  }

  template <class T>
  static NativeLoadResult<T> bind(const QString& resolvedPath, std::vector<NativeLoadAttempt> attempts,
                                  const std::function<T(NativeSymbols&)>& binder, NativeSymbols& symbols) {
    NativeLoadResult<T> result;
    result.resolvedPath = resolvedPath;
    result.attempts = std::move(attempts);
    try {
      result.value = std::make_shared<const T>(binder(symbols));
    } catch (const NativeLoadError& e) {
      result.failure = e.failure();
    }
    result.absentOptionalSymbols = symbols.absentOptionalSymbols();
    return result;
  }

 private:
  std::unique_ptr<NativeLibrary> open(const QString& base, const QString& candidate,
                                      std::vector<NativeLoadAttempt>& attempts) const;

  QString os_;
  QString executablePath_;
  OpenPath openPath_;
  OpenProcess openProcess_;
};

}  // namespace kavrel::app
