// Sends one lighting frame over UDP from a socket of its own, closed again before returning.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <span>
#include <system_error>

#include "lighting/bridge.h"
#include "lighting/packets.h"

namespace kavrel::engine::lighting {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

class Socket {
 public:
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

struct AddrInfo {
  addrinfo* list = nullptr;
  AddrInfo() = default;
  AddrInfo(const AddrInfo&) = delete;
  AddrInfo& operator=(const AddrInfo&) = delete;
  ~AddrInfo() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

// Splits "host:port" (or "[v6-address]:port") at its port colon.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
  return std::pair{std::string(host), std::string(port)};
}

// Resolves and sends; the error text without the "<form> send_to <destination>: " prefix.
std::optional<std::string> send_to(int fd, std::string_view destination, std::span<const std::uint8_t> bytes) {
  const auto parts = split_host_port(destination);
  if (!parts) return std::string("invalid socket address");
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the socket is bound to an IPv4 address
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfo resolved;
  const int rc = ::getaddrinfo(parts->first.c_str(), parts->second.c_str(), &hints, &resolved.list);
  if (rc != 0) return rc == EAI_SYSTEM ? system_text(errno) : std::string(::gai_strerror(rc));
  if (resolved.list == nullptr) return std::string("no address found");
  const auto* target = resolved.list;
  const ssize_t sent =
      ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, target->ai_addr, target->ai_addrlen);
  if (sent < 0) return system_text(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LightingBridge::transmit_udp(const LightingCueFrame& frame, std::uint8_t sequence,
                                                        std::string_view destination,
                                                        const std::vector<DmxFixturePatch>& fixtures) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (socket.fd() < 0) return "udp bind: " + system_text(errno);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return "udp bind: " + system_text(errno);
  // Broadcast and non-blocking are wishes: a socket without them still sends to a single host.
  const int on = 1;
  (void)::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  if (const int flags = ::fcntl(socket.fd(), F_GETFL); flags >= 0)
    (void)::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);

  const bool wled = sends_wled(frame.protocol);
  std::string target(destination);
  if (target.find(':') == std::string::npos)
    target += ":" + std::to_string(wled ? kWledPort : kArtNetPort);

  if (wled) {
    const auto packet = wled_realtime_packet(frame);
    if (auto error = send_to(socket.fd(), target, packet)) return "wled send_to " + target + ": " + *error;
    return std::nullopt;
  }
  const auto packet =
      artdmx_packet(frame, sequence, build_dmx512_universe_with_fixtures(frame, fixtures));
  if (auto error = send_to(socket.fd(), target, packet)) return "artnet send_to " + target + ": " + *error;
  return std::nullopt;
}

}  // namespace kavrel::engine::lighting
