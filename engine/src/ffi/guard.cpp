/*
 * Turns engine results and faults into memory that a C caller can hold, and reads the caller's
 * texts. JSON replies are dumped and copied through json_to_c_char, which the two fault objects
 * also use. The functions are noexcept and answer null or a fixed text when something fails,
 * because they also run inside the catch blocks of the exports.
 */
#include "ffi/guard.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kavrel/engine.h"

namespace kavrel::engine::ffi {
namespace {

// Every byte buffer of length 0 points here; it is never freed.
std::uint8_t g_empty_bytes_placeholder = 0;

// The first `max_chars` UTF-8 characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where the
  // next character starts, so none is split: for "aéb" and a limit of 2, the loop stops at index 3
  // and keeps three bytes.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      if (chars == max_chars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace

std::uint8_t* to_c_bytes(const std::vector<std::uint8_t>& bytes) noexcept {
  if (bytes.empty()) return &g_empty_bytes_placeholder;
  auto* out = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (out == nullptr) return nullptr;
  std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

char* json_to_c_char(const nlohmann::json& value) noexcept {
  try {
    return to_c_string(value.dump());
  } catch (...) {
    return nullptr;
  }
}

std::optional<std::string_view> read_text_arg(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (!is_valid_utf8(view)) return std::nullopt;
  return view;
}

char* panic_object(std::string_view message) noexcept {
  try {
    nlohmann::json object = {{"ok", false},
                             {"error", "E_PANIC"},
                             {"message", std::string(first_chars(message, 200))}};
    if (char* out = json_to_c_char(object)) return out;
    // dump throws on invalid UTF-8, which leaves the first attempt null. The fixed ASCII message
    // lets the caller still get an E_PANIC object.
    object["message"] = "non-string panic payload";
    return json_to_c_char(object);
  } catch (...) {
    return nullptr;
  }
}

char* internal_panic_object(std::string_view export_name) noexcept {
  try {
    nlohmann::json object = {{"ok", false},
                             {"error", "internal panic in " + std::string(export_name)}};
    return json_to_c_char(object);
  } catch (...) {
    return nullptr;
  }
}

std::string current_fault_message() noexcept {
  try {
    // Rethrows the current exception to learn its type. Call this only from inside a catch block:
    // with no exception in flight, the bare throw ends the process.
    throw;
  } catch (const std::exception& e) {
    try {
      return e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return "non-string panic payload";
}

}  // namespace kavrel::engine::ffi
