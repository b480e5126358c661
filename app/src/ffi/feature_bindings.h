#pragma once
// Small bindings over engine exports that answer JSON text without an engine handle: the
// feature-availability document, the AI set planner and the technique repertoire.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "ffi/native_loader.h"

namespace kavrel::app {

class KavrelBindings;

// kavrel_engine_feature_availability_json and kavrel_engine_free_string; the document callable
// stays unset when the library lacks either.
struct AvailabilityBindings {
  char* (*featureAvailabilityJson)() = nullptr;
  void (*freeString)(char*) = nullptr;

  static AvailabilityBindings fromLibrary(const NativeLibrary& library);
  // The document text; none without the export, for a null reply or for text that is not UTF-8.
  // Every reply is released exactly once.
  std::optional<QString> registryJson() const;
};

// Where the controller reads the feature-availability document from.
class FeatureAvailabilityPort {
 public:
  virtual ~FeatureAvailabilityPort() = default;
  virtual std::optional<QString> registryJson() const = 0;
};

class NativeFeatureAvailabilityPort final : public FeatureAvailabilityPort {
 public:
  explicit NativeFeatureAvailabilityPort(std::shared_ptr<const AvailabilityBindings> bindings = nullptr)
      : bindings_(std::move(bindings)) {}
  // A port over the bindings' availability; a port without bindings (always none) when the
  // bindings hold no engine library or are disposed. Other errors pass through.
  static NativeFeatureAvailabilityPort fromBindings(KavrelBindings& bindings);

  std::optional<QString> registryJson() const override;
  bool hasBindings() const { return bindings_ != nullptr; }

 private:
  std::shared_ptr<const AvailabilityBindings> bindings_;
};

// kavrel_engine_ai_plan_set_v2_json and kavrel_engine_free_string, both required.
struct AiPlanBindings {
  char* (*planSetV2Json)(const char*) = nullptr;
  void (*freeString)(char*) = nullptr;

  // The binder for NativeLoader::load: a missing export fails the load with SymbolMissing.
  static AiPlanBindings bind(NativeSymbols& symbols);
};

// The technique repertoire: kavrel_engine_repertoire_json, kavrel_engine_repertoire_revision and
// kavrel_engine_free_string.
struct RepertoireFfi {
  char* (*repertoireJson)() = nullptr;
  std::uint64_t (*repertoireRevision)() = nullptr;
  void (*freeString)(char*) = nullptr;

  std::optional<QString> json() const;
  std::uint64_t revision() const { return repertoireRevision(); }
};

// The repertoire reader of the opened library, or none unless all three exports are there.
std::optional<RepertoireFfi> readRepertoireFfi(NativeSymbols& symbols);

}  // namespace kavrel::app
