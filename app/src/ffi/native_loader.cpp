/*
 * Works out where a native library may lie on each platform, tries one candidate at a time and
 * describes what went wrong. The candidate list depends on the OS name and the executable's
 * folder, both of which can be injected along with the openers. Each failed open adds an entry to
 * the caller's attempts list. A separate helper checks an opened library for exports and collects
 * the missing names.
 */
#include "ffi/native_loader.h"

#include <QDir>
#include <QFileInfo>

namespace kavrel::app {

// Each factory fills just the fields belonging to its kind, and text() picks its fields by kind,
// so the two must stay in step.
NativeLoadFailure NativeLoadFailure::libraryMissing(QString library, QStringList candidates) {
  NativeLoadFailure f;
  f.kind = Kind::LibraryMissing;
  f.library = std::move(library);
  f.candidates = std::move(candidates);
  return f;
}

NativeLoadFailure NativeLoadFailure::symbolMissing(QString library, QString symbol) {
  NativeLoadFailure f;
  f.kind = Kind::SymbolMissing;
  f.library = std::move(library);
  f.symbol = std::move(symbol);
  return f;
}

NativeLoadFailure NativeLoadFailure::layoutMismatch(QString expected, QString actual) {
  NativeLoadFailure f;
  f.kind = Kind::LayoutMismatch;
  f.expected = std::move(expected);
  f.actual = std::move(actual);
  return f;
}

QString NativeLoadFailure::text() const {
  switch (kind) {
    case Kind::LibraryMissing:
      return library + QStringLiteral(": ") + candidates.join(QStringLiteral(", "));
    case Kind::SymbolMissing:
      return library + QStringLiteral(": ") + symbol;
    case Kind::LayoutMismatch:
      return QStringLiteral("Expected ") + expected + QStringLiteral("; actual ") + actual;
  }
  return {};
}

bool NativeSymbols::providesSymbol(const char* name) {
  if (handle_->symbol(name) != nullptr) return true;
  const QString text = QString::fromLatin1(name);
  // Each missing name is recorded once however often it is asked for, so a caller can probe many
  // exports and then report them together.
  if (!absent_.contains(text)) absent_.append(text);
  return false;
}

namespace {

QString platformName() {
#if defined(__APPLE__)
  return QStringLiteral("macos");
#elif defined(_WIN32)
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
}

QString runningExecutable() {
#if defined(__linux__)
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#else
  return QFileInfo(QString()).absoluteFilePath();
#endif
}

// A marker, not a file path: open compares against it to choose the process opener over the path
// opener.
const QString kProcessCandidate = QStringLiteral("<process>");

}  // namespace

NativeLoader::NativeLoader() : NativeLoader(platformName(), runningExecutable()) {}

// An empty opener is replaced by the real NativeLibrary function, so open can call both without
// testing them.
NativeLoader::NativeLoader(QString os, QString executablePath, OpenPath openPath, OpenProcess openProcess)
    : os_(std::move(os)),
      executablePath_(std::move(executablePath)),
      openPath_(openPath ? std::move(openPath) : OpenPath(&NativeLibrary::openPath)),
      openProcess_(openProcess ? std::move(openProcess) : OpenProcess(&NativeLibrary::openProcess)) {}

QString NativeLoader::executableDir() const {
  const qsizetype slash = executablePath_.lastIndexOf(QLatin1Char('/'));
  // A bare name such as app gives ".". For /app the folder is returned as "/", because left(0)
  // would be empty; /opt/k/app gives /opt/k.
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return executablePath_.left(slash);
}

// Order is the order of preference: on ios the process itself precedes the framework file. The
// android entry has no folder, which leaves the search to the system linker. An unrecognised OS
// name falls through to the last layout, so /opt/k/app with base x gives /opt/k/lib/libx.so.
QStringList NativeLoader::candidates(const QString& base) const {
  const QString dir = executableDir();
  if (os_ == QStringLiteral("macos"))
    return {QDir::cleanPath(dir + QStringLiteral("/../Frameworks/lib") + base + QStringLiteral(".dylib"))};
  if (os_ == QStringLiteral("windows")) return {dir + QLatin1Char('/') + base + QStringLiteral(".dll")};
  if (os_ == QStringLiteral("ios"))
    return {kProcessCandidate,
            dir + QStringLiteral("/Frameworks/") + base + QStringLiteral(".framework/") + base};
  if (os_ == QStringLiteral("android")) return {QStringLiteral("lib") + base + QStringLiteral(".so")};
  return {dir + QStringLiteral("/lib/lib") + base + QStringLiteral(".so")};
}

std::unique_ptr<NativeLibrary> NativeLoader::open(const QString& base, const QString& candidate,
                                                  std::vector<NativeLoadAttempt>& attempts) const {
  QString error;
  if (candidate == kProcessCandidate) {
    std::unique_ptr<NativeLibrary> process = openProcess_(&error);
    // Opening the process says nothing about whether the library is linked in, so one of two known
    // exports must be found: for base x, x_contract_version or x_create. Either is enough.
    if (process) {
      const QByteArray version = (base + QStringLiteral("_contract_version")).toLatin1();
      const QByteArray create = (base + QStringLiteral("_create")).toLatin1();
      if (process->symbol(version.constData()) != nullptr || process->symbol(create.constData()) != nullptr)
        return process;
    }
    // Covers both a failed process open and missing exports with one message; the opener's own
    // error text is not kept here.
    attempts.push_back({candidate, base + QStringLiteral(" is not linked into the process")});
    return nullptr;
  }
  std::unique_ptr<NativeLibrary> opened = openPath_(candidate, &error);
  // Success leaves attempts untouched, so the list holds failures alone, in the order they were
  // tried.
  if (!opened) attempts.push_back({candidate, error});
  return opened;
}

}  // namespace kavrel::app
