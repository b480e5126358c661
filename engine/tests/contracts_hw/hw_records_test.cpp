/*
 * Tests the hardware command and feedback records at three levels: which kind numbers are
 * recognised, which feedback values are accepted and with what message, and whether the memory
 * layout is described consistently. The layout is written out as text and hashed into a
 * fingerprint. The last test loads the engine and hardware libraries and compares the fingerprints
 * they report, so a record that differs between them is noticed.
 */
#include "contracts/hw_records.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kavrel/engine.h"

using namespace kavrel::contracts;

TEST(HwRecords, CommandKinds) {
  KavrelHwCommand c{};
  // These numbers sit just outside the known ranges: 1 to 25, 100, and 200 to 217 have their own
  // kinds, and the second loop checks the edges from inside.
  for (std::uint16_t k : {0, 26, 99, 101, 199, 218, 65535}) {
    c.kind = k;
    EXPECT_EQ(command_kind(c), HwCommandKind::Unknown) << k;
  }
  for (std::uint16_t k : {1, 25, 100, 200, 217}) {
    c.kind = k;
    EXPECT_EQ(static_cast<std::uint16_t>(command_kind(c)), k);
  }
}

TEST(HwRecords, FeedbackValidation) {
  // Rows probe both sides of a limit where the bound matters: tempo ratio 0 is rejected and 16
  // accepted, index 15 passes for kind 10 and 16 does not. Kind 10 is accepted with deck 200, so
  // the deck rule does not apply to every kind.
  struct Case {
    std::uint16_t kind;
    std::uint8_t deck;
    std::uint16_t index;
    double value;
    const char* error;  // null: valid
  } cases[] = {
      {0, 0, 0, 0.0, "unknown feedback kind"},
      {31, 0, 0, 0.0, "unknown feedback kind"},
      {42, 0, 0, 0.0, "unknown feedback kind"},
      {1, 9, 0, std::nan(""), "value is not finite"},  // the value is checked before the deck
      {1, 4, 0, 1.0, "deck must be 0..=3"},
      {10, 200, 15, 1.0, nullptr},
      {10, 200, 16, 1.0, "index out of range for this kind"},
      {9, 0, 0x8000, 1.0, "index out of range for this kind"},
      {1, 0, 0x8000, 1.0, nullptr},  // deck kinds without an index ignore it
      {3, 0, 0, 0.0, "tempo ratio must be in (0, 16]"},
      {3, 0, 0, 16.0, nullptr},
      {4, 0, 0, -0.1, "value must not be negative"},
      {11, 0, 5, 2.5, "stem gain must be in 0..=2"},
      {13, 255, 0, 1.5, "value must be in 0..=1"},
      {28, 1, 2, -121.0, "EQ must be in -120..=24 dB"},
      {28, 1, 3, 0.0, "index out of range for this kind"},
      {29, 1, 0, 1.01, "filter sweep must be in -1..=1"},
      {30, 1, 0, 8.5, "trim gain must be in 0..=8"},
      {37, 1, 0, 0.01, nullptr},
      {37, 1, 0, 0.009, "tempo range ratio must be in [0.01, 1.0]"},
      {38, 1, 0, -0.1, "VU level must be in 0..=1"},
      {39, 1, 0, 4.5, "quantize beats must be in 0..=4"},
      {41, 1, 0, 0.2, "jog sensitivity must be in 0.25..=3.0"},
      {40, 1, 0, -1e9, nullptr},
  };
  for (const auto& c : cases) {
    KavrelHwFeedback f{};
    f.kind = c.kind;
    f.deck = c.deck;
    f.index = c.index;
    f.value = c.value;
    const FeedbackCheck check = validate_feedback(f);
    if (c.error == nullptr) {
      EXPECT_TRUE(check.ok()) << c.kind << ": " << check.error;
      EXPECT_EQ(check.kind, c.kind);
    } else {
      // ASSERT ends the whole test, so the rows after a wrongly accepted one are not run.
      ASSERT_FALSE(check.ok()) << c.kind;
      EXPECT_STREQ(check.error, c.error) << c.kind;
    }
  }
}

TEST(HwRecords, LayoutFingerprint) {
  // With no input, FNV-1a returns its 64-bit starting value.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  const std::string_view text = hw_record_layout_text();
  std::size_t items = 0;
  // Each item has the form Struct.field@offset:size and ends with a semicolon, so counting
  // semicolons counts fields. Adding or removing a field means updating the 28.
  for (char ch : text) items += ch == ';';
  EXPECT_EQ(items, 28u);
  EXPECT_TRUE(text.starts_with("KavrelHwCommand.timestamp_us@0:8;KavrelHwCommand.seq@8:4;"));
  EXPECT_TRUE(text.ends_with("KavrelHwRawEvent.bytes@16:16;"));
  // Feeding the text in pieces gives the same hash.
  EXPECT_EQ(fnv1a64(text.substr(10), fnv1a64(text.substr(0, 10))), fnv1a64(text));
  const KavrelHwRecordLayout layout = hw_record_layout();
  EXPECT_EQ(layout.layout_version, 1u);
  EXPECT_EQ(layout.command_size, 56u);
  EXPECT_EQ(layout.feedback_size, 16u);
  EXPECT_EQ(layout.raw_event_size, 32u);
  EXPECT_EQ(layout.layout_fingerprint, fnv1a64(text));
  // A renamed field changes the fingerprint.
  std::string renamed(text);
  // The replacement has the same length, and offsets and sizes stay as they were, so only the name
  // can change the hash.
  renamed.replace(renamed.find("seq"), 3, "sek");
  EXPECT_NE(fnv1a64(renamed), layout.layout_fingerprint);
}

TEST(HwRecords, BothLibrariesPublishTheSameLayout) {
  const std::string dir = std::string(KAVREL_BIN_DIR) + "/lib/";
  // RTLD_NOW makes unresolved symbols fail at load instead of at a later call. RTLD_LOCAL keeps
  // each library's symbols out of the lookup for the other, so the two answers stay independent.
  void* engine = dlopen((dir + "libkavrel_engine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* hardware = dlopen((dir + "libkavrel_hardware.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(engine, nullptr) << dlerror();
  ASSERT_NE(hardware, nullptr) << dlerror();
  using Fn = int32_t (*)(KavrelHwRecordLayout*);
  // The compiler cannot check a dlsym cast: Fn must match the exported signature.
  auto from_engine = reinterpret_cast<Fn>(dlsym(engine, "kavrel_engine_hw_record_layout"));
  auto from_hardware = reinterpret_cast<Fn>(dlsym(hardware, "kavrel_hardware_session_record_layout"));
  ASSERT_NE(from_engine, nullptr);
  ASSERT_NE(from_hardware, nullptr);
  KavrelHwRecordLayout a{}, b{};
  EXPECT_EQ(from_engine(nullptr), -1);
  EXPECT_EQ(from_hardware(nullptr), -1);
  EXPECT_EQ(from_engine(&a), 0);
  EXPECT_EQ(from_hardware(&b), 0);
  EXPECT_EQ(a.layout_fingerprint, b.layout_fingerprint);
  EXPECT_EQ(a.command_size, b.command_size);
  EXPECT_EQ(a.layout_version, b.layout_version);
  // The function pointers must not be called after this; a and b are local structs and stay
  // readable.
  dlclose(hardware);
  dlclose(engine);
}
