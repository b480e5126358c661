/*
 * Checks a KWVF image and exposes its four levels as views, without copying the bins. parse
 * validates the fixed header first, then the bin counts against the duration, then the total
 * length, and only after that cuts the views, so each step relies on the ones before it.
 * readOverviewRmsSync takes a lighter path that reads just the head of a file and reports failure
 * as an empty optional. Both it and KwvfData::overviewRms reduce the overview through
 * extractOverviewRmsFromBytes.
 */
#include "waveform/kwvf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kavrel::app {
namespace {

constexpr std::uint16_t kVersion = 1;
constexpr double kReferenceAmplitude = 2.0;
constexpr double kAmplitudeTolerance = 0.000001;
constexpr std::size_t kMaxOverviewPoints = 256;

// Fields are little-endian, so bytes 34 12 (hex) give 0x1234. Neither this nor u32At checks
// bounds; callers first make sure that the whole header is present.
std::uint16_t u16At(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened to unsigned before shifting, as a top byte of 0x80 or more would
  // otherwise reach the sign bit of an int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

float f32At(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint32_t bits = u32At(b, at);
  float value;
  // memcpy reinterprets the bits without breaking the aliasing rules that a pointer cast would.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool hasMagic(std::span<const std::uint8_t> b) {
  return b[0] == 'K' && b[1] == 'W' && b[2] == 'V' && b[3] == 'F';
}

[[noreturn]] void fail(const std::string& message) { throw KwvfFormatException(message); }

std::string num(std::uint64_t v) { return std::to_string(v); }

std::string hex(unsigned v) {
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  return std::string(buf, end);
}

}  // namespace

std::string kwvfNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits and exponent, then laid out the way script runtimes print doubles.
  char buf[64];
  // 12.5 comes out as "1.25e+01", which becomes digits "125" with exponent 1. Below, k is the
  // number of digits and n the place of the decimal point, here 3 and 2.
  const auto end = std::to_chars(buf, buf + sizeof buf, std::abs(value), std::chars_format::scientific).ptr;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  std::string out = value < 0 ? "-" : "";
  // Whole numbers are padded with zeros up to the point: 1500 has digits "15" and n 4, giving
  // "1500.0".
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<std::size_t>(n - k), '0') + ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.001 has n -2, so two zeros go before its digit. The range ends at 0.000001; 1e-7 has n -6
    // and falls to the exponent form.
    out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
  }
  return out;
}

std::span<const std::uint8_t> KwvfData::levelBytes(KwvfZoomLevel level) const {
  switch (level) {
    case KwvfZoomLevel::overview2200: return overview;
    case KwvfZoomLevel::detail75Hz: return detail75Hz;
    case KwvfZoomLevel::detail150Hz: return detail150Hz;
    case KwvfZoomLevel::detail300Hz: return detail300Hz;
  }
  // Reached only for a value outside the enumerators; the caller gets an empty view.
  return {};
}

std::vector<double> KwvfData::overviewRms() const {
  return KwvfReader::extractOverviewRmsFromBytes(overview, binCount());
}

