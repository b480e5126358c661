/*
 * Returns a constant JSON literal, so changing a reported capability means editing this text by
 * hand.
 */
#include "session/capabilities.h"

namespace kavrel::hw::session {

std::string capabilities_json() {
  return "{\"ble_pairing\":false,\"hid\":true,\"jog_touch\":false,\"midi\":true,\"pickup_modes\":false,"
         "\"platform_transport\":false,\"profile_editing\":true,\"sysex_out\":false}";
}

}  // namespace kavrel::hw::session
