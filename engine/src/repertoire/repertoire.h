// The technique catalogue ("repertoire"): one JSON document compiled into the library, parsed
// strictly into rows, with a revision number taken from its exact bytes and a public view.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "contracts/json/reader.h"
#include "transition/moves.h"

namespace kavrel::contracts {
// The catalogue document as stored in engine/src/repertoire/repertoire.json.
std::string_view embedded_repertoire_json() noexcept;
}  // namespace kavrel::contracts

namespace kavrel::engine::repertoire {

// In sort order of the rows; each family has the letter that begins its row ids.
enum class Family : std::uint8_t {
  transition,
  transition_variant,
  chooser_rule,
  performer_move,
  live_move,
  layer,
  mashup,
  show_control,
  outside,
};
enum class State : std::uint8_t { not_delivered, delivered, excluded };
enum class Need : std::uint8_t { stems, hp_echo_send, sampler_content, sample_library, layer_plan };
enum class ExcludedReason : std::uint8_t { reference_off, personal_content, studio_tool, operator_tool };

std::string_view tag(Family f) noexcept;
std::string_view tag(State s) noexcept;
std::string_view tag(Need n) noexcept;
std::string_view tag(ExcludedReason r) noexcept;
char id_letter(Family f) noexcept;

// A number keeps the kind it was written with.
struct Scalar {
  enum class Kind : std::uint8_t { unsigned_integer, negative_integer, real, text };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double real = 0.0;
  std::string text;
  friend bool operator==(const Scalar&, const Scalar&) = default;
};

// One scalar, or a list of them (possibly empty, kinds may mix).
struct Constant {
  bool is_list = false;
  std::vector<Scalar> values;  // exactly one when !is_list
  friend bool operator==(const Constant&, const Constant&) = default;
};

struct Proof {
  std::string file;
  std::string test;
};

struct Engine {
  transition::TransitionMove move;
  transition::ExitFX exit_fx;
};

struct Row {
  std::string id;
  std::string key;
  Family family = Family::transition;
  std::string name;
  std::string hear;
  std::map<std::string, Constant> constants;  // sorted by name, byte order
  std::vector<std::string> owners;
  std::vector<Need> needs;
  State state = State::not_delivered;
  std::optional<ExcludedReason> excluded_reason;
  std::vector<Proof> proof;
  std::vector<Proof> policy_proof;
  std::optional<Engine> engine;
};

struct RepertoireError {
  std::string message;
  std::uint8_t code = 0;
};

struct Repertoire {
  std::vector<Row> rows;
  std::uint64_t revision = 0;  // FNV-1a 64 of the document bytes

  // Reads and validates a whole document; the first failure is the result.
  static contracts::Expected<Repertoire, RepertoireError> parse(std::string_view text);
  // The compiled-in document, parsed once per process on first use (concurrent first callers
  // wait for that one parse); the outcome, failure included, is kept for the life of the process.
  static const contracts::Expected<Repertoire, RepertoireError>& get();
};

// Reads exactly one JSON value like the strict reader, refusing in addition an object that
// repeats a key ("duplicate JSON object key") and a number that is not finite ("non-finite
// number"), both with their place; 128 levels of nesting are refused, 127 pass.
contracts::json::Result<contracts::json::Document> unique_value(std::string_view text);

// Compact JSON, keys in ascending byte order at every level: revision as 16 hex digits, the rows
// without owners and proofs.
std::string public_view_json(const Repertoire& repertoire);

}  // namespace kavrel::engine::repertoire
