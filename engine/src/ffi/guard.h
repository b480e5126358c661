#pragma once
// Conventions shared by every C export of the engine library: status codes, the fault barriers,
// and how texts and byte buffers are handed to the caller and read from it.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/text_util.h"

namespace kavrel::engine::ffi {

// Integer results of the C interface.
enum Status : std::int32_t {
  kOk = 0,
  kErrNullPtr = -1,
  kErrInvalidArg = -2,
  kErrQueueFull = -3,
  kErrInvalidJson = -4,
  kErrBackend = -5,
  kErrValidation = -6,
  kErrInternal = -9,
};

// Fault answers of the integer families: the older exports answer -5, the newer ones -9.
inline constexpr std::int32_t kOlderFamilyFault = kErrBackend;
inline constexpr std::int32_t kNewerFamilyFault = kErrInternal;

// An owned NUL-terminated copy of `text` for the caller (freed with kavrel_engine_free_string).
// Answers null when the text holds a NUL byte or memory runs out.
using contracts::to_c_string;

// A byte buffer of exactly `bytes.size()` bytes for the caller (freed with
// kavrel_engine_free_bytes). An empty buffer comes back as a non-null placeholder that owns nothing.
std::uint8_t* to_c_bytes(const std::vector<std::uint8_t>& bytes) noexcept;

// Writes a JSON value compactly (generic objects keep their keys in ascending byte order) as an
// owned text. Null when the value cannot be written (for example invalid UTF-8 in a string).
char* json_to_c_char(const nlohmann::json& value) noexcept;

// Reads a text argument: null for a null pointer or a text that is not UTF-8.
std::optional<std::string_view> read_text_arg(const char* text) noexcept;
using contracts::is_valid_utf8;

// The fault object of the guarded JSON exports: {"error":"E_PANIC","message":...,"ok":false}
// with the first 200 characters of the fault's message.
char* panic_object(std::string_view message) noexcept;

// The sentence-form fault object of exports with a barrier of their own:
// {"error":"internal panic in <export>","ok":false}.
char* internal_panic_object(std::string_view export_name) noexcept;

// The message of the exception in flight, or "non-string panic payload" when it carries none.
std::string current_fault_message() noexcept;

// Runs the body of a JSON export; a fault becomes the E_PANIC object.
template <typename Body>
char* ffi_json(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return panic_object(current_fault_message());
  }
}

// Runs the body of an integer export; a fault becomes `fault_code`.
template <typename Body>
std::int32_t guard_status(std::int32_t fault_code, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fault_code;
  }
}

}  // namespace kavrel::engine::ffi
