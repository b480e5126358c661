/*
 * Checks manifest text, orders pack versions and turns statuses and errors into text, without
 * touching the disk itself. parse_manifest hands each JSON field to a small reader that answers an
 * error or nullopt, so a caller gets either a complete Manifest or one message. The names it
 * accepts become folder and file names, which is why they pass through is_plain_name first.
 * pick_default then chooses among finished statuses, using compare_versions to rank them. The
 * functions share no mutable state; they work on their arguments alone.
 */
#include "stems/model_pack.h"

#include <algorithm>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace kavrel::engine::stems::model_pack {

namespace json = contracts::json;

std::string_view ModelPackError::code() const {
  switch (kind) {
    case Kind::InvalidArgument: return "invalid_argument";
    case Kind::Io: return "io";
    case Kind::InvalidPack: return "invalid_pack";
    case Kind::VersionConflict: return "version_conflict";
    case Kind::NotFound: return "not_found";
  }
  // Reached only when kind holds a value outside the enum; the switch has no default, so compilers
  // can warn when a new kind is added without a code.
  return "invalid_pack";
}

std::string ModelPackError::message() const {
  switch (kind) {
    case Kind::Io: return text + ": " + os_error.message();
    case Kind::VersionConflict: return "version conflict: " + text;
    case Kind::NotFound: return "not found: " + text;
    default: return text;
  }
}

std::span<const SigningKey> builtin_trusted_keys() { return {}; }

