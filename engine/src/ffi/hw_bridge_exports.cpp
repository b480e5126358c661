// The hardware bridge's exports: attach to a hardware session through three function addresses,
// detach, drain the records meant for the application, and the bridge's counters.
#include <nlohmann/json.hpp>

#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace {

using namespace kavrel::engine::ffi;
using kavrel::engine::BridgeStats;

nlohmann::json kind_map(const BridgeStats::KindMap& counts) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [kind, count] : counts) o[std::to_string(kind)] = count;
  return o;
}

nlohmann::json stats_json(const BridgeStats& s) {
  return nlohmann::json{{"attached", s.attached},
                        {"polls", s.polls},
                        {"poll_errors", s.poll_errors},
                        {"wait_errors", s.wait_errors},
                        {"max_poll_gap_us", s.max_poll_gap_us},
                        {"app_ring_dropped", s.app_ring_dropped},
                        {"offline_drains", s.offline_drains},
                        {"feedback_records_sent", s.feedback_records_sent},
                        {"feedback_ticks", s.feedback_ticks},
                        {"feedback_max_tick_gap_us", s.feedback_max_tick_gap_us},
                        {"feedback_short", s.feedback_short},
                        {"echo_suppressed", s.echo_suppressed},
                        {"mirror_resyncs", s.mirror_resyncs},
                        {"invalid_records", s.invalid_records},
                        {"engine", kind_map(s.engine)},
                        {"app", kind_map(s.app)},
                        {"pending", kind_map(s.pending)},
                        {"hw_ring_dropped", kind_map(s.hw_ring_dropped)},
                        {"feedback_by_kind", kind_map(s.feedback_by_kind)}};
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
    return json_to_c_char(stats_json(engine->hw_bridge->stats()));
  } catch (...) {
    return nullptr;
  }
}
}
