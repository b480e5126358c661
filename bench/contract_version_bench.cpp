/*
 * Times one call of kavrel_engine_contract_version, keeping its result from being optimised away.
 */
#include <benchmark/benchmark.h>

#include "kavrel/engine.h"

static void BM_ContractVersion(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kavrel_engine_contract_version());
}
BENCHMARK(BM_ContractVersion);
