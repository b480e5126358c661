#pragma once
// The fixed records the session writes: command records for engine commands, controller events,
// UI events and the session's own device records, and raw monitor records.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "contracts/dsp.h"
#include "engine/events.h"
#include "kavrel/hw_records.h"

namespace kavrel::hw::session::records {

inline constexpr std::uint16_t kNoDevice = 0xFFFF;
inline constexpr std::uint16_t kKindDeviceOpened = 200;
inline constexpr std::uint16_t kKindDeviceClosed = 201;

// A record with every default: deck 255, index and code 0xFFFF, everything else zero.
KavrelHwCommand blank(std::uint16_t kind) noexcept;
// `deck` set to 0..3 for decks a..d, 255 without a deck.
KavrelHwCommand opt_deck(KavrelHwCommand record, std::optional<contracts::DeckId> deck) noexcept;

// The record image of an engine command (timestamp, seq and device left for the caller); none for
// the commands that have no record form.
std::optional<KavrelHwCommand> encode_engine_command(const contracts::EngineCommand& command);
// Always a kind-100 record.
KavrelHwCommand encode_controller_event(const ControllerEvent& event) noexcept;

struct Skip {};
struct Unrepresentable {};
using UiEncoding = std::variant<KavrelHwCommand, Skip, Unrepresentable>;
UiEncoding encode_ui_event(const HardwareUiEvent& event);

enum class Direction : std::uint8_t { Inbound = 0, Outbound = 1 };
KavrelHwRawEvent raw_event(std::uint64_t timestamp_us, std::uint16_t device, Direction direction,
                           ControllerTransport transport, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace kavrel::hw::session::records
