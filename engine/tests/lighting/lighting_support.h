#pragma once
// Shared pieces of the lighting tests: a UDP listener on loopback and a caller of the export.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/engine.h"
#include "lighting/bridge.h"

namespace kavrel::lighting_test {

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot open a loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }

  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next datagram, or nothing when none arrives within `timeout_ms`.
  std::optional<std::vector<std::uint8_t>> receive(int timeout_ms = 5000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    std::vector<std::uint8_t> buffer(2048);
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A frame whose channels r, g, b, dimmer, strobe, pan and tilt are 1..7: distinct small values, so
// that a channel out of place shows.
inline engine::lighting::LightingCueFrame sample_frame() {
  engine::lighting::LightingCueFrame f;
  f.r = 1;
  f.g = 2;
  f.b = 3;
  f.dimmer = 4;
  f.strobe = 5;
  f.pan = 6;
  f.tilt = 7;
  f.universe = 0x0103;
  return f;
}

// Calls the export and returns its reply text.
inline std::string lighting_reply_text(const char* request) {
  char* reply = kavrel_engine_lighting_frame_json(request);
  EXPECT_NE(reply, nullptr);
  std::string out = reply != nullptr ? reply : "";
  kavrel_engine_free_string(reply);
  return out;
}

inline nlohmann::json lighting_reply(const nlohmann::json& request) {
  return nlohmann::json::parse(lighting_reply_text(request.dump().c_str()));
}

// A complete, valid request: an enabled Art-Net bridge, a drop on bar 6, nothing sent.
inline nlohmann::json base_request() {
  return nlohmann::json{{"bridge",
                         {{"enabled", true},
                          {"protocol", "art_net_dmx"},
                          {"universe", 3},
                          {"masterDimmer", 180},
                          {"strobeArmed", true},
                          {"blackout", false}}},
                        {"phrase", "drop"},
                        {"beatPhase", 0.0},
                        {"bassEnergy", 1.0},
                        {"barIndex", 6}};
}

}  // namespace kavrel::lighting_test
