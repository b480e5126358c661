/*
 * Extracts tags and a duration from an audio file by reading only bounded pieces of it, without
 * decoding sound. probeFile picks a container prober from the first bytes; the prober walks its
 * chunks, blocks, atoms or frames through File and hands tag bytes to the shared ID3v2 and Vorbis
 * comment parsers. When several sources give the same field, fillFirst keeps the earlier value,
 * while plain assignment and replaceFoundTags let the later one win, so the choice between them
 * sets the precedence. A failed open or read throws, and probeFile turns that into an empty
 * result.
 */
#include "library/discovery/audio_tag_scanner.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kavrel::app {

namespace {

using Buffer = std::vector<std::uint8_t>;
using Bytes = AudioTagScanner::Bytes;

// One day in seconds. A longer duration is dropped by _validDuration, not cut down to this.
constexpr double kMaxDurationS = 86400.0;

// The ID3v1 genre list with Winamp's extensions.
constexpr std::array<const char*, 148> kGenres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
    "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony",
    "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House",
    "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Afro-Punk",
    "Polsk Punk", "Beat", "Christian Gangsta", "Heavy Metal", "Black Metal", "Crossover",
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop"};

// Reading past the end gives 0, the same as a stored zero, so callers either check the size first
// or treat 0 as "no value". The casts come before the shifts because a byte of 0x80 or more
// shifted by 24 would not fit a signed int.
std::uint32_t u32be(Bytes b, std::size_t o) {
  if (o + 4 > b.size()) return 0;
  return std::uint32_t(b[o]) << 24 | std::uint32_t(b[o + 1]) << 16 | std::uint32_t(b[o + 2]) << 8 | b[o + 3];
}
std::uint32_t u32le(Bytes b, std::size_t o) {
  if (o + 4 > b.size()) return 0;
  return std::uint32_t(b[o + 3]) << 24 | std::uint32_t(b[o + 2]) << 16 | std::uint32_t(b[o + 1]) << 8 | b[o];
}
std::uint64_t u64be(Bytes b, std::size_t o) { return std::uint64_t(u32be(b, o)) << 32 | u32be(b, o + 4); }
std::uint64_t u64le(Bytes b, std::size_t o) { return std::uint64_t(u32le(b, o + 4)) << 32 | u32le(b, o); }
std::uint32_t u16le(Bytes b, std::size_t o) { return o + 2 > b.size() ? 0 : std::uint32_t(b[o]) | std::uint32_t(b[o + 1]) << 8; }
// ID3v2 sizes carry seven bits per byte, with the top bit left out. The bytes 00 00 02 01 give 2 *
// 128 + 1 = 257, where a plain big-endian read would give 513.
std::uint32_t syncsafe32(Bytes b, std::size_t o) {
  if (o + 4 > b.size()) return 0;
  return std::uint32_t(b[o] & 0x7F) << 21 | std::uint32_t(b[o + 1] & 0x7F) << 14 | std::uint32_t(b[o + 2] & 0x7F) << 7 |
         (b[o + 3] & 0x7F);
}
// The length test subtracts instead of adding to o, so it cannot wrap. Text that would run past
// the end is simply unequal, which lets the scanning loops compare near the end of a buffer
// without a test of their own.
bool asciiEq(Bytes b, std::size_t o, std::string_view text) {
  if (o > b.size() || b.size() - o < text.size()) return false;
  return std::memcmp(b.data() + o, text.data(), text.size()) == 0;
}
QString latin1(Bytes b, std::size_t o, std::size_t n) {
  if (o >= b.size()) return {};
  n = std::min(n, b.size() - o);
  return QString::fromLatin1(reinterpret_cast<const char*>(b.data() + o), qsizetype(n));
}
// Both ends are clamped, and a `to` before `from` gives an empty span, so lengths taken from a
// file cannot lead outside the buffer.
Bytes slice(Bytes b, std::size_t from, std::size_t to) {
  from = std::min(from, b.size());
  to = std::clamp(to, from, b.size());
  return b.subspan(from, to - from);
}

// NULs are removed before trimming, so the padding of a fixed-width field does not shield the
// spaces in front of it. Blank text becomes nullopt, not an empty string, so that fillFirst can
// still take the field from a later source.
std::optional<QString> cleanText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString s = *text;
  s.remove(QChar(u'\0'));
  s = s.trimmed();
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// Strict check that decides between UTF-8 and Latin-1. It has to refuse everything malformed,
// because text accepted by mistake would be decoded with the wrong charset. Empty input and pure
// ASCII pass.
bool validUtf8(Bytes b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int n;
    std::uint32_t cp;
    // n is the number of continuation bytes and cp starts with the payload bits of the lead byte.
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the buffer is invalid: a final E9, which is "é" in Latin-1,
    // announces two more bytes that are not there.
    if (i + n >= b.size()) return false;
    for (int k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    // Refuses overlong forms, values above U+10FFFF and surrogates. E0 80 80, for example, has the
    // right bit pattern but decodes to 0, which is below 0x800.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// A decimal tempo in the accepted window.
std::optional<double> parseTempo(QString text, bool commaIsPoint) {
  // With commaIsPoint, "128,5" reads as 128.5; without it such text does not parse. A tempo
  // outside 40 to 240 is dropped and not clamped, so another tag can still supply it.
  if (commaIsPoint) text.replace(u',', u'.');
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < 40 || v > 240) return std::nullopt;
  return v;
}

// Maps the 1 to 255 rating byte of a POPM frame to stars: 128 gives 3, 196 gives 4 and 255 gives
// 5. Zero would come out as 1 star, so callers must sort out "unrated" beforehand.
int popmStars(int v) {
  if (v <= 53) return 1;
  if (v <= 117) return 2;
  if (v <= 185) return 3;
  if (v <= 241) return 4;
  return 5;
}

template <typename T>
void fillFirst(std::optional<T>& field, const std::optional<T>& value) {
  if (!field && value) field = value;
}

bool isLineTerminator(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }

}  // namespace

// One open file, read with positioned reads; closed when it goes.
class AudioTagScanner::File {
 public:
  explicit File(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; length() then turns
    // away whatever is not a regular file. An open interrupted by a signal is retried.
    const QByteArray native = QFile::encodeName(path);
    do fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::runtime_error("open");
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint64_t length() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw std::runtime_error("stat");
    return std::uint64_t(st.st_size);
  }

