#include <gtest/gtest.h>

#include "script_test_util.h"

using namespace script_test;

namespace limits_test {

const std::string kSteps = "script step budget exceeded (limit: 10000 steps)";
const std::string kValues = "script allocation limit exceeded (limit: 1024 values)";
const std::string kBytes = "script allocation limit exceeded (limit: 262144 values)";
const std::string kCalls = "script call depth exceeded (limit: 32)";
const std::string kNesting = "script call depth exceeded (limit: 160)";

std::string table_literal(int entries) {
  std::string out = "{";
  for (int i = 0; i < entries; ++i) out += i ? ",1" : "1";
  return out + "}";
}

struct LimitCase {
  std::string name;
  std::string src;
  std::string expected;  // "(no error)" at the edge, the error past it
};


TEST(ScriptLimits, EachLimitAtAndPastItsEdge) {
  const std::string kilobyte = "'" + std::string(1024, 'x') + "'";
  const LimitCase cases[] = {
      // Steps: each expression statement "1" costs two (statement and value).
      {"steps at", repeat("1 ", 5000), "(no error)"},
      {"steps past", repeat("1 ", 5000) + "x", kSteps},
      {"endless while", "while true do end", kSteps},
      {"endless for", "for (;;) { }", kSteps},
      {"endless numeric for", "for i = 1, 2, 'nan' * 1 do end", kSteps},
      // Values: a table literal of n entries costs n + 1; every later charge is past the limit.
      {"values at", table_literal(1023), "(no error)"},
      {"values past", table_literal(1023) + " x = 1", kValues},
      {"values at once", table_literal(1024), kValues},
      {"array past", "[" + repeat("1,", 1023) + "1]", kValues},
      {"declarations", "for i = 1, 1025 do local v = i end", kValues},
      // The context table costs 16 values before the hook starts.
      {"context at", table_literal(1007) + " function on_pad(c) end", "(no error)"},
      {"context past", table_literal(1008) + " function on_pad(c) end", kValues},
      // Text bytes are cumulative over the run, discarded results included.
      {"bytes at", "s = " + kilobyte + " for i = 1, 128 do t = s .. s end", "(no error)"},
      {"bytes past", "s = " + kilobyte + " for i = 1, 129 do t = s .. s end", kBytes},
      {"bytes by plus", "s = " + kilobyte + " for i = 1, 129 do t = s + s end", kBytes},
      {"doubling", "s = 'x' while true do s = s .. s end", kBytes},
      // Calls: the hook is the first activation, so 31 nested calls fit below it.
      {"calls at",
       "function f(n) if n > 0 then return f(n - 1) end return 0 end function on_pad(c) return f(30) end",
       "(no error)"},
      {"calls past",
       "function f(n) if n > 0 then return f(n - 1) end return 0 end function on_pad(c) return f(31) end",
       kCalls},
      {"endless recursion", "function f() return f() end function on_pad(c) f() end", kCalls},
      {"recursion from top level", "function f() f() end f()", kCalls},
      // Deeply nested statements per call reach the fixed nesting guard first.
      {"nesting guard",
       "function f() " + repeat("if true then ", 12) + "f()" + repeat(" end", 12) + " end f()",
       kNesting},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.src), c.expected) << c.name;
}

TEST(ScriptLimits, LimitsComeFromTheCompiledScript) {
  const ScriptLimits tight{20, 2, 5, 64, 8};
  EXPECT_EQ(error_of("while true do end", ScriptHook::OnPad, tight),
            "script step budget exceeded (limit: 20 steps)");
  EXPECT_EQ(error_of("{1, 2, 3, 4, 5}", ScriptHook::OnPad, tight),
            "script allocation limit exceeded (limit: 5 values)");
  EXPECT_EQ(error_of("x = '12345' .. '6789'", ScriptHook::OnPad, tight),
            "script allocation limit exceeded (limit: 8 values)");
  EXPECT_EQ(error_of("function f() f() end f()", ScriptHook::OnPad, tight),
            "script call depth exceeded (limit: 2)");
  // A text result costs one value per KiB, and at least one.
  const ScriptLimits two_values{10000, 32, 2, 64, 1 << 20};
  const std::string kib2 = "'" + std::string(2047, 'x') + "' .. 'x'";
  const std::string kib3 = "'" + std::string(3071, 'x') + "' .. 'x'";
  EXPECT_EQ(error_of(kib2, ScriptHook::OnPad, two_values), "(no error)");
  EXPECT_EQ(error_of(kib3, ScriptHook::OnPad, two_values),
            "script allocation limit exceeded (limit: 2 values)");
  const ScriptLimits no_values{10000, 32, 0, 64, 1 << 20};
  EXPECT_EQ(error_of("'' .. ''", ScriptHook::OnPad, no_values),
            "script allocation limit exceeded (limit: 0 values)");
}

// Hostile scripts: work the budgets would not otherwise see must still end the run quickly.
TEST(ScriptLimits, TextCopiesAndLongTextWorkAreCharged) {
  const std::string build_128k = "s = 'x' for i = 1, 17 do s = s .. s end ";
  // Copying a long text into output records spends the text budget.
  EXPECT_EQ(error_of(build_128k + "while true do emit_command(s) end"), kBytes);
  EXPECT_EQ(error_of(build_128k + "set_led(0, 0, 0, s) set_led(0, 0, 0, s)"), kBytes);
  EXPECT_EQ(error_of(build_128k + "set_jog_screen(0, 0, 0, 0, s) set_jog_screen(0, 0, 0, 0, s)"),
            kBytes);
  // Comparing, hashing and reading long texts as numbers cost steps by length.
  const std::string build_64k = "s = '1' for i = 1, 16 do s = s .. s end t = s .. '' ";
  EXPECT_EQ(error_of(build_64k + "for i = 1, 200 do x = s == t end"), kSteps);
  EXPECT_EQ(error_of(build_64k + "m = {} for i = 1, 200 do m[s] = i end"), kSteps);
  EXPECT_EQ(error_of(build_64k + "for i = 1, 200 do x = s * 1 end"), kSteps);
  // Long names in the script text cost the same as long keys.
  const std::string name(64 * 1024, 'n');
  EXPECT_EQ(error_of("t = {} for i = 1, 200 do x = t." + name + " end"), kSteps);
  EXPECT_EQ(error_of("t = {} for i = 1, 200 do t." + name + " = 1 end"), kSteps);
  EXPECT_EQ(error_of("function " + name + "() end for i = 1, 200 do " + name + "() end"), kSteps);
  // Sharing a text is free: the same text stored many times is fine.
  EXPECT_EQ(error_of(build_128k + "a = [] for i = 0, 600 do a[i] = s end"), "(no error)");
}

TEST(ScriptLimits, CallsDoNotCopyWholeEnvironments) {
  // Many top-level variables and many calls: each call sees the caller's variables, changes
  // only its own, and the caller's are intact afterwards.
  std::string src;
  for (int i = 0; i < 300; ++i) src += "v" + std::to_string(i) + " = " + std::to_string(i) + " ";
  src += "function f(n) v1 = n if n > 0 then return f(n - 1) + v2 end return v299 end ";
  src += "total = 0 for i = 1, 20 do total += f(10) end emit_command(total .. ' ' .. v1)";
  EXPECT_EQ(emitted(src), "6380 1");
}

}  // namespace limits_test
