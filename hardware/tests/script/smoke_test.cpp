/*
 * Takes one small script from source through compile and hook run to its return value, with
 * default-constructed limits and three ticks.
 */
#include <gtest/gtest.h>

#include "script/script.h"

using namespace kavrel::hw;

TEST(ScriptSmoke, CompilesAndRuns) {
  auto vm = ScriptVm::compile_with_limits("function on_jog(c) return c.ticks * 2 end", ScriptLimits{});
  ASSERT_TRUE(vm) << vm.error().display();
  ScriptContext ctx;
  ctx.ticks = 3;
  auto out = vm.value().run_hook(ScriptHook::OnJog, ctx);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out.value().return_value, 6.0);
}
