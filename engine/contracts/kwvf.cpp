/*
 * Builds, writes and reads the fixed header of a waveform cache file. make() derives the level bin
 * counts from the duration, to_bytes() lays the fields out at fixed offsets, and from_bytes()
 * reads the same offsets back and validates them. The offsets in those two must change together.
 * Failures come back as InvalidKwvfHeader errors rather than exceptions.
 */
#include "contracts/kwvf.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace kavrel::contracts {
namespace {

// Rounds up so that a partly filled last bin still counts: 1.001 s at 75 per second is 75.075,
// hence 76 bins. The negated test also turns NaN into 0, and the upper clamp comes before the cast
// because converting an out-of-range double to an integer is undefined.
std::uint32_t level_bins(double seconds, double rate) {
  const double bins = std::ceil(seconds * rate);
  if (!(bins > 0.0)) return 0;
  if (bins >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(bins);
}

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Starts from the highest byte so that the first byte ends up lowest: 44 AC 00 00 (hex) gives
// 0xAC44, or 44100.
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

Unexpected<ContractError> header_error(std::string text) {
  return unexpected(ContractError(ContractError::InvalidKwvfHeader{std::move(text)}));
}

}  // namespace

Expected<KwvfHeader, ContractError> KwvfHeader::make(std::uint32_t sample_rate, std::uint32_t duration_ms) {
  if (sample_rate == 0 || duration_ms == 0) {
    return header_error("sample_rate and duration_ms must be > 0");
  }
  // At exactly this limit, 172800 s, the 300 Hz level gets 51,840,000 bins, which equals
  // kMaxLevelBins, so from_bytes() still accepts the header.
  if (duration_ms > kMaxDurationMs) {
    return header_error("duration_ms exceeds the limit of " + std::to_string(kMaxDurationMs));
  }
  KwvfHeader h;
  h.sample_rate = sample_rate;
  h.duration_ms = duration_ms;
  const double seconds = static_cast<double>(duration_ms) / 1000.0;
  h.bins_75hz = level_bins(seconds, 75.0);
  h.bins_150hz = level_bins(seconds, 150.0);
  h.bins_300hz = level_bins(seconds, 300.0);
  return h;
}

// Writing field by field keeps the bytes independent of the host's byte order. The float travels
// as its bit pattern: 2.0f is 0x40000000, stored as 00 00 00 40.
std::array<std::uint8_t, KwvfHeader::kSize> KwvfHeader::to_bytes() const noexcept {
  std::array<std::uint8_t, kSize> out{};
  std::memcpy(out.data(), "KWVF", 4);
  put_u16(&out[4], version);
  put_u16(&out[6], flags);
  put_u32(&out[8], sample_rate);
  put_u32(&out[12], duration_ms);
  put_u32(&out[16], std::bit_cast<std::uint32_t>(reference_amplitude));
  put_u32(&out[20], overview_bins);
  put_u32(&out[24], bins_75hz);
  put_u32(&out[28], bins_150hz);
  put_u32(&out[32], bins_300hz);
  return out;
}

// The first operand is widened so that the whole sum runs in 64 bits. One second of audio has 2200
// + 75 + 150 + 300 = 2725 bins, a payload of 16350 bytes.
std::uint64_t KwvfHeader::total_bins() const noexcept {
  return std::uint64_t{overview_bins} + bins_75hz + bins_150hz + bins_300hz;
}

Expected<KwvfHeader, ContractError> KwvfHeader::from_bytes(std::span<const std::uint8_t> bytes) {
  // Must come before any read through p, since the fixed offsets below reach up to byte 35.
  if (bytes.size() < kSize) {
    return header_error("expected at least 36 bytes, got " + std::to_string(bytes.size()));
  }
  const std::uint8_t* p = bytes.data();
  if (std::memcmp(p, "KWVF", 4) != 0) return header_error("invalid magic bytes (expected KWVF)");
  KwvfHeader h;
  h.version = get_u16(p + 4);
  if (h.version != kVersion) {
    return header_error("unsupported KWVF version " + std::to_string(h.version));
  }
  h.flags = get_u16(p + 6);
  h.sample_rate = get_u32(p + 8);
  h.duration_ms = get_u32(p + 12);
  h.reference_amplitude = std::bit_cast<float>(get_u32(p + 16));
  h.overview_bins = get_u32(p + 20);
  h.bins_75hz = get_u32(p + 24);
  h.bins_150hz = get_u32(p + 28);
  h.bins_300hz = get_u32(p + 32);
  // The first test refuses NaN and infinities, the second zero and negative values.
  if (!std::isfinite(h.reference_amplitude) || !(h.reference_amplitude > 0.0f)) {
    return header_error("reference_amplitude must be finite and > 0");
  }
  // The three level counts may be 0; the overview may not.
  if (h.sample_rate == 0 || h.duration_ms == 0 || h.overview_bins == 0) {
    return header_error("sample_rate, duration_ms, and overview_bins must be > 0");
  }
  for (const std::uint32_t bins : {h.overview_bins, h.bins_75hz, h.bins_150hz, h.bins_300hz}) {
    if (bins > kMaxLevelBins) {
      return header_error("bin count " + std::to_string(bins) + " exceeds the limit of " +
                          std::to_string(kMaxLevelBins));
    }
  }
  return h;
}

// Header failures pass through unchanged. A payload larger than needed is accepted; with 2725
// bins, 16350 bytes pass and 16349 fail.
Expected<KwvfHeader, ContractError> KwvfHeader::from_bytes(std::span<const std::uint8_t> bytes,
                                          std::uint64_t payload_size) {
  auto header = from_bytes(bytes);
  if (header && header->payload_bytes() > payload_size) {
    return header_error("bin counts need " + std::to_string(header->payload_bytes()) +
                        " payload bytes, only " + std::to_string(payload_size) + " available");
  }
  return header;
}

}  // namespace kavrel::contracts
