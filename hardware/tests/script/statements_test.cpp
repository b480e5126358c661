/*
 * Runs short scripts and compares what they emit, or the text of their error, with expected
 * strings. Each table row compiles its own script and runs it as the OnPad hook, so no variables
 * carry over from one row to the next. Top-level statements count towards the outcome of the run,
 * which is why a script without any function can still emit. Tests that need more than the last
 * command look at the outcome's command and LED lists directly.
 */
#include <gtest/gtest.h>

#include "script_test_util.h"

using namespace script_test;

// Copying on a call covers the variables but not what they refer to: a plain assignment is lost on
// return, while a store into a table or array is seen by the caller. The copy comes from the
// caller and not from where the function is defined, so g called inside f reads f's x, 7.
TEST(ScriptStatements, ScopesAndCalls) {
  // An index equal to the array's length appends, as a[2] on two items does, while one further out
  // or below zero is dropped without an error. The numeric loop reads its limit once, so setting n
  // to 1 inside still gives three rounds. With step 0.1 the tenth addition gives
  // 0.9999999999999999, still within 1, so the body runs eleven times.
  const Case cases[] = {
      // a callee works on a copy of its caller's variables
      {"x = 1 function f() x = 5 end f() emit_command(x)", "1"},
      {"t = {v = 1} function f() t.v = 5 end f() emit_command(t.v)", "5"},
      {"a = [1] function f() a[1] = 2 end f() emit_command(a.length)", "2"},
      {"x = 1 function f() local x = 7 return g() end function g() return x end emit_command(f())",
       "7"},
      {"x = 1 function f() x = 2 g() emit_command(x) end function g() x = 3 end f()", "2"},
      {"function f(a, b) return b end emit_command(f(1))", "nil"},
      {"n = 0 function f(a) return a end emit_command(f(1, emit_command('side')))", "1"},
      {"function f(a, a) return a end emit_command(f(1, 2))", "2"},
      {"function f() end emit_command(f())", "nil"},
      {"function f() break end emit_command(f())", "nil"},
      {"function f() while true do if true then return 4 end end end emit_command(f())", "4"},
      {"function f(x) if x > 0 then return x + f(x - 1) end return 0 end emit_command(f(4))", "10"},
      // compound assignment
      {"x += 1 emit_command(x)", "1"},
      {"x += 'ab' emit_command(x)", "nilab"},
      {"x = 'a' x += 1 emit_command(x)", "a1"},
      {"x = 10 x -= 4 x *= 3 x /= 9 emit_command(x)", "2"},
      {"x = 1 x++ x++ emit_command(x)", "3"},
      {"t = {} t.n += 2 t.n++ emit_command(t.n)", "3"},
      {"a = [1] a[0] += 4 emit_command(a[0])", "5"},
      // target expressions of a compound assignment run twice
      {"t = {n = 0} function g() emit_command('g') return t end g().n += 1", "g"},
      // array and table stores
      {"a = [1, 2] a[2] = 3 emit_command(a.length)", "3"},
      {"a = [1, 2] a[5] = 3 a[-1] = 3 emit_command(a.length)", "2"},
      {"a = [1, 2] a[1.7] = 9 emit_command(a[1])", "9"},
      {"t = {} t[1] = 'one' emit_command(t['1'])", "one"},
      {"n = 5 n.x = 1 m = nil m[1] = 2 emit_command('ok')", "ok"},
      // declarations and blocks share the activation's variables
      {"if true then local y = 3 end emit_command(y)", "3"},
      {"const c = 1 c = 2 emit_command(c)", "2"},
      {"let z emit_command(z)", "nil"},
      // loops
      {"s = '' for i = 1, 3 do s = s .. i end emit_command(s .. '/' .. i)", "123/3"},
      {"for i = 3, 1 do k = 1 end emit_command(i .. ',' .. k)", "nil,nil"},
      {"s = '' for i = 3, 1, -1 do s = s .. i end emit_command(s)", "321"},
      {"c = 0 for i = 0, 1, 0.1 do c += 1 end emit_command(c .. ' ' .. i)",
       "11 0.9999999999999999"},
      {"for i = 1, 3 do i = 10 end emit_command(i)", "10"},
      {"n = 3 c = 0 for i = 1, n do n = 1 c++ end emit_command(c)", "3"},
      {"s = '' for (let i = 0; i < 3; i++) { s = s .. i } emit_command(s)", "012"},
      {"c = 0 for (;;) { c++ if c == 4 { break } } emit_command(c)", "4"},
      {"i = 0 while i < 5 do i++ if i == 2 then break end end emit_command(i)", "2"},
      {"i = 0 while (i < 3) { i += 1 } emit_command(i)", "3"},
      {"s = '' if false then s = 'a' elseif nil then s = 'b' else s = 'c' end emit_command(s)", "c"},
      {"if 0 { emit_command('t') } else { emit_command('f') }", "f"},
      // top-level return and break stop the top level only
      {"emit_command('a') return; emit_command('b')", "a"},
      {"emit_command('a') break emit_command('b')", "a"},
  };
  // An error comes back as its display text, so a row that fails to compile or run shows up as a
  // mismatch next to its source.
  for (const auto& c : cases) EXPECT_EQ(emitted(c.src), c.expected) << c.src;
}

