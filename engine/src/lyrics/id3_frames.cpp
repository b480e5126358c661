#include "lyrics/id3_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "contracts/text_util.h"
#include "io/audio_format.h"

namespace kavrel::engine::lyrics {

namespace {

using io::IoError;
using io::IoResult;

// Reads up to `size` bytes; the count read, or the system error.
LyricsResult<std::size_t> read_up_to(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(LyricsError::io(last_os_error()));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::uint32_t big_endian32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

bool frame_id_char(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The tag body's frames; `body` starts at the first frame.
LyricsResult<Done> walk_frames(const std::vector<std::uint8_t>& body, std::size_t pos, int version,
                               Id3LyricsFrames& out) {
  using id3_frames::unsupported;
  bool first_sylt_seen = false;
  while (pos < body.size()) {
    if (body[pos] == 0) {
      for (std::size_t i = pos; i < body.size(); ++i) {
        if (body[i] != 0) return fail(unsupported("nonzero ID3 padding"));
      }
      break;
    }
    const std::size_t left = body.size() - pos;
    if (left < 10 || !frame_id_char(body[pos]) || !frame_id_char(body[pos + 1]) ||
        !frame_id_char(body[pos + 2]) || !frame_id_char(body[pos + 3])) {
      return fail(unsupported("invalid or truncated ID3 frame header"));
    }
    std::uint32_t size = 0;
    if (version == 3) {
      size = big_endian32(&body[pos + 4]);
    } else {
      auto s = id3_frames::synchsafe(&body[pos + 4]);
      if (!s) return fail(std::move(s.error()));
      size = *s;
    }
    if (size > left - 10) return fail(unsupported("ID3 frame extends past tag"));
    const std::string_view id(reinterpret_cast<const char*>(&body[pos]), 4);
    const std::uint8_t format = body[pos + 9];
    const std::size_t data = pos + 10;
    if (id == "USLT") out.has_uslt = true;
    if (id == "SYLT" && !first_sylt_seen) {
      first_sylt_seen = true;
      const std::uint8_t grouping = version == 3 ? 0x20 : 0x40;
      const std::uint8_t length_indicator = version == 3 ? 0x00 : 0x01;
      if ((format & ~(grouping | length_indicator)) != 0) {
        out.sylt_note =
            "unsupported SYLT compression, encryption, unsynchronisation or format flags";
      } else {
        std::size_t begin = data;
        std::size_t end = data + size;
        if ((format & grouping) != 0) {
          if (size == 0) return fail(unsupported("truncated SYLT grouping identity"));
          ++begin;
        }
        if ((format & length_indicator) != 0) {
          if (end - begin < 4) return fail(unsupported("invalid SYLT data length indicator"));
          auto declared = id3_frames::synchsafe(&body[begin]);
          if (!declared || *declared != end - begin - 4) {
            return fail(unsupported("invalid SYLT data length indicator"));
          }
          begin += 4;
        }
        out.sylt_payload =
            std::vector<std::uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(begin),
                                      body.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    pos = data + size;
  }
  return Done{};
}

// Where the text that starts at `from` ends: one zero byte (Latin-1, UTF-8) or two zero bytes at
// an even distance (UTF-16). npos when there is none.
std::size_t find_terminator(const std::vector<std::uint8_t>& b, std::size_t from,
                            std::uint8_t encoding) {
  if (encoding == 1 || encoding == 2) {
    for (std::size_t i = from; i + 1 < b.size(); i += 2) {
      if (b[i] == 0 && b[i + 1] == 0) return i;
    }
    return std::string_view::npos;
  }
  for (std::size_t i = from; i < b.size(); ++i) {
    if (b[i] == 0) return i;
  }
  return std::string_view::npos;
}

std::string_view bytes_view(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  return {reinterpret_cast<const char*>(b.data()) + from, to - from};
}

}  // namespace

namespace id3_frames {

LyricsError unsupported(std::string_view text) {
  return LyricsError::unsupported(std::string(text));
}

LyricsResult<std::uint32_t> synchsafe(const std::uint8_t* b) {
  if (((b[0] | b[1] | b[2] | b[3]) & 0x80) != 0)
    return fail(unsupported("invalid ID3 synchsafe size"));
  return (std::uint32_t{b[0]} << 21) | (std::uint32_t{b[1]} << 14) | (std::uint32_t{b[2]} << 7) |
         b[3];
}

LyricsResult<Id3LyricsFrames> read(const std::string& track_path) {
  constexpr std::string_view kNotRegular = "trackPath must name a regular file";
  struct stat st {};
  if (::stat(track_path.c_str(), &st) != 0) return fail(LyricsError::io(last_os_error()));
  if (!S_ISREG(st.st_mode)) return fail(unsupported(kNotRegular));
  Fd file{::open(track_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(LyricsError::io(last_os_error()));
  if (::fstat(file.fd, &st) != 0) return fail(LyricsError::io(last_os_error()));
  if (!S_ISREG(st.st_mode)) return fail(unsupported(kNotRegular));

  std::uint8_t header[10] = {};
  auto got = read_up_to(file.fd, header, sizeof header);
  if (!got) return fail(std::move(got.error()));
  if (*got < 3 || header[0] != 'I' || header[1] != 'D' || header[2] != '3')
    return Id3LyricsFrames{};
  if (*got < 10) return fail(unsupported("truncated ID3 header"));
  const int version = header[3];
  if ((version != 3 && version != 4) || header[4] == 0xFF) {
    return fail(unsupported("ID3 version (only v2.3 and v2.4 are supported)"));
  }
  const std::uint8_t flags = header[5];
  if ((flags & (version == 3 ? 0x1F : 0x0F)) != 0)
    return fail(unsupported("unknown ID3 header flags"));
  auto size = synchsafe(&header[6]);
  if (!size) return fail(std::move(size.error()));
  if (*size > kMaxId3TagSize) return fail(unsupported("ID3 tag exceeds 16 MiB"));
  if ((flags & 0x80) != 0) return fail(unsupported("unsynchronised ID3 tag"));

  std::vector<std::uint8_t> body(*size);
  auto body_got = read_up_to(file.fd, body.data(), body.size());
  if (!body_got) return fail(std::move(body_got.error()));
  if (*body_got < body.size()) return fail(unsupported("truncated ID3 tag"));
  ::close(file.fd);
  file.fd = -1;

  std::size_t frames_start = 0;
  if ((flags & 0x40) != 0) {
    if (body.size() < 4) return fail(unsupported("truncated ID3 extended header"));
    std::uint64_t span = 0;
    if (version == 3) {
      span = std::uint64_t{big_endian32(body.data())} + 4;
      if (span < 10) return fail(unsupported("invalid ID3 extended header size"));
    } else {
      auto s = synchsafe(body.data());
      if (!s) return fail(std::move(s.error()));
      span = *s;
      if (span < 6) return fail(unsupported("invalid ID3 extended header size"));
    }
    if (span > body.size()) return fail(unsupported("invalid ID3 extended header size"));
    frames_start = static_cast<std::size_t>(span);
  }
  Id3LyricsFrames out;
  if (auto walked = walk_frames(body, frames_start, version, out); !walked)
    return fail(std::move(walked.error()));
  return out;
}

}  // namespace id3_frames

IoResult<std::string> decode_sylt_text(std::uint8_t encoding, std::string_view bytes,
                                       SyltByteOrder& order) {
  const auto bad = [] { return IoError::corrupt("invalid SYLT text encoding"); };
  if (encoding == 0) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) contracts::append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  if (encoding == 3) {
    if (!io::is_valid_utf8(bytes)) return bad();
    return std::string(bytes);
  }
  if (encoding != 1 && encoding != 2) return bad();
  if (bytes.empty()) return std::string{};
  SyltByteOrder use = SyltByteOrder::unknown;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = bytes.size() >= 2 ? static_cast<unsigned char>(bytes[1]) : 0;
  if (bytes.size() >= 2 && b0 == 0xFF && b1 == 0xFE) {
    use = order = SyltByteOrder::little;
    bytes.remove_prefix(2);
  } else if (bytes.size() >= 2 && b0 == 0xFE && b1 == 0xFF) {
    use = order = SyltByteOrder::big;
    bytes.remove_prefix(2);
  } else {
    use = encoding == 2 ? SyltByteOrder::big : order;
  }
  if (use == SyltByteOrder::unknown || bytes.size() % 2 != 0) return bad();
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return use == SyltByteOrder::little ? (char32_t{b} << 8) | a : (char32_t{a} << 8) | b;
  };
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return bad();
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return bad();
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return bad();
    }
    contracts::append_utf8(out, c);
  }
  return out;
}

IoResult<std::vector<LyricLine>> parse_id3_sylt(const std::vector<std::uint8_t>& content) {
  if (content.size() <= 6) return IoError::corrupt("ID3 SYLT payload too short");
  const std::uint8_t encoding = content[0];
  if (encoding > 3) return IoError::unsupported("unsupported SYLT encoding");
  if (content[4] != 2) {
    return IoError::unsupported("unsupported SYLT timestamp format " + std::to_string(content[4]) +
                                " (expected 0x02 ms)");
  }
  if (content[5] != 1 && content[5] != 2)
    return IoError::unsupported("SYLT content is not lyrics or text transcription");
  SyltByteOrder order = SyltByteOrder::unknown;
  const std::size_t width = (encoding == 1 || encoding == 2) ? 2 : 1;
  const std::size_t descriptor_end = find_terminator(content, 6, encoding);
  if (descriptor_end == std::string_view::npos)
    return IoError::corrupt("unterminated SYLT descriptor");
  if (auto d = decode_sylt_text(encoding, bytes_view(content, 6, descriptor_end), order); !d)
    return d.take_error();

  std::vector<LyricLine> lines;
  std::size_t pos = descriptor_end + width;
  while (pos < content.size()) {
    const std::size_t text_end = find_terminator(content, pos, encoding);
    if (text_end == std::string_view::npos || content.size() - (text_end + width) < 4) {
      return IoError::corrupt("truncated SYLT text or timestamp");
    }
    const std::uint32_t time = big_endian32(&content[text_end + width]);
    auto text = decode_sylt_text(encoding, bytes_view(content, pos, text_end), order);
    if (!text) return text.take_error();
    if (!lines.empty() && time < lines.back().start_ms)
      return IoError::corrupt("non-monotonic SYLT timestamp");
    LyricLine line;
    line.text = std::move(text.value());
    line.start_ms = time;
    if (is_single_word(line.text)) {
      line.words.push_back({std::string(contracts::trim_unicode(line.text)), time});
    }
    lines.push_back(std::move(line));
    pos = text_end + width + 4;
  }
  return lines;
}

}  // namespace kavrel::engine::lyrics
