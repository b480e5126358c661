/*
 * Moves engine commands between JSON and the tagged variant. On reading, the variant is picked by
 * its tag and a StartRecording then has its path checked before the command is built; writing
 * makes no such check.
 */
#include "contracts/dsp.h"

#include <array>

namespace kavrel::contracts {

namespace {

constexpr auto kTags = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      std::variant_alternative_t<I, EngineCommand::Variant>::tag...};
}
(std::make_index_sequence<std::variant_size_v<EngineCommand::Variant>>{});

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

std::optional<ContractError> check_recording_output_path(std::string_view path) {
  auto refuse = [&](std::string_view reason) {
    return ContractError(ContractError::InvalidRecordingPath{std::string(path), reason});
  };
  if (path.find('\0') != std::string_view::npos)
    return refuse("the path must not contain a NUL character");
  // Returning here also keeps front() below from running on an empty path.
  if (is_blank(path)) return std::nullopt;
  if (path.front() != '/') return refuse("the path must be absolute");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Whole components are compared, so "/a/../b" is refused while "/a/..b" passes.
    if (path.substr(start, end - start) == "..")
      return refuse("the path must not contain `..` components");
    start = end + 1;
  }
  return std::nullopt;
}

json::Result<EngineCommand> EngineCommand::from_json_value(json::Value v) {
  auto variant = record::read_tagged<Variant>(v, "EngineCommand", /*accept_index=*/false);
  if (!variant) return unexpected(std::move(variant.error()));
  if (const auto* rec = std::get_if<StartRecording>(&*variant)) {
    if (auto refused = check_recording_output_path(rec->output_path)) {
      json::Error e = v.custom(refused->to_string());
      // Replaces the kind that custom() set, so the refusal reads as a bad value.
      e.kind = json::ErrorKind::invalid_value;
      return unexpected(std::move(e));
    }
  }
  return EngineCommand(std::move(*variant));
}

json::Result<EngineCommand> EngineCommand::from_json(std::string_view text) {
  return record::read_text<EngineCommand>(text);
}

void EngineCommand::write_json(json::Writer& w) const { record::write_tagged(w, value); }

std::string EngineCommand::to_json() const { return record::write_text(*this); }

std::string_view EngineCommand::tag() const noexcept {
  // A valueless variant has the index npos, which would read far past the end of kTags.
  return value.valueless_by_exception() ? std::string_view{} : kTags[value.index()];
}

std::span<const std::string_view> EngineCommand::tags() noexcept { return kTags; }

}  // namespace kavrel::contracts
