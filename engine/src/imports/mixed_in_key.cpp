/*
 * Reads key, energy, tempo and comment from the tags in the head of an audio file.
 * read_mixed_in_key_from_file loads a bounded number of bytes, recognises the container by its
 * magic bytes and calls the matching parser for ID3v2, FLAC, RIFF or MP4. The parsers only collect
 * raw texts; parse_mixed_in_key_comment turns them into the result, so the rules for keys and
 * energy live in one place. The ID3 and FLAC parsers add the tempo after that call, because it
 * returns a fresh structure. Damaged or cut-off tags end a walk early and keep what was found so
 * far.
 */
#include "imports/mixed_in_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "contracts/text_util.h"
#include "io/regular_file.h"
#include "io/tag_text.h"

namespace kavrel::engine::imports::mixed_in_key {
namespace {

using Bytes = std::span<const std::uint8_t>;
using contracts::CamelotKey;
using io::parse_decimal;

// The integer readers do no bounds check; the caller must have made sure that four bytes exist at
// `at`.
std::uint32_t be32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

std::uint32_t le32(Bytes b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
         (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// ID3 sizes carry 7 bits per byte, the top bit being unused: 00 00 02 01 is 2 * 128 + 1 = 257.
std::uint32_t syncsafe32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at] & 0x7Fu} << 21) | (std::uint32_t{b[at + 1] & 0x7Fu} << 14) |
         (std::uint32_t{b[at + 2] & 0x7Fu} << 7) | std::uint32_t{b[at + 3] & 0x7Fu};
}

// Checks the bounds itself, so it may be asked about a position near or past the end; the answer
// is then false.
bool has_tag(Bytes b, std::size_t at, std::string_view tag) {
  if (at + tag.size() > b.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
  }
  return true;
}

std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string_view trim_nul(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

std::string trimmed(std::string_view text) { return std::string(contracts::trim_unicode(text)); }

// A tempo text as a decimal number, kept when finite and above 0.
std::optional<double> positive_tempo(std::string_view text) {
  const auto value = parse_decimal(contracts::trim_unicode(text));
  if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
  return value;
}

// Returns b.size() when the needle is absent, so callers test the result against the size and not
// against npos.
std::size_t find_bytes(Bytes b, std::string_view needle, std::size_t from = 0) {
  const auto pos = as_text(b).find(needle, from);
  return pos == std::string_view::npos ? b.size() : pos;
}

// Comment tokens: split at white space and at , - / ; |.
std::vector<std::string> comment_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t len = contracts::utf8_next(text, pos, c);
    const bool separator = contracts::is_unicode_space(c) || c == U',' || c == U'-' ||
                           c == U'/' || c == U';' || c == U'|';
    if (separator) {
      // Empty tokens are dropped, so a run of separators acts as one: "8A - Energy 7" gives "8A",
      // "Energy" and "7".
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(pos, len));
    }
    pos += len;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" and ASCII digits, at most 255.
std::optional<unsigned> small_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits cannot overflow `value`.
    if (value > 255) return std::nullopt;
  }
  return value;
}

// Energy runs from 1 to 10; a missing or out-of-range number gives none.
std::optional<std::uint8_t> energy_level(std::optional<unsigned> number) {
  if (!number || *number < 1 || *number > 10) return std::nullopt;
  return static_cast<std::uint8_t>(*number);
}

// Understands "energy 7", "energy:7" and "e7" in any letter case. The first token that yields a
// valid level wins; one that fails, such as "e99", does not end the search.
std::optional<std::uint8_t> energy_from_tokens(const std::vector<std::string>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string token = contracts::ascii_lower(tokens[i]);
    std::optional<std::uint8_t> level;
    if (token == "energy" && i + 1 < tokens.size()) {
      // Strips non-digits from both ends, so "Energy (7)" is read as 7.
      std::string_view next = tokens[i + 1];
      while (!next.empty() && !is_ascii_digit(next.front())) next.remove_prefix(1);
      while (!next.empty() && !is_ascii_digit(next.back())) next.remove_suffix(1);
      level = energy_level(small_number(next));
    } else if (token.size() > 7 && token.starts_with("energy:")) {
      level = energy_level(small_number(std::string_view(token).substr(7)));
    } else if (token.size() > 1 && token.front() == 'e') {
      const std::string_view digits = std::string_view(token).substr(1);
      bool all_digits = true;
      // small_number would accept a leading plus sign, so this check is what rejects "e+7". It
      // also keeps ordinary words that begin with e out.
      for (const char c : digits) all_digits = all_digits && is_ascii_digit(c);
      if (all_digits) level = energy_level(small_number(digits));
    }
    if (level) return level;
  }
  return std::nullopt;
}

