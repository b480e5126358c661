#pragma once
// The UI's read-only copy of the engine's feature registry: which features this build offers and,
// for those it does not, why. Built once from the registry document; a document that breaks any
// rule leaves the service empty.

#include <QHash>
#include <QString>

#include <optional>

namespace kavrel::app {

enum class FeatureState { licencePending, partnerApprovalPending, notConfigured, available };

struct FeatureAvailability {
  QString id;
  FeatureState state = FeatureState::notConfigured;
  QString reason;
  bool operator==(const FeatureAvailability&) const = default;
};

using FeatureAvailabilityMap = QHash<QString, FeatureAvailability>;

class FeatureAvailabilityService {
 public:
  explicit FeatureAvailabilityService(std::optional<FeatureAvailabilityMap> entries = std::nullopt)
      : entries_(entries.value_or(FeatureAvailabilityMap())) {}

  // All or nothing: the entries of a document that keeps every rule, else none.
  static std::optional<FeatureAvailabilityMap> decode(const std::optional<QString>& json);
  static FeatureAvailabilityService fromJson(const std::optional<QString>& json) {
    return FeatureAvailabilityService(decode(json));
  }

  std::optional<FeatureAvailability> maybeOf(const QString& id) const;
  bool isEmpty() const { return entries_.isEmpty(); }
  const FeatureAvailabilityMap& entries() const { return entries_; }

 private:
  FeatureAvailabilityMap entries_;
};

}  // namespace kavrel::app
