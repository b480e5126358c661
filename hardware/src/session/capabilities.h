#pragma once
// The fixed document telling the UI which hardware features this library offers.

#include <string>

namespace kavrel::hw::session {

// Compact JSON of eight booleans, keys in byte order; the same text on every call.
std::string capabilities_json();

}  // namespace kavrel::hw::session
