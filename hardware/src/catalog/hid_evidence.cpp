#include "catalog/hid_evidence.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "catalog/bounded_read.h"
#include "catalog/evidence.h"
#include "contracts/text_util.h"
#include "transport/hid.h"

namespace kavrel::hw::catalog::hid_evidence {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::unexpected;

namespace {

constexpr std::uint64_t kMaxCaptureBytes = 8388608;
constexpr std::string_view kSymlinks = "symlinks are not evidence";

EvidenceError error_at(const fs::path& path, std::string_view message) { return {path, std::string(message)}; }

json::Shape strict(std::span<const std::string_view> fields, std::string_view description) {
  json::Shape shape;
  shape.fields = fields;
  shape.description = description;
  shape.refuse_unknown = true;
  shape.allow_array = true;
  return shape;
}

json::Result<Report> read_report(json::Value v) {
  static constexpr std::string_view kFields[] = {"timestampUs", "bytes"};
  Report r;
  auto failure = json::read_fields(v, strict(kFields, "struct Report"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     if (f == 0) return json::assign(r.timestamp_us, x.to_u64());
                                     r.bytes.clear();
                                     return json::read_elements(x, [&](std::size_t, json::Value b) {
                                       std::uint8_t byte = 0;
                                       auto e = json::assign(byte, b.to_u8());
                                       if (!e) r.bytes.push_back(byte);
                                       return e;
                                     });
                                   });
  if (failure) return unexpected(std::move(*failure));
  return r;
}

json::Result<Action> read_action(json::Value v) {
  static constexpr std::string_view kFields[] = {"report", "field", "rawValue", "delta"};
  Action a;
  auto failure = json::read_fields(v, strict(kFields, "struct Action"),
                                   [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                     switch (f) {
                                       case 0: return json::assign(a.report, x.to_u64());
                                       case 1: return json::assign(a.field, x.to_string());
                                       case 2: return json::assign(a.raw_value, x.to_i64());
                                       default: return json::assign(a.delta, x.to_i32());
                                     }
                                   });
  if (failure) return unexpected(std::move(*failure));
  return a;
}

template <class T, class F>
std::optional<json::Error> read_list(json::Value v, std::vector<T>& out, F read_one) {
  out.clear();
  return json::read_elements(v, [&](std::size_t, json::Value e) -> std::optional<json::Error> {
    auto item = read_one(e);
    if (!item) return std::move(item.error());
    out.push_back(std::move(*item));
    return std::nullopt;
  });
}

// Collects the captures of the open folder `dir` (at `path`) and of its sub-folders, each opened
// without following links.
Status collect(int dir, const fs::path& path, std::vector<fs::path>& out) {
  const int listing_fd = ::dup(dir);
  if (listing_fd < 0) return fail(path, errno);
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    const int code = errno;
    ::close(listing_fd);
    return fail(path, code);
  }
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int list_error = errno;
  ::closedir(listing);
  if (list_error != 0) return fail(path, list_error);

  for (const std::string& name : names) {
    const fs::path entry = path / name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(entry, errno);
    if (S_ISLNK(st.st_mode)) return error_at(entry, kSymlinks);
    if (S_ISDIR(st.st_mode)) {
      OwnedFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) return errno == ELOOP ? error_at(entry, kSymlinks) : fail(entry, errno);
      if (auto e = collect(sub.fd, entry, out)) return e;
      continue;
    }
    if (S_ISREG(st.st_mode) && fs::path(name).extension() == ".json") {
      out.push_back(entry);
      continue;
    }
    if (S_ISREG(st.st_mode) && name == "README.md") continue;
    return error_at(entry, "expected JSON capture or README.md");
  }
  return std::nullopt;
}

// Opens `name` below the open folder `dir` as a folder without following a link: the folder, none
// when it does not exist, or an error.
Result<std::optional<int>> open_folder(int dir, const fs::path& path, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return std::optional<int>(fd);
  const int code = errno;
  if (code == ENOENT) return std::optional<int>();
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return unexpected(error_at(path, kSymlinks));
  return unexpected(fail(path, code));
}