KwvfData KwvfReader::parse(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner) {
  const std::size_t length = bytes.size();
  // Must come first: the header fields below are read at fixed offsets without bounds checks.
  if (length < kKwvfHeaderSize)
    fail("KWVF buffer too short: expected >= " + num(kKwvfHeaderSize) + " bytes, got " + num(length));
  if (!hasMagic(bytes)) fail("Invalid KWVF magic header (expected \"KWVF\")");
  const std::uint16_t version = u16At(bytes, 4);
  if (version != kVersion) fail("Unsupported KWVF version " + num(version) + " (expected 1)");
  const std::uint16_t flags = u16At(bytes, 6);
  if (flags > 1) fail("Unsupported KWVF header flags: 0x" + hex(flags));
  if (u32At(bytes, 8) == 0) fail("KWVF sample_rate must be > 0");
  const std::uint32_t durationMs = u32At(bytes, 12);
  if (durationMs == 0) fail("KWVF duration_ms must be > 0");
  const double amplitude = f32At(bytes, 16);
  // The finite test is needed because a NaN compares false against the tolerance and would pass.
  if (!std::isfinite(amplitude) || std::abs(amplitude - kReferenceAmplitude) > kAmplitudeTolerance)
    fail("KWVF reference_amplitude must equal " + kwvfNumberText(kReferenceAmplitude) + ", got " +
         kwvfNumberText(amplitude));
  const std::uint32_t overviewBins = u32At(bytes, 20);
  if (overviewBins != kKwvfOverviewBins)
    fail("KWVF overview_bins must equal " + num(kKwvfOverviewBins) + ", got " + num(overviewBins));
  const std::uint32_t b75 = u32At(bytes, 24);
  const std::uint32_t b150 = u32At(bytes, 28);
  const std::uint32_t b300 = u32At(bytes, 32);
  if (b75 == 0 || b150 == 0 || b300 == 0) fail("KWVF zoom bin counts (75/150/300 Hz) must all be > 0");
  if (b75 > b150 || b150 > b300)
    fail("KWVF zoom bin counts must be monotonic (" + num(b75) + " <= " + num(b150) + " <= " + num(b300) + ")");
  const struct {
    const char* name;
    std::uint32_t count;
    int rate;
  } levels[] = {{"bins_75hz", b75, 75}, {"bins_150hz", b150, 150}, {"bins_300hz", b300, 300}};
  for (const auto& level : levels) {
    // A count may be one bin off the rounded-up length. For 1500 ms at 75 Hz, 112.5 rounds up to
    // 113, so 112 to 114 are accepted.
    const double expected = std::ceil(static_cast<double>(durationMs) / 1000.0 * level.rate);
    if (std::abs(static_cast<double>(level.count) - expected) > 1.0)
      fail(std::string("KWVF ") + level.name + " (" + num(level.count) + ") inconsistent with duration_ms=" +
           num(durationMs) + " (expected " + num(static_cast<std::uint64_t>(expected)) + " ±1)");
  }
  // 64-bit sums: three u32 counts times 6 cannot overflow here.
  const std::uint64_t total = kKwvfOverviewEnd + kKwvfBinSize * (std::uint64_t{b75} + b150 + b300);
  if (length < total)
    fail("KWVF payload truncated: expected at least " + num(total) + " bytes, got " + num(length));
  // Flag value 1 permits extra bytes after the last level; with flags 0 the length must match
  // exactly.
  if (flags == 0 && length != total)
    fail("KWVF unexpected trailing bytes: expected exact " + num(total) + " bytes, got " + num(length));

  KwvfData data;
  data.header.durationMs = durationMs;
  // The levels lie back to back. A 1000 ms file with 75, 150 and 300 bins has e75 at 13,686, e150
  // at 14,586 and its end at 16,386.
  const std::size_t e75 = kKwvfOverviewEnd + kKwvfBinSize * b75;
  const std::size_t e150 = e75 + kKwvfBinSize * b150;
  data.overview = bytes.subspan(kKwvfHeaderSize, kKwvfOverviewEnd - kKwvfHeaderSize);
  data.detail75Hz = bytes.subspan(kKwvfOverviewEnd, e75 - kKwvfOverviewEnd);
  data.detail150Hz = bytes.subspan(e75, e150 - e75);
  // Ends at total rather than at the buffer's end, so permitted trailing bytes do not show up as
  // bins.
  data.detail300Hz = bytes.subspan(e150, static_cast<std::size_t>(total) - e150);
  data.owner = std::move(owner);
  return data;
}

std::optional<std::vector<double>> KwvfReader::readOverviewRmsSync(const std::string& path) noexcept {
  try {
    // Never waiting on the name (a named pipe opens at once), nor reading anything but a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // Testing the open descriptor instead of the path means that the file checked is the file
    // read, even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    std::uint8_t head[kKwvfOverviewEnd];
    std::size_t got = 0;
    // read may return fewer bytes than asked, so it repeats until the head is full. End of file or
    // an error leaves got short, which is rejected after the close.
    while (got < sizeof head) {
      const ssize_t n = ::read(fd, head + got, sizeof head - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < sizeof head) return std::nullopt;
    const std::span<const std::uint8_t> bytes(head, sizeof head);
    // Detail counts, duration and total length are not checked here, so a file that parse rejects
    // can still yield a curve.
    if (!hasMagic(bytes) || u16At(bytes, 4) != kVersion || u32At(bytes, 20) != kKwvfOverviewBins)
      return std::nullopt;
    return extractOverviewRmsFromBytes(bytes.subspan(kKwvfHeaderSize), kKwvfOverviewBins);
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<double> KwvfReader::extractOverviewRmsFromBytes(std::span<const std::uint8_t> overview,
                                                            std::size_t binCount) {
  // The smaller of the claimed count and the whole bins present, so a wrong binCount cannot read
  // past the bytes.
  const std::size_t n = std::min(binCount, overview.size() / kKwvfBinSize);
  if (n == 0) return {};
  const std::size_t points = std::min(n, kMaxOverviewPoints);
  std::vector<double> out(points);
  for (std::size_t i = 0; i < points; ++i) {
    // Integer division spreads the bins without gaps or overlaps: 2200 bins over 256 points give
    // point 0 bins 0..7 and point 1 bins 8..16.
    const std::size_t start = i * n / points;
    const std::size_t end = std::max(start + 1, (i + 1) * n / points);
    double sum = 0;
    for (std::size_t j = start; j < end; ++j) {
      const std::uint8_t* bin = overview.data() + j * kKwvfBinSize;
      // A bin with a zero loudness byte falls back to half its larger peak: peaks of 0 and 102
      // count as 0.2.
      sum += bin[2] > 0 ? bin[2] / 255.0 : std::max(bin[0], bin[1]) / 255.0 * 0.5;
    }
    out[i] = std::clamp(sum / static_cast<double>(end - start), 0.0, 1.0);
  }
  return out;
}

}  // namespace kavrel::app
