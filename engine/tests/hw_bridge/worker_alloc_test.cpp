// The bridge worker allocates nothing once it runs: every record path, the stalled-render drain
// and the feedback ticks are exercised by a session that itself never allocates.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "../support/render_memory_hooks.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "record_builder.h"

using kavrel::test::HwRecord;

namespace worker_alloc_test {

struct StillSession {
  std::array<KavrelHwCommand, 16> records{};
  std::atomic<std::uint64_t> polls{0};
  std::atomic<std::uint64_t> sends{0};
};

std::int32_t poll(void* self, KavrelHwCommand* out, std::uint32_t max) {
  auto* s = static_cast<StillSession*>(self);
  t_in_render = true;  // count every allocation on the worker thread from here on
  s->polls.fetch_add(1);
  const std::uint32_t n = std::min<std::uint32_t>(max, static_cast<std::uint32_t>(s->records.size()));
  std::copy_n(s->records.begin(), n, out);
  return static_cast<std::int32_t>(n);
}
std::int32_t send(void* self, const KavrelHwFeedback*, std::uint32_t count) {
  static_cast<StillSession*>(self)->sends.fetch_add(1);
  return static_cast<std::int32_t>(count) - 1;  // short: every tick resends the whole state
}
std::int32_t layout(KavrelHwRecordLayout* out) { return kavrel_engine_hw_record_layout(out); }

TEST(HwBridgeWorker, AllocatesNothingPerTick) {
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  StillSession session;
  session.records = {HwRecord(10).deck(0).value(0.5), HwRecord(11).value(0.25), HwRecord(202),
                     HwRecord(22).deck(1),            HwRecord(150),            HwRecord(210).deck(2).code(0),
                     HwRecord(200),                   HwRecord(211).value(0.5).value2(1.0)};
  // Enough engine-bound records to fill the command ring before the first offline drain.
  std::fill(session.records.begin() + 8, session.records.end(), HwRecord(9).deck(3).index(2).value(0.5));
  ASSERT_EQ(kavrel_engine_hw_bridge_attach(h, &session, poll, send, layout), 0);
  // Long enough for full rings, dropped records, several offline drains and feedback ticks.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto drains = [&] {
    char* text = kavrel_engine_hw_bridge_stats_json(h);
    const auto stats = nlohmann::json::parse(text);
    kavrel_engine_free_string(text);
    return stats;
  };
  while (std::chrono::steady_clock::now() < until) {
    const auto s = drains();
    if (s["offline_drains"].get<int>() >= 2 && s["feedback_ticks"].get<int>() >= 20 && s["app_ring_dropped"].get<int>() > 0 &&
        !s["hw_ring_dropped"].empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto s = drains();
  EXPECT_GE(s["offline_drains"].get<int>(), 2);
  EXPECT_GT(s["app_ring_dropped"].get<int>(), 0);
  EXPECT_GT(s["hw_ring_dropped"].size(), 0u);
  EXPECT_GE(session.sends.load(), 20u);
  EXPECT_EQ(g_render_allocations.load(), 0u);
  EXPECT_EQ(g_render_frees.load(), 0u);
  EXPECT_EQ(kavrel_engine_hw_bridge_detach(h), 0);
  kavrel_engine_destroy(h);
}

}  // namespace worker_alloc_test
