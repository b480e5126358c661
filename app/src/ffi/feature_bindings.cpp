/*
 * Connects three groups of engine exports and turns their text replies into QString. The
 * availability and repertoire readers share one helper that takes ownership of a reply, checks its
 * encoding and releases it. Missing exports are treated differently: availability and repertoire
 * come back empty, while the planner's lookups fail the load.
 */
#include "ffi/feature_bindings.h"

#include <QStringDecoder>

#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "state/status_notice.h"

namespace kavrel::app {

namespace {

// The reply as text, none for bytes that are not UTF-8; the reply is released on every road.
std::optional<QString> takeUtf8(char* text, NativeFreeString release) {
  // Takes ownership before anything can return, so the early exits release the text too.
  NativeReply reply(text, release);
  if (reply.isNull()) return std::nullopt;
  const QByteArray bytes = reply.bytes();
  // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
  // next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  QString decoded = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

}  // namespace

AvailabilityBindings AvailabilityBindings::fromLibrary(const NativeLibrary& library) {
  AvailabilityBindings bindings;
  void* release = library.symbol("kavrel_engine_free_string");
  void* document = library.symbol("kavrel_engine_feature_availability_json");
  // Both or neither: without the release function a reply could not be given back.
  if (release == nullptr || document == nullptr) return bindings;
  bindings.freeString = reinterpret_cast<void (*)(char*)>(release);
  bindings.featureAvailabilityJson = reinterpret_cast<char* (*)()>(document);
  return bindings;
}

std::optional<QString> AvailabilityBindings::registryJson() const {
  if (featureAvailabilityJson == nullptr) return std::nullopt;
  return takeUtf8(featureAvailabilityJson(), freeString);
}

NativeFeatureAvailabilityPort NativeFeatureAvailabilityPort::fromBindings(KavrelBindings& bindings) {
  try {
    return NativeFeatureAvailabilityPort(bindings.availability());
  } catch (const StateError&) {
    // The port then answers none, the same as for a library without the document.
    return NativeFeatureAvailabilityPort();
  }
}

std::optional<QString> NativeFeatureAvailabilityPort::registryJson() const {
  if (bindings_ == nullptr) return std::nullopt;
  return bindings_->registryJson();
}

AiPlanBindings AiPlanBindings::bind(NativeSymbols& symbols) {
  AiPlanBindings bindings;
  bindings.planSetV2Json = symbols.lookup<char* (*)(const char*)>("kavrel_engine_ai_plan_set_v2_json");
  bindings.freeString = symbols.lookup<void (*)(char*)>("kavrel_engine_free_string");
  return bindings;
}

std::optional<QString> RepertoireFfi::json() const { return takeUtf8(repertoireJson(), freeString); }

std::optional<RepertoireFfi> readRepertoireFfi(NativeSymbols& symbols) {
  // Tested beforehand because lookup fails on a missing name, whereas here absence is an ordinary
  // result.
  if (!symbols.hasSymbol("kavrel_engine_repertoire_json") || !symbols.hasSymbol("kavrel_engine_repertoire_revision") ||
      !symbols.hasSymbol("kavrel_engine_free_string"))
    return std::nullopt;
  RepertoireFfi ffi;
  ffi.repertoireJson = symbols.lookup<char* (*)()>("kavrel_engine_repertoire_json");
  ffi.repertoireRevision = symbols.lookup<std::uint64_t (*)()>("kavrel_engine_repertoire_revision");
  ffi.freeString = symbols.lookup<void (*)(char*)>("kavrel_engine_free_string");
  return ffi;
}

}  // namespace kavrel::app
