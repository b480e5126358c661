#pragma once
// Applying one feedback record from the engine library or the UI to the mapping engine's mirror of
// the deck and mixer state.

#include "contracts/expected.h"
#include "engine/engine.h"
#include "kavrel/hw_records.h"

namespace kavrel::hw::session {

// Ok with true when the record asks for a full refresh of the controller's outputs (kind 25), or
// the validation text of a refused record, which changes nothing.
contracts::Expected<bool, const char*> apply_feedback(const KavrelHwFeedback& record, SoftwareStateSnapshot& state);

}  // namespace kavrel::hw::session
