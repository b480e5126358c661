/*
 * Decodes the feature registry document into a map by id, accepting it whole or not at all. decode
 * parses the text, checks the outer object and then each entry, and returns none at the first
 * broken rule, so no partly filled map gets out. maybeOf then looks ids up in the map the service
 * holds.
 */
#include "state/feature_availability_service.h"

#include <QRegularExpression>

#include "ffi/json_value.h"

namespace kavrel::app {

namespace {

std::optional<FeatureState> stateNamed(const std::string& name) {
  if (name == "licence_pending") return FeatureState::licencePending;
  if (name == "partner_approval_pending") return FeatureState::partnerApprovalPending;
  if (name == "not_configured") return FeatureState::notConfigured;
  if (name == "available") return FeatureState::available;
  return std::nullopt;
}

// The equal size rules out extra members once every key is found, so the given keys must hold no
// duplicates.
bool hasExactly(const nlohmann::json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const char* key : keys)
    if (!object.contains(key)) return false;
  return true;
}

}  // namespace

std::optional<FeatureAvailabilityMap> FeatureAvailabilityService::decode(const std::optional<QString>& json) {
  if (!json) return std::nullopt;
  const std::string text = json->toStdString();
  bool repeated = false;
  const std::optional<nlohmann::json> doc = parseJsonNoticingRepeats(text, &repeated);
  // A repeated member name would hide a member from the counts below.
  if (!doc || repeated) return std::nullopt;
  // Comes before the lookups below: on a const object, operator[] requires that the key exists.
  if (!hasExactly(*doc, {"schema", "features"})) return std::nullopt;
  const nlohmann::json& schema = (*doc)["schema"];
  // An integer is required: 1 passes, while 1.0 is parsed as a float and "1" as a string, and both
  // are refused.
  if (!(schema.is_number_integer() && schema.get<std::int64_t>() == 1)) return std::nullopt;
  const nlohmann::json& features = (*doc)["features"];
  if (!features.is_array()) return std::nullopt;

  // Anchored on the whole text: "$" alone would also let a trailing line break through.
  static const QRegularExpression idPattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)?")));
  FeatureAvailabilityMap entries;
  for (const nlohmann::json& entry : features) {
    if (!hasExactly(entry, {"id", "state", "reason", "ownerCard", "compiled"})) return std::nullopt;
    const nlohmann::json& id = entry["id"];
    const nlohmann::json& reason = entry["reason"];
    if (!id.is_string() || !reason.is_string() || !entry["ownerCard"].is_string() || !entry["compiled"].is_boolean())
      return std::nullopt;
    const QString idText = QString::fromStdString(id.get<std::string>());
    // "mixer" and "mixer.stem_eq" match; "Mixer" and "a.b.c" do not. A second entry with the same
    // id refuses the document instead of replacing the first.
    if (!idPattern.match(idText).hasMatch() || entries.contains(idText)) return std::nullopt;
    const nlohmann::json& state = entry["state"];
    const std::optional<FeatureState> parsed = state.is_string() ? stateNamed(state.get<std::string>()) : std::nullopt;
    if (!parsed) return std::nullopt;
    entries.insert(idText, {idText, *parsed, QString::fromStdString(reason.get<std::string>())});
  }
  return entries;
}

std::optional<FeatureAvailability> FeatureAvailabilityService::maybeOf(const QString& id) const {
  const auto it = entries_.constFind(id);
  if (it == entries_.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace kavrel::app
