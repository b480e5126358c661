#include "contracts/jack_client_name.h"

#include <cstdlib>

namespace kavrel::contracts {

namespace {

// jack_client_name_size() less its terminating byte.
constexpr std::size_t kJackNameLimit = 63;

}  // namespace

std::string jack_client_name(std::string_view role) {
  const char* chosen = std::getenv("KAVREL_JACK_CLIENT_NAME");
  std::string name = chosen != nullptr && *chosen != '\0' ? chosen : "KavrelDJ";
  // A colon separates a client from its port in every JACK port name.
  for (char& c : name)
    if (c == ':') c = '-';
  if (!role.empty()) name.append(" ").append(role);
  if (name.size() > kJackNameLimit) {
    std::size_t end = kJackNameLimit;
    // Not in the middle of a UTF-8 sequence: back to the byte that starts it.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  return name;
}

}  // namespace kavrel::contracts
