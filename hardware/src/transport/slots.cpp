// The session's native transport slots.

#include "transport/hidapi_port.h"
#include "transport/midi_port.h"
#include "transport/port.h"

namespace kavrel::hw {

TransportSlot native_midi_slot() {
  return TransportSlot{"coremidi", std::make_unique<MidiTransport>(), {}};
}

TransportSlot native_hid_slot() {
  auto transport = HidapiTransport::create(HidDiscovery::process());
  // Alternative 1 of the result is the failure text; the slot then has a null transport and the
  // formatted error, so callers have to test the transport before using it.
  if (auto* text = std::get_if<1>(&transport))
    return TransportSlot{"hidapi", nullptr, HardwareError::transport("hidapi", *text).display()};
  return TransportSlot{"hidapi", std::get<0>(std::move(transport)), {}};
}

}  // namespace kavrel::hw
