/*
 * Checks, reads and writes commands for the mixer's output side. Reading picks one record by its
 * tag and returns either the command or the error. It applies no range check, so a parsed command
 * still has to pass is_valid before its numbers can be relied on. Writing emits the held record as
 * one tagged object.
 */
#include "contracts/mixer.h"

#include <cmath>

#include "contracts/overloaded.h"

namespace kavrel::contracts {

namespace {

bool within(float v, float lo, float hi) noexcept { return v >= lo && v <= hi; }

}  // namespace

bool MixerOutputCommand::is_valid() const noexcept {
  // Overload resolution prefers an exact lambda to the generic one, so switches and test tones
  // pass through the last. A new alternative passes unchecked too until it gets its own lambda.
  return std::visit(
      Overloaded{
          [](const CueMix& c) { return within(c.position, 0.0f, 1.0f); },
          [](const HeadphoneGain& c) { return within(c.gain_linear, 0.0f, kMaxOutputGain); },
          [](const MasterGain& c) { return within(c.gain_linear, 0.0f, kMaxOutputGain); },
          [](const BoothGain& c) { return within(c.gain_linear, 0.0f, kMaxOutputGain); },
          [](const LimiterCeiling& c) { return c.db == -0.3f || c.db == -1.0f; },
          [](const BoothEq& c) {
            return within(c.low_db, -60.0f, 12.0f) && within(c.mid_db, -60.0f, 12.0f) &&
                   within(c.high_db, -60.0f, 12.0f);
          },
          [](const auto&) { return true; },
      },
      value);
}

json::Result<MixerOutputCommand> MixerOutputCommand::from_json_value(json::Value v) {
  auto variant = record::read_tagged<Variant>(v, "MixerOutputCommand", /*accept_index=*/true);
  if (!variant) return unexpected(std::move(variant.error()));
  return MixerOutputCommand(std::move(*variant));
}

json::Result<MixerOutputCommand> MixerOutputCommand::from_json(std::string_view text) {
  return record::read_text<MixerOutputCommand>(text);
}

void MixerOutputCommand::write_json(json::Writer& w) const { record::write_tagged(w, value); }

std::string MixerOutputCommand::to_json() const { return record::write_text(*this); }

}  // namespace kavrel::contracts
