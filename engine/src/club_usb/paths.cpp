/*
 * Builds the names under which tracks are stored and shortens full paths in messages. For a name,
 * artist, album and title are each cleaned into one component and joined; when it must be unique,
 * candidates are inserted into the caller's set until one is new. That set is the only state
 * carried between calls, so the same one has to be passed for every track that may collide. For a
 * message, root and path are split into components and compared name by name, and the short form
 * then replaces the path inside the error text.
 */
#include "club_usb/paths.h"

#include <algorithm>

#include "contracts/text_util.h"

namespace kavrel::engine::club_usb {

namespace {

std::string lossy_text(const fs::path& p) { return contracts::utf8_lossy(p.native()); }

// A backslash inside a name therefore counts as a separator too: "a\b" is later split into "a" and
// "b".
std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop would not end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continue behind the inserted text. A path outside the root is replaced by itself, and
    // searching from the same position would find it again for ever.
    pos += to.size();
  }
}

std::string_view trim_dots_and_spaces(std::string_view s) {
  const auto strip = [](char c) { return c == '.' || c == ' '; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

bool is_forbidden_on_fat(char32_t c) {
  // The range test must come before the narrowing cast: U+012A cut to one byte would be 0x2A,
  // which is "*", and a harmless letter would count as forbidden.
  return c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// ".FLAC" becomes "flac"; an extension of nothing but dots or spaces becomes "wav".
std::string extension_part(std::string_view extension) {
  std::string_view e = contracts::trim_unicode(extension);
  while (!e.empty() && e.front() == '.') e.remove_prefix(1);
  std::string out = ascii_lower(e);
  return out.empty() ? std::string("wav") : out;
}

struct ContentsParts {
  std::string artist;
  std::string album;
  std::string title;
  std::string extension;
};

// The limits are bytes, not characters. A missing album and one that is blank after cleaning both
// end up as "Singles".
ContentsParts contents_parts(std::string_view artist, std::optional<std::string_view> album,
                             std::string_view title, std::string_view extension) {
  return {sanitize_fat32_component(artist, "Unknown Artist", 64),
          sanitize_fat32_component(album.value_or("Singles"), "Singles", 64),
          sanitize_fat32_component(title, "Track", 80), extension_part(extension)};
}

// The title is passed apart from the parts because the search for a unique name shortens it to
// make room for the suffix.
std::string contents_path(const ContentsParts& p, std::string_view title, std::string_view suffix) {
  std::string out = "/Contents/";
  out += p.artist;
  out += '/';
  out += p.album;
  out += '/';
  out += title;
  out += suffix;
  out += '.';
  out += p.extension;
  return out;
}

}  // namespace

std::string_view title_cut_for_suffix(std::string_view title, std::size_t count) {
  std::size_t pos = 0;
  char32_t c = 0;
  for (std::size_t i = 0; i < count && pos < title.size(); ++i) pos += contracts::utf8_next(title, pos, c);
  // The cut can end on a dot or space that stood inside the title: "Intro v. 2" cut to 8
  // characters is "Intro v.", which becomes "Intro v".
  std::string_view cut = title.substr(0, pos);
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
  return cut;
}

// The returned views point into the given text, which must outlive them. "/a//b/" gives "/", "a",
// "b".
std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> out;
  bool first = true;
  if (!text.empty() && text.front() == '/') {
    out.push_back(text.substr(0, 1));
    first = false;
  }
  std::size_t pos = 0;
  // Position equal to the size is still allowed, giving a last empty segment that is dropped; the
  // step past the end then stops the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view seg = text.substr(pos, end - pos);
    if (!seg.empty() && !(seg == "." && !first)) out.push_back(seg);
    if (!seg.empty()) first = false;
    pos = end + 1;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string stick_relative_path(const fs::path& root, const fs::path& path) {
  // Both texts are kept in named variables because the component views below point into them.
  const std::string root_text = with_forward_slashes(lossy_text(root));
  const std::string path_text = with_forward_slashes(lossy_text(path));
  // A leading "." survives the split, so it is removed here to let "./stick" match "stick". Names
  // of ".." are compared as plain text and not resolved.
  auto drop_dots = [](std::vector<std::string_view> parts) {
    std::erase(parts, std::string_view("."));
    return parts;
  };
  const auto rc = drop_dots(path_components(root_text));
  const auto pc = drop_dots(path_components(path_text));
  // Comparing whole components keeps "/mnt/usb2" from counting as inside "/mnt/usb", which a plain
  // prefix test would accept.
  if (pc.size() < rc.size() || !std::equal(rc.begin(), rc.end(), pc.begin())) return path_text;
  if (pc.size() == rc.size()) return ".";
  // Reached when the root has no components (empty or ".") and the path is absolute: such a path
  // does not lie under a relative root.
  if (pc[rc.size()] == "/") return path_text;
  std::string out;
  for (std::size_t i = rc.size(); i < pc.size(); ++i) {
    if (!out.empty()) out += '/';
    out += pc[i];
  }
  return out;
}

std::string stick_relative_error(const fs::path& root, const fs::path& path, std::string_view text) {
  std::string out(text);
  replace_all(out, lossy_text(path), stick_relative_path(root, path));
  return out;
}

std::string stick_relative_error(const fs::path& root, const fs::path& path, const io::IoError& error) {
  return stick_relative_error(root, path, error.display());
}

io::IoError stick_relative_io_error(const fs::path& root, const fs::path& path, io::IoError error) {
  switch (error.kind) {
    case io::IoErrorKind::Io:
    case io::IoErrorKind::UnsupportedFormat:
    case io::IoErrorKind::CorruptPayload:
      // The kind and, for system errors, the error code stay; only the text changes.
      error.message = stick_relative_error(root, path, std::string_view(error.message));
      return error;
    default:
      return error;
  }
}

// Runs of forbidden, control and space characters shrink to one separator, chosen by the first of
// the run: "AC/DC: Live" becomes "AC_DC_Live". Separators before the first kept character are
// dropped, and a trailing "_" stays, so "What?" gives "What_".
std::string sanitize_fat32_component(std::string_view text, std::string_view fallback,
                                     std::size_t limit) {
  const std::string_view t = contracts::trim_unicode(text);
  std::string out;
  bool after_separator = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    char32_t c = 0;
    pos += contracts::utf8_next(t, pos, c);
    char separator = 0;
    // Tested before the space case, so a tab or line break becomes "_" and not a space.
    if (is_control(c) || is_forbidden_on_fat(c)) {
      separator = '_';
    } else if (contracts::is_unicode_space(c)) {
      separator = ' ';
    } else {
      contracts::append_utf8(out, c);
      after_separator = false;
      continue;
    }
    if (!out.empty() && !after_separator) out += separator;
    after_separator = true;
  }
  std::string result(trim_dots_and_spaces(out));
  if (result.size() > limit) {
    // The byte at the cut is the first one left out. If it continues a character, the cut moves
    // back to that character's first byte: with limit 64 and a two-byte character at bytes 63 and
    // 64, 63 bytes stay.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
    // Trimmed a second time because the cut may have exposed a dot or space at the end.
    result = std::string(trim_dots_and_spaces(std::string_view(result).substr(0, cut)));
  }
  if (result.empty()) return std::string(fallback);
  return result;
}

std::string build_usb_contents_rel_path(std::string_view artist,
                                        std::optional<std::string_view> album,
                                        std::string_view title, std::string_view extension) {
  const ContentsParts p = contents_parts(artist, album, title, extension);
  return contents_path(p, p.title, "");
}

std::string allocate_unique_usb_contents_rel_path(std::string_view artist,
                                                  std::optional<std::string_view> album,
                                                  std::string_view title,
                                                  std::string_view extension, UsedRelPaths& used) {
  const ContentsParts p = contents_parts(artist, album, title, extension);
  std::string candidate = contents_path(p, p.title, "");
  // The set holds the lower-cased form, so "Intro" and "INTRO" collide as they would on FAT32,
  // while the returned path keeps its own case.
  if (used.insert(ascii_lower(candidate)).second) return candidate;
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // The suffix takes its room from the title: 78 characters stay before "_2" and 77 before
    // "_10", so an 80-character ASCII title keeps its length.
    const std::size_t keep = suffix.size() < 79 ? 80 - suffix.size() : 1;
    candidate = contents_path(p, title_cut_for_suffix(p.title, keep), suffix);
    if (used.insert(ascii_lower(candidate)).second) return candidate;
  }
}

}  // namespace kavrel::engine::club_usb