// The lossy conversion replaces malformed sequences, so the text survives it unchanged only when
// it was valid.
bool is_valid_utf8_text(std::string_view text) { return contracts::utf8_lossy(text) == text; }

// FLAC: the Vorbis comment block's KEY, COMMENT and BPM entries.
struct FlacComments {
  std::optional<std::string> key;
  std::optional<std::string> comment;
  std::optional<double> bpm;
};

// The block must hold at least 8 bytes, which the caller checks. Its layout is a vendor length,
// the vendor text, an entry count and length-prefixed entries, all little-endian. With a 32-byte
// vendor text the count is at 36 and the first entry at 40.
void read_vorbis_block(Bytes block, FlacComments& out) {
  const std::uint64_t vendor = le32(block, 0);
  if (vendor + 8 > block.size()) return;
  const std::uint32_t count = le32(block, static_cast<std::size_t>(vendor) + 4);
  std::uint64_t pos = vendor + 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The count comes from the file, so these bounds are what really ends the loop. Sums are held
    // in 64 bits so that a huge length cannot wrap around and pass.
    if (pos + 4 > block.size()) return;
    const std::uint64_t len = le32(block, static_cast<std::size_t>(pos));
    if (pos + 4 + len > block.size()) return;
    const std::string_view entry =
        as_text(block.subspan(static_cast<std::size_t>(pos) + 4, static_cast<std::size_t>(len)));
    pos += 4 + len;
    // A malformed entry is skipped alone; pos has already moved on to the next one.
    if (!is_valid_utf8_text(entry)) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string value = trimmed(entry.substr(eq + 1));
    // Names compare without regard to ASCII case. Later entries replace earlier ones, also across
    // the two names of a field.
    if (name == "KEY" || name == "INITIALKEY") {
      out.key = std::move(value);
    } else if (name == "COMMENT" || name == "DESCRIPTION") {
      out.comment = std::move(value);
    } else if (name == "BPM") {
      out.bpm = positive_tempo(value);
    }
  }
}

}  // namespace

// Encodings 1 and 2 are UTF-16; other values are read as UTF-8 with malformed parts replaced.
// UTF-16 text ends at the first NUL unit, while the UTF-8 path trims NULs only at the ends.
std::string decode_encoded_string(std::uint8_t encoding, std::span<const std::uint8_t> bytes) {
  if (encoding != 1 && encoding != 2) {
    return std::string(trim_nul(contracts::utf8_lossy(as_text(bytes))));
  }
  // A byte order mark overrides the encoding number and is not part of the text. Without one,
  // encoding 2 is big-endian and encoding 1 is taken as little-endian.
  bool big_endian = encoding == 2;
  std::size_t pos = 0;
  if (bytes.size() >= 2) {
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
      big_endian = true;
      pos = 2;
    } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
      big_endian = false;
      pos = 2;
    }
  }
  std::vector<char16_t> units;
  // Takes whole units only, so an odd last byte is ignored.
  for (; pos + 1 < bytes.size(); pos += 2) {
    const auto unit = static_cast<char16_t>(big_endian ? (bytes[pos] << 8) | bytes[pos + 1]
                                                       : (bytes[pos + 1] << 8) | bytes[pos]);
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5. A
      // surrogate without its partner becomes U+FFFD below.
      contracts::append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      contracts::append_utf8(out, 0xFFFD);
    } else {
      contracts::append_utf8(out, u);
    }
  }
  return out;
}

// The first payload byte names the encoding and the rest is text. Blank text counts as absent, so
// callers keep the value they had.
std::optional<std::string> decode_id3_text(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  const std::string decoded = decode_encoded_string(payload[0], payload.subspan(1));
  std::string text = trimmed(trim_nul(decoded));
  if (text.empty()) return std::nullopt;
  return text;
}

// A key tag takes precedence over the comment, which can still fill in what the tag left open.
// Energy comes from the comment only. Blank inputs count as missing.
MixedInKeyMetadata parse_mixed_in_key_comment(const std::optional<std::string>& comment,
                                              const std::optional<std::string>& key_text) {
  MixedInKeyMetadata out;
  if (comment) {
    std::string text = trimmed(*comment);
    if (!text.empty()) out.comment = std::move(text);
  }
  if (key_text) {
    const std::string text = trimmed(*key_text);
    if (!text.empty()) {
      if (auto key = CamelotKey::parse(text)) {
        out.camelot_key = *key;
        out.initial_key = key->to_string();
      } else {
        // Text that is not in Camelot notation is kept as written in initial_key, while a Camelot
        // key is stored in its normalised spelling.
        out.camelot_key = CamelotKey::from_musical_key(text);
        out.initial_key = text;
      }
    }
  }
  if (!out.comment) return out;
  const auto tokens = comment_tokens(*out.comment);
  // Reached with initial_key already set when the key tag gave no Camelot key; the tag's text then
  // stays and only camelot_key comes from the comment.
  if (!out.camelot_key) {
    for (const auto& token : tokens) {
      if (auto key = CamelotKey::parse(token)) {
        out.camelot_key = *key;
        if (!out.initial_key) out.initial_key = key->to_string();
        break;
      }
    }
  }
  out.energy = energy_from_tokens(tokens);
  return out;
}

