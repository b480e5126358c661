#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "contracts/error.h"
#include "contracts/expected.h"

namespace kavrel::contracts {

// The fixed 36-byte little-endian header of a waveform cache file (magic "KWVF", version 1),
// followed on disk by the overview and the 75, 150 and 300 bins-per-second levels, 6 bytes per bin.
struct KwvfHeader {
  static constexpr std::size_t kSize = 36;
  static constexpr std::size_t kBytesPerBin = 6;
  static constexpr std::uint16_t kVersion = 1;
  static constexpr std::uint32_t kOverviewBins = 2200;
  static constexpr float kReferenceAmplitude = 2.0f;
  // Longest track a cache describes, and the largest bin count a section may claim (300 bins per
  // second for that long).
  static constexpr std::uint32_t kMaxDurationMs = 48u * 60u * 60u * 1000u;
  static constexpr std::uint32_t kMaxLevelBins = 300u * 60u * 60u * 48u;

  std::uint16_t version = kVersion;
  std::uint16_t flags = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t duration_ms = 0;
  float reference_amplitude = kReferenceAmplitude;
  std::uint32_t overview_bins = kOverviewBins;
  std::uint32_t bins_75hz = 0;
  std::uint32_t bins_150hz = 0;
  std::uint32_t bins_300hz = 0;

  // Header for a track; fails when either value is 0 or the track is longer than kMaxDurationMs
  // (its bin counts would pass no reader).
  static Expected<KwvfHeader, ContractError> make(std::uint32_t sample_rate, std::uint32_t duration_ms);

  std::array<std::uint8_t, kSize> to_bytes() const noexcept;

  // Reads the first 36 bytes of `bytes` (the whole file or its beginning; later bytes are not
  // looked at) with the header checks. Each of the four bin counts must also be at most
  // kMaxLevelBins, so that no caller sizes a buffer from an absurd count.
  static Expected<KwvfHeader, ContractError> from_bytes(std::span<const std::uint8_t> bytes);
  // The same, and the bins the header promises must fit in the `payload_size` bytes the caller
  // holds after the header.
  static Expected<KwvfHeader, ContractError> from_bytes(std::span<const std::uint8_t> bytes,
                                       std::uint64_t payload_size);

  // Total number of bins of the four sections, and the payload size in bytes they take.
  std::uint64_t total_bins() const noexcept;
  std::uint64_t payload_bytes() const noexcept { return total_bins() * kBytesPerBin; }

  friend bool operator==(const KwvfHeader&, const KwvfHeader&) = default;
};

}  // namespace kavrel::contracts
