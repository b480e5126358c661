#pragma once
// The error of the session layer, as far as the user profile store returns it.

#include <cstdint>
#include <string>
#include <utility>

namespace kavrel::hw {

class SessionError {
 public:
  enum class Kind : std::uint8_t { NotRunning, ProfileStorageUnavailable, ProfileWriteFailed, InvalidInput };

  static SessionError not_running() { return {Kind::NotRunning, {}, {}}; }
  static SessionError profile_storage_unavailable() { return {Kind::ProfileStorageUnavailable, {}, {}}; }
  static SessionError profile_write_failed(std::string path, std::string message) {
    return {Kind::ProfileWriteFailed, std::move(path), std::move(message)};
  }
  static SessionError invalid_input(std::string text) { return {Kind::InvalidInput, {}, std::move(text)}; }

  Kind kind() const { return kind_; }
  // ProfileWriteFailed: the file or folder concerned.
  const std::string& path() const { return path_; }
  // ProfileWriteFailed: the message; InvalidInput: the text.
  const std::string& message() const { return message_; }

  // "ProfileWriteFailed: /p/user-a.toml: refusing to ...", "invalid input: ..." and so on.
  std::string display() const;

  bool operator==(const SessionError&) const = default;

 private:
  SessionError(Kind kind, std::string path, std::string message)
      : kind_(kind), path_(std::move(path)), message_(std::move(message)) {}

  Kind kind_;
  std::string path_;
  std::string message_;
};

}  // namespace kavrel::hw
