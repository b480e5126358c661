#pragma once
// Operations on the hardware records shared by the engine and the hardware library.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kavrel/hw_records.h"

namespace kavrel::contracts {

inline constexpr std::uint32_t kHwRecordLayoutVersion = 1;

// Command kinds: 1..25, 100 and 200..217 are valid; anything else is Unknown (0).
enum class HwCommandKind : std::uint16_t { Unknown = 0 };

// The record's kind when it is one of the 44 valid kinds, Unknown otherwise.
HwCommandKind command_kind(const KavrelHwCommand& command) noexcept;

// The feedback kind, or the text of the first check the record fails.
struct FeedbackCheck {
  std::uint16_t kind = 0;
  const char* error = nullptr;  // null when valid
  bool ok() const { return error == nullptr; }
};
FeedbackCheck validate_feedback(const KavrelHwFeedback& feedback) noexcept;

// FNV-1a 64 over text, continuing from `state`.
std::uint64_t fnv1a64(std::string_view text,
                      std::uint64_t state = 0xcbf29ce484222325ull) noexcept;
// The same over bytes.
inline std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes,
                             std::uint64_t state = 0xcbf29ce484222325ull) noexcept {
  return fnv1a64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), state);
}

// The text listing every record field as "Type.field@offset:size;".
std::string_view hw_record_layout_text() noexcept;

KavrelHwRecordLayout hw_record_layout() noexcept;

}  // namespace kavrel::contracts