TEST(ScriptStatements, RuntimeErrors) {
  // A step of -0 is refused like 0 because the two compare equal. The name in an unknown call's
  // error keeps one dotted prefix, as in `t.m`, but a longer path such as a.b.m gives only `m`.
  const Case cases[] = {
      {"for i = 1, 2, 0 do end", "script runtime error: for-loop step cannot be 0"},
      {"for i = 1, 2, -0 do end", "script runtime error: for-loop step cannot be 0"},
      {"nope(1)", "script runtime error: access to unknown or disallowed host symbol `nope`"},
      {"Math.Abs(1)", "script runtime error: access to unknown or disallowed host symbol `Math.Abs`"},
      {"x = t.m(1)", "script runtime error: access to unknown or disallowed host symbol `t.m`"},
      {"x = a.b.m(1)", "script runtime error: access to unknown or disallowed host symbol `m`"},
      {"math.clamp(1, 2, 3)",
       "script runtime error: access to unknown or disallowed host symbol `math.clamp`"},
  };
  // A run that unexpectedly succeeds yields "(no error)", which matches no row.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.src), c.expected) << c.src;
  // Arguments of an unknown call are evaluated, with their effects, before it fails.
  auto vm = ScriptVm::compile_with_limits("t = {} nope(set_t(t)) function set_t(t) t.x = 1 end",
                                          kStandard);
  // An unknown function name is no compile error; the script is refused only when the call runs.
  ASSERT_TRUE(vm);
  // The error names nope and not set_t, although set_t is defined after the call that uses it:
  // functions can be called ahead of their place in the text.
  EXPECT_EQ(vm.value().run_hook(ScriptHook::OnPad, {}).error().display(),
            "script runtime error: access to unknown or disallowed host symbol `nope`");
}

TEST(ScriptStatements, HostNamesWinOverScriptFunctions) {
  // A script function named like a host function is never reached from script code...
  auto r = run("function set_led(c) emit_command('script') return 1 end set_led(1, 2, 3)");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value().commands.empty());
  // An empty command list together with one LED write shows that the host function took the call
  // and the script body did not run.
  ASSERT_EQ(r.value().led_writes.size(), 1u);
  // ...but runs as a hook, and its own call of the name reaches the host function.
  r = run("function set_led(c) set_led(4, 5, 6) return 0.5 end", ScriptHook::SetLed);
  ASSERT_TRUE(r);
  // Had the inner call reached the script function, the hook would have called itself again and
  // never produced a write. The assert also guards the index below.
  ASSERT_EQ(r.value().led_writes.size(), 1u);
  // A call with three arguments leaves the first field of the write empty.
  EXPECT_EQ(r.value().led_writes[0], (ScriptLedWrite{std::nullopt, 4, 5, 6}));
  EXPECT_EQ(r.value().return_value, 0.5);
}

TEST(ScriptStatements, SelfReferencingTablesAreReleased) {
  // Cycles live only as long as the run (checked by the leak sanitizer).
  auto r = run("t = {} t.self = t a = [t] t.a = a a[1] = a emit_command(t.self.a[0].self.a.length)");
  ASSERT_TRUE(r);
  // Traced: t.self is t, t.a is the array, a[0] is t again, and the array's own store at index 1
  // appended a second item, so its length is 2.
  EXPECT_EQ(r.value().commands[0].command, "2");
}
