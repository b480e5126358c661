// The hardware bridge's exports: attach to a hardware session through three function addresses,
// detach, drain the records meant for the application, and the bridge's counters.
#include <array>
#include <charconv>
#include <iterator>
#include <span>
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
void put_number(std::string& out, std::uint64_t v) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), v).ptr;
  out.append(digits, end);
}

void put_kind_map(std::string& out, const BridgeStats::KindMap& counts) {
  struct Item {
    char key[8];
    std::uint8_t length;
    std::uint64_t count;
    std::string_view text() const { return {key, length}; }
  };
  // A map holds at most one entry per kind: the stack holds it, a longer one goes to the heap.
  std::array<Item, 64> local;
  std::vector<Item> heap;
  if (counts.size() > local.size()) heap.resize(counts.size());
  const std::span<Item> items = heap.empty() ? std::span<Item>(local.data(), counts.size()) : std::span<Item>(heap);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    Item& item = items[i];
    item.length = static_cast<std::uint8_t>(std::to_chars(std::begin(item.key), std::end(item.key), counts[i].first).ptr - item.key);
    item.count = counts[i].second;
  }
  // A kind listed twice keeps its last count, as assigning it again in an object does: a stable
  // insertion sort (a map holds a few dozen entries at most), which needs no buffer from the heap.
  for (std::size_t i = 1; i < items.size(); ++i) {
    const Item item = items[i];
    std::size_t j = i;
    for (; j > 0 && item.text() < items[j - 1].text(); --j) items[j] = items[j - 1];
    items[j] = item;
  }
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 < items.size() && items[i + 1].text() == items[i].text()) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += items[i].text();
    out += "\":";
    put_number(out, items[i].count);
  }
  out += '}';
}

std::string stats_text(const BridgeStats& s) {
  std::string out;
  out.reserve(640);
  bool first = true;
  const auto key = [&](std::string_view name) {
    out += first ? "{\"" : ",\"";
    first = false;
    out += name;
    out += "\":";
  };
  const auto number = [&](std::string_view name, std::uint64_t v) {
    key(name);
    put_number(out, v);
  };
  const auto kinds = [&](std::string_view name, const BridgeStats::KindMap& m) {
    key(name);
    put_kind_map(out, m);
  };
  // In ascending byte order of the keys.
  kinds("app", s.app);
  number("app_ring_dropped", s.app_ring_dropped);
  key("attached");
  out += s.attached ? "true" : "false";
  number("echo_suppressed", s.echo_suppressed);
  kinds("engine", s.engine);
  kinds("feedback_by_kind", s.feedback_by_kind);
  number("feedback_max_tick_gap_us", s.feedback_max_tick_gap_us);
  number("feedback_records_sent", s.feedback_records_sent);
  number("feedback_short", s.feedback_short);
  number("feedback_ticks", s.feedback_ticks);
  kinds("hw_ring_dropped", s.hw_ring_dropped);
  number("invalid_records", s.invalid_records);
  number("max_poll_gap_us", s.max_poll_gap_us);
  number("mirror_resyncs", s.mirror_resyncs);
  number("offline_drains", s.offline_drains);
  kinds("pending", s.pending);
  number("poll_errors", s.poll_errors);
  number("polls", s.polls);
  number("wait_errors", s.wait_errors);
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