bool is_plain_name(std::string_view name) {
  // Refusing a leading dot also keeps pack ids apart from the dot-prefixed temporary folders that
  // install and remove create in the models root.
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // Spelled out as ASCII ranges, so the answer does not depend on the locale; '/' and the zero
    // byte fall outside them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

namespace {

bool is_separator(char c) { return c == '.' || c == '-' || c == '_'; }
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Cuts the first part off `rest` together with one separator: "1.10-rc1" gives "1" and leaves
// "10-rc1". Two separators in a row give an empty part.
std::string_view next_part(std::string_view& rest) {
  const auto end = std::find_if(rest.begin(), rest.end(), is_separator);
  const auto part = rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
  // The last part has no separator behind it, so the removal is capped at what is left.
  rest.remove_prefix(std::min(rest.size(), part.size() + 1));
  return part;
}

// Compares numbers as digit strings, so a part of any length cannot overflow: "007" and "10"
// become "7" and "10", and the shorter one is smaller.
int compare_parts(std::string_view a, std::string_view b) {
  if (all_digits(a) && all_digits(b)) {
    // A part of zeros only finds no other digit and becomes empty, so "0" and "00" are equal.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  // Digit strings of equal length order by bytes just as they do by value.
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    // Each call shortens both strings by a part. For "1.2" and "1.10" the first round ties and the
    // second compares 2 with 10, giving -1.
    const int c = compare_parts(next_part(a), next_part(b));
    if (c != 0) return c;
  }
  // When all shared parts tie, the version with parts left is the higher one, so "1.0" comes
  // before "1.0-rc1".
  if (a.empty() && b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

std::string_view pack_state_name(PackState state) {
  switch (state) {
    case PackState::NoPack: return "no_pack";
    case PackState::Invalid: return "invalid";
    case PackState::NotCleared: return "not_cleared";
    case PackState::Ready: return "ready";
  }
  return "invalid";
}

std::string PackStatus::to_json() const {
  json::Writer w;
  const auto optional_string = [&w](const std::optional<std::string>& s) {
    if (s) w.string(*s); else w.null();
  };
  // Keys are written by hand in ascending order, so a new one must go in at its alphabetical
  // place.
  w.begin_object();
  w.key("dir").string(dir);
  w.key("display_name");
  optional_string(display_name);
  w.key("id").string(id);
  w.key("reason");
  optional_string(reason);
  w.key("state").string(pack_state_name(state));
  w.key("stems");
  if (stems) w.unsigned_integer(*stems); else w.null();
  w.key("tiers");
  if (tiers) {
    w.begin_array();
    for (const auto& t : *tiers) w.string(t);
    w.end_array();
  } else {
    w.null();
  }
  w.key("version");
  optional_string(version);
  w.end_object();
  return w.take();
}

namespace {

// `out` is assigned before the check and holds the refused name after a failure, so callers must
// drop it then.
std::optional<json::Error> read_plain_name(std::string& out, json::Value v, std::string_view what) {
  if (auto e = json::assign(out, v.to_string())) return e;
  if (!is_plain_name(out)) return v.custom(std::string(what) + " is not a plain name");
  return std::nullopt;
}

std::optional<json::Error> read_digest(std::array<std::uint8_t, 32>& out, json::Value v) {
  std::string hex;
  if (auto e = json::assign(hex, v.to_string())) return e;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // The length is checked before the loop, which indexes up to hex[63].
  if (hex.size() != 64) return v.custom("sha256 must be 64 lower-case hex digits");
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]);
    const int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return v.custom("sha256 must be 64 lower-case hex digits");
    // Two digits make one byte, the high one first: "a3" gives 10 * 16 + 3 = 163.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return std::nullopt;
}

std::optional<json::Error> read_file_entry(std::vector<ManifestFile>& files, json::Value v) {
  static constexpr std::string_view kFields[] = {"name", "sha256"};
  ManifestFile f;
  auto failure = json::read_fields(
      v, json::Shape::exact_object(kFields, "struct ManifestFile"), [&](std::size_t field, json::Value x) {
        // The field number is the position in kFields, so the list and this choice must change
        // together.
        return field == 0 ? read_plain_name(f.name, x, "file name") : read_digest(f.sha256, x);
      });
  if (failure) return failure;
  // install writes these two names itself and creates every file exclusively, so a listed file of
  // the same name would collide.
  if (f.name == "manifest.json" || f.name == "manifest.sig") return v.custom("file name " + f.name + " is reserved");
  for (const auto& other : files) {
    if (other.name == f.name) return v.custom("file " + f.name + " is listed twice");
  }
  files.push_back(std::move(f));
  return std::nullopt;
}

}  // namespace

contracts::Expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto result = json::read(text, [](json::Value root) -> json::Result<Manifest> {
    static constexpr std::string_view kFields[] = {"id", "version", "display_name", "stems", "tiers", "files"};
    Manifest m;
    auto failure = json::read_fields(
        root, json::Shape::exact_object(kFields, "struct Manifest"), [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
          // The case numbers follow the order of kFields; the default case is "files".
          switch (field) {
            case 0: return read_plain_name(m.id, v, "id");
            case 1: return read_plain_name(m.version, v, "version");
            case 2:
              if (auto e = json::assign(m.display_name, v.to_string())) return e;
              if (m.display_name.empty() || m.display_name.size() > 200) {
                return v.custom("display_name must hold 1 to 200 bytes");
              }
              return std::nullopt;
            case 3:
              if (auto e = json::assign(m.stems, v.to_u8())) return e;
              if (m.stems != 2 && m.stems != 4 && m.stems != 6) return v.custom("stems must be 2, 4 or 6");
              return std::nullopt;
            case 4:
              if (auto e = json::read_elements(v, [&](std::size_t, json::Value t) -> std::optional<json::Error> {
                    std::string tier;
                    if (auto e2 = read_plain_name(tier, t, "tier")) return e2;
                    if (std::find(m.tiers.begin(), m.tiers.end(), tier) != m.tiers.end()) {
                      return t.custom("tier " + tier + " is listed twice");
                    }
                    m.tiers.push_back(std::move(tier));
                    return std::nullopt;
                  })) {
                return e;
              }
              if (m.tiers.empty()) return v.custom("tiers must not be empty");
              return std::nullopt;
            default:
              if (auto e = json::read_elements(v, [&](std::size_t, json::Value f) { return read_file_entry(m.files, f); })) {
                return e;
              }
              if (m.files.empty()) return v.custom("files must not be empty");
              return std::nullopt;
          }
        });
    if (failure) return contracts::unexpected(std::move(*failure));
    return m;
  });
  // The prefix names the file here, so read_manifest can pass the text on unchanged.
  if (!result) return contracts::unexpected("manifest.json: " + result.error().text());
  return std::move(*result);
}

// The answer points into `packs` and is valid only as long as that storage is.
const PackStatus* pick_default(std::span<const PackStatus> packs, std::uint8_t stem_count) {
  const PackStatus* best = nullptr;
  for (const auto& p : packs) {
    // An absent stem count never equals a number, so a status without one is skipped as well.
    if (p.state != PackState::Ready || p.stems != stem_count || !p.version) continue;
    if (best == nullptr) {
      best = &p;
      continue;
    }
    const int c = compare_versions(*p.version, *best->version);
    // With 1.9 held as best, 1.10 replaces it; on equal versions the smaller id wins, whatever the
    // order of the input.
    if (c > 0 || (c == 0 && p.id < best->id)) best = &p;
  }
  return best;
}

}  // namespace kavrel::engine::stems::model_pack
