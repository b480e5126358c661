/*
 * Builds the table of engine function pointers for an opened library by expanding the header's two
 * export lists, first into lookups and then into compile-time counts. The contract version is
 * looked up ahead of the telemetry layout and the lists, so a library lacking it fails on that
 * name first.
 */
#include "ffi/engine_table.h"

#include "ffi/feature_bindings.h"

namespace kavrel::app {

NativeEngineTable NativeEngineTable::bind(NativeSymbols& symbols) {
  NativeEngineTable table;
  table.library = symbols.handle();
  (void)symbols.lookup<void*>("kavrel_engine_contract_version");
  table.telemetryLayout = readNativeTelemetryLayout(symbols);
  // The repertoire reader is read only when both its exports are there; the table keeps nothing.
  if (symbols.providesSymbol("kavrel_engine_repertoire_json") && symbols.providesSymbol("kavrel_engine_repertoire_revision"))
    (void)readRepertoireFfi(symbols);
#define KAVREL_REQUIRED_LOOKUP(name, ret, ...) \
  table.name = symbols.lookup<ret (*)(__VA_ARGS__)>("kavrel_engine_" #name);
#define KAVREL_OPTIONAL_LOOKUP(name, ret, ...) \
  table.name = symbols.lookupOptional<ret (*)(__VA_ARGS__)>("kavrel_engine_" #name);
  KAVREL_ENGINE_REQUIRED_EXPORTS(KAVREL_REQUIRED_LOOKUP)
  KAVREL_ENGINE_OPTIONAL_EXPORTS(KAVREL_OPTIONAL_LOOKUP)
#undef KAVREL_REQUIRED_LOOKUP
#undef KAVREL_OPTIONAL_LOOKUP
  return table;
}

#define KAVREL_COUNT_EXPORT(name, ret, ...) +1
// Each entry expands to +1, so adding or removing an export must change this number too.
static_assert(0 KAVREL_ENGINE_REQUIRED_EXPORTS(KAVREL_COUNT_EXPORT) == 46);
static_assert(0 KAVREL_ENGINE_OPTIONAL_EXPORTS(KAVREL_COUNT_EXPORT) == 70);
#undef KAVREL_COUNT_EXPORT

}  // namespace kavrel::app
