#pragma once
// The value every service hands to the controller's status line, and the errors the UI-side state
// objects raise when they are used wrongly.

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kavrel::app {

enum class StatusSeverity { info, warning, error };

// What a status is, and so how long the DJ sees it.
enum class StatusKind {
  // Routine or background progress (an analysis, a re-plan, a scan's count, a mix the auto-DJ
  // runs by itself): the status line only, never a notice of its own.
  progress,
  // The outcome of something the DJ asked for.
  result,
  // The DJ's action was not done, and why.
  refusal,
  // Something failed that the DJ must know of.
  failure,
};

// Subjects of the statuses whose failures a later success ends.
namespace status_subject {
// A mix of the auto-DJ's (MIX NOW or its own): one that runs ends "Mix called off".
inline constexpr QLatin1String autoMix{"autodj.mix"};
// The auto-DJ's plan for the set going on: a plan made ends a refill that failed.
inline constexpr QLatin1String autoPlan{"autodj.plan"};
// An instant double (a deck copied onto another).
inline constexpr QLatin1String instantDoubles{"deck.doubles"};
// A timeline export.
inline constexpr QLatin1String timelineExport{"timeline.export"};
// A take of the recorder.
inline constexpr QLatin1String recordingTake{"recording.take"};
}  // namespace status_subject

// The severity a kind carries (info for progress and results, warning for refusals, error for
// failures).
constexpr StatusSeverity severityOf(StatusKind kind) {
  switch (kind) {
    case StatusKind::refusal:
      return StatusSeverity::warning;
    case StatusKind::failure:
      return StatusSeverity::error;
    default:
      return StatusSeverity::info;
  }
}

// One status: its text, its kind (never left out) and, optionally, what it is about. A failure
// about a subject replaces an earlier failure about it; a result about it says that the same
// action went well, and ends the failure. A routine status about it ends nothing.
struct StatusNotice {
  StatusNotice(QString text, StatusKind kind, QString subject = {})
      : text(std::move(text)), kind(kind), subject(std::move(subject)) {}
  QString text;
  StatusKind kind;
  QString subject;
  StatusSeverity severity() const { return severityOf(kind); }
  bool operator==(const StatusNotice&) const = default;
};

// A file the application could not save: which, and why ("No space left on device").
struct SaveFailure {
  QString path;
  QString reason;
  // A copy (the library database's) whose failed save followed a successful save of this file:
  // the changes the copy lacks are kept there. Empty otherwise.
  QString keptIn = {};
  bool operator==(const SaveFailure&) const = default;
};

// Hands one notice to the status line (the controller's postStatus).
using StatusPoster = std::function<void(const StatusNotice&)>;

// An object used in a state that does not allow the call (disposed, busy delivering).
class StateError : public std::logic_error {
 public:
  explicit StateError(const std::string& message) : std::logic_error(message) {}
};

// A call with an argument the callee does not accept.
class ArgumentError : public std::invalid_argument {
 public:
  explicit ArgumentError(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace kavrel::app
