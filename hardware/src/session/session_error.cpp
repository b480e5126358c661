/*
 * Turns a session error's kind and stored text into the two forms a caller reads: an English
 * sentence and a negative number. Both methods are switches over the kind that change nothing, so
 * a new kind needs a case in each. The sentence keeps details the number drops, because several
 * kinds share one number.
 */
#include "session/session_error.h"

namespace kavrel::hw {

std::string SessionError::display() const {
  switch (kind_) {
    case Kind::StartFailed:
      return "hardware session could not start: " + message_;
    case Kind::StartTimedOut:
      // message_ holds the phase name here, so the phase "preset loading" reads "timed out in
      // preset loading; worker cancelled and detached".
      return "hardware session start timed out in " + message_ + "; worker cancelled and detached";
    case Kind::StopTimedOut:
      return "hardware session stop timed out in " + message_ + "; worker cancelled and detached";
    case Kind::NotRunning:
      return "hardware session is not running";
    case Kind::QueueBusy:
      return "another thread is using this queue";
    case Kind::RequestTimedOut:
      return "hardware session did not answer in time";
    case Kind::NoDevice:
      return "no connected device `" + message_ + "`";
    case Kind::NoPreset:
      return "no preset `" + message_ + "`";
    case Kind::LearnFailed:
      return "MIDI learn: " + message_;
    case Kind::BindingConflict:
      return "binding conflict: " + message_;
    case Kind::ProfileStorageUnavailable:
      return "ProfileStorageUnavailable: no user_profiles_dir configured";
    case Kind::ProfileWriteFailed:
      return "ProfileWriteFailed: " + path_ + ": " + message_;
    case Kind::InvalidInput:
      return "invalid input: " + message_;
  }
  return {};
}

std::int32_t SessionError::status_code() const {
  switch (kind_) {
    case Kind::StartFailed: return -3;
    case Kind::QueueBusy: return -5;
    case Kind::NotRunning: return -6;
    case Kind::BindingConflict: return -7;
    case Kind::NoDevice:
    case Kind::NoPreset: return -8;
    // The three time-outs share -9, so telling a slow start from an unanswered request takes
    // kind() or the text.
    case Kind::StartTimedOut:
    case Kind::StopTimedOut:
    case Kind::RequestTimedOut: return -9;
    case Kind::InvalidInput: return -10;
    case Kind::LearnFailed: return -11;
    case Kind::ProfileStorageUnavailable: return -12;
    case Kind::ProfileWriteFailed: return -13;
  }
  // No case above answers -4, so it marks a value the switch does not list.
  return -4;
}

}  // namespace kavrel::hw
