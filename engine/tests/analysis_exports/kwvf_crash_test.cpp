// A waveform cache write killed at any moment leaves no partial file at its target: the target is
// either absent or one complete, valid cache.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "../io/fixtures.h"
#include "waveform/kwvf.h"

namespace {

using kavrel::contracts::KwvfHeader;

// The image of a one-hour cache (about 11 MB) whose payload bytes all equal `fill`.
std::vector<std::uint8_t> cache_image(std::uint8_t fill) {
  const auto header = KwvfHeader::make(44100, 60u * 60u * 1000u);
  EXPECT_TRUE(header.has_value());
  const auto head = header.value().to_bytes();
  std::vector<std::uint8_t> image(head.begin(), head.end());
  image.resize(KwvfHeader::kSize + header.value().payload_bytes(), fill);
  return image;
}

TEST(KwvfCrashSafety, KilledWriterLeavesNoPartialTarget) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delay_us(0, 120000);
  const std::vector<std::uint8_t> images[2] = {cache_image(0x11), cache_image(0x22)};
  int complete = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::filesystem::path dir = kavrel::test::fixture_path("crash-" + std::to_string(round));
    const std::filesystem::path target = dir / "track.kwvf";
    // In odd rounds the writer is killed only after its first cache is in place, so a kill
    // during a later write must leave that earlier cache whole.
    const bool wait_for_first = round % 2 == 1;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Keeps replacing the cache until it is killed.
      for (unsigned i = 0;; ++i) {
        if (kavrel::engine::waveform::write_atomic(target, images[i % 2])) ::_exit(3);
        if (i == 0 && ::write(ready[1], "w", 1) != 1) ::_exit(4);
      }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    if (wait_for_first) {
      ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1);
    }
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    if (!wait_for_first && !std::filesystem::exists(target)) continue;  // killed in the first write
    auto opened = kavrel::engine::waveform::KwvfMappedFile::open(target);
    ASSERT_TRUE(std::holds_alternative<kavrel::engine::waveform::KwvfMappedFile>(opened))
        << std::get<kavrel::engine::waveform::WaveformError>(opened).message();
    const auto bytes = std::get<kavrel::engine::waveform::KwvfMappedFile>(opened).bytes();
    ASSERT_EQ(bytes.size(), images[0].size());
    // One write's bytes throughout, never a mix of two.
    const std::uint8_t fill = bytes[KwvfHeader::kSize];
    EXPECT_TRUE(fill == 0x11 || fill == 0x22);
    EXPECT_TRUE(std::all_of(bytes.begin() + KwvfHeader::kSize, bytes.end(), [&](auto b) { return b == fill; }));
    ++complete;
  }
  EXPECT_GE(complete, 3);
  std::cout << complete << " of 6 killed writers left a complete cache, the others none\n";
}

}  // namespace
