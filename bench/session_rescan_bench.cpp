// One rescan of the hardware session worker with both native transports (MIDI and HID), beside
// the 100 ms rescan period: "cold" builds fresh transports for every scan, so the HID enumeration
// cache is empty; "warm" scans the same transports again, so the HID list comes from the cache.
// The "periodShare" counter is the scan's share of the period (1.0 would fill it). The cold case
// also runs each transport alone (argument 1: MIDI only, 2: HID only) to show which one costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "session/worker.h"

namespace {

using namespace kavrel::hw;
using namespace kavrel::hw::session;

constexpr double kRescanPeriodNs = 100e6;

struct RescanRig {
  WorkerInputs inputs{nullptr,
                      SlotSender<std::optional<SessionError>>(std::make_shared<OneSlot<std::optional<SessionError>>>()),
                      {},
                      {}};
  std::unique_ptr<Worker> worker;

  explicit RescanRig(bool midi = true, bool hid = true) {
    inputs.shared = std::make_shared<Shared>(Clock::now());
    std::vector<TransportEntry> transports;
    std::vector<TransportSlot> slots;
    if (midi) slots.push_back(native_midi_slot());
    if (hid) slots.push_back(native_hid_slot());
    for (auto& slot : slots) {
      TransportEntry entry;
      entry.status.label = slot.label;
      entry.status.available = slot.transport != nullptr;
      entry.transport = std::move(slot.transport);
      transports.push_back(std::move(entry));
    }
    std::atomic<bool> stop{false};
    auto profiles = ProfileStore::open(std::nullopt, {}, stop);
    if (!profiles) std::abort();
    worker = std::make_unique<Worker>(inputs, HardwareEngine{}, std::move(transports), PresetLoad{},
                                      std::map<std::string, PresetTier, std::less<>>{},
                                      std::set<std::string, std::less<>>{}, std::move(profiles->store));
  }
};

void report(benchmark::State& state, double total_ns) {
  const double per_scan = total_ns / static_cast<double>(state.iterations());
  state.counters["periodShare"] = per_scan / kRescanPeriodNs;
}

// range(0): 0 both transports, 1 MIDI only, 2 HID only.
void BM_RescanColdHidCache(benchmark::State& state) {
  const auto which = state.range(0);
  double total_ns = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RescanRig rig(which != 2, which != 1);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    rig.worker->rescan(rig.inputs.shared->now());
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    rig.worker.reset();
    state.ResumeTiming();
  }
  report(state, total_ns);
}
BENCHMARK(BM_RescanColdHidCache)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RescanWarmHidCache(benchmark::State& state) {
  RescanRig rig;
  rig.worker->rescan(rig.inputs.shared->now());  // fills the HID cache
  double total_ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rig.worker->rescan(rig.inputs.shared->now());
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, total_ns);
}
BENCHMARK(BM_RescanWarmHidCache)->Unit(benchmark::kMillisecond);

}  // namespace
