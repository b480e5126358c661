// Test-only hooks loaded beside the real library by the ctypes suite: they reach into a handle's
// engine for the states that no public input produces.
#include <stdexcept>

#include "ffi/single_handle.h"

extern "C" {

// Queues one outbound MIDI message (type 0 note, 1 control change, 2 pitch bend) for a device.
__attribute__((visibility("default"))) void hooks_queue_midi_out(KavrelHardwareHandle* handle, const char* device_id,
                                                                 unsigned type, unsigned channel, unsigned number,
                                                                 unsigned value) {
  kavrel::hw::MidiOutMessage m;
  m.type = static_cast<kavrel::hw::MidiMsgType>(type);
  m.channel = static_cast<std::uint8_t>(channel);
  m.number = static_cast<std::uint8_t>(number);
  m.value = static_cast<std::uint16_t>(value);
  handle->engine.pending_midi_out.emplace_back(device_id, m);
}

// Makes every later dispatch throw, as an internal fault would.
__attribute__((visibility("default"))) void hooks_fault_on_dispatch(KavrelHardwareHandle* handle) {
  handle->engine.dispatch_observer = [](const kavrel::hw::DispatchRequest&) {
    throw std::runtime_error("injected fault");
  };
}

}
