#include "catalog/certification.h"

#include "catalog/evidence.h"
#include "contracts/text_util.h"

namespace kavrel::hw::catalog {

namespace fs = std::filesystem;
namespace json = contracts::json;
using contracts::unexpected;

namespace {

std::string record_location(std::string_view id) { return "certification/" + std::string(id) + ".json"; }

// What the proof files show: unverified, community or certified.
PresetTier proven_level(const fs::path& presets_dir, const ControllerPreset& preset) {
  auto summary = check_preset(presets_dir, preset);
  if (!summary || !*summary || !(*summary)->covers_everything()) return PresetTier::Unverified;
  if ((*summary)->kind != EvidenceKind::DeviceCapture) return PresetTier::Community;
  auto record = certification_for_preset(presets_dir, preset);
  return record.ok() && record.value() ? PresetTier::Certified : PresetTier::Community;
}

}  // namespace

json::Result<CertificationRecord> read_certification_record(std::string_view bytes) {
  return json::read(bytes, [](json::Value v) -> json::Result<CertificationRecord> {
    static constexpr std::string_view kFields[] = {"presetId",         "testedOn",         "tester",
                                                   "deviceFirmware",   "appBuild",         "controlsVerified",
                                                   "feedbackVerified", "notes"};
    json::Shape shape;
    shape.fields = kFields;
    shape.description = "struct CertificationRecord";
    shape.optional = std::uint64_t{1} << 7;  // "notes"
    CertificationRecord r;
    auto failure = json::read_fields(v, shape, [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
      switch (f) {
        case 0: return json::assign(r.preset_id, x.to_string());
        case 1: return json::assign(r.tested_on, x.to_string());
        case 2: return json::assign(r.tester, x.to_string());
        case 3: return json::assign(r.device_firmware, x.to_string());
        case 4: return json::assign(r.app_build, x.to_string());
        case 5: return json::assign(r.controls_verified, x.to_u32());
        case 6: return json::assign(r.feedback_verified, x.to_bool());
        default: return json::assign(r.notes, x.to_string());
      }
    });
    if (failure) return unexpected(std::move(*failure));
    return r;
  });
}

Status CertificationRecord::validate(std::string_view id) const {
  const std::string at = record_location(id);
  auto refuse = [&](std::string message) { return HardwareError::preset_validation(at, std::move(message)); };
  if (preset_id != id) return refuse("presetId `" + preset_id + "` does not match the preset `" + std::string(id) + "`");
  if (!valid_date(tested_on)) return refuse("testedOn `" + tested_on + "` is not a YYYY-MM-DD date");
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"tester", &tester}, {"deviceFirmware", &device_firmware}, {"appBuild", &app_build}};
  for (const auto& [name, text] : texts) {
    if (contracts::trim_unicode(*text).empty()) return refuse(std::string(name) + " must not be empty");
  }
  if (controls_verified == 0) return refuse("controlsVerified must be greater than zero");
  return std::nullopt;
}

GrantedTier verified_tier(const std::optional<fs::path>& presets_dir, const ControllerPreset& preset) {
  const bool learn_only = preset.support_tier == ControllerSupportTier::ClassCompliantMidiLearn;
  const PresetTier claim = preset.tier.value_or(learn_only ? PresetTier::Generic : PresetTier::Unverified);
  const bool claims_proof = claim == PresetTier::Community || claim == PresetTier::Certified;
  if (learn_only || (preset.origin && *preset.origin == "user")) return {PresetTier::Generic, claims_proof};

  const PresetTier proven = presets_dir ? proven_level(*presets_dir, preset) : PresetTier::Unverified;
  switch (claim) {
    case PresetTier::Generic: return {PresetTier::Generic, false};
    case PresetTier::Unverified: return {proven, false};
    case PresetTier::Community:
      if (proven == PresetTier::Community || proven == PresetTier::Certified) return {PresetTier::Community, false};
      return {PresetTier::Unverified, true};
    case PresetTier::Certified:
      if (proven == PresetTier::Certified) return {PresetTier::Certified, false};
      return {PresetTier::Unverified, true};
  }
  return {PresetTier::Unverified, false};
}

Result<std::optional<CertificationRecord>> certification_for_preset(const fs::path& presets_dir,
                                                                    const ControllerPreset& preset) {
  auto record = load_certification_record(presets_dir, preset.id);
  if (!record || !record.value()) return record;
  const std::uint64_t count = distinct_input_controls(preset);
  const std::uint32_t claimed = record.value()->controls_verified;
  if (claimed != count) {
    return HardwareError::preset_validation(
        relative_slash_path(presets_dir, certification_record_path(presets_dir, preset.id)),
        "controlsVerified is " + std::to_string(claimed) + ", expected " + std::to_string(count) +
            " distinct input controls");
  }
  return record;
}

Result<std::optional<CertificationRecord>> load_certification_record(const fs::path& presets_dir,
                                                                     std::string_view id) {
  using Loaded = Result<std::optional<CertificationRecord>>;
  if (auto refused = validate_id(id, "certification")) {
    return HardwareError::preset_validation(refused->path, refused->message);
  }
  const std::string location = record_location(id);
  auto bytes = read_optional(presets_dir, location);
  if (!bytes) {
    return HardwareError::preset_validation(relative_slash_path({}, bytes.error().path), bytes.error().message);
  }
  if (!*bytes) return Loaded(std::nullopt);
  auto record = read_certification_record(**bytes);
  if (!record) return HardwareError::preset_validation(location, record.error().text());
  if (Status bad = record->validate(id)) return *bad;
  return Loaded(std::move(*record));
}

fs::path certification_record_path(const fs::path& presets_dir, std::string_view id) {
  return presets_dir / "certification" / (std::string(id) + ".json");
}

std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  // Compared component by component, as the platform splits paths (a trailing separator and
  // inner "." components do not count).
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& c : p) {
      const std::string s = c.string();
      if (s.empty() || (s == "." && !out.empty())) continue;
      out.push_back(s);
    }
    return out;
  };
  const std::vector<std::string> b = parts(base);
  const std::vector<std::string> p = parts(path);
  std::size_t skip = 0;
  if (b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin())) skip = b.size();
  std::string out;
  for (std::size_t i = skip; i < p.size(); ++i) {
    if (i > skip) out += '/';
    out += contracts::utf8_lossy(p[i]);
  }
  return out;
}

}  // namespace kavrel::hw::catalog
