/*
 * Builds, writes, checks and maps waveform payloads: a header, an overview of 2200 bins, then
 * detail levels at 75, 150 and 300 bins per second, back to back. The builder cuts or pads each
 * detail level to the count the header states, because a reader finds the levels by those counts
 * alone. Opening a file maps it, validates header and length, and only then works out where each
 * level lies. Builder, validator and mapped file must keep to the same order and sizes.
 */
#include "waveform/kwvf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dsp/analysis_kernels.h"
#include "io/atomic_file.h"
#include "io/regular_file.h"

namespace kavrel::engine::waveform {
namespace {

constexpr std::size_t kHeaderSize = KwvfHeader::kSize;
constexpr std::size_t kBin = KwvfHeader::kBytesPerBin;
constexpr std::uint32_t kOverviewBins = KwvfHeader::kOverviewBins;
constexpr std::size_t kOverviewEnd = kHeaderSize + kOverviewBins * kBin;  // 13236

// Number of bins a duration needs, a started bin counting whole: 1001 ms at 75 per second is
// 75.075, so 76. The negated test also sends NaN to 0, and the upper bound avoids converting a
// double too large for uint64_t, which is undefined.
std::uint64_t expected_bins(std::uint32_t duration_ms, double rate) {
  const double v = std::ceil(static_cast<double>(duration_ms) / 1000.0 * rate);
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::string WaveformError::message() const {
  switch (kind) {
    case Kind::InvalidAudio:
      return "invalid audio input: " + detail;
    case Kind::CorruptPayload:
      return "corrupt or unsupported `.kwvf` payload: " + detail;
    case Kind::Io:
      return "io error: " + detail;
  }
  return detail;
}

WaveformResult<KwvfBuild> KwvfBuilder::build_bytes_from_stereo(std::span<const float> left,
                                                                std::span<const float> right,
                                                                std::uint32_t sample_rate) {
  if (sample_rate == 0) return WaveformError::invalid_audio("sample_rate must be > 0");
  if (left.empty() || right.empty()) {
    return WaveformError::invalid_audio("stereo audio buffers must be non-empty");
  }
  if (left.size() != right.size()) {
    return WaveformError::invalid_audio("left/right channel length mismatch (" +
                                        std::to_string(left.size()) + " vs " +
                                        std::to_string(right.size()) + ")");
  }
  const std::size_t frames = left.size();
  // Kept within 1 to 4294967295, so the conversion to uint32_t is defined and a single frame at
  // 44100 Hz, about 0.02 ms, still counts as 1 ms.
  double ms = std::round(static_cast<double>(frames) / sample_rate * 1000.0);
  ms = std::clamp(ms, 1.0, 4294967295.0);
  auto made = KwvfHeader::make(sample_rate, static_cast<std::uint32_t>(ms));
  if (!made) return WaveformError::invalid_audio(made.error().to_string());
  const KwvfHeader header = made.value();

  KwvfBuild out;
  out.header = header;
  out.bytes.reserve(kOverviewEnd + kBin * (static_cast<std::size_t>(header.bins_75hz) +
                                           header.bins_150hz + header.bins_300hz));
  const auto head = header.to_bytes();
  out.bytes.insert(out.bytes.end(), head.begin(), head.end());

  // Overview: 2200 bins over the whole track.
  dsp::WaveformBinAccumulator bin(sample_rate);
  std::vector<std::uint8_t> overview(kOverviewBins * kBin, 0);
  if (frames >= kOverviewBins) {
    const auto bins = static_cast<std::uint32_t>(
        dsp::run_waveform_bins(bin, left.data(), right.data(), frames,
                               static_cast<double>(frames) / kOverviewBins, kOverviewBins,
                               overview.data()));
    // If the run ends short of 2200 bins, the last one is repeated. Starting at 1 or later keeps j
    // - 1 in range; with no bins at all, the zeros of bin 0 are spread.
    for (std::uint32_t j = std::max(bins, 1u); j < kOverviewBins; ++j) {
      std::memcpy(&overview[j * kBin], &overview[(j - 1) * kBin], kBin);
    }
  } else {
    std::vector<std::uint8_t> records(frames * kBin);
    for (std::size_t i = 0; i < frames; ++i) {
      bin.add(dsp::waveform_mono(left[i], right[i]));
      bin.emit(&records[i * kBin]);
    }
    // With fewer frames than bins, each frame has its own record and the records are stretched
    // over the overview. For 1100 frames each is used twice, and bin 2199 takes record 1099, the
    // last one.
    for (std::uint32_t j = 0; j < kOverviewBins; ++j) {
      const std::size_t source = static_cast<std::size_t>(j) * frames / kOverviewBins;
      std::memcpy(&overview[j * kBin], &records[source * kBin], kBin);
    }
  }
  out.bytes.insert(out.bytes.end(), overview.begin(), overview.end());

  // Detail levels, fitted to the header's counts.
  const std::uint32_t rates[3] = {75, 150, 300};
  const std::uint32_t counts[3] = {header.bins_75hz, header.bins_150hz, header.bins_300hz};
  std::vector<std::uint8_t> scratch;
  for (int level = 0; level < 3; ++level) {
    // Bins expected from the exact frame count, with room for four more. The header's duration is
    // rounded, so the two can differ: 44111 frames at 44100 Hz give 76 bins at 75 per second here,
    // while 1000 ms amounts to 75.
    const double n = std::ceil(static_cast<double>(frames) / sample_rate * rates[level]);
    const auto room = static_cast<std::size_t>(n) + 4;
    scratch.assign(room * kBin, 0);
    std::uint32_t written = 0;
    kavrel_detail_waveform(left.data(), right.data(), static_cast<std::uint32_t>(frames),
                           rates[level], scratch.data(),
                           static_cast<std::int32_t>(std::min<std::size_t>(room, INT32_MAX)),
                           sample_rate, &written);
    // The header's count decides the length of the level. Surplus bins are cut and missing ones
    // filled with the last bin kept, or with zeros when there is none, since keep - 1 would wrap
    // then.
    const std::size_t want = counts[level];
    const std::size_t keep = std::min<std::size_t>(written, want);
    out.bytes.insert(out.bytes.end(), scratch.begin(), scratch.begin() + keep * kBin);
    for (std::size_t j = keep; j < want; ++j) {
      if (keep == 0) {
        out.bytes.insert(out.bytes.end(), kBin, 0);
      } else {
        const std::size_t last = (keep - 1) * kBin;
        out.bytes.insert(out.bytes.end(), scratch.begin() + last, scratch.begin() + last + kBin);
      }
    }
  }
  return out;
}

WaveformResult<KwvfHeader> KwvfBuilder::write_from_stereo(const std::filesystem::path& path,
                                                          std::span<const float> left,
                                                          std::span<const float> right,
                                                          std::uint32_t sample_rate) {
  auto built = build_bytes_from_stereo(left, right, sample_rate);
  if (auto* error = std::get_if<WaveformError>(&built)) return *error;
  auto& build = std::get<KwvfBuild>(built);
  if (auto ec = write_atomic(path, build.bytes)) return WaveformError::io(ec);
  return build.header;
}

std::error_code write_atomic(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes) {
  // The parent folders must exist before the file is opened, and commit is reached only when the
  // write reported no error.
  if (auto ec = io::create_parent_folders(path.string())) return ec;
  io::AtomicFile file;
  if (auto ec = file.open(path.string())) return ec;
  if (auto ec = file.write(bytes.data(), bytes.size())) return ec;
  return file.commit();
}

WaveformResult<KwvfHeader> validate_kwvf_slice(std::span<const std::uint8_t> bytes) {
  auto parsed = KwvfHeader::from_bytes(bytes);
  if (!parsed) return WaveformError::corrupt(parsed.error().to_string());
  const KwvfHeader h = parsed.value();
  char buf[256];
  if (std::fabs(h.reference_amplitude - 2.0f) > 1.1920929e-7f) {
    std::snprintf(buf, sizeof buf, "reference_amplitude must equal 2, got %g",
                  static_cast<double>(h.reference_amplitude));
    return WaveformError::corrupt(buf);
  }
  if (h.overview_bins != kOverviewBins) {
    return WaveformError::corrupt("overview_bins must equal 2200, got " +
                                  std::to_string(h.overview_bins));
  }
  // Bit 0 is the one flag accepted; it permits bytes after the last level, as the length check
  // below shows.
  if (h.flags > 1) {
    std::snprintf(buf, sizeof buf, "unsupported header flag bits: 0x%x", h.flags);
    return WaveformError::corrupt(buf);
  }
  // Needed beside the tolerance further down: 1 ms expects 1 bin per level, so a count of 0 would
  // pass there as one off.
  if (h.bins_75hz == 0 || h.bins_150hz == 0 || h.bins_300hz == 0) {
    return WaveformError::corrupt("zoom bin counts (75/150/300 Hz) must all be > 0");
  }
  if (!(h.bins_75hz <= h.bins_150hz && h.bins_150hz <= h.bins_300hz)) {
    std::snprintf(buf, sizeof buf,
                  "zoom bin counts must be monotonic (75hz=%" PRIu32 " <= 150hz=%" PRIu32
                  " <= 300hz=%" PRIu32 ")",
                  h.bins_75hz, h.bins_150hz, h.bins_300hz);
    return WaveformError::corrupt(buf);
  }
  const struct {
    const char* field;
    std::uint32_t count;
    double rate;
  } levels[3] = {{"bins_75hz", h.bins_75hz, 75.0},
                 {"bins_150hz", h.bins_150hz, 150.0},
                 {"bins_300hz", h.bins_300hz, 300.0}};
  for (const auto& level : levels) {
    const std::uint64_t expected = expected_bins(h.duration_ms, level.rate);
    const std::uint64_t count = level.count;
    // Takes the smaller from the larger, as unsigned values would wrap otherwise. For 1000 ms at
    // 75 per second, 74 to 76 bins pass.
    const std::uint64_t diff = count > expected ? count - expected : expected - count;
    if (diff > 1) {
      std::snprintf(buf, sizeof buf,
                    "%s (%" PRIu64 ") inconsistent with duration_ms=%" PRIu32
                    " (expected %" PRIu64 " \u00b11)",
                    level.field, count, h.duration_ms, expected);
      return WaveformError::corrupt(buf);
    }
  }
  // The first count is widened so that the sum is made in 64 bits and large counts cannot wrap to
  // a small length.
  const std::uint64_t expected_len =
      kOverviewEnd + kBin * (static_cast<std::uint64_t>(h.bins_75hz) + h.bins_150hz + h.bins_300hz);
  if (bytes.size() < expected_len) {
    return WaveformError::corrupt("payload truncated: expected at least " +
                                  std::to_string(expected_len) + " bytes, got " +
                                  std::to_string(bytes.size()));
  }
  if (bytes.size() > expected_len && h.flags != 1) {
    return WaveformError::corrupt("unexpected trailing bytes: expected exact " +
                                  std::to_string(expected_len) + ", got " +
                                  std::to_string(bytes.size()));
  }
  return h;
}

WaveformResult<KwvfMappedFile> KwvfMappedFile::open(const std::filesystem::path& path) {
  auto opened = io::open_regular_file(path.string());
  if (!opened) return WaveformError{WaveformError::Kind::Io, opened.error().message};
  const auto size = static_cast<std::size_t>(opened.value().size());
  // From here this function has to close the descriptor itself, on the failure path and after
  // mapping. A mapping stays valid once its descriptor is closed.
  const int fd = opened.value().release();
  const std::uint8_t* data = nullptr;
  // mmap refuses a length of 0, so an empty file skips it and reaches the validator as an empty
  // span.
  if (size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      // Saved first, since close may change errno.
      const auto error = last_error();
      ::close(fd);
      return WaveformError::io(error);
    }
    data = static_cast<const std::uint8_t*>(mapped);
  }
  ::close(fd);

  KwvfMappedFile file;
  file.data_ = data;
  file.size_ = size;
  auto checked = validate_kwvf_slice(file.bytes());
  if (auto* error = std::get_if<WaveformError>(&checked)) return *error;  // file unmaps here
  file.header_ = std::get<KwvfHeader>(checked);
  // Each level starts where the one before ends. The validator has already compared the sum with
  // the file size, so the offsets lie inside the mapping; trailing bytes allowed by the flag
  // belong to no level.
  file.end_overview_ = kOverviewEnd;
  file.end_75_ = file.end_overview_ + kBin * file.header_.bins_75hz;
  file.end_150_ = file.end_75_ + kBin * file.header_.bins_150hz;
  file.end_300_ = file.end_150_ + kBin * file.header_.bins_300hz;
  return file;
}

// Assignment unmaps any data_ that is not null, so this depends on data_ starting out null.
KwvfMappedFile::KwvfMappedFile(KwvfMappedFile&& other) noexcept { *this = std::move(other); }

KwvfMappedFile& KwvfMappedFile::operator=(KwvfMappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    // The source gives up its pointer, so the mapping has one owner and is unmapped once. Its
    // header and offsets stay set, so it should only be assigned to or destroyed afterwards.
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    header_ = other.header_;
    end_overview_ = other.end_overview_;
    end_75_ = other.end_75_;
    end_150_ = other.end_150_;
    end_300_ = other.end_300_;
  }
  return *this;
}

KwvfMappedFile::~KwvfMappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// The span borrows from the mapping and must not be used once the mapping's owner is gone. A level
// other than the three detail ones gets the overview, which starts after the header.
std::span<const std::uint8_t> KwvfMappedFile::level_bytes(KwvfLevel level) const {
  switch (level) {
    case KwvfLevel::Bins75:
      return {data_ + end_overview_, end_75_ - end_overview_};
    case KwvfLevel::Bins150:
      return {data_ + end_75_, end_150_ - end_75_};
    case KwvfLevel::Bins300:
      return {data_ + end_150_, end_300_ - end_150_};
    default:
      return {data_ + kHeaderSize, end_overview_ - kHeaderSize};
  }
}

}  // namespace kavrel::engine::waveform
