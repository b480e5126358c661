#include "crate_db/records.h"

#include "contracts/text_util.h"

namespace kavrel::engine::crate_db {

std::string_view origin_text(TrackOrigin origin) { return contracts::to_text(origin); }

TrackOrigin origin_from_text(std::string_view text) {
  return contracts::enum_from_text<TrackOrigin>(text).value_or(TrackOrigin::Local);
}

std::optional<CamelotKey> parse_camelot(std::string_view text) {
  auto key = CamelotKey::parse(text);
  if (!key) return std::nullopt;
  return *key;
}

namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Name of the folder holding the file at `uri`, or empty text.
std::string folder_name_of(std::string_view uri) {
  const std::string_view path = strip_trailing_slashes(uri);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view parent = strip_trailing_slashes(path.substr(0, slash));
  const size_t parent_slash = parent.rfind('/');
  const std::string_view name =
      parent_slash == std::string_view::npos ? parent : parent.substr(parent_slash + 1);
  if (name.empty() || name == "." || name == ".." || !contracts::is_valid_utf8(name)) return {};
  return std::string(name);
}

}  // namespace

TrackInsertRecord TrackInsertRecord::from_summary(TrackSummary summary) {
  TrackInsertRecord record;
  record.folder_name = folder_name_of(summary.uri);
  record.summary = std::move(summary);
  return record;
}

}  // namespace kavrel::engine::crate_db
