/*
 * Compiles scripts and compares the printed program tree, or the error text, with an expected
 * string. tree() does this for nearly every test, and syntax() builds the expected message for a
 * syntax error at a given position. In the printed form operators come first, as in (+ a b), so
 * the nesting shows how the source was grouped; functions are printed ahead of the top-level
 * block. Nothing here runs a script, so names need not be defined.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/ast.h"
#include "script/script.h"

using namespace kavrel::hw;
using namespace kavrel::hw::script;

namespace parser_test {

// In order: steps, call depth, values, parse depth and text bytes. Only the parse depth affects
// the results here, since scripts are compiled but not run.
constexpr ScriptLimits kStandard{10000, 32, 1024, 64, 262144};

// The printed tree of a compiled script, or the error's display text.
std::string tree(const std::string& src, const ScriptLimits& limits = kStandard) {
  auto vm = ScriptVm::compile_with_limits(src, limits);
  if (!vm) return vm.error().display();
  return print_program(vm.value().program());
}

std::string syntax(int line, int col, const std::string& message) {
  return "script syntax error at line " + std::to_string(line) + ", col " + std::to_string(col) +
         ": " + message;
}

// The number must match the parse depth in kStandard.
const std::string kDepthError = "script parse nesting depth exceeded (limit: 64)";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Holds std::string because syntax() builds expected texts at run time.
struct TreeCase {
  std::string src;
  std::string expected;
};


// Grouping follows C where it differs from Lua: & binds looser than ==, so a & b == c is a & (b ==
// c). Alternative spellings share one printed form: || prints as or, && as and, === as ==, and
// both != and !== as ~=.
TEST(ScriptParser, Precedence) {
  const TreeCase cases[] = {
      {"x = a - b - c", "{(= x (- (- a b) c))}"},
      {"x = 1 + 2 * 3", "{(= x (+ 1 (* 2 3)))}"},
      {"x = a or b and c", "{(= x (or a (and b c)))}"},
      {"x = a || b && c", "{(= x (or a (and b c)))}"},
      {"x = a & b == c", "{(= x (& a (== b c)))}"},
      {"x = a < b == c", "{(= x (== (< a b) c))}"},
      {"x = a .. b + c", "{(= x (+ (.. a b) c))}"},
      {"x = a | b ^ c & d", "{(= x (| a (^ b (& c d))))}"},
      {"x = a << 1 + 2", "{(= x (<< a (+ 1 2)))}"},
      {"x = a % b / c", "{(= x (/ (% a b) c))}"},
      {"x = a ~= b != c !== d === e", "{(= x (== (~= (~= (~= a b) c) d) e))}"},
      {"x = a ? b : c ? d : e", "{(= x (? a b (? c d e)))}"},
      {"x = a or b ? c : d", "{(= x (? (or a b) c d))}"},
      {"x = - not x", "{(= x (neg (not x)))}"},
      {"x = -a.b", "{(= x (neg (. a b)))}"},
      {"x = not a == b", "{(= x (== (not a) b))}"},
      {"x = -a ^ b", "{(= x (^ (neg a) b))}"},
      {"x = !~a", "{(= x (not (~ a)))}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.src), c.expected) << c.src;
}

// With braces, else if continues the same chain and prints as elseif. With then, it opens a nested
// if that needs its own end, which is why that source closes twice. A brace at the start of a
// statement is a table literal, not a block, so { x = 1 } prints as {x=1}. Missing parts of a
// C-style for print as _.
TEST(ScriptParser, StatementsAndBlocks) {
  const TreeCase cases[] = {
      {"x = 1 y = 2", "{(= x 1); (= y 2)}"},
      {"x = 1;;; y = 2", "{(= x 1); (= y 2)}"},
      {"(x) = 1", "{(= x 1)}"},
      {"x++", "{(+= x 1)}"},
      {"x += 1 t.a -= 2 t[1] *= 3 y /= 4", "{(+= x 1); (-= (. t a) 2); (*= ([] t 1) 3); (/= y 4)}"},
      {"1 + 2", "{(+ 1 2)}"},
      {"local a let b = 1 const c = 'x' var d", "{(local a); (local b 1); (local c \"x\"); (local d)}"},
      {"if a then x = 1 elseif b then x = 2 else x = 3 end",
       "{(if a {(= x 1)} elseif b {(= x 2)} else {(= x 3)})}"},
      {"if a { x = 1 } else if b { x = 2 } else { x = 3 }",
       "{(if a {(= x 1)} elseif b {(= x 2)} else {(= x 3)})}"},
      {"if a then x = 1 else if b then x = 2 end end",
       "{(if a {(= x 1)} else {(if b {(= x 2)})})}"},
      {"while a do x = 1 end while b { break }", "{(while a {(= x 1)}); (while b {(break)})}"},
      {"for i = 1, 10 do end for j = 1, 2, 0.5 do x = j end",
       "{(for i 1 10 {}); (for j 1 2 0.5 {(= x j)})}"},
      {"for (;;) { }", "{(cfor _ _ _ {})}"},
      {"for (let i = 0; i < 3; i += 1) { x = i }", "{(cfor (local i 0) (< i 3) (+= i 1) {(= x i)})}"},
      {"for (i = 0; i < n;) { }", "{(cfor (= i 0) (< i n) _ {})}"},
      {"return", "{(return)}"},
      {"if a { return } while b do return end x = 1; return; y = 2",
       "{(if a {(return)}); (while b {(return)}); (= x 1); (return); (= y 2)}"},
      {"{ x = 1 }", "{{x=1}}"},
      {"t = {10, 20; x = 1, y: 2, \"z\": 3, [\"w\"] = 4,}",
       "{(= t {10, 20, x=1, y=2, z=3, [\"w\"]=4})}"},
      {"t = {\"end\": 1, [k] = 4} a = [] b = [1, 2,]", "{(= t {end=1, [k]=4}); (= a []); (= b [1, 2])}"},
      {"f(a,) g() h(1, 'x')", "{(call f a); (call g); (call h 1 \"x\")}"},
      {"x = a.b.c(1) y = (f)(1) z = math.floor(x)",
       "{(= x (call c 1)); (= y (call f 1)); (= z (call math.floor x))}"},
      {"x = a.b[c].d", "{(= x (. ([] (. a b) c) d))}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.src), c.expected) << c.src;
}

// Definitions are collected apart from the statements, so a call may come before its function, and
// a later definition of the same name replaces the earlier one: f ends up returning 2. The parser
// also accepts a break outside a loop.
TEST(ScriptParser, FunctionDefinitions) {
  const TreeCase cases[] = {
      {"", "{}"},
      {" -- only a comment\n", "{}"},
      {";;;", "{}"},
      {"function f(a, b,) { return a }", "function f(a, b) {(return a)}\n{}"},
      {"function f() end function g() { }", "function f() {}\nfunction g() {}\n{}"},
      {"function f() return 1 end x = f() function f(x) return 2 end",
       "function f(x) {(return 2)}\n{(= x (call f))}"},
      {"x = g() function g() return 1 end", "function g() {(return 1)}\n{(= x (call g))}"},
      {"return; break", "{(return); (break)}"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.src), c.expected) << c.src;
}

// Messages with "found" or "unexpected token" point at the offending token. Those with "got" point
// one token further, because the token has already been consumed: in local 1 the number is at
// column 7 but the error says 8. Eof is the exception, as nothing follows it.
TEST(ScriptParser, SyntaxErrorsCarryTheirPosition) {
  // An assignment target is checked only after the right side has been parsed, so f() = 1 reports
  // column 8, the end of the input. A line feed does not end a return: in the case with x on the
  // next line, x is taken as the returned value and the = is what fails.
  const TreeCase cases[] = {
      {"f() = 1", syntax(1, 8, "invalid assignment target")},
      {"a + b = 1", syntax(1, 10, "invalid assignment target")},
      {"1++ x = 2", syntax(1, 5, "invalid assignment target")},
      {"x = f(1)(2)", syntax(1, 12, "only named functions can be called")},
      {"x = t[1](2)", syntax(1, 12, "only named functions can be called")},
      {"t.end = 1", syntax(1, 7, "expected field name, got End")},
      {"x = t.", syntax(1, 7, "expected field name, got Eof")},
      {"local a, b = 1, 2", syntax(1, 8, "unexpected token Comma")},
      {"local 1", syntax(1, 8, "expected identifier, got Number(1.0)")},
      {"for (i = 0;; i++) { }", syntax(1, 15, "expected Semi, found PlusPlus")},
      {"for i = 1, 10 { }", syntax(1, 15, "expected Do, found LBrace")},
      {"for (i = 0; i < 3; i++) do end", syntax(1, 25, "expected LBrace, found Do")},
      {"for 'i' = 1, 2 do end", syntax(1, 9, "expected loop variable, got Str(\"i\")")},
      {"if a { } elseif b { }", syntax(1, 10, "unexpected token ElseIf")},
      {"if a then x = 1 else if b then x = 2 end", syntax(1, 41, "expected End, found Eof")},
      {"return\nx = 1", syntax(2, 3, "unexpected token Eq")},
      {"t = {\"a\" = 1}", syntax(1, 10, "expected RBrace, found Eq")},
      {"t = {1: 2}", syntax(1, 7, "expected RBrace, found Colon")},
      {"t = {end = 1}", syntax(1, 6, "unexpected token End")},
      {"t = {[1, 2]}", syntax(1, 8, "expected RBracket, found Comma")},
      {"a = [1; 2]", syntax(1, 7, "expected RBracket, found Semi")},
      {"f(,)", syntax(1, 3, "unexpected token Comma")},
      {"f(a b)", syntax(1, 5, "expected RParen, found Ident(\"b\")")},
      {"do x = 1 end", syntax(1, 1, "unexpected token Do")},
      {"if a { function f() end }", syntax(1, 8, "unexpected token Function")},
      {"x = (1", syntax(1, 7, "expected RParen, found Eof")},
      {"{ ;", syntax(1, 3, "unexpected token Semi")},
      {"while a { ;", syntax(1, 12, "unexpected token Eof")},
      {"while a { x = 1", syntax(1, 16, "expected RBrace, found Eof")},
      {"x = a ? b", syntax(1, 10, "expected Colon, found Eof")},
      {"while x do", syntax(1, 11, "expected End, found Eof")},
      {"function a.b() end", syntax(1, 11, "expected LParen, found Dot")},
      {"function (x) end", syntax(1, 11, "expected function name, got LParen")},
      {"function", syntax(1, 9, "expected function name, got Eof")},
      {"function f(1) end", syntax(1, 13, "expected parameter name, got Number(1.0)")},
      {"function f(a b) end", syntax(1, 14, "expected RParen, found Ident(\"b\")")},
      {"function f() do end", syntax(1, 14, "unexpected token Do")},
      {"function f()\n  x = 1\n", syntax(3, 1, "expected End, found Eof")},
      {"function f() function g() end end", syntax(1, 14, "unexpected token Function")},
  };
  for (const auto& c : cases) EXPECT_EQ(tree(c.src), c.expected) << c.src;
}

// One parenthesis or unary minus costs one level and the surrounding statement two, so 62 fit into
// 64. A braced or then-style if costs two levels, one more than a parenthesis, so 31 fit: 31 * 2 +
// 2 = 64.
TEST(ScriptParser, NestingDepthLimit) {
  // Nothing is nested in this source, but the tree leans left and grows one level deeper with each
  // plus, so long sums count against the limit too.
  auto sum = [](int plus) { return "x = 1" + repeat(" + 1", plus); };
  auto parens = [](int n) { return "x = " + repeat("(", n) + "1" + repeat(")", n); };
  // The space matters: two adjacent minus signs would start a comment.
  auto minus = [](int n) { return "x = " + repeat("- ", n) + "1"; };
  auto ifs = [](int n) { return repeat("if a {", n) + " x = 1 " + repeat("}", n); };
  auto lua_ifs = [](int n) { return repeat("if a then ", n) + " x = 1 " + repeat(" end", n); };
  const struct {
    std::string src;
    bool ok;
  } cases[] = {
      {sum(61), true},    {sum(62), false},    {parens(62), true}, {parens(63), false},
      {minus(62), true},  {minus(63), false},  {ifs(31), true},    {ifs(32), false},
      {lua_ifs(31), true}, {lua_ifs(32), false},
  };
  for (const auto& c : cases) {
    const std::string got = tree(c.src);
    if (c.ok) {
      EXPECT_NE(got, kDepthError) << c.src;
    } else {
      EXPECT_EQ(got, kDepthError) << c.src;
    }
  }
  // The limit is read from the caller's limits.
  ScriptLimits small = kStandard;
  // ((1)) needs 2 + 2 = 4 levels and just fits; a third pair needs 5.
  small.max_parse_depth = 4;
  EXPECT_EQ(tree("x = (((1)))", small), "script parse nesting depth exceeded (limit: 4)");
  EXPECT_EQ(tree("x = ((1))", small), "{(= x 1)}");
}

// Most of these inputs leave their brackets or blocks open, yet the depth error is expected rather
// than a missing-token error, because the limit is reached on the way in. The [1] chain opens
// nothing that stays open, but its tree deepens with each index and is bounded as well.
TEST(ScriptParser, HostileNestingStaysBounded) {
  // Deep inputs of every recursive construct fail cleanly instead of exhausting the stack.
  const std::string inputs[] = {
      "x = " + repeat("(", 20000),  repeat("{", 20000),  "x = " + repeat("[", 20000),
      "x = " + repeat("- ", 20000) + "1", "x = " + repeat("f(", 20000),
      repeat("if a then ", 20000), "x = " + repeat("a.b", 1) + repeat("[1]", 20000),
      "x = " + repeat("a ? ", 20000),
  };
  for (const auto& src : inputs) EXPECT_EQ(tree(src), kDepthError) << src.substr(0, 20);
}

// The limits differ from kStandard in four of five fields, so a copy that fell back to those
// values would be noticed.
TEST(ScriptParser, CompiledScriptCopiesAreDeepAndKeepLimits) {
  ScriptLimits limits{5, 6, 7, 64, 9};
  auto vm = ScriptVm::compile_with_limits("function on_pad(c) return 1 end x = {1, [2] = 3}", limits);
  ASSERT_TRUE(vm);
  ScriptVm copy = vm.value();
  EXPECT_EQ(copy.limits(), limits);
  // Different addresses show that the copy has its own program; the equal printed trees below show
  // that the contents match.
  EXPECT_NE(&copy.program(), &vm.value().program());
  EXPECT_EQ(print_program(copy.program()), print_program(vm.value().program()));
  EXPECT_TRUE(copy.has_hook(ScriptHook::OnPad));
}

}  // namespace parser_test
