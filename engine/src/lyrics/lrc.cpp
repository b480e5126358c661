/*
 * Reads LRC text into lines and words with millisecond times. parse_lrc_file() loads a
 * size-limited UTF-8 file and hands it to parse_lrc(), which peels the leading bracket tags off
 * each line, passes the remainder to scan_body() for word times, and stores one copy of the line
 * per time tag. The offset is applied once the whole text is read. Malformed times, falling line
 * times and excess size are returned as errors, while lines that do not open with a bracket are
 * skipped.
 */
#include "lyrics/lrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "contracts/text_util.h"
#include "lyrics/error.h"
#include "io/audio_format.h"

namespace kavrel::engine::lyrics {

namespace {

using io::IoError;
using io::IoResult;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) { return contracts::trim_unicode(s); }

// An unsigned decimal integer, optionally led by "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= max without computing it, since the product could wrap before a later
    // comparison.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A signed 64-bit decimal integer with an optional sign.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // parse_unsigned() accepts a "+" of its own, so a second sign as in "-+5" is turned into an
  // empty view, which it rejects.
  const auto magnitude = parse_unsigned(s.front() == '+' ? std::string_view{} : s);
  if (!magnitude) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive. That magnitude, 2^63, does not fit
    // in int64_t before negation, so it maps straight to the minimum.
    if (*magnitude > kMax + 1) return std::nullopt;
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// True for an empty view as well. scan_body() therefore tests for a colon at position 0 itself,
// while in parse_lrc() a tag like "[:30]" goes to the timestamp parser and fails on its empty
// minutes.
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

struct LineBody {
  std::string text;
  std::vector<LyricWord> words;
};

// The line text and its word times.
IoResult<LineBody> scan_body(std::string_view body) {
  // For "Oh <00:12.00>hello <00:12.50>world" the text becomes "Oh hello world", with words "hello"
  // at 12000 and "world" at 12500. "Oh" precedes the first time, so it is in the text but not
  // among the words.
  LineBody out;
  std::size_t pos = 0;
  while (true) {
    const auto lt = body.find('<', pos);
    if (lt == std::string_view::npos) {
      out.text.append(body.substr(pos));
      break;
    }
    out.text.append(body.substr(pos, lt - pos));
    const auto gt = body.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      // An unclosed "<" is an error only if a digit follows it and a colon comes somewhere later.
      // "I <3 you" has no colon and stays literal text.
      if (lt + 1 < body.size() && is_digit(body[lt + 1]) &&
          body.find(':', lt + 1) != std::string_view::npos) {
        return IoError::corrupt("unterminated LRC word timestamp");
      }
      out.text.append(body.substr(lt));
      break;
    }
    const std::string_view inner = body.substr(lt + 1, gt - lt - 1);
    const auto colon = inner.find(':');
    if (colon != std::string_view::npos && colon != 0 && all_digits(inner.substr(0, colon))) {
      auto time = parse_lrc_timestamp_ms(inner);
      if (!time) return time.take_error();
      // The word ends at the next "<" whether or not that opens a time; the loop then examines
      // that bracket afresh.
      auto next = body.find('<', gt + 1);
      if (next == std::string_view::npos) next = body.size();
      const std::string_view segment = body.substr(gt + 1, next - gt - 1);
      out.text.append(segment);
      const std::string_view word = trim(segment);
      if (!word.empty()) out.words.push_back({std::string(word), time.value()});
      pos = next;
    } else {
      // Brackets without a leading "digits:" part, such as "<b>", are kept in the text as written.
      out.text.append(body.substr(lt, gt - lt + 1));
      pos = gt + 1;
    }
  }
  out.text = std::string(trim(out.text));
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// start - offset, or none when it leaves the unsigned 64-bit range.
std::optional<std::uint64_t> shifted(std::uint64_t start, std::int64_t offset) {
  // 128 bits hold every difference of the two operand types. A positive offset makes cues earlier:
  // 1000 with offset 250 gives 750, and with offset 1500 gives none.
  const __int128 v = static_cast<__int128>(start) - static_cast<__int128>(offset);
  if (v < 0 || v > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
    return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

bool is_single_word(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return false;
  for (std::size_t i = 0; i < t.size();) {
    char32_t c = 0;
    const std::size_t n = contracts::utf8_next(t, i, c);
    // Stops on a zero length, as i would no longer advance. Outer space is already trimmed, so any
    // space met here separates two words.
    if (n == 0) break;
    if (contracts::is_unicode_space(c)) return false;
    i += n;
  }
  return true;
}

IoResult<std::uint64_t> parse_lrc_timestamp_ms(std::string_view text) {
  const std::string_view t = trim(text);
  const auto colon = t.find(':');
  if (colon == std::string_view::npos)
    return IoError::corrupt("invalid LRC timestamp `" + std::string(text) + "`");
  const std::string_view minutes_text = t.substr(0, colon);
  const std::string_view rest = t.substr(colon + 1);
  const auto dot = rest.find('.');
  const std::string_view seconds_text = dot == std::string_view::npos ? rest : rest.substr(0, dot);
  const std::string_view fraction_text =
      dot == std::string_view::npos ? std::string_view("0") : rest.substr(dot + 1);
  const auto minutes = parse_unsigned(minutes_text);
  if (!minutes) return IoError::corrupt("invalid LRC minutes `" + std::string(minutes_text) + "`");
  const auto seconds = parse_unsigned(seconds_text);
  if (!seconds) return IoError::corrupt("invalid LRC seconds `" + std::string(seconds_text) + "`");
  const auto fraction = parse_unsigned(fraction_text);
  if (!fraction)
    return IoError::corrupt("invalid LRC fraction `" + std::string(fraction_text) + "`");
  // Seconds must stay below 60, but minutes have no such cap: "90:00" is 5400000 ms.
  if (fraction_text.size() > 3 || *seconds >= 60)
    return IoError::corrupt("LRC seconds/fraction out of range");
  // The digit count sets the place value: "01:02.5" is 62500 ms, "01:02.05" is 62050 and
  // "01:02.005" is 62005.
  const std::uint64_t fraction_ms = fraction_text.size() == 1   ? *fraction * 100
                                    : fraction_text.size() == 2 ? *fraction * 10
                                                                : *fraction;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(*minutes, std::uint64_t{60}, &total) ||
      __builtin_add_overflow(total, *seconds, &total) ||
      __builtin_mul_overflow(total, std::uint64_t{1000}, &total) ||
      __builtin_add_overflow(total, fraction_ms, &total)) {
    return IoError::corrupt("LRC timestamp overflow");
  }
  return total;
}

IoResult<ParsedLyrics> parse_lrc(std::string_view text) {
  ParsedLyrics out;
  std::uint64_t budget = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (!raw.empty() && raw.back() == '\r' && end < text.size()) raw.remove_suffix(1);
    std::string_view rest = trim(raw);
    if (rest.empty() || rest.front() != '[') continue;

    std::vector<std::uint64_t> times;
    bool saw_tag = false;
    // Collects the leading tags, so "[00:10.00][00:40.00]La" yields times 10000 and 40000 for one
    // text. A closed bracket without a colon, such as "[Chorus]", is dropped.
    while (!rest.empty() && rest.front() == '[') {
      const auto close = rest.find(']');
      if (close == std::string_view::npos) break;
      const std::string_view content = rest.substr(1, close - 1);
      rest = rest.substr(close + 1);
      const auto colon = content.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view before = content.substr(0, colon);
      // Anything but digits before the colon marks a named tag. A bad length is ignored, whereas a
      // bad offset fails the parse because it would shift every cue. A repeated tag overwrites the
      // earlier value.
      if (!all_digits(before)) {
        saw_tag = true;
        const std::string name = contracts::ascii_lower(before);
        const std::string_view value = trim(content.substr(colon + 1));
        if (name == "length") {
          if (auto ms = parse_lrc_timestamp_ms(value)) out.length_ms = ms.value();
        } else if (name == "offset") {
          const auto offset = parse_signed(value);
          if (!offset) return IoError::corrupt("invalid LRC offset");
          out.offset_ms = *offset;
        } else if (name == "ti") {
          out.title = std::string(value);
        } else if (name == "ar") {
          out.artist = std::string(value);
        } else if (name == "al") {
          out.album = std::string(value);
        }
        continue;
      }
      auto time = parse_lrc_timestamp_ms(content);
      if (!time) return time.take_error();
      times.push_back(time.value());
    }
    if (times.empty() && saw_tag) continue;

    auto body = scan_body(trim(rest));
    if (!body) return body.take_error();
    LineBody& line = body.value();
    // The cost is charged per copy: text "Hi" with one word "Hi" costs 58 + 34 = 92, so two time
    // tags charge 184. Checking before each push_back keeps a small file with many time tags from
    // expanding without bound.
    std::uint64_t cost = 56 + line.text.size();
    for (const auto& w : line.words) cost = saturating_add(cost, 32 + w.text.size());
    for (const std::uint64_t t : times) {
      budget = saturating_add(budget, cost);
      if (budget > kLyricDataBudget) {
        return IoError::unsupported("expanded LRC exceeds the 64 MiB lyric-data budget");
      }
      // Compares with the last stored line, so times must not fall within a line's tags or across
      // lines; equal times pass.
      if (!out.lines.empty() && t < out.lines.back().start_ms) {
        return IoError::corrupt("non-monotonic LRC timestamp " + std::to_string(t) + " ms < " +
                                std::to_string(out.lines.back().start_ms) + " ms");
      }
      out.lines.push_back({line.text, line.words, t});
    }
  }
  if (!out.lines.empty()) {
    // Shifting after the loop lets an offset tag apply to cues above it too. The same shift for
    // all cues preserves the order checked earlier.
    for (auto& l : out.lines) {
      const auto s = shifted(l.start_ms, out.offset_ms);
      if (!s) return IoError::corrupt("LRC offset moves a cue out of range");
      l.start_ms = *s;
      for (auto& w : l.words) {
        const auto ws = shifted(w.start_ms, out.offset_ms);
        if (!ws) return IoError::corrupt("LRC offset moves a cue out of range");
        w.start_ms = *ws;
      }
    }
  }
  return out;
}

IoResult<ParsedLyrics> parse_lrc_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return IoError::os(last_os_error());
  // Checked before open(), which could block on a FIFO.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kLrcFileLimit) {
    return IoError::unsupported("LRC must be a regular file of at most 1 MiB");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::os(last_os_error());
  // The extra byte reveals a file that grew past the limit after stat(): filling the buffer means
  // it is too large.
  std::string bytes(kLrcFileLimit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      const auto ec = last_os_error();
      ::close(fd);
      return IoError::os(ec);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  if (got > kLrcFileLimit) return IoError::unsupported("LRC exceeds 1 MiB");
  if (!io::is_valid_utf8(bytes)) return IoError::corrupt("LRC is not UTF-8");
  std::string_view text = bytes;
  // A byte order mark would hide the first line's "[" from parse_lrc(); repeated marks are removed
  // too.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return parse_lrc(text);
}

}  // namespace kavrel::engine::lyrics