  // Up to n bytes at the offset; fewer at the end of the file.
  Buffer read(std::uint64_t offset, std::uint64_t n) const {
    // The whole buffer is allocated before the first byte is read, so n must be bounded by the
    // caller and not taken unchecked from a size field in the file.
    Buffer out(static_cast<std::size_t>(n));
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until the buffer is full or the
    // file ends. The shared file position is not moved, so reads can come in any order.
    while (got < out.size()) {
      const ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, off_t(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("read");
      }
      if (r == 0) break;
      got += std::size_t(r);
    }
    out.resize(got);
    return out;
  }

 private:
  int fd_ = -1;
};

std::optional<QString> AudioTagScanner::genreName(long long index) {
  // Index 12 is "Other", which says nothing about the music and therefore counts as no genre. The
  // range is tested before the cast, so negative numbers do not turn into large ones.
  if (index < 0 || index >= static_cast<long long>(kGenres.size()) || index == 12) return std::nullopt;
  return QString::fromLatin1(kGenres[std::size_t(index)]);
}

std::optional<double> AudioTagScanner::_validDuration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > kMaxDurationS) return std::nullopt;
  return seconds;
}

std::optional<int> AudioTagScanner::_parseRatingValue(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || v <= 0 || v > 255) return std::nullopt;
  // The scale is guessed from the size of the number: up to 5 it is stars, up to 100 a percentage,
  // above that a POPM byte. So "4", "80" and "196" all give 4 stars. The clamp lifts a value such
  // as 0.3, which rounds to 0, to 1 star.
  if (v <= 5) return std::clamp(int(std::round(v)), 1, 5);
  if (v <= 100) return std::clamp(int(std::ceil(v / 20)), 1, 5);
  return popmStars(int(std::round(v)));
}

// Turns raw genre text into names joined by " | ". Each NUL-separated part may be a name, a number
// or a name behind "(n)" prefixes: "(17)Rock", "(17)" and "17" all give "Rock". The text must
// arrive with its inner NULs, since cleanText would fuse the parts.
std::optional<QString> AudioTagScanner::cleanGenreTag(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QStringList kept;
  for (const QString& raw : text->split(QChar(u'\0'))) {
    QString part = raw.trimmed();
    if (part.isEmpty()) continue;
    std::optional<long long> remembered;
    // "(n)rest" with 1 to 3 ASCII digits and a rest on one line.
    for (;;) {
      if (!part.startsWith(u'(')) break;
      // The scan may pass a fourth digit, so that "(1234)" is seen to have too many digits and is
      // kept as ordinary text.
      qsizetype close = 1;
      while (close < part.size() && close <= 4 && part[close] >= u'0' && part[close] <= u'9') ++close;
      const qsizetype digits = close - 1;
      if (digits < 1 || digits > 3 || close >= part.size() || part[close] != u')') break;
      const QString rest = part.mid(close + 1);
      if (std::any_of(rest.begin(), rest.end(), isLineTerminator)) break;
      // Only the first number is remembered, so "(4)(17)" ends up as index 4, "Disco". It is used
      // solely when no text is left after the prefixes.
      if (!remembered) remembered = part.mid(1, digits).toLongLong();
      part = rest.trimmed();
    }
    if (!part.isEmpty()) {
      const bool allDigits = std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
      if (!allDigits) {
        kept.append(part);
        continue;
      }
      bool ok = false;
      // A bare number that overflows or has no name in the table is dropped and does not appear as
      // a genre of digits.
      const long long index = part.toLongLong(&ok);
      if (!ok) continue;
      if (auto name = genreName(index)) kept.append(*name);
      continue;
    }
    if (!remembered) continue;
    if (auto name = genreName(*remembered)) kept.append(*name);
  }
  if (kept.isEmpty()) return std::nullopt;
  return kept.join(QStringLiteral(" | "));
}

QString AudioTagScanner::_decodeLatin1OrUtf8(Bytes bytes) {
  // The check comes first because fromUtf8 does not fail on bad input; it would put replacement
  // characters where Latin-1 has accented letters.
  if (validUtf8(bytes)) return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  return latin1(bytes, 0, bytes.size());
}

QString AudioTagScanner::_decodeEncodedBytes(int encoding, Bytes bytes) {
  if (bytes.empty()) return {};
  // Encodings 1 and 2 are UTF-16. A byte order mark sets the order and is skipped; without one,
  // big-endian is assumed for both. Encoding 3 is UTF-8, and other values go through the UTF-8 or
  // Latin-1 check.
  if (encoding == 1 || encoding == 2) {
    bool little = false;
    std::size_t at = 0;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) little = true, at = 2;
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) at = 2;
    QString out;
    out.reserve(qsizetype((bytes.size() - at) / 2));
    // Works in whole two-byte units, so an odd last byte is ignored. Only NULs at the end are
    // removed afterwards; inner ones stay because cleanGenreTag splits at them.
    for (; at + 1 < bytes.size(); at += 2)
      out.append(QChar(char16_t(little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1])));
    while (!out.isEmpty() && out.back() == QChar(u'\0')) out.chop(1);
    return out;
  }
  if (encoding == 3) return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  return _decodeLatin1OrUtf8(bytes);
}

