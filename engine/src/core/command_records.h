// Turns parsed engine commands into the real-time records that carry them to the render thread,
// for the commands that map onto one record.
#pragma once

#include <optional>
#include <string>

#include "mixer/output_section.h"
#include "core/rt_command.h"

namespace kavrel::contracts {
class EngineCommand;
class MixerOutputCommand;
}  // namespace kavrel::contracts

namespace kavrel::engine {

// The 16-byte form a mixer output command takes inside a kind-31 record.
MixerOutputBytes pack_mixer_output(const contracts::MixerOutputCommand& command);

struct CommandRecord {
  std::optional<RtAudioCommand> record;  // empty: the command needs more than one record
  std::string refusal;                    // why, when empty
};

// The single record of a command, or a refusal for commands that load, unload, record, or
// change devices (they are engine operations, not one record).
CommandRecord record_for_command(const contracts::EngineCommand& command);

}  // namespace kavrel::engine
