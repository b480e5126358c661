#pragma once
// A test fixture over FAT32 and exFAT stick images (support/mounted_image.h).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.h"

namespace kavrel::engine::club_usb::test {

using kavrel::test_support::Fs;
using kavrel::test_support::MountedImage;
using kavrel::test_support::run;

// A test on one mounted image per file system kind; skipped where images cannot be mounted.
class MountedImageTest : public ScratchTest, public ::testing::WithParamInterface<Fs> {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    image_.emplace(GetParam(), dir_);
    const std::string why = image_->mount();
    if (!why.empty()) GTEST_SKIP() << why;
    root_ = image_->mount_point();
  }
  void TearDown() override {
    image_.reset();
    ScratchTest::TearDown();
  }
  // Unmounts and checks the file system.
  void expect_clean_after_unmount() {
    image_->unmount();
    const auto [status, output] = image_->fsck();
    EXPECT_EQ(status, 0) << output;
  }
  std::optional<MountedImage> image_;
  fs::path root_;
};

}  // namespace kavrel::engine::club_usb::test
