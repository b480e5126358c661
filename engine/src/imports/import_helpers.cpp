/*
 * Converts values found in other programs' music libraries into the forms the library database
 * uses, and some of them back for export. A location is decoded into a plain path, and from a path
 * come the mount root, the file name parts and the text that a stable id is hashed from. The
 * number parsers report unreadable input as an absent value, while the URI and file readers return
 * an error that carries the reason. No function keeps changing state between calls, so they can be
 * called in any order.
 */
#include "imports/import_helpers.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <vector>

#include "io/audio_format.h"
#include "io/regular_file.h"
#include "io/tag_text.h"

namespace kavrel::engine::imports {

namespace {

bool is_hex(unsigned char c) { return std::isxdigit(c) != 0; }
// Expects a character that is_hex has accepted; whatever is not 0-9 or a-f is computed as an
// upper-case letter.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

// Where a byte string stops being UTF-8: the index of the first bad sequence and its length
// (none when the text ends inside a sequence). No value when the whole text is valid.
struct Utf8Fault {
  size_t index = 0;
  std::optional<size_t> length;
};

// The lead byte sets how many bytes must follow and narrows the range of the second one: E0 and F0
// would otherwise admit overlong forms, ED surrogates, and F4 values above U+10FFFF. Later bytes
// may be anything from 80 to BF. For the bytes E2 28 A1, two more are needed, 28 is below 80 at k
// = 1, and the fault is index 0 with length 1.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Fault{i, 1};
    }
    for (size_t k = 1; k <= need; ++k) {
      // The text ran out while the bytes so far were still acceptable, which describe words as
      // incomplete rather than invalid.
      if (i + k >= s.size()) return Utf8Fault{i, std::nullopt};
      const auto b = static_cast<unsigned char>(s[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) return Utf8Fault{i, k};
    }
    i += need + 1;
  }
  return std::nullopt;
}

std::string describe(const Utf8Fault& f) {
  if (!f.length) return "incomplete utf-8 byte sequence from index " + std::to_string(f.index);
  return "invalid utf-8 sequence of " + std::to_string(*f.length) + " bytes from index " + std::to_string(f.index);
}

// Goes by the lead byte alone and does not validate the rest. The cap keeps the result within the
// text when a character is cut short.
size_t utf8_char_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size());
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

}  // namespace

// Input is sorted in a fixed order: a file URI is decoded, another scheme is refused, and whatever
// remains is returned trimmed as a plain path. Plain paths are not percent-decoded, so a name such
// as 100%25.mp3 stays as it is.
IoResult<std::string> resolve_uri_to_path(std::string_view location) {
  const std::string_view trimmed = trim_text(location);
  if (trimmed.empty()) return IoError::corrupt("track URI is empty");
  constexpr std::string_view kFile = "file://";
  if (trimmed.starts_with(kFile)) {
    const std::string_view rest = trimmed.substr(kFile.size());
    std::string_view encoded;
    if (rest.starts_with("localhost")) {
      encoded = rest.substr(9);
      // Guards against a longer host that merely begins with localhost, such as localhostess. An
      // empty rest passes here and is refused below as an empty path.
      if (!encoded.empty() && encoded.front() != '/') {
        return IoError::unsupported("unsupported file URI host in " + quoted(location));
      }
    } else if (rest.starts_with("/")) {
      encoded = rest;
    } else if (const size_t first = utf8_char_length(rest); !rest.empty() && rest.size() > first && rest[first] == ':') {
      encoded = rest;  // a drive-letter path
    } else {
      return IoError::unsupported("unsupported remote file URI host in " + quoted(location));
    }
    std::string decoded;
    decoded.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
      const char c = encoded[i];
      if (c != '%') {
        decoded.push_back(c);
        continue;
      }
      // An escape takes three bytes including the percent sign, so this test keeps the two reads
      // below inside the text.
      if (encoded.size() - i < 3) {
        return IoError::corrupt("truncated percent-encoding in " + quoted(encoded));
      }
      const auto h = static_cast<unsigned char>(encoded[i + 1]), l = static_cast<unsigned char>(encoded[i + 2]);
      if (!is_hex(h) || !is_hex(l)) return IoError::corrupt("bad hex escape in " + quoted(encoded));
      // Works byte by byte: %C3 gives 12 * 16 + 3 = 195. A character such as %C3%A9 is complete
      // only after two rounds, which is why UTF-8 is checked after the loop and not inside it.
      decoded.push_back(static_cast<char>(hex_value(h) * 16 + hex_value(l)));
      i += 2;
    }
    if (auto fault = find_utf8_fault(decoded)) {
      return IoError::corrupt("invalid UTF-8 after URI decode: " + describe(*fault));
    }
    if (decoded.empty()) return IoError::corrupt("empty path in URI " + quoted(location));
    return decoded;
  }
  const size_t sep = trimmed.find("://");
  if (sep != std::string_view::npos && sep > 0) {
    const std::string_view scheme = trimmed.substr(0, sep);
    bool plain_scheme = true;
    for (char c : scheme) plain_scheme = plain_scheme && is_scheme_char(c);
    if (plain_scheme) {
      return IoError::unsupported("unsupported URI scheme " + quoted(scheme) + " in " + quoted(location));
    }
  }
  return std::string(trimmed);
}

