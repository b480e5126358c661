#include "session/session_error.h"

namespace kavrel::hw {

std::string SessionError::display() const {
  switch (kind_) {
    case Kind::NotRunning:
      return "hardware session is not running";
    case Kind::ProfileStorageUnavailable:
      return "ProfileStorageUnavailable: no user_profiles_dir configured";
    case Kind::ProfileWriteFailed:
      return "ProfileWriteFailed: " + path_ + ": " + message_;
    case Kind::InvalidInput:
      return "invalid input: " + message_;
  }
  return {};
}

}  // namespace kavrel::hw
