#pragma once
// The closed family of engine states the UI shows, with the four texts of each.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <variant>

namespace kavrel::app {

struct EngineStarting {};
struct EngineRunning {
  QString deviceName;
};
struct EngineLibraryMissing {
  QStringList candidatePaths;
};
struct EngineSymbolMissing {
  QString symbol;
};
struct EngineLayoutMismatch {
  QString detail;
};
struct EngineStartFailed {
  std::int64_t nativeStatus = 0;
};
struct EngineTelemetryLost {
  int failedPolls = 30;
};
struct EngineStopped {};

class EngineStatus {
 public:
  using Value = std::variant<EngineStarting, EngineRunning, EngineLibraryMissing, EngineSymbolMissing,
                             EngineLayoutMismatch, EngineStartFailed, EngineTelemetryLost, EngineStopped>;

  EngineStatus() : value_(EngineStarting{}) {}
  template <class T, class = std::enable_if_t<std::is_constructible_v<Value, T>>>
  EngineStatus(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  const T& as() const {
    return std::get<T>(value_);
  }
  const Value& value() const { return value_; }

  // A stable camel-case code: "starting", "running", "libraryMissing", …
  QString kind() const;
  // The upper-case chip label.
  QString shortLabel() const;
  // One sentence for the user.
  QString userMessage() const;
  // A line for diagnostics and the smoke output (may span lines when a detail does).
  QString technicalLine() const;

  // The load failures: no restart or device selection can mend them.
  bool isLoadFailure() const {
    return is<EngineLibraryMissing>() || is<EngineSymbolMissing>() || is<EngineLayoutMismatch>();
  }
  // Two statuses are the same for listeners when kind and technical line agree.
  bool sameAs(const EngineStatus& other) const {
    return value_.index() == other.value_.index() && technicalLine() == other.technicalLine();
  }

 private:
  Value value_;
};

}  // namespace kavrel::app
