// The block record passed from the device renderer into the mix graph.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kavrel::engine {

inline constexpr std::size_t kMaxBlockFrames = 4096;
inline constexpr std::size_t kRoutingPlanBytes = 42;

// The packed channel map of a stream: eight optional input ids (tag u16, id u16), the master,
// cue and booth pairs (tag byte 0 off / 1 on / 2 absent, left, right) and split mono.
// A first u16 of 2 stands for no channel map at all.
using RoutingPlan = std::array<std::uint8_t, kRoutingPlanBytes>;

inline RoutingPlan no_channel_map_plan() {
  RoutingPlan p{};
  p[0] = 2;
  return p;
}
inline bool plan_has_map(const RoutingPlan& p) { return !(p[0] == 2 && p[1] == 0); }

struct RenderIo {
  std::array<std::span<float>, 6> outputs{};
  std::array<std::span<const float>, 8> inputs{};
  std::uint64_t input_count = 0;
  std::array<std::uint16_t, 8> input_ids{};
  std::uint64_t frames = 0;
  double sample_rate = 0;
  std::uint64_t host_time_ns = 0;
  RoutingPlan routing = no_channel_map_plan();
  bool rendered = false;
};

// Called once per device block on the render thread; returns the frames rendered.
using RenderCallback = std::function<std::uint64_t(RenderIo&)>;

}  // namespace kavrel::engine
