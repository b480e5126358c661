#pragma once
// Model packs: signed folders of model files for the stem pipeline, installed below a models
// root as <root>/<id>/<version>/. The folder layout and the manifest are described in README.md
// beside this file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "contracts/expected.h"

namespace kavrel::engine::stems::model_pack {

struct ModelPackError {
  enum class Kind : std::uint8_t { InvalidArgument, Io, InvalidPack, VersionConflict, NotFound };
  Kind kind = Kind::InvalidPack;
  std::string text;         // Io: what was being done
  std::error_code os_error;  // Io only

  static ModelPackError invalid_argument(std::string t) { return {Kind::InvalidArgument, std::move(t), {}}; }
  static ModelPackError io(std::string context, std::error_code ec) { return {Kind::Io, std::move(context), ec}; }
  static ModelPackError invalid_pack(std::string t) { return {Kind::InvalidPack, std::move(t), {}}; }
  static ModelPackError version_conflict(std::string t) { return {Kind::VersionConflict, std::move(t), {}}; }
  static ModelPackError not_found(std::string t) { return {Kind::NotFound, std::move(t), {}}; }

  // "invalid_argument", "io", "invalid_pack", "version_conflict", "not_found".
  std::string_view code() const;
  // The text shown to users: the text itself, "<context>: <system error>", "version conflict: "
  // + text or "not found: " + text.
  std::string message() const;
};

template <class T>
using PackResult = contracts::Expected<T, ModelPackError>;

using SigningKey = std::array<std::uint8_t, 32>;  // an Ed25519 public key

// The keys whose signatures this build accepts. Empty: no pack can be installed or read as ready.
std::span<const SigningKey> builtin_trusted_keys();

struct ManifestFile {
  std::string name;
  std::array<std::uint8_t, 32> sha256{};
};

struct Manifest {
  std::string id;
  std::string version;
  std::string display_name;
  std::uint8_t stems = 0;  // 2, 4 or 6
  std::vector<std::string> tiers;
  std::vector<ManifestFile> files;
};

// Reads manifest.json strictly (see README.md); the failure text names what is wrong.
contracts::Expected<Manifest, std::string> parse_manifest(std::string_view text);

// A name taken from outside for a folder or file: 1 to 255 bytes of letters, digits, '.', '-'
// and '_', not starting with '.' (so never "." or "..") and without "..".
bool is_plain_name(std::string_view name);

// Orders pack versions: dot-, dash- or underscore-separated parts, numeric parts by value, others
// by bytes; a version that is a prefix of another comes first. Answers <0, 0 or >0.
int compare_versions(std::string_view a, std::string_view b);

enum class PackState : std::uint8_t { NoPack, Invalid, NotCleared, Ready };

std::string_view pack_state_name(PackState state);  // "no_pack", "invalid", "not_cleared", "ready"

struct PackStatus {
  PackState state = PackState::NoPack;
  std::string id;                 // the pack's folder name
  std::optional<std::string> reason;  // why it is not ready
  // From the manifest, when it could be read.
  std::optional<std::string> version;
  std::optional<std::string> display_name;
  std::optional<std::uint8_t> stems;
  std::optional<std::vector<std::string>> tiers;
  std::string dir;  // the pack's folder

  // Compact JSON, keys in ascending order: dir, display_name, id, reason, state, stems, tiers,
  // version (absent values as null).
  std::string to_json() const;
};

// Checks a source folder (manifest, signature against `trusted`, every file's digest, no links)
// and copies it to <models_root>/<id>/<version>/ through a temporary folder inside the models
// root and one rename, so an interrupted install leaves no pack behind. Answers the installed
// pack's status.
PackResult<PackStatus> install(const std::filesystem::path& models_root,
                               const std::filesystem::path& source_dir,
                               std::span<const SigningKey> trusted);

// Removes <models_root>/<id>/<version>/ (and the id's folder once empty). Only plain names are
// accepted and nothing outside the models root is touched.
PackResult<std::monostate> remove(const std::filesystem::path& models_root, std::string_view id,
                                  std::string_view version);

// The status of every pack folder below the models root, ordered by id then version; a models
// root that does not exist holds no packs.
PackResult<std::vector<PackStatus>> scan_result(const std::filesystem::path& models_root,
                                                std::span<const SigningKey> trusted);

// The ready pack with exactly `stem_count` stems and the highest version (ties: the lowest id),
// or nullptr.
const PackStatus* pick_default(std::span<const PackStatus> packs, std::uint8_t stem_count);

}  // namespace kavrel::engine::stems::model_pack