std::optional<std::pair<QString, QString>> AudioTagScanner::_decodeId3Txxx(Bytes bytes, std::size_t offset,
                                                                           std::size_t size) {
  // The payload is an encoding byte, a description, a NUL separator and the value. An empty value
  // is returned as an empty string, and the caller has to deal with it.
  if (size <= 2) return std::nullopt;
  const Bytes payload = slice(bytes, offset, offset + size);
  if (payload.empty()) return std::nullopt;
  const int encoding = payload[0];
  const Bytes rest = payload.subspan(1);
  std::size_t sep = 0, sepLength = 0;
  bool found = false;
  if (encoding == 1 || encoding == 2) {
    // Steps by two to stay on character borders. Little-endian "A" and its terminator are 41 00 00
    // 00; a search byte by byte would find the pair at index 1 and cut the character in half.
    for (std::size_t k = 0; k + 1 < rest.size(); k += 2)
      if (rest[k] == 0 && rest[k + 1] == 0) {
        sep = k, sepLength = 2, found = true;
        break;
      }
  } else {
    for (std::size_t k = 0; k < rest.size(); ++k)
      if (rest[k] == 0) {
        // In the one-byte encodings a NUL at the very start means an empty description, and the
        // frame is then passed over.
        sep = k, sepLength = 1, found = k > 0;
        break;
      }
  }
  if (!found) return std::nullopt;
  const QString description = cleanText(_decodeEncodedBytes(encoding, rest.first(sep))).value_or(QString());
  const QString value = cleanText(_decodeEncodedBytes(encoding, rest.subspan(sep + sepLength))).value_or(QString());
  return std::pair{description, value};
}

double AudioTagScanner::_readFloat80Be(Bytes comm) {
  // Decodes the 80-bit extended sample rate at bytes 8 to 17 of an AIFF COMM chunk. 0 stands for
  // "no usable rate", including infinities and NaNs, and _probeAiff relies on that before it
  // divides.
  if (comm.size() < 18) return 0;
  const int exponent = int((comm[8] & 0x7F) << 8 | comm[9]);
  const std::uint32_t hi = u32be(comm, 10), lo = u32be(comm, 14);
  if ((exponent == 0 && hi == 0 && lo == 0) || exponent == 0x7FFF) return 0;
  // The mantissa has an explicit integer bit, hence 2^-31 for its upper half. For 44100 the
  // exponent field is 0x400E, which is 15 after the bias, and hi is 0xAC440000: 44100 * 2^-15 *
  // 2^15 gives 44100.
  double value = (double(hi) * std::ldexp(1.0, -31) + double(lo) * std::ldexp(1.0, -63)) * std::ldexp(1.0, exponent - 16383);
  if (comm[8] & 0x80) value = -value;
  return value;
}

AudioHeaderProbeResult AudioTagScanner::probeFile(const QString& path) {
  try {
    File file(path);
    const std::uint64_t length = file.length();
    // RIFF and FORM files name their kind at bytes 8 to 11, so fewer than 12 bytes cannot be told
    // apart.
    if (length < 12) return {};
    const Buffer head = file.read(0, std::min<std::uint64_t>(length, 16));
    if (head.size() < 12) return {};
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : path.mid(dot).toLower();
    const Bytes h(head);
    // Signatures are tested before the MP3 case, whose extension and two-byte sync tests are much
    // weaker. A wrongly named ".mp3" that holds WAV data is thus still read as WAV.
    if (asciiEq(h, 0, "RIFF") && asciiEq(h, 8, "WAVE")) return _probeWav(file, length);
    if (asciiEq(h, 0, "FORM") && (asciiEq(h, 8, "AIFF") || asciiEq(h, 8, "AIFC"))) return _probeAiff(file, length);
    if (asciiEq(h, 0, "fLaC")) return _probeFlac(file, length);
    if (asciiEq(h, 4, "ftyp")) return _probeMp4(file, length);
    if (asciiEq(h, 0, "OggS")) return _probeOgg(file, length);
    if (asciiEq(h, 0, "ID3") || extension == QStringLiteral(".mp3") || (h[0] == 0xFF && h[1] >= 0xE0))
      return _probeMp3(file, length);
    return {};
  } catch (...) {
    // Tags found before the failure are lost too: the result is either the outcome of a complete
    // run or empty.
    return {};
  }
}

// ---- MPEG audio and ID3 ----

