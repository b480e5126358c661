// The hardware bridge's exports: attach to a hardware session through three function addresses,
// detach, drain the records meant for the application, and the bridge's counters.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace {

using namespace kavrel::engine::ffi;
using kavrel::engine::BridgeStats;

// The counters as the engine's sorted-key JSON writer prints them, written directly: the UI reads
// them on every hardware tick. Keys in ascending byte order; a kind map's keys are the kind
// numbers as text, so "100" comes before "17".
void put_kind_map(std::string& out, const BridgeStats::KindMap& counts) {
  std::vector<std::pair<std::string, std::uint64_t>> items;
  items.reserve(counts.size());
  for (const auto& [kind, count] : counts) items.emplace_back(std::to_string(kind), count);
  // A kind listed twice keeps its last count, as assigning it again in an object does.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 < items.size() && items[i + 1].first == items[i].first) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += items[i].first;
    out += "\":";
    out += std::to_string(items[i].second);
  }
  out += '}';
}

std::string stats_text(const BridgeStats& s) {
  using Put = std::function<void(std::string&)>;
  const auto number = [](std::uint64_t v) { return Put([v](std::string& out) { out += std::to_string(v); }); };
  const auto kinds = [](const BridgeStats::KindMap& m) { return Put([&m](std::string& out) { put_kind_map(out, m); }); };
  std::vector<std::pair<std::string_view, Put>> fields{
      {"attached", Put([&s](std::string& out) { out += s.attached ? "true" : "false"; })},
      {"polls", number(s.polls)},
      {"poll_errors", number(s.poll_errors)},
      {"wait_errors", number(s.wait_errors)},
      {"max_poll_gap_us", number(s.max_poll_gap_us)},
      {"app_ring_dropped", number(s.app_ring_dropped)},
      {"offline_drains", number(s.offline_drains)},
      {"feedback_records_sent", number(s.feedback_records_sent)},
      {"feedback_ticks", number(s.feedback_ticks)},
      {"feedback_max_tick_gap_us", number(s.feedback_max_tick_gap_us)},
      {"feedback_short", number(s.feedback_short)},
      {"echo_suppressed", number(s.echo_suppressed)},
      {"mirror_resyncs", number(s.mirror_resyncs)},
      {"invalid_records", number(s.invalid_records)},
      {"engine", kinds(s.engine)},
      {"app", kinds(s.app)},
      {"pending", kinds(s.pending)},
      {"hw_ring_dropped", kinds(s.hw_ring_dropped)},
      {"feedback_by_kind", kinds(s.feedback_by_kind)},
  };
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  out.reserve(512);
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += fields[i].first;
    out += "\":";
    fields[i].second(out);
  }
  out += '}';
  return out;
}

}  // namespace

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_hw_bridge_attach(KavrelEngineHandle* engine, void* session,
                                                     KavrelHwPollCommandsFn poll,
                                                     KavrelHwSendFeedbackFn send_feedback,
                                                     KavrelHwRecordLayoutFn record_layout) noexcept {
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (engine == nullptr) return kErrNullPtr;
    const kavrel::engine::HwSession s{session, poll, send_feedback};
    return static_cast<std::int32_t>(engine->hw_bridge->attach(s, record_layout));
  });
}

KAVREL_EXPORT int32_t kavrel_engine_hw_bridge_detach(KavrelEngineHandle* engine) noexcept {
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (engine == nullptr) return kErrNullPtr;
    return engine->hw_bridge->detach();
  });
}

KAVREL_EXPORT int32_t kavrel_engine_hw_bridge_drain_app(KavrelEngineHandle* engine, KavrelHwCommand* out,
                                                        uint32_t max) noexcept {
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (engine == nullptr) return kErrNullPtr;
    return engine->hw_bridge->drain_app(out, max);
  });
}

KAVREL_EXPORT char* kavrel_engine_hw_bridge_stats_json(KavrelEngineHandle* engine) noexcept {
  if (engine == nullptr) return nullptr;
  try {
    return to_c_string(stats_text(engine->hw_bridge->stats()));
  } catch (...) {
    return nullptr;
  }
}
}
