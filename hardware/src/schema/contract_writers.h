#pragma once
// How this library writes the shared contract values: lists of engine commands, entries of
// objects that other writers build, compact or indented.
//
//   std::string out = "{";
//   EntryWriter entries(out);                     // compact: "deck":"a","layer":"shift"
//   entries.deck("deck", DeckId::A).layer("layer", ControllerLayer::Shift);
//   out += '}';
//
//   EntryWriter pretty(out, "  ");                // each entry on its own line, indented
//   pretty.transport("transport", ControllerTransport::UsbMidi);
//   out += "\n}";

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contracts/dsp.h"
#include "contracts/mixer.h"
#include "schema/enums.h"

namespace kavrel::hw {

// A compact JSON array of engine commands in order, "[]" when empty; each command {"type":...}
// with its fields in declaration order, absent values and non-finite reals as null.
void write_engine_commands(std::string& out, std::span<const contracts::EngineCommand> commands);
std::string engine_commands_json(std::span<const contracts::EngineCommand> commands);

// Appends entries to an object the caller has opened (and closes). Every entry but the first is
// preceded by a comma; the pretty form puts each entry on a new line after `indent` and a blank
// after the colon.
class EntryWriter {
 public:
  explicit EntryWriter(std::string& out) : out_(out) {}
  EntryWriter(std::string& out, std::string indent) : out_(out), pretty_(true), indent_(std::move(indent)) {}

  EntryWriter& deck(std::string_view key, std::optional<DeckId> deck);
  EntryWriter& layer(std::string_view key, ControllerLayer layer);
  EntryWriter& transport(std::string_view key, ControllerTransport transport);
  EntryWriter& test_signal(std::string_view key, contracts::TestSignal signal);
  // Any value already written as JSON text.
  EntryWriter& raw(std::string_view key, std::string_view json_value);

  bool pretty() const { return pretty_; }
  const std::string& indent() const { return indent_; }

 private:
  EntryWriter& name(std::string_view key);
  EntryWriter& text(std::string_view key, std::string_view value);

  std::string& out_;
  bool pretty_ = false;
  std::string indent_;
  bool first_ = true;
};

}  // namespace kavrel::hw
