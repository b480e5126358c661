/*
 * Writes JSON by appending to strings the callers own. Command lists go through a JSON writer,
 * while EntryWriter adds keys and values to an object its caller opens and closes. Its entries end
 * in text or raw, and both call name first, which places the comma, line break and key.
 */
#include "schema/contract_writers.h"

#include "contracts/json/writer.h"

namespace kavrel::hw {

namespace json = contracts::json;

void write_engine_commands(std::string& out, std::span<const contracts::EngineCommand> commands) {
  json::Writer w;
  w.begin_array();
  for (const auto& command : commands) command.write_json(w);
  w.end_array();
  out += w.str();
}

std::string engine_commands_json(std::span<const contracts::EngineCommand> commands) {
  std::string out;
  out.reserve(128);
  write_engine_commands(out, commands);
  return out;
}

EntryWriter& EntryWriter::name(std::string_view key) {
  // The flag belongs to the writer, not to the string, so a second writer on the same open object
  // would start without a comma.
  if (!first_) out_ += ',';
  first_ = false;
  if (pretty_) {
    out_ += '\n';
    out_ += indent_;
  }
  json::append_quoted(out_, key);
  out_ += pretty_ ? ": " : ":";
  return *this;
}

EntryWriter& EntryWriter::text(std::string_view key, std::string_view value) {
  name(key);
  json::append_quoted(out_, value);
  return *this;
}

EntryWriter& EntryWriter::deck(std::string_view key, std::optional<DeckId> deck) {
  // A missing deck still writes its key, with null as the value.
  if (!deck) return raw(key, "null");
  return text(key, enum_name(*deck));
}

EntryWriter& EntryWriter::layer(std::string_view key, ControllerLayer layer) { return text(key, enum_name(layer)); }

EntryWriter& EntryWriter::transport(std::string_view key, ControllerTransport transport) {
  return text(key, enum_name(transport));
}

EntryWriter& EntryWriter::test_signal(std::string_view key, contracts::TestSignal signal) {
  return text(key, contracts::to_text(signal));
}

EntryWriter& EntryWriter::raw(std::string_view key, std::string_view json_value) {
  name(key);
  out_ += json_value;
  return *this;
}

}  // namespace kavrel::hw