MixedInKeyMetadata parse_id3v2_tags(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 10 || !has_tag(bytes, 0, "ID3")) return {};
  // The header's size excludes its own 10 bytes. Clamping to the buffer lets a tag that is longer
  // than the bytes read still yield its leading frames.
  const std::size_t end =
      std::min<std::uint64_t>(std::uint64_t{syncsafe32(bytes, 6)} + 10, bytes.size());
  // Version 2.4 stores frame sizes sync-safe, 2.3 as plain big-endian. The bytes 00 00 02 01 mean
  // 257 in the first and 513 in the second.
  const bool syncsafe_frames = bytes[3] > 3;
  std::optional<std::string> key;
  std::optional<std::string> comment;
  std::optional<double> bpm;
  std::size_t pos = 10;
  while (end >= 20 && pos + 10 <= end) {
    // Zero bytes in place of a frame id mark the padding after the last frame.
    if (bytes[pos] == 0 && bytes[pos + 1] == 0 && bytes[pos + 2] == 0 && bytes[pos + 3] == 0) break;
    const std::uint64_t size = syncsafe_frames ? syncsafe32(bytes, pos + 4) : be32(bytes, pos + 4);
    // A frame that is empty or runs past the tag ends the walk, since the position of the next one
    // can no longer be relied on.
    if (size == 0 || pos + 10 + size > end) break;
    const auto payload = bytes.subspan(pos + 10, static_cast<std::size_t>(size));
    const std::string_view id = as_text(bytes.subspan(pos, 4));
    if (id == "TBPM") {
      if (auto text = decode_id3_text(payload)) bpm = positive_tempo(*text);
    } else if (id == "TKEY") {
      if (auto text = decode_id3_text(payload)) key = std::move(*text);
    } else if (id == "COMM" && size > 4) {
      // A comment frame holds the encoding, a 3-byte language code, a description with its
      // terminator and then the text. The search for the terminator therefore begins at offset 4.
      const std::uint8_t encoding = payload[0];
      std::size_t text_start = payload.size();  // no terminator: empty text
      if (encoding == 1 || encoding == 2) {
        if (size > 5) {
          // Steps by two to stay aligned on UTF-16 units; a byte-wise search could match the zero
          // halves of two neighbouring characters.
          for (std::size_t i = 4; i + 1 < payload.size(); i += 2) {
            if (payload[i] == 0 && payload[i + 1] == 0) {
              text_start = i + 2;
              break;
            }
          }
        }
      } else {
        for (std::size_t i = 4; i < payload.size(); ++i) {
          if (payload[i] == 0) {
            text_start = i + 1;
            break;
          }
        }
      }
      std::string text = decode_encoded_string(encoding, payload.subspan(text_start));
      // Files may hold several comment frames. The last one with visible text wins, and a blank
      // one does not erase it.
      if (!contracts::trim_unicode(text).empty()) comment = std::move(text);
    }
    pos += 10 + static_cast<std::size_t>(size);
  }
  auto out = parse_mixed_in_key_comment(comment, key);
  out.bpm = bpm;
  return out;
}

// Finds the first "data" atom. Its size field lies 4 bytes before the name, and the text begins 12
// bytes after the name's start, past 8 bytes of type and locale. With the name at 24 and a size of
// 21, the atom starts at 20 and ends at 41, so the text is bytes 36 to 40.
std::optional<std::string> extract_mp4_data_atom(std::span<const std::uint8_t> bytes) {
  const std::size_t i = find_bytes(bytes, "data");
  // Also covers the absent case, where i equals the size. The i < 4 test keeps the read of the
  // size field from going below the buffer's start.
  if (i + 4 > bytes.size() || i < 4 || i + 12 > bytes.size()) return std::nullopt;
  const std::uint64_t atom_end =
      std::min<std::uint64_t>(std::uint64_t{i - 4} + be32(bytes, i - 4), bytes.size());
  if (i + 12 >= atom_end) return std::nullopt;
  const auto text = contracts::utf8_lossy(
      as_text(bytes.subspan(i + 12, static_cast<std::size_t>(atom_end) - (i + 12))));
  return trimmed(text);
}

