/*
 * Runs code that throws, or values that cannot be written, through the wrappers behind the C
 * interface and checks what comes back: a panic object, a status number or null. Text answers are
 * compared as whole strings, so key order counts as well as content. The last test hands byte
 * buffers from the helper to the exported free functions, with the length each was made with.
 */
#include "ffi/guard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <new>
#include <stdexcept>
#include <string>

#include "kavrel/engine.h"
#include "take_text.h"

namespace ffi = kavrel::engine::ffi;

TEST(FfiGuard, FaultingJsonBodyAnswersPanicObjectWithSortedKeys) {
  // Longer than the 200 characters kept, so the cut shows in the answer.
  const std::string long_message(300, 'x');
  const std::string text = take(ffi::ffi_json([&]() -> char* { throw std::runtime_error(long_message); }));
  EXPECT_EQ(text, R"({"error":"E_PANIC","message":")" + std::string(200, 'x') + R"(","ok":false})");

  // A thrown int has no text to copy, so a fixed message stands in.
  const std::string bare = take(ffi::ffi_json([]() -> char* { throw 42; }));
  EXPECT_EQ(bare, R"({"error":"E_PANIC","message":"non-string panic payload","ok":false})");
}

TEST(FfiGuard, PanicMessageKeepsCharactersNotBytes) {
  std::string message;
  for (int i = 0; i < 250; ++i) message += "\xC3\xA9";  // é, two bytes each
  const auto doc = nlohmann::json::parse(take(ffi::panic_object(message)));
  const std::string kept = doc["message"];
  // 200 characters of two bytes each give 400; a cut at 200 bytes would leave half of them.
  EXPECT_EQ(kept.size(), 400u);
}

TEST(FfiGuard, SentenceFaultObjectNamesTheExport) {
  EXPECT_EQ(take(ffi::internal_panic_object("kavrel_engine_crate_load_cues_json")),
            R"({"error":"internal panic in kavrel_engine_crate_load_cues_json","ok":false})");
}

TEST(FfiGuard, NulInsideStringValueIsEscapedNotRefused) {
  // The length 3 is needed: built from a plain C string, the value would end at the NUL and hold
  // only "x".
  nlohmann::json value = {{"a", std::string("x\0y", 3)}};
  EXPECT_EQ(take(ffi::json_to_c_char(value)), R"({"a":"x\u0000y"})");
  // A bare C string cannot mark where such text ends, so it is refused rather than shortened to
  // "x".
  EXPECT_EQ(ffi::to_c_string(std::string_view("x\0y", 3)), nullptr);
}

TEST(FfiGuard, InvalidUtf8ValueCannotBeWritten) {
  nlohmann::json value = {{"a", std::string("\xFF")}};
  EXPECT_EQ(ffi::json_to_c_char(value), nullptr);
}

TEST(FfiGuard, StatusBarrierTurnsFaultsIntoFamilyCode) {
  EXPECT_EQ(ffi::guard_status(ffi::kOlderFamilyFault, []() -> std::int32_t { throw 1; }), -5);
  EXPECT_EQ(ffi::guard_status(ffi::kNewerFamilyFault,
                              []() -> std::int32_t { throw std::bad_alloc(); }),
            -9);
  EXPECT_EQ(ffi::guard_status(ffi::kNewerFamilyFault, [] { return std::int32_t{0}; }), 0);
}

TEST(FfiGuard, Utf8Validation) {
  // The refused entries are, in order, an overlong form, a surrogate, a value above U+10FFFF, a
  // sequence cut short and a lone continuation byte.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"plain", true},          {"\xC3\xA9", true},      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x8E\xA7", true}, {"\xC0\xAF", false},     {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false}, {"\xE2\x82", false},     {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ffi::is_valid_utf8(c.text), c.valid) << c.text;
  EXPECT_FALSE(ffi::read_text_arg(nullptr).has_value());
  EXPECT_FALSE(ffi::read_text_arg("\xFF").has_value());
  EXPECT_EQ(*ffi::read_text_arg("ok"), "ok");
}

TEST(FfiGuard, BytesHandOverAndFree) {
  std::uint8_t* empty = ffi::to_c_bytes({});
  ASSERT_NE(empty, nullptr);
  kavrel_engine_free_bytes(empty, 0);  // placeholder: nothing to release
  kavrel_engine_free_bytes(nullptr, 12);
  std::uint8_t* three = ffi::to_c_bytes({1, 2, 3});
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three[2], 3);
  kavrel_engine_free_bytes(three, 3);
  kavrel_engine_free_string(nullptr);
}
