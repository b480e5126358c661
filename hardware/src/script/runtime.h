// Tree-walking interpreter of compiled scripts: one fresh runtime per hook run.
#pragma once

#include "script/ast.h"
#include "script/script.h"

namespace kavrel::hw::script {

ScriptResult<ScriptOutcome> run_hook(const Program& program, const ScriptLimits& limits,
                                     ScriptHook hook, const ScriptContext& context);

}  // namespace kavrel::hw::script