// Searches for the item names as byte strings without walking the atom tree, and takes the first
// "data" atom that follows each name.
MixedInKeyMetadata parse_mp4_ilst_tags(std::span<const std::uint8_t> bytes) {
  std::optional<std::string> comment;
  std::optional<std::string> key;
  const std::size_t cmt = find_bytes(bytes, "\xA9" "cmt");
  if (cmt < bytes.size()) comment = extract_mp4_data_atom(bytes.subspan(cmt));
  const std::size_t initial_key = find_bytes(bytes, "initialkey");
  if (initial_key < bytes.size()) key = extract_mp4_data_atom(bytes.subspan(initial_key));
  return parse_mixed_in_key_comment(comment, key);
}

MixedInKeyMetadata parse_riff_info_chunks(std::span<const std::uint8_t> bytes) {
  std::optional<std::string> comment;
  std::optional<std::string> key;
  if (bytes.size() < 20) return {};
  // Skips the outer id, its size and the form type, 4 bytes each.
  std::uint64_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const auto at = static_cast<std::size_t>(pos);
    const std::uint64_t size = le32(bytes, at + 4);
    const std::uint64_t data_end = pos + 8 + size;
    if (data_end > bytes.size()) break;
    // Twelve bytes are the least that can hold the "INFO" type and one sub-chunk header.
    if (size >= 12 && has_tag(bytes, at, "LIST") && has_tag(bytes, at + 8, "INFO")) {
      std::uint64_t sub = pos + 12;
      while (sub + 8 <= data_end) {
        const auto sub_at = static_cast<std::size_t>(sub);
        const std::uint64_t sub_size = le32(bytes, sub_at + 4);
        const std::uint64_t sub_end = sub + 8 + sub_size;
        if (sub_end > data_end) break;
        const std::string value = trimmed(trim_nul(contracts::utf8_lossy(
            as_text(bytes.subspan(sub_at + 8, static_cast<std::size_t>(sub_size))))));
        if (!value.empty() && has_tag(bytes, sub_at, "IKEY")) key = value;
        if (!value.empty() && has_tag(bytes, sub_at, "ICMT")) comment = value;
        // Chunks start at even offsets and the pad byte is not counted in the size: a 5-byte value
        // is followed by one byte to skip. The outer step below does the same.
        sub = sub_end + (sub_size & 1);
      }
    }
    pos = data_end + (size & 1);
  }
  return parse_mixed_in_key_comment(comment, key);
}

// Starts after the 4-byte magic. Each block header is one byte with the last-block flag and type,
// then a 24-bit big-endian size: 84 00 00 20 is the last block, type 4 (Vorbis comment), 32 bytes
// long.
MixedInKeyMetadata parse_flac_comments(std::span<const std::uint8_t> bytes) {
  FlacComments found;
  std::uint64_t pos = 4;
  while (pos + 4 <= bytes.size()) {
    const auto at = static_cast<std::size_t>(pos);
    const std::uint8_t type = bytes[at] & 0x7F;
    const bool last = (bytes[at] & 0x80) != 0;
    const std::uint64_t size = (std::uint64_t{bytes[at + 1]} << 16) |
                               (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    const std::uint64_t end = pos + 4 + size;
    // A block that reaches beyond the bytes read ends the walk, so comments stored behind it are
    // not found.
    if (end > bytes.size()) break;
    if (type == 4 && size >= 8) {
      read_vorbis_block(bytes.subspan(at + 4, static_cast<std::size_t>(size)), found);
    }
    if (last) break;
    pos = end;
  }
  auto out = parse_mixed_in_key_comment(found.comment, found.key);
  out.bpm = found.bpm;
  return out;
}

// A file that is too short or of an unrecognised kind gives empty metadata, not an error; errors
// come from opening and reading only.
IoResult<MixedInKeyMetadata> read_mixed_in_key_from_file(const std::string& path) {
  auto opened = io::open_regular_file(path);
  if (!opened) return opened.take_error();
  // The descriptor is closed by hand from here on, so a new return path before the close below
  // must close it too.
  const int fd = opened.value().release();
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(kMaxHeadBytes, opened.value().size()));
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
    // A read interrupted by a signal is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return IoError::os(ec);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Covers only the bytes really read, because the file may end before the size it had when
  // opened.
  const Bytes b(head.data(), filled);
  if (b.size() < 10) return MixedInKeyMetadata{};
  if (has_tag(b, 0, "ID3")) return parse_id3v2_tags(b);
  if (has_tag(b, 0, "fLaC")) return parse_flac_comments(b);
  if (b.size() >= 12 && (has_tag(b, 0, "RIFF") || has_tag(b, 0, "FORM"))) {
    return parse_riff_info_chunks(b);
  }
  // An MP4 file begins with the size of its first box, so the magic is at offset 4.
  if (b.size() >= 12 && has_tag(b, 4, "ftyp")) return parse_mp4_ilst_tags(b);
  return MixedInKeyMetadata{};
}

}  // namespace kavrel::engine::imports::mixed_in_key
