// Pre-triggers: actions armed on a deck to fire on a future grid line.
#include "audio/deck_transport.h"

namespace kavrel::engine {

PreTriggerArmed DeckTransport::queue_pre_trigger(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, double,
                                                 double) {
  return {};
}

void DeckTransport::execute_pre_trigger(PreTriggerSlot, double) {}

void DeckTransport::step_stopped_pre_triggers(double, double, double) {}

double DeckTransport::fold_into_loop(double seconds) const { return seconds; }

}  // namespace kavrel::engine
