#pragma once
// The error value of the hardware library and a small result type carrying it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "script/script.h"

namespace kavrel::hw {

class HardwareError {
 public:
  enum class Kind : std::uint8_t {
    Contract,
    PresetParse,
    PresetValidation,
    Script,
    Transport,
    BleMidiPacket,
    HidReport,
    InvalidMidiMessage,
    NoEligibleAudioOutput,
    Learn,
    MixxxCompile,
    Json,
    Toml,
    Io,
  };

  // `text` is the payload's own text: the contract error's, the JSON error's or the system's
  // text for the kinds that wrap another error.
  static HardwareError contract(std::string text) { return {Kind::Contract, std::move(text)}; }
  static HardwareError preset_parse(std::string text) { return {Kind::PresetParse, std::move(text)}; }
  static HardwareError preset_validation(std::string path, std::string message) {
    return {Kind::PresetValidation, std::move(message), std::move(path)};
  }
  static HardwareError script(ScriptError error) {
    HardwareError e{Kind::Script, {}};
    e.script_error_ = std::move(error);
    return e;
  }
  static HardwareError transport(std::string label, std::string text) {
    return {Kind::Transport, std::move(text), std::move(label)};
  }
  static HardwareError ble_midi_packet(std::string text) { return {Kind::BleMidiPacket, std::move(text)}; }
  static HardwareError hid_report(std::string text) { return {Kind::HidReport, std::move(text)}; }
  static HardwareError invalid_midi_message(std::string text) {
    return {Kind::InvalidMidiMessage, std::move(text)};
  }
  static HardwareError no_eligible_audio_output() { return {Kind::NoEligibleAudioOutput, {}}; }
  static HardwareError learn(std::string text) { return {Kind::Learn, std::move(text)}; }
  static HardwareError mixxx_compile(std::string text) { return {Kind::MixxxCompile, std::move(text)}; }
  static HardwareError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static HardwareError toml(std::string text) { return {Kind::Toml, std::move(text)}; }
  static HardwareError io(std::string text) { return {Kind::Io, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The payload text (for PresetValidation: the message; for Transport: the text after the label).
  const std::string& text() const { return text_; }
  // Script: the script compiler's or interpreter's error.
  const std::optional<ScriptError>& script_error() const { return script_error_; }
  // PresetValidation: the path of the offending key. Transport: the transport's short label.
  const std::string& path() const { return extra_; }
  const std::string& label() const { return extra_; }

  // The display text, e.g. "controller preset validation failed (id): must not be empty".
  std::string display() const;

  bool operator==(const HardwareError&) const = default;

 private:
  HardwareError(Kind kind, std::string text, std::string extra = {})
      : kind_(kind), text_(std::move(text)), extra_(std::move(extra)) {}

  Kind kind_;
  std::string text_;
  std::string extra_;
  std::optional<ScriptError> script_error_;
};

// A value or a HardwareError.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(HardwareError error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const HardwareError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, HardwareError> v_;
};

// Success or a HardwareError.
using Status = std::optional<HardwareError>;

}  // namespace kavrel::hw
