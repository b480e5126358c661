/*
 * Describes the byte layout of the hardware records and checks the numbers held in them.
 * command_kind and validate_feedback each start from the raw kind number of a record; the first
 * gives back an enum value, the second a kind or an error text. For the layout, one constant text
 * is hashed by fnv1a64, and hw_record_layout returns that hash together with the record sizes. No
 * state is kept between calls.
 */
#include "contracts/hw_records.h"

#include <cmath>
#include <cstddef>
#include <string_view>

namespace kavrel::contracts {
namespace {

// The layout text is spelled out so that any change of a name, offset or size changes it; the
// static checks below keep it honest against the declarations.
constexpr std::string_view kLayoutText =
    "KavrelHwCommand.timestamp_us@0:8;KavrelHwCommand.seq@8:4;KavrelHwCommand.kind@12:2;"
    "KavrelHwCommand.flags@14:2;KavrelHwCommand.device@16:2;KavrelHwCommand.deck@18:1;"
    "KavrelHwCommand.reserved@19:1;KavrelHwCommand.index@20:2;KavrelHwCommand.code@22:2;"
    "KavrelHwCommand.ticks@24:4;KavrelHwCommand.reserved2@28:4;KavrelHwCommand.value@32:8;"
    "KavrelHwCommand.value2@40:8;KavrelHwCommand.value3@48:8;"
    "KavrelHwFeedback.kind@0:2;KavrelHwFeedback.flags@2:2;KavrelHwFeedback.deck@4:1;"
    "KavrelHwFeedback.reserved@5:1;KavrelHwFeedback.index@6:2;KavrelHwFeedback.value@8:8;"
    "KavrelHwRawEvent.timestamp_us@0:8;KavrelHwRawEvent.device@8:2;"
    "KavrelHwRawEvent.direction@10:1;KavrelHwRawEvent.transport@11:1;"
    "KavrelHwRawEvent.len@12:2;KavrelHwRawEvent.captured@14:1;KavrelHwRawEvent.reserved@15:1;"
    "KavrelHwRawEvent.bytes@16:16;";


// Moving a field means editing these offsets and the layout text together, and the edited text
// then gives a new fingerprint.
static_assert(offsetof(KavrelHwCommand, seq) == 8 && offsetof(KavrelHwCommand, kind) == 12 &&
              offsetof(KavrelHwCommand, flags) == 14 && offsetof(KavrelHwCommand, device) == 16 &&
              offsetof(KavrelHwCommand, deck) == 18 && offsetof(KavrelHwCommand, reserved) == 19 &&
              offsetof(KavrelHwCommand, index) == 20 && offsetof(KavrelHwCommand, code) == 22 &&
              offsetof(KavrelHwCommand, ticks) == 24 &&
              offsetof(KavrelHwCommand, reserved2) == 28 &&
              offsetof(KavrelHwCommand, value) == 32 && offsetof(KavrelHwCommand, value2) == 40 &&
              offsetof(KavrelHwCommand, value3) == 48);
static_assert(offsetof(KavrelHwFeedback, flags) == 2 && offsetof(KavrelHwFeedback, deck) == 4 &&
              offsetof(KavrelHwFeedback, reserved) == 5 && offsetof(KavrelHwFeedback, index) == 6 &&
              offsetof(KavrelHwFeedback, value) == 8);
static_assert(offsetof(KavrelHwRawEvent, device) == 8 &&
              offsetof(KavrelHwRawEvent, direction) == 10 &&
              offsetof(KavrelHwRawEvent, transport) == 11 && offsetof(KavrelHwRawEvent, len) == 12 &&
              offsetof(KavrelHwRawEvent, captured) == 14 &&
              offsetof(KavrelHwRawEvent, reserved) == 15 && offsetof(KavrelHwRawEvent, bytes) == 16);

// Both ends count as inside, and a NaN gives false.
bool between(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

HwCommandKind command_kind(const KavrelHwCommand& command) noexcept {
  const std::uint16_t k = command.kind;
  // Numbers in the gaps, such as 26 or 150, become Unknown instead of being cast to the enum.
  const bool valid = (k >= 1 && k <= 25) || k == 100 || (k >= 200 && k <= 217);
  return valid ? static_cast<HwCommandKind>(k) : HwCommandKind::Unknown;
}

// The checks run in a fixed order (kind, finiteness, deck, index, value range) and the first
// failure is the one reported. A refusal carries 0, which is not an accepted kind.
FeedbackCheck validate_feedback(const KavrelHwFeedback& f) noexcept {
  FeedbackCheck check;
  const std::uint16_t k = f.kind;
  if (!((k >= 1 && k <= 30) || (k >= 37 && k <= 41))) return {0, "unknown feedback kind"};
  // Must come before the range checks: a test such as v < 0.0 is false for NaN and would let it
  // pass.
  if (!std::isfinite(f.value)) return {0, "value is not finite"};
  // For these kinds the deck field is ignored, whatever it holds.
  const bool deckless =
      k == 10 || k == 13 || k == 14 || k == 21 || k == 22 || k == 23 || k == 25 || k == 26 ||
      k == 27;
  if (!deckless && f.deck > 3) return {0, "deck must be 0..=3"};
  // Stays -1 for kinds without an index limit, which skips the index check. Kind 10 accepts 0..15
  // and refuses 16.
  int max_index = -1;
  switch (k) {
    case 9: max_index = 7; break;
    case 10: max_index = 15; break;
    case 11: max_index = 5; break;
    case 12: max_index = 3; break;
    case 28: max_index = 2; break;
    default: break;
  }
  if (max_index >= 0) {
    // Read as signed, so the bits 0xFFFF become -1 and are refused.
    const auto index = static_cast<std::int16_t>(f.index);
    if (index < 0 || index > max_index) return {0, "index out of range for this kind"};
  }
  const double v = f.value;
  const char* range_error = nullptr;
  switch (k) {
    case 3:
      // Zero is refused and 16 is accepted.
      if (!(v > 0.0 && v <= 16.0)) range_error = "tempo ratio must be in (0, 16]";
      break;
    case 4: case 5: case 6: case 8: case 24:
      // These kinds have a lower limit only; a large finite value passes.
      if (v < 0.0) range_error = "value must not be negative";
      break;
    case 11:
      if (!between(v, 0.0, 2.0)) range_error = "stem gain must be in 0..=2";
      break;
    case 13: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
      if (!between(v, 0.0, 1.0)) range_error = "value must be in 0..=1";
      break;
    case 28:
      if (!between(v, -120.0, 24.0)) range_error = "EQ must be in -120..=24 dB";
      break;
    case 29:
      if (!between(v, -1.0, 1.0)) range_error = "filter sweep must be in -1..=1";
      break;
    case 30:
      if (!between(v, 0.0, 8.0)) range_error = "trim gain must be in 0..=8";
      break;
    case 37:
      if (!between(v, 0.01, 1.0)) range_error = "tempo range ratio must be in [0.01, 1.0]";
      break;
    case 38:
      if (!between(v, 0.0, 1.0)) range_error = "VU level must be in 0..=1";
      break;
    case 39:
      if (!between(v, 0.0, 4.0)) range_error = "quantize beats must be in 0..=4";
      break;
    case 41:
      if (!between(v, 0.25, 3.0)) range_error = "jog sensitivity must be in 0.25..=3.0";
      break;
    // Kinds without a case accept any finite value.
    default:
      break;
  }
  if (range_error != nullptr) return {0, range_error};
  // Set only once every check has passed.
  check.kind = k;
  return check;
}

// FNV-1a: the xor comes before the multiply, which wraps modulo 2^64. Passing an earlier result as
// state continues the hash, so "a" followed by "b" equals "ab" in one go.
std::uint64_t fnv1a64(std::string_view text, std::uint64_t state) noexcept {
  // The unsigned type keeps bytes above 127 from being sign-extended into the upper bits of state.
  for (unsigned char byte : text) {
    state ^= byte;
    state *= 0x100000001b3ull;
  }
  return state;
}

std::string_view hw_record_layout_text() noexcept { return kLayoutText; }

KavrelHwRecordLayout hw_record_layout() noexcept {
  KavrelHwRecordLayout layout{};
  layout.layout_version = kHwRecordLayoutVersion;
  layout.command_size = sizeof(KavrelHwCommand);
  layout.feedback_size = sizeof(KavrelHwFeedback);
  layout.raw_event_size = sizeof(KavrelHwRawEvent);
  // Swapping two fields of equal size leaves the three sizes unchanged, but it changes the text
  // and with it this hash.
  layout.layout_fingerprint = fnv1a64(kLayoutText);
  return layout;
}

}  // namespace kavrel::contracts
