#pragma once
// The error of every hardware session operation: a fixed display text and a C status code.

#include <cstdint>
#include <string>
#include <utility>

namespace kavrel::hw {

class SessionError {
 public:
  enum class Kind : std::uint8_t {
    StartFailed,
    StartTimedOut,
    StopTimedOut,
    NotRunning,
    QueueBusy,
    RequestTimedOut,
    NoDevice,
    NoPreset,
    LearnFailed,
    BindingConflict,
    ProfileStorageUnavailable,
    ProfileWriteFailed,
    InvalidInput,
  };

  static SessionError start_failed(std::string text) { return {Kind::StartFailed, {}, std::move(text)}; }
  static SessionError start_timed_out(std::string phase) { return {Kind::StartTimedOut, {}, std::move(phase)}; }
  static SessionError stop_timed_out(std::string phase) { return {Kind::StopTimedOut, {}, std::move(phase)}; }
  static SessionError not_running() { return {Kind::NotRunning, {}, {}}; }
  static SessionError queue_busy() { return {Kind::QueueBusy, {}, {}}; }
  static SessionError request_timed_out() { return {Kind::RequestTimedOut, {}, {}}; }
  static SessionError no_device(std::string id) { return {Kind::NoDevice, {}, std::move(id)}; }
  static SessionError no_preset(std::string id) { return {Kind::NoPreset, {}, std::move(id)}; }
  static SessionError learn_failed(std::string text) { return {Kind::LearnFailed, {}, std::move(text)}; }
  static SessionError binding_conflict(std::string text) { return {Kind::BindingConflict, {}, std::move(text)}; }
  static SessionError profile_storage_unavailable() { return {Kind::ProfileStorageUnavailable, {}, {}}; }
  static SessionError profile_write_failed(std::string path, std::string message) {
    return {Kind::ProfileWriteFailed, std::move(path), std::move(message)};
  }
  static SessionError invalid_input(std::string text) { return {Kind::InvalidInput, {}, std::move(text)}; }

  Kind kind() const { return kind_; }
  // ProfileWriteFailed: the file or folder concerned.
  const std::string& path() const { return path_; }
  // The payload text: the reason, phase, device or preset id, or message.
  const std::string& message() const { return message_; }

  // "ProfileWriteFailed: /p/user-a.toml: refusing to ...", "invalid input: ..." and so on.
  std::string display() const;
  // The negative status the C interface answers for this error (-3 .. -13).
  std::int32_t status_code() const;

  bool operator==(const SessionError&) const = default;

 private:
  SessionError(Kind kind, std::string path, std::string message)
      : kind_(kind), path_(std::move(path)), message_(std::move(message)) {}

  Kind kind_;
  std::string path_;
  std::string message_;
};

}  // namespace kavrel::hw