std::string path_to_file_localhost_uri(std::string_view path) {
  std::string text = io::utf8_lossy(path);
  if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
      (text[2] == '/' || text[2] == '\\')) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://localhost";
  // Room for the worst case, in which each byte turns into a three-character escape, plus the
  // added leading slash.
  out.reserve(out.size() + text.size() * 3 + 1);
  if (!text.starts_with('/')) out.push_back('/');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> mount_root_of(std::string_view path) {
  const std::string text = io::utf8_lossy(path);
  if (text.empty() || text.front() != '/') return std::nullopt;
  // Views into text, with the empty pieces left by doubled slashes dropped. They end with this
  // function, so join builds a new string.
  std::vector<std::string_view> pieces;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (pieces.empty()) return std::nullopt;
  const auto join = [&](size_t count) {
    std::string root;
    for (size_t i = 0; i < count; ++i) root += "/" + std::string(pieces[i]);
    return root;
  };
  // The piece counts make sure the whole root is present. /media/u/USB/a.mp3 gives /media/u/USB,
  // while /media/u has only two pieces and falls through to /media; /home/u/a.mp3 gives /home.
  if (pieces[0] == "Volumes" && pieces.size() >= 2) return join(2);
  if (pieces[0] == "media" && pieces.size() >= 3) return join(3);
  if (pieces[0] == "run" && pieces.size() >= 4 && pieces[1] == "media") return join(4);
  if (pieces[0] == "mnt" && pieces.size() >= 2) return join(2);
  return join(1);
}

// Looks up the mount root and not the file itself, so a file deleted from a connected drive does
// not count as missing here. A path without a mount root, such as a relative one, gives false.
bool is_missing_mount_path(std::string_view path, const std::string& fs_root) {
  const auto root = mount_root_of(path);
  if (!root) return false;
  struct stat st {};
  return ::stat((fs_root + *root).c_str(), &st) != 0;
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The result is a view into the caller's text and must not outlive it. For /a/b/ the trailing
  // slash is already gone and the name is b.
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == ".." || name == "/") return std::nullopt;
  return name;
}

std::optional<std::string> file_stem(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  // Only the last dot counts: archive.tar.gz gives archive.tar, and .hidden is returned whole.
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(*name);
  return std::string(name->substr(0, dot));
}

std::optional<std::string_view> file_extension(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name that ends in a dot gives an empty extension, not an absent one.
  return name->substr(dot + 1);
}

// Ids written to the database depend on this exact layout. Changing the separator, the digest or
// the number of digits would make a repeated import add new rows instead of updating the existing
// ones.
std::string deterministic_track_id(std::string_view prefix, std::string_view key) {
  std::string input;
  input.reserve(prefix.size() + key.size() + 1);
  input.append(prefix).push_back(':');
  input.append(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(prefix);
  id.push_back('_');
  // Eight digest bytes at two digits each make the 16 hex digits.
  for (int i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0xF]);
  }
  return id;
}