Result<std::vector<fs::path>> files_of(int dir, const fs::path& path) {
  std::vector<fs::path> out;
  if (auto e = collect(dir, path, out)) return unexpected(std::move(*e));
  std::sort(out.begin(), out.end());
  return out;
}

bool date_form(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

bool blank(std::string_view s) { return contracts::trim_unicode(s).empty(); }

// The whole capture file, at most 8 MiB; a link in its place is refused, and a pipe cannot hold
// the open.
Result<std::string> read_capture_file(const fs::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return unexpected(errno == ELOOP ? error_at(path, kSymlinks) : fail(path, errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return unexpected(fail(path, errno));
  if (!S_ISREG(st.st_mode)) return unexpected(error_at(path, "expected a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxCaptureBytes) return unexpected(error_at(path, "capture exceeds 8 MiB"));
  std::string bytes;
  if (int code = read_at_most(fd.fd, static_cast<std::uint64_t>(st.st_size), kMaxCaptureBytes, bytes)) {
    return unexpected(fail(path, code));
  }
  if (bytes.size() > kMaxCaptureBytes) return unexpected(error_at(path, "capture exceeds 8 MiB"));
  return bytes;
}

}  // namespace

std::string EvidenceError::display() const { return path.string() + ": " + message; }

EvidenceError fail(const fs::path& path, int error_code) {
  return {path, std::generic_category().message(error_code)};
}

json::Result<Capture> read_capture(std::string_view bytes) {
  return json::read(bytes, [](json::Value v) -> json::Result<Capture> {
    static constexpr std::string_view kFields[] = {"provenance", "presetId",   "usbVendorId", "usbProductId",
                                                   "interface",  "firmware",   "capturedOn",  "captureTool",
                                                   "rawSha256",  "reports",    "observedActions"};
    Capture c;
    auto failure = json::read_fields(v, strict(kFields, "struct Capture"),
                                     [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
                                       switch (f) {
                                         case 0: return json::assign(c.provenance, x.to_string());
                                         case 1: return json::assign(c.preset_id, x.to_string());
                                         case 2: return json::assign(c.usb_vendor_id, x.to_u16());
                                         case 3: return json::assign(c.usb_product_id, x.to_u16());
                                         case 4: return json::assign(c.interface, x.to_u32());
                                         case 5: return json::assign(c.firmware, x.to_string());
                                         case 6: return json::assign(c.captured_on, x.to_string());
                                         case 7: return json::assign(c.capture_tool, x.to_string());
                                         case 8: return json::assign(c.raw_sha256, x.to_string());
                                         case 9: return read_list(x, c.reports, read_report);
                                         default: return read_list(x, c.observed_actions, read_action);
                                       }
                                     });
    if (failure) return unexpected(std::move(*failure));
    return c;
  });
}

std::string raw_sha256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

Result<std::vector<fs::path>> files(const fs::path& folder) {
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    const int code = errno;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::vector<fs::path>();
    if (S_ISLNK(st.st_mode)) return unexpected(error_at(folder, kSymlinks));
    return unexpected(fail(folder, code));
  }
  return files_of(dir.fd, folder);
}

Status validate(const fs::path& path, const ControllerPreset& preset) {
  auto bytes = read_capture_file(path);
  if (!bytes) return std::move(bytes.error());
  return check_capture(*bytes, path, preset);
}

Status check_capture(std::string_view bytes, const fs::path& path, const ControllerPreset& preset) {
  auto read = read_capture(bytes);
  if (!read) return error_at(path, read.error().text());
  const Capture& c = *read;
  if (c.provenance != "device_capture") return error_at(path, "provenance must be device_capture");
  const std::pair<std::uint16_t, std::uint16_t> ids{c.usb_vendor_id, c.usb_product_id};
  if (c.preset_id != preset.id ||
      std::find(preset.usb_vid_pid.begin(), preset.usb_vid_pid.end(), ids) == preset.usb_vid_pid.end()) {
    return error_at(path, "capture identity does not match preset");
  }
  if (!date_form(c.captured_on)) return error_at(path, "capturedOn must be YYYY-MM-DD");
  if (c.interface > 255 || blank(c.firmware) || blank(c.capture_tool)) {
    return error_at(path, "interface, firmware and captureTool must identify the capture");
  }
  if (c.reports.empty() || c.observed_actions.empty() || preset.hid_reports.empty()) {
    return error_at(path, "capture must exercise mapped HID fields");
  }
  std::string all;
  for (const Report& r : c.reports) all.append(r.bytes.begin(), r.bytes.end());
  if (raw_sha256(all) != c.raw_sha256) return error_at(path, "rawSha256 does not match concatenated report bytes");

  HidEngine engine;
  std::vector<Action> replayed;
  std::set<std::string> exercised;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < c.reports.size(); ++i) {
    const Report& r = c.reports[i];
    if (r.timestamp_us < previous) return error_at(path, "report timestamps are not monotonic");
    previous = r.timestamp_us;
    auto decoded = engine.parse_report("capture", preset.hid_reports, r.bytes, r.timestamp_us);
    if (!decoded) return error_at(path, decoded.error().display());
    for (std::size_t k = 0; k < decoded.value().size(); ++k) {
      const DecodedHidField& f = decoded.value()[k];
      if (!f.target) continue;
      bool fired = false;
      switch (f.kind.tag) {
        case HidFieldKindTag::PlatterAngle: fired = f.delta != 0; break;
        case HidFieldKindTag::PlatterTouch:
        case HidFieldKindTag::Button: fired = engine.field_changed("capture", r.bytes[0], k, f.raw, 0); break;
        case HidFieldKindTag::Axis14Bit:
        case HidFieldKindTag::Axis16Bit:
        case HidFieldKindTag::PadPressure:
          fired = engine.field_changed("capture", r.bytes[0], k, f.raw, std::nullopt);
          break;
      }
      if (!fired) continue;
      exercised.insert(f.name);
      replayed.push_back(Action{i, f.name, f.raw, f.delta});
    }
  }
  std::vector<Action> observed = c.observed_actions;
  std::stable_sort(replayed.begin(), replayed.end());
  std::stable_sort(observed.begin(), observed.end());
  if (replayed != observed) return error_at(path, "replay fired a wrong, missing or extra field/action");
  std::set<std::string> mapped;
  for (const auto& report : preset.hid_reports) {
    for (const auto& field : report.fields) {
      if (field.target) mapped.insert(field.name);
    }
  }
  if (exercised != mapped) return error_at(path, "replay did not exercise every mapped HID field");
  return std::nullopt;
}

Result<bool> layout_source(const fs::path& presets_dir, const ControllerPreset& preset) {
  // The same id rule as the MIDI evidence, with this module's own message.
  if (validate_id(preset.id, {})) return unexpected(error_at(presets_dir, "unsafe preset id"));
  // Each folder on the way to the capture folder is opened without following links, so that no
  // link can lead the read outside the presets folder.
  OwnedFd root(::open(presets_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return false;
  fs::path path = presets_dir;
  int dir = root.fd;
  std::vector<std::unique_ptr<OwnedFd>> opened;
  for (const std::string& name : {std::string("evidence"), std::string("hid"), preset.id}) {
    path /= name;
    auto next = open_folder(dir, path, name.c_str());
    if (!next) return unexpected(std::move(next.error()));
    if (!*next) return false;
    opened.push_back(std::make_unique<OwnedFd>(**next));
    dir = **next;
  }
  auto captures = files_of(dir, path);
  if (!captures) return unexpected(std::move(captures.error()));
  if (captures->empty()) return false;
  for (const fs::path& capture : *captures) {
    if (auto e = validate(capture, preset)) return unexpected(std::move(*e));
  }
  return true;
}

}  // namespace kavrel::hw::catalog::hid_evidence
