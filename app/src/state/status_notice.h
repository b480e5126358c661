#pragma once
// The value every service hands to the controller's status line, and the errors the UI-side state
// objects raise when they are used wrongly.

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace kavrel::app {

enum class StatusSeverity { info, warning, error };

struct StatusNotice {
  QString text;
  StatusSeverity severity = StatusSeverity::info;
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

// Where the notice of the DJ's own latest action that failed or was refused stands, and so how
// long it leads the booth's notices band.
enum class ActionNoticeHome {
  // A refusal: while it is the status notice (the DJ's next action replaces it).
  status,
  // A failure kept nowhere else: until dismissed, or until a later action's notice leads.
  alone,
  // A failure that is also a library alert (a deck's failed load): while it is listed.
  libraryAlert,
  // The recorder's failed take: until dismissed.
  recording,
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
