#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/enum_text.h"
#include "contracts/expected.h"

namespace kavrel::contracts::json {
class Value;
struct Error;
}  // namespace kavrel::contracts::json

namespace kavrel::contracts::availability {

// State of a feature that depends on an outside party.
enum class FeatureState : std::uint8_t { LicencePending, PartnerApprovalPending, NotConfigured, Available };

struct FeatureAvailability {
  std::string id;
  FeatureState state = FeatureState::NotConfigured;
  std::string reason;
  std::string owner_card;
  std::string grant_ref;
  std::string granted_on;
  std::vector<std::string> build_features;
};

// A checked feature-availability document; immutable once built.
struct Registry {
  std::uint32_t schema = 1;
  std::vector<FeatureAvailability> features;
};

// The first fault of a document: the feature it concerns (its id, an element label such as
// features[3], or "registry") and what is wrong.
class AvailabilityError {
 public:
  // The id is kept debug-escaped (backslash, quotes, tab, CR, LF and NUL escaped, other
  // non-printable characters as \u{hex}).
  AvailabilityError(std::string_view id, std::string message);

  const std::string& id() const noexcept { return id_; }
  const std::string& message() const noexcept { return message_; }
  // "feature-availability entry `<id>`: <message>"
  std::string to_string() const;

 private:
  std::string id_;
  std::string message_;
};

// Failure to build the registry from the text carried in the library.
struct RegistryError {
  AvailabilityError error;
  // "release/feature-availability.json: " and the error's text
  std::string to_string() const;
};

// Reads and checks a document; the first fault found.
Expected<Registry, AvailabilityError> parse(std::string_view text);

// The registry of a document text as the library builds it (the checks of parse, the failure
// naming the document).
Expected<Registry, RegistryError> load_registry(std::string_view text);

// The process-wide registry built from the document compiled into the library, once, on first
// use (concurrent first callers wait); afterwards shared read-only. A defective document gives
// the same error on every call.
const Expected<Registry, RegistryError>& registry();

// A state from its bare text or from an object with that single key and a null value.
Expected<FeatureState, json::Error> feature_state_from_json(json::Value v);

// Debug escaping of a text, as error ids use it.
std::string escape_debug(std::string_view text);

}  // namespace kavrel::contracts::availability

namespace kavrel::contracts {

template <>
struct EnumTexts<availability::FeatureState> {
  static constexpr std::array<std::string_view, 4> texts{"licence_pending", "partner_approval_pending",
                                                         "not_configured", "available"};
};

// The document text compiled into the library.
std::string_view embedded_feature_availability_json() noexcept;

}  // namespace kavrel::contracts
