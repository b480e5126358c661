// Parser of the controller script language: tokens to the syntax tree of a whole script.
#pragma once

#include <cstdint>
#include <string_view>

#include "script/ast.h"
#include "script/script.h"

namespace kavrel::hw::script {

// Lexes and parses a whole script: top-level statements and function definitions.
ScriptResult<Program> compile_program(std::string_view source, std::uint64_t max_parse_depth);

}  // namespace kavrel::hw::script