std::optional<MpegFrameHeader> AudioTagScanner::_parseMpegHeader(Bytes b, std::size_t i) {
  // Frame search tries this at every byte offset, so chance matches of the sync bits must be
  // weeded out. Reserved versions, layers and sample rates are refused, as are bit rate indexes 0
  // and 15, which give no rate to compute a frame length from.
  if (i + 4 > b.size()) return std::nullopt;
  if (b[i] != 0xFF || b[i + 1] < 0xE0) return std::nullopt;
  const int versionBits = (b[i + 1] >> 3) & 3;
  const int layerBits = (b[i + 1] >> 1) & 3;
  if (versionBits == 1 || layerBits == 0) return std::nullopt;
  const int bitRateIndex = b[i + 2] >> 4;
  const int sampleRateIndex = (b[i + 2] >> 2) & 3;
  if (bitRateIndex < 1 || bitRateIndex > 14 || sampleRateIndex == 3) return std::nullopt;
  const bool mpeg1 = versionBits == 3;
  const int layer = 4 - layerBits;  // 1, 2 or 3
  static constexpr int kRatesV1[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  // Rows for the lower sample rate versions: the first is layer I, the second is shared by layers
  // II and III.
  static constexpr int kRatesV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  MpegFrameHeader h;
  h.bitRate = 1000 * (mpeg1 ? kRatesV1[layer - 1][bitRateIndex] : kRatesV2[layer == 1 ? 0 : 1][bitRateIndex]);
  h.sampleRate = kSampleRates[mpeg1 ? 0 : versionBits == 2 ? 1 : 2][sampleRateIndex];
  h.samplesPerFrame = layer == 1 ? 384 : (layer == 3 && !mpeg1) ? 576 : 1152;
  const int padding = (b[i + 2] >> 1) & 1;
  if (layer == 1) h.frameLength = (12 * h.bitRate / h.sampleRate + padding) * 4;
  else h.frameLength = int(std::int64_t(h.samplesPerFrame / 8) * h.bitRate / h.sampleRate) + padding;
  if (h.frameLength <= 15) return std::nullopt;
  const bool mono = (b[i + 3] >> 6) == 3;
  // Not needed for the frame length; _probeMp3 uses it to find the "Xing" or "Info" mark, which
  // comes right after the side information.
  h.sideInfoSize = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return h;
}

AudioHeaderProbeResult AudioTagScanner::_parseId3v2Bytes(Bytes b) {
  if (b.size() < 10 || !asciiEq(b, 0, "ID3")) return {};
  const int version = b[3];
  const int flags = b[5];
  // The declared size excludes the 10-byte header. It is clamped to the bytes at hand, since a
  // caller may pass only the first part of a large tag.
  const std::size_t end = std::min<std::size_t>(std::size_t(syncsafe32(b, 6)) + 10, b.size());
  std::size_t pos = 10;
  // Skips the extended header. Before version 4 its size field does not count its own four bytes,
  // hence the extra 4; in version 4 the size is syncsafe and counts them. A jump past the end
  // leaves the frame loop with nothing to do.
  if ((flags & 0x40) && end >= 14) pos = version < 4 ? 10 + std::size_t(u32be(b, 10)) + 4 : 10 + std::size_t(syncsafe32(b, 10));
  const std::size_t headerSize = version == 2 ? 6 : 10;
  const std::size_t idSize = version == 2 ? 3 : 4;
  AudioHeaderProbeResult r;
  auto textOf = [&](Bytes payload) -> std::optional<QString> {
    if (payload.empty()) return std::nullopt;
    return cleanText(payload.size() == 1 ? QString() : _decodeEncodedBytes(payload[0], payload.subspan(1)));
  };
  for (int frames = 0; frames < 256 && pos + headerSize <= end; ++frames) {
    // Frame identifiers do not contain zero bytes, so a zero here is the padding after the last
    // frame.
    if (b[pos] == 0) break;
    const QString id = latin1(b, pos, idSize);
    std::size_t size;
    // Version 2 frames have a three-byte size, version 3 a plain big-endian one and version 4 a
    // syncsafe one. Reading with the wrong rule goes unnoticed below 128 and misplaces each frame
    // after a larger one.
    if (version == 2) size = std::size_t(b[pos + 3]) << 16 | std::size_t(b[pos + 4]) << 8 | b[pos + 5];
    else size = version == 4 ? syncsafe32(b, pos + 4) : u32be(b, pos + 4);
    if (size < 1 || pos + headerSize + size > end) break;
    const Bytes payload = b.subspan(pos + headerSize, size);
    pos += headerSize + size;

    if (id == u"TIT2" || id == u"TT2") {
      fillFirst(r.title, textOf(payload));
    } else if (id == u"TPE1" || id == u"TP1") {
      // The track artist is assigned outright while TPE2 only fills a gap, so TPE1 wins whichever
      // of the two frames comes first.
      if (auto artist = textOf(payload)) r.artist = artist;
    } else if (id == u"TPE2" || id == u"TP2") {
      fillFirst(r.artist, textOf(payload));
    } else if (id == u"TALB" || id == u"TAL") {
      fillFirst(r.album, textOf(payload));
    } else if (id == u"TCON" || id == u"TCO") {
      // Uncleaned: the genre rules split a version 4 list at its NUL separators.
      if (payload.size() > 1) fillFirst(r.genre, cleanGenreTag(_decodeEncodedBytes(payload[0], payload.subspan(1))));
    } else if (id == u"TBPM" || id == u"TBP") {
      if (auto text = textOf(payload)) fillFirst(r.bpm, parseTempo(*text, true));
    } else if (id == u"TKEY" || id == u"TKE") {
      fillFirst(r.musicalKey, textOf(payload));
    } else if (id == u"TXXX") {
      const auto txxx = _decodeId3Txxx(payload, 0, payload.size());
      if (!txxx) continue;
      const QString description = txxx->first.toLower();
      if (description == u"initialkey" || description == u"initial_key" || description == u"key") {
        if (!txxx->second.isEmpty()) fillFirst(r.musicalKey, std::optional<QString>(txxx->second));
      } else if (description == u"bpm" || description == u"tbpm") {
        fillFirst(r.bpm, parseTempo(txxx->second, false));
      } else if (description == u"rating") {
        fillFirst(r.rating, _parseRatingValue(txxx->second));
      }
    } else if (id == u"POPM") {
      // The frame is an e-mail text, a NUL and then the rating byte. Frames that end at the NUL
      // are skipped, and a rating of 0 means unrated and leaves the field open.
      const auto nul = std::find(payload.begin(), payload.end(), std::uint8_t(0));
      if (nul == payload.end() || nul + 1 == payload.end()) continue;
      const int value = *(nul + 1);
      if (value != 0) fillFirst(r.rating, std::optional<int>(popmStars(value)));
    }
  }
  return r;
}

AudioHeaderProbeResult AudioTagScanner::_probeMp3(File& file, std::uint64_t length) {
  AudioHeaderProbeResult id3;
  std::uint64_t audioStart = 0;
  const Buffer head = file.read(0, 10);
  if (asciiEq(head, 0, "ID3")) {
    // The full tag size sets where the audio starts, even though at most 1 MiB of the tag is
    // parsed; a large embedded picture must still be jumped over.
    const std::uint64_t tagSize = std::uint64_t(syncsafe32(head, 6)) + 10;
    id3 = _parseId3v2Bytes(file.read(0, std::min<std::uint64_t>(tagSize, 1048576)));
    audioStart = std::min(tagSize, length);
  }
  std::optional<QString> v1Title, v1Artist, v1Album, v1Genre;
  std::uint64_t audioEnd = length;
  if (length >= 128) {
    const Buffer tail = file.read(length - 128, 128);
    if (tail.size() == 128 && asciiEq(tail, 0, "TAG")) {
      v1Title = cleanText(latin1(tail, 3, 30));
      v1Artist = cleanText(latin1(tail, 33, 30));
      v1Album = cleanText(latin1(tail, 63, 30));
      if (tail[127] <= 147) v1Genre = genreName(tail[127]);
      // An ID3v1 tag takes up the last 128 bytes. Leaving it out of the audio span keeps it from
      // counting as sound in the bit rate estimate.
      audioEnd = length - 128;
    }
  }
  std::optional<double> duration;
  const std::uint64_t span = audioEnd > audioStart ? audioEnd - audioStart : 0;
  const Buffer window = file.read(audioStart, std::min<std::uint64_t>(span, 16384));
  const Bytes w(window);
  // Tries each offset of the window, as junk may precede the first frame. A frame count from a
  // Xing, Info or VBRI header is preferred over the bit rate, which would mislead for variable
  // rate files.
  for (std::size_t i = 0; w.size() >= 4 && i + 4 <= w.size(); ++i) {
    const auto header = _parseMpegHeader(w, i);
    if (!header) continue;
    const std::size_t x = i + 4 + std::size_t(header->sideInfoSize);
    // Bit 0 of the flags, whose last byte is at x + 7, says that a frame count follows at x + 8.
    // With 10000 frames of 1152 samples at 44100 Hz the duration is about 261.2 seconds.
    if (x + 12 <= w.size() && (asciiEq(w, x, "Xing") || asciiEq(w, x, "Info")) && (w[x + 7] & 1)) {
      const std::uint32_t frames = u32be(w, x + 8);
      if (frames != 0) {
        duration = double(frames) * header->samplesPerFrame / header->sampleRate;
        break;
      }
    }
    // Unlike the Xing mark, VBRI is at a fixed distance of 36 bytes from the frame start, whatever
    // the channel mode; its frame count is 14 bytes further on.
    if (i + 54 <= w.size() && asciiEq(w, i + 36, "VBRI")) {
      const std::uint32_t frames = u32be(w, i + 50);
      if (frames != 0) {
        duration = double(frames) * header->samplesPerFrame / header->sampleRate;
        break;
      }
    }
    const std::size_t next = i + std::size_t(header->frameLength);
    // A lone header match may be chance, so another header must follow exactly one frame later.
    // When that place lies beyond the window it cannot be checked, and the match is accepted.
    const bool trusted = next + 4 > w.size() || _parseMpegHeader(w, next).has_value();
    const double audioBytes = double(span) - double(i);
    if (trusted && header->bitRate > 0 && audioBytes > 0) {
      // Constant rate estimate over the whole span, not just the window: 4000000 bytes at 128000
      // bit/s give 250 seconds.
      duration = audioBytes * 8 / header->bitRate;
      break;
    }
  }
  AudioHeaderProbeResult r = id3;
  r.durationS = _validDuration(duration);
  // ID3v1 fields are cut at 30 bytes, so they only fill what ID3v2 left empty.
  fillFirst(r.title, v1Title);
  fillFirst(r.artist, v1Artist);
  fillFirst(r.album, v1Album);
  fillFirst(r.genre, v1Genre);
  return r;
}

// ---- Ogg Vorbis ----

AudioHeaderProbeResult AudioTagScanner::_parseVorbisComments(Bytes b, std::size_t at) {
  AudioHeaderProbeResult r;
  if (at + 8 > b.size()) return r;
  // The layout is a vendor length, the vendor text, an entry count and then "name=value" entries,
  // each with its own length in front; all numbers are little-endian. vendor is 64 bits wide so
  // that the sum below cannot wrap.
  const std::uint64_t vendor = u32le(b, at);
  if (at + vendor + 8 > b.size()) return r;
  const std::uint32_t count = u32le(b, std::size_t(at + vendor + 4));
  std::size_t pos = std::size_t(at + vendor + 8);
  for (std::uint32_t n = 0; n < std::min<std::uint32_t>(count, 256) && pos + 4 <= b.size(); ++n) {
    const std::uint32_t entryLength = u32le(b, pos);
    pos += 4;
    // The length is compared with what is left, not added to pos. An entry that does not fit ends
    // the loop, and the fields found so far are kept.
    if (entryLength == 0 || entryLength > b.size() - pos) break;
    const QString entry = _decodeLatin1OrUtf8(b.subspan(pos, entryLength));
    pos += entryLength;
    const qsizetype eq = entry.indexOf(u'=');
    if (eq <= 0) continue;
    const QString name = entry.left(eq).trimmed().toLower();
    const std::optional<QString> value = cleanText(entry.mid(eq + 1));
    if (!value) continue;
    // "artist" overwrites, so the last one wins and also displaces an "albumartist" seen earlier,
    // while "albumartist" can only fill a gap. The other fields keep their first usable value.
    if (name == u"title") fillFirst(r.title, value);
    else if (name == u"artist") r.artist = value;
    else if (name == u"albumartist") fillFirst(r.artist, value);
    else if (name == u"album") fillFirst(r.album, value);
    else if (name == u"genre") fillFirst(r.genre, cleanGenreTag(value));
    else if (name == u"bpm" || name == u"tempo") fillFirst(r.bpm, parseTempo(*value, true));
    else if (name == u"initialkey" || name == u"initial_key" || name == u"key") fillFirst(r.musicalKey, value);
    else if (name == u"rating") fillFirst(r.rating, _parseRatingValue(*value));
  }
  return r;
}

AudioHeaderProbeResult AudioTagScanner::_probeOgg(File& file, std::uint64_t length) {
  const Buffer head = file.read(0, std::min<std::uint64_t>(length, 65536));
  const Bytes h(head);
  AudioHeaderProbeResult r;
  std::uint32_t sampleRate = 0;
  for (std::size_t i = 0; i + 16 < h.size(); ++i) {
    if (!asciiEq(h, i + 1, "vorbis")) continue;
    // A packet type byte precedes "vorbis": 1 marks the identification header, 3 the comments. The
    // rate is 12 bytes on, after the type, the name, a four-byte version and the channel count.
    if (h[i] == 1) sampleRate = u32le(h, i + 12);
    else if (h[i] == 3) {
      r = _parseVorbisComments(h, i + 7);
      break;
    }
  }
  if (sampleRate > 0) {
    const std::uint64_t n = std::min<std::uint64_t>(length, 65536);
    const Buffer tail = file.read(length - n, n);
    const Bytes t(tail);
    // Walks backwards to find the last page with a usable position. 14 is the room needed for
    // "OggS", two more bytes and the eight-byte position. The index is signed because it starts
    // below zero for a tiny tail and has to pass zero to end the loop.
    for (std::ptrdiff_t k = std::ptrdiff_t(t.size()) - 14; k >= 0; --k) {
      if (!asciiEq(t, std::size_t(k), "OggS")) continue;
      const std::uint64_t granule = u64le(t, std::size_t(k) + 6);
      // A position with all bits set means that no packet ends on the page, so the search goes on
      // to the page before. Otherwise it is the count of samples so far: 13230000 at 44100 Hz is
      // 300 seconds.
      if (granule > 0 && granule < (std::uint64_t(1) << 63) - 1) {
        r.durationS = _validDuration(double(granule) / sampleRate);
        break;
      }
    }
  }
  return r;
}

// ---- MP4 ----

struct AudioTagScanner::Mp4Accumulator {
  AudioHeaderProbeResult r;
};

struct AudioTagScanner::Mp4Item {
  std::optional<QString> name;
  std::optional<QString> text;
  std::optional<int> integer;
};

std::optional<AudioTagScanner::Mp4Item> AudioTagScanner::_readMp4IlstAtom(File& file, std::uint64_t start,
                                                                           std::uint64_t end) {
  // Reads the atom whole, so the range has to be bounded by the caller; _walkAtoms admits at most
  // 65536 bytes.
  const Buffer data = file.read(start, end - start);
  const Bytes d(data);
  Mp4Item item;
  for (std::size_t o = 0; o + 8 <= d.size();) {
    const std::uint32_t size = u32be(d, o);
    if (size < 8 || size > d.size() - o) break;
    // The text of a "name" atom starts after the 8-byte header and four bytes of version and
    // flags. A "data" atom has a type and four further bytes there, so its value starts at 16.
    if (asciiEq(d, o + 4, "name") && size > 12) {
      item.name = _decodeLatin1OrUtf8(d.subspan(o + 12, size - 12));
    } else if (asciiEq(d, o + 4, "data") && size > 16) {
      const std::uint32_t type = u32be(d, o + 8);
      const Bytes value = d.subspan(o + 16, size - 16);
      if (type == 0 || type == 1) item.text = _decodeLatin1OrUtf8(value);
      // Type 0 does not say what the value is, so it is offered both as text and as a number, and
      // the tag's name decides which is used. Only the first two bytes are read, big-endian.
      if ((type == 0 || type == 21) && value.size() >= 2) item.integer = value[0] << 8 | value[1];
    }
    o += size;
  }
  if (!item.text && !item.integer) return std::nullopt;
  return item;
}

void AudioTagScanner::_walkAtoms(File& file, std::uint64_t start, std::uint64_t end, int depth, Mp4Accumulator& acc) {
  // Atoms nest as the file dictates, so the depth limit bounds the recursion and the atom limit
  // below bounds each level.
  if (depth > 8) return;
  AudioHeaderProbeResult& r = acc.r;
  std::uint64_t p = start;
  for (int atoms = 0; atoms < 128 && p + 8 <= end; ++atoms) {
    const Buffer header = file.read(p, std::min<std::uint64_t>(end - p, 16));
    if (header.size() < 8) return;
    std::uint64_t size = u32be(header, 0);
    const QString type = latin1(header, 4, 4);
    std::uint64_t headerSize = 8;
    // A size of 1 means that the real size is in the next eight bytes; a size of 0 means that the
    // atom reaches to the end of its parent.
    if (size == 1 && header.size() == 16) {
      size = u64be(header, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = end - p;
    }
    // Ensures that p moves forward and that a child stays within its parent. Whatever breaks this
    // ends the level, because the start of the next atom is then unknown.
    if (size < headerSize || size > end - p) return;
    const std::uint64_t payloadStart = p + headerSize, payloadEnd = p + size;
    const std::uint64_t payload = size - headerSize;
    if (type == u"moov" || type == u"udta" || type == u"ilst") {
      _walkAtoms(file, payloadStart, payloadEnd, depth + 1, acc);
    } else if (type == u"meta") {
      // "meta" has four bytes of version and flags before its children; without the skip the first
      // child's size would be misread.
      if (payload > 4) _walkAtoms(file, payloadStart + 4, payloadEnd, depth + 1, acc);
    } else if (type == u"mvhd") {
      if (payload > 19) {
        const Buffer m = file.read(payloadStart, std::min<std::uint64_t>(payload, 36));
        std::uint64_t timescale = 0, duration = 0;
        // Version 1 stores the two dates before these fields in eight bytes each instead of four,
        // which moves the time scale from 12 to 20 and makes the duration 64 bits wide.
        if (!m.empty() && m[0] == 0 && m.size() >= 20) timescale = u32be(m, 12), duration = u32be(m, 16);
        else if (!m.empty() && m[0] == 1 && m.size() >= 32) timescale = u32be(m, 20), duration = u64be(m, 24);
        if (timescale != 0 && duration > 0) r.durationS = double(duration) / double(timescale);
      }
    } else if (depth >= 3 && payload <= 65536) {
      // Item atoms are looked for from depth 3 on, which covers an "ilst" under moov/meta as well
      // as under moov/udta/meta.
      if (const auto item = _readMp4IlstAtom(file, payloadStart, payloadEnd)) {
        const std::optional<QString> text = cleanText(item->text);
        if (type == u"\u00A9nam") fillFirst(r.title, text);
        else if (type == u"\u00A9ART") {
          if (text) r.artist = text;
        } else if (type == u"aART") fillFirst(r.artist, text);
        else if (type == u"\u00A9alb") fillFirst(r.album, text);
        else if (type == u"\u00A9gen") {
          if (item->text) fillFirst(r.genre, cleanGenreTag(item->text));
        } else if (type == u"gnre") {
          // "gnre" counts from one: 18 stands for index 17, "Rock".
          if (item->integer && *item->integer >= 1 && *item->integer <= 148)
            fillFirst(r.genre, genreName(*item->integer - 1));
        } else if (type == u"tmpo") {
          if (item->integer && *item->integer >= 40 && *item->integer <= 240)
            fillFirst(r.bpm, std::optional<double>(*item->integer));
        } else if (type == u"----" && item->name) {
          const QString name = item->name->toLower();
          if (name.contains(u"key")) fillFirst(r.musicalKey, text);
          else if ((name == u"bpm" || name == u"tbpm") && text) fillFirst(r.bpm, parseTempo(*text, false));
        }
      }
    }
    p += size;
  }
}

AudioHeaderProbeResult AudioTagScanner::_probeMp4(File& file, std::uint64_t length) {
  Mp4Accumulator acc;
  _walkAtoms(file, 0, length, 0, acc);
  // _walkAtoms stores the raw quotient, so the range check has to happen here.
  acc.r.durationS = _validDuration(acc.r.durationS);
  acc.r.rating.reset();
  return acc.r;
}

// ---- FLAC ----

namespace {

// Every tag field a later tag block (a FLAC comment block, an embedded ID3 chunk) found replaces
// the value found so far.
void replaceFoundTags(AudioHeaderProbeResult& r, const AudioHeaderProbeResult& later) {
  // The duration is deliberately absent from this list: it stays as the container's own header
  // gave it.
  if (later.title) r.title = later.title;
  if (later.artist) r.artist = later.artist;
  if (later.album) r.album = later.album;
  if (later.genre) r.genre = later.genre;
  if (later.bpm) r.bpm = later.bpm;
  if (later.musicalKey) r.musicalKey = later.musicalKey;
  if (later.rating) r.rating = later.rating;
}

}  // namespace

AudioHeaderProbeResult AudioTagScanner::_probeFlac(File& file, std::uint64_t length) {
  AudioHeaderProbeResult r;
  std::uint64_t pos = 4;
  for (int blocks = 0; blocks < 32 && pos + 4 <= length; ++blocks) {
    const Buffer header = file.read(pos, 4);
    if (header.size() < 4) break;
    const int type = header[0] & 0x7F;
    const bool last = header[0] & 0x80;
    const std::uint64_t size = std::uint64_t(header[1]) << 16 | std::uint64_t(header[2]) << 8 | header[3];
    // The loop condition keeps the subtraction from going below zero. The result is how much of
    // the block is really in the file, which matters when it was cut short.
    const std::uint64_t available = std::min(size, length - pos - 4);
    // A stream's length is in its STREAMINFO, which is always its first block and 34 bytes long;
    // read anywhere else, bytes that only begin with "fLaC" gave lengths of hundreds of minutes.
    if (type == 0 && blocks == 0 && size == 34 && available >= 18) {
      const Buffer s = file.read(pos + 4, 18);
      if (s.size() == 18) {
        // The rate is 20 bits wide and ends in the middle of a byte: 0A C4 4x gives 40960 + 3136 +
        // 4 = 44100. The sample count takes the low four bits of byte 13 and the next four bytes,
        // 36 bits in all.
        const std::uint64_t rate = std::uint64_t(s[10]) << 12 | std::uint64_t(s[11]) << 4 | s[12] >> 4;
        const std::uint64_t total = std::uint64_t(s[13] & 0x0F) << 32 | u32be(s, 14);
        if (rate != 0 && total != 0) r.durationS = double(total) / double(rate);
      }
    } else if (type == 4 && available >= 8 && available <= 524288) {
      replaceFoundTags(r, _parseVorbisComments(file.read(pos + 4, available), 0));
    }
    // Moves on by the declared size, not the available one, so a truncated block puts pos past the
    // end and stops the loop.
    pos += 4 + size;
    if (last) break;
  }
  r.durationS = _validDuration(r.durationS);
  return r;
}

// ---- AIFF and WAV ----

AudioHeaderProbeResult AudioTagScanner::_probeAiff(File& file, std::uint64_t length) {
  AudioHeaderProbeResult r;
  std::uint64_t pos = 12;
  for (int chunks = 0; chunks < 64 && pos + 8 <= length; ++chunks) {
    const Buffer header = file.read(pos, 8);
    if (header.size() < 8) break;
    const std::uint64_t size = u32be(header, 4);
    const std::uint64_t available = std::min(size, length - pos - 8);
    if (asciiEq(header, 0, "COMM") && available >= 18) {
      const Buffer comm = file.read(pos + 8, std::min<std::uint64_t>(available, 32));
      const std::uint32_t frames = u32be(comm, 2);
      const double rate = _readFloat80Be(comm);
      if (rate > 0 && frames != 0) r.durationS = frames / rate;
    } else if ((asciiEq(header, 0, "NAME") || asciiEq(header, 0, "AUTH")) && available >= 1 && available <= 4096) {
      const Buffer text = file.read(pos + 8, available);
      // Name chunks only fill gaps, while an ID3 chunk replaces what it finds, so ID3 values win
      // in either order.
      fillFirst(asciiEq(header, 0, "NAME") ? r.title : r.artist, cleanText(_decodeLatin1OrUtf8(text)));
    } else if ((asciiEq(header, 0, "ID3 ") || asciiEq(header, 0, "id3 ")) && available >= 10 && available <= 1048576) {
      replaceFoundTags(r, _parseId3v2Bytes(file.read(pos + 8, available)));
    }
    // Chunks are padded to an even length and the size does not include the pad byte: a size of 5
    // advances by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  r.durationS = _validDuration(r.durationS);
  return r;
}

AudioHeaderProbeResult AudioTagScanner::_probeWav(File& file, std::uint64_t length) {
  AudioHeaderProbeResult r;
  std::uint32_t channels = 0, sampleRate = 0, byteRate = 0, bitsPerSample = 0;
  std::optional<std::uint64_t> dataSize;
  std::uint64_t pos = 12;
  for (int chunks = 0; chunks < 64 && pos + 8 <= length; ++chunks) {
    const Buffer header = file.read(pos, 8);
    if (header.size() < 8) break;
    const std::uint64_t size = u32le(header, 4);
    const std::uint64_t available = std::min(size, length - pos - 8);
    if (asciiEq(header, 0, "fmt ") && available >= 16) {
      const Buffer fmt = file.read(pos + 8, std::min<std::uint64_t>(available, 64));
      channels = u16le(fmt, 2);
      sampleRate = u32le(fmt, 4);
      byteRate = u32le(fmt, 8);
      bitsPerSample = u16le(fmt, 14);
    } else if (asciiEq(header, 0, "data")) {
      // Takes the bytes present, not the declared size, so a truncated file or an oversized length
      // field does not inflate the duration.
      dataSize = available;
    } else if (asciiEq(header, 0, "LIST") && available >= 12 && available <= 262144) {
      const Buffer list = file.read(pos + 8, available);
      const Bytes l(list);
      if (asciiEq(l, 0, "INFO")) {
        for (std::size_t o = 4; o + 8 <= l.size();) {
          const std::uint64_t subSize = u32le(l, o + 4);
          const std::optional<QString> value =
              cleanText(_decodeLatin1OrUtf8(slice(l, o + 8, std::size_t(std::min<std::uint64_t>(o + 8 + subSize, l.size())))));
          if (value) {
            if (asciiEq(l, o, "INAM")) fillFirst(r.title, value);
            else if (asciiEq(l, o, "IART")) fillFirst(r.artist, value);
            else if (asciiEq(l, o, "IPRD")) fillFirst(r.album, value);
            else if (asciiEq(l, o, "IGNR")) fillFirst(r.genre, cleanGenreTag(value));
          }
          // Sub-chunks are padded to even lengths too. The sum is formed in 64 bits and checked
          // before it becomes the offset; a last entry that is too long has already been read up
          // to the end of the list.
          const std::uint64_t next = o + 8 + subSize + (subSize & 1);
          if (next > l.size()) break;
          o = std::size_t(next);
        }
      }
    } else if ((asciiEq(header, 0, "id3 ") || asciiEq(header, 0, "ID3 ")) && available >= 10 && available <= 1048576) {
      replaceFoundTags(r, _parseId3v2Bytes(file.read(pos + 8, available)));
    }
    pos += 8 + size + (size & 1);
  }
  std::optional<double> duration;
  if (dataSize && *dataSize >= 1) {
    // Computed after the walk, since it needs both "fmt " and "data". The stored byte rate is
    // preferred: 10584000 bytes at 176400 per second are 60 seconds.
    if (byteRate >= 1) {
      duration = double(*dataSize) / byteRate;
    } else if (channels >= 1 && sampleRate >= 1 && bitsPerSample >= 1) {
      // Without a byte rate, 2 channels of 16 bits make a block of 4 bytes. Fewer than 8 bits per
      // sample make it 0, and the duration then stays unset instead of being divided by zero.
      const std::uint64_t block = std::uint64_t(channels) * (bitsPerSample / 8);
      if (block >= 1) duration = double(*dataSize) / (double(block) * sampleRate);
    }
  }
  r.durationS = _validDuration(duration);
  return r;
}

}  // namespace kavrel::app