TrackInsertRecord build_track_insert_record(ImportedTrackFields f) {
  crate_db::TrackSummary s;
  s.id = std::move(f.id);
  s.uri = std::move(f.path);
  s.title = std::move(f.title);
  s.artist = std::move(f.artist);
  // A genre of only white space is treated as unknown and stays unset.
  if (f.genre && !trim_text(*f.genre).empty()) s.genre = std::move(f.genre);
  // NaN needs its own test, because std::max would return it unchanged when it is the first
  // argument. Negative durations become 0.
  s.duration_s = std::isnan(f.duration_s) ? 0.0 : std::max(f.duration_s, 0.0);
  // The floor also covers the default of 0, which is stored as 8000.
  s.sample_rate = std::max<std::uint32_t>(f.sample_rate, 8000);
  s.bpm = f.bpm;
  s.camelot_key = f.camelot_key;
  s.musical_key = std::move(f.musical_key);
  s.loudness_lufs = f.loudness_lufs;
  s.rating = f.rating;
  s.plays = f.plays;
  // A tempo or key supplied by the import counts as an analysis; tracks with neither stay marked
  // as not analyzed.
  s.analyzed = f.bpm.has_value() || f.camelot_key.has_value();
  s.origin = crate_db::TrackOrigin::UserImport;
  TrackInsertRecord record = TrackInsertRecord::from_summary(std::move(s));
  record.offline = f.offline;
  return record;
}

// The order matters: a Camelot code is tried first, then a musical key, and only text that both
// refuse is checked for the shape of a code. So 13A gives InvalidCamelotCode, while a word is kept
// as key text without a Camelot key. Blank input gives KeyTexts with both parts unset.
std::variant<KeyTexts, InvalidCamelotCode> parse_camelot_or_musical_key(std::string_view text) {
  const std::string_view t = trim_text(text);
  if (t.empty()) return KeyTexts{};
  if (auto key = CamelotKey::parse(t)) return KeyTexts{*key, std::string(t)};
  if (auto key = CamelotKey::from_musical_key(t)) return KeyTexts{*key, std::string(t)};
  // A lone A or B is too short to be a code; from two characters on, everything before the final
  // letter has to be a digit.
  if (t.size() >= 2) {
    const char last = t.back();
    bool digits = last == 'A' || last == 'B' || last == 'a' || last == 'b';
    for (size_t i = 0; digits && i + 1 < t.size(); ++i) digits = t[i] >= '0' && t[i] <= '9';
    if (digits) return InvalidCamelotCode{};
  }
  return KeyTexts{std::nullopt, std::string(t)};
}

// Escapes in one pass over the input, so the ampersands it inserts are not escaped a second time.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

IoResult<std::string> read_whole_file(const std::string& path) { return io::read_regular_file(path); }

IoResult<std::string> read_utf8_file(const std::string& path) {
  auto read = read_whole_file(path);
  if (!read) return read;
  if (!io::is_valid_utf8(read.value())) {
    return IoError::os(std::make_error_code(std::errc::illegal_byte_sequence), "file is not valid UTF-8 text");
  }
  return read;
}

std::string_view trim_text(std::string_view text) { return io::trim_unicode_space(text); }

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  text = trim_text(text);
  // from_chars accepts no plus sign, so one is removed by hand; a second one makes the parse fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The pointer test refuses trailing text: 12abc parses as 12 but stops before the end.
  if (ec != std::errc() || ptr != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
  text = trim_text(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Refuses a second sign here, since from_chars would accept a minus and --5 would otherwise come
  // out as 5.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // The magnitude is held in 64 bits so that 2147483648 fits before it is negated to the lowest
  // 32-bit value.
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<double> parse_float(std::string_view text) { return io::parse_decimal(text); }

std::string shortest_number(double value) {
  // The shortest form of a double needs far fewer than 64 characters, so the buffer suffices.
  char buf[64];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

// 128 BPM over 1.875 s gives 128 * 1.875 / 60 = 4 beats; zero and negative lengths come out as the
// 0.25 minimum.
float loop_beats(double tempo_bpm, double length_s) {
  const auto beats = static_cast<float>(tempo_bpm * length_s / 60.0);
  return beats < 0.25f ? 0.25f : beats;
}

// 128 / 51 is about 2.51 and gives 3 stars, 127 / 51 is about 2.49 and gives 2. Larger values are
// clamped to 255 and give 5.
std::uint8_t stars_from_byte_rating(std::uint64_t value) {
  const double stars = std::round(static_cast<double>(std::min<std::uint64_t>(value, 255)) / 51.0);
  return static_cast<std::uint8_t>(std::min(stars, 5.0));
}

}  // namespace kavrel::engine::imports
