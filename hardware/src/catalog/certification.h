#pragma once
// Certification records and the verification level a preset is granted.
//
// A preset may claim a level (`tier`); the level granted rests on proof files beside the presets:
// an evidence record that covers every mapping proves community, and a device capture that does so
// together with a certification record ("certification/<id>.json") proves certified. A claim the
// proof does not back is demoted to unverified and reported as withdrawn.
//
//   const auto [tier, withdrawn] = catalog::verified_tier(presets_dir, preset);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json/reader.h"
#include "schema/hardware_error.h"
#include "schema/preset.h"

namespace kavrel::hw::catalog {

struct CertificationRecord {
  std::string preset_id;
  std::string tested_on;
  std::string tester;
  std::string device_firmware;
  std::string app_build;
  std::uint32_t controls_verified = 0;
  bool feedback_verified = false;
  std::string notes;

  // The record's own rules for the preset `id` (a validation error located at the record's path).
  Status validate(std::string_view id) const;
  bool operator==(const CertificationRecord&) const = default;
};

// One record from JSON text; keys it does not know are skipped.
contracts::json::Result<CertificationRecord> read_certification_record(std::string_view bytes);

struct GrantedTier {
  PresetTier tier = PresetTier::Unverified;
  bool withdrawn = false;  // a community or certified claim that was not backed
  bool operator==(const GrantedTier&) const = default;
};

// Never fails: any broken proof only lowers the proven level. Without a presets folder nothing is
// proven.
GrantedTier verified_tier(const std::optional<std::filesystem::path>& presets_dir, const ControllerPreset& preset);

// The preset's validated record whose control count matches the preset, none without a record
// file, or the reason it is refused.
Result<std::optional<CertificationRecord>> certification_for_preset(const std::filesystem::path& presets_dir,
                                                                    const ControllerPreset& preset);

// The validated record of the preset id, none without a record file.
Result<std::optional<CertificationRecord>> load_certification_record(const std::filesystem::path& presets_dir,
                                                                     std::string_view id);

// presets_dir / "certification" / "<id>.json".
std::filesystem::path certification_record_path(const std::filesystem::path& presets_dir, std::string_view id);

// `path` relative to `base` as "/"-separated text (the whole path when it is not below `base`).
std::string relative_slash_path(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace kavrel::hw::catalog
