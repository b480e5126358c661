#pragma once
// The documents of the single-handle learn wizard: the mapping payload that carries a set of
// learned MIDI bindings between installations, its binding entries, and the learn target.
//
//   auto payload = read_mapping_payload(text);            // fails only as a whole document
//   for (std::size_t i = 0; i < payload->binding_count(); ++i) {
//     auto entry = payload->binding_entry(i);             // one bad item fails alone
//   }

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json/reader.h"
#include "engine/events.h"
#include "engine/midi_parser.h"
#include "schema/enums.h"
#include "schema/targets.h"

namespace kavrel::hw::learn {

// The MIDI message a binding listens to.
struct SerializedBinding {
  MidiMsgType type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;

  MidiBinding to_binding() const { return {type, channel, number}; }
  static SerializedBinding of(const MidiBinding& b) { return {b.msg_type, b.channel, b.number}; }
  bool operator==(const SerializedBinding&) const = default;
};

// One learned binding of a payload.
struct PersistedBindingEntry {
  SerializedBinding binding;
  ControllerLayer layer = ControllerLayer::Normal;
  std::optional<DeckId> deck;
  HardwareTarget control;
  RelativeMode relative_mode = RelativeMode::Auto;
  bool operator==(const PersistedBindingEntry&) const = default;
};

// A whole mapping payload. Every key may be left out; the items of "bindings" stay raw values of
// the parsed document until each is read on its own.
class LossyMappingPayload {
 public:
  std::uint32_t schema_version = 1;
  std::string device_name;
  std::string brand;
  std::string model;
  ControllerTransport transport = ControllerTransport::UsbMidi;
  RelativeMode relative_mode = RelativeMode::Auto;
  ShowmanLockMode showman_mode = ShowmanLockMode::Off;
  MotorFeedbackMode motor_feedback_mode = MotorFeedbackMode::Auto;

  std::size_t binding_count() const;
  // Item `i` of "bindings" read as an entry (its ranges are the importer's to check).
  contracts::json::Result<PersistedBindingEntry> binding_entry(std::size_t i) const;

 private:
  friend contracts::json::Result<LossyMappingPayload> read_mapping_payload(std::string_view text);
  struct Source;
  std::shared_ptr<const Source> source_;  // the text and its parsed document
  std::optional<contracts::json::Value> bindings_;
};

// The whole text must be one JSON value (white space around it allowed). Fails when it is not, when
// a top-level key is repeated or has a value of the wrong type or an unlisted name, when the array
// form holds more than nine values, or when "bindings" is not an array.
contracts::json::Result<LossyMappingPayload> read_mapping_payload(std::string_view text);

// One entry or one binding from a value of a parsed document (objects or arrays in key order).
contracts::json::Result<PersistedBindingEntry> read_binding_entry(contracts::json::Value v);
contracts::json::Result<SerializedBinding> read_serialized_binding(contracts::json::Value v);

// What the next moved control will be bound to, from a whole JSON text.
contracts::json::Result<LearnTarget> read_learn_target(std::string_view text);

}  // namespace kavrel::hw::learn
