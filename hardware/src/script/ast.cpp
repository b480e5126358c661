/*
 * Looks up built-in functions by name and prints syntax trees as one line of prefix text, so
 * adding 1 and 2 reads (+ 1 2). The printers call each other along the nesting of the tree: a
 * program prints blocks, blocks print statements, and statements print expressions and inner
 * blocks. Each node is dispatched with std::visit on its variant. Strings and numbers go through
 * the lexer's renderers, so trees and tokens show literals in nearly the same form. Recursion goes
 * as deep as the tree does.
 */
#include "script/ast.h"

#include <algorithm>

#include "script/lexer.h"

namespace kavrel::hw::script {

// Names match exactly, including case, and anything unknown gives HostFn::None. Several spellings
// can share one function: band and bit32.band both give Band.
HostFn host_fn_by_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    HostFn fn;
  };
  // The bit32 names are stored whole, dot included, so they need no prefix handling and only the
  // listed ones exist.
  static constexpr Entry kPlain[] = {
      {"abs", HostFn::Abs},     {"min", HostFn::Min},     {"max", HostFn::Max},
      {"sin", HostFn::Sin},     {"cos", HostFn::Cos},     {"floor", HostFn::Floor},
      {"ceil", HostFn::Ceil},   {"round", HostFn::Round}, {"clamp", HostFn::Clamp},
      {"band", HostFn::Band},   {"bor", HostFn::Bor},     {"bxor", HostFn::Bxor},
      {"shl", HostFn::Shl},     {"shr", HostFn::Shr},     {"get_param", HostFn::GetParam},
      {"set_led", HostFn::SetLed}, {"set_motor_fader", HostFn::SetMotorFader},
      {"set_jog_screen", HostFn::SetJogScreen}, {"emit_command", HostFn::EmitCommand},
      {"bit32.band", HostFn::Band}, {"bit32.bor", HostFn::Bor}, {"bit32.bxor", HostFn::Bxor},
      {"bit32.lshift", HostFn::Shl}, {"bit32.rshift", HostFn::Shr},
  };
  // Only these maths functions are also reachable as Math.<name> and math.<name>.
  static constexpr Entry kMaths[] = {
      {"abs", HostFn::Abs},   {"min", HostFn::Min},     {"max", HostFn::Max},
      {"sin", HostFn::Sin},   {"cos", HostFn::Cos},     {"floor", HostFn::Floor},
      {"ceil", HostFn::Ceil}, {"round", HostFn::Round},
  };
  for (const auto& e : kPlain) {
    if (e.name == name) return e.fn;
  }
  // Both prefixes are five characters long, hence substr(5). Math.floor is looked up as floor and
  // found; math.clamp gives None because clamp is only in the plain table.
  if (name.starts_with("Math.") || name.starts_with("math.")) {
    const std::string_view rest = name.substr(5);
    for (const auto& e : kMaths) {
      if (e.name == rest) return e.fn;
    }
  }
  return HostFn::None;
}

namespace {

// There is no default case, so a compiler can warn when a new operator lacks a symbol; the return
// after the switch covers values outside the enum.
std::string_view binary_symbol(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return "or";
    case BinaryOp::And: return "and";
    case BinaryOp::BitOr: return "|";
    case BinaryOp::BitXor: return "^";
    case BinaryOp::BitAnd: return "&";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "~=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Shl: return "<<";
    case BinaryOp::Shr: return ">>";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Concat: return "..";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
  }
  return "?";
}

// Negation prints as a word, which keeps (neg x) distinct from the subtraction (- a b).
std::string_view unary_symbol(UnaryOp op) {
  switch (op) {
    case UnaryOp::Neg: return "neg";
    case UnaryOp::Not: return "not";
    case UnaryOp::BitNot: return "~";
  }
  return "?";
}

// Borrows the escaping of render_token by wrapping the text in a temporary token, then cuts off
// the four characters before the opening quote and the closing bracket. Str("hi") has 9
// characters, so 4 are kept from index 4: the quoted hi. A change to the token format or to the
// kind's name breaks these offsets.
std::string quoted(const std::string& s) {
  Token t;
  t.kind = TokenKind::Str;
  t.text = s;
  const std::string r = render_token(t);  // Str("...")
  return r.substr(4, r.size() - 5);
}

std::string number_text(double v) {
  std::string s = render_number(v);
  // Whole numbers lose their fraction: 3.0 prints as 3, while 0.5 stays as it is.
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// `kind` decides which members are read. Field needs a non-null object and field, Index a non-null
// object and index, since they are dereferenced unchecked.
std::string print_target(const AssignTarget& t) {
  switch (t.kind) {
    case AssignTarget::Kind::Name: return t.name;
    case AssignTarget::Kind::Field: return cat("(. ", print_expr(*t.object), " ", *t.field, ")");
    case AssignTarget::Kind::Index:
      return cat("([] ", print_expr(*t.object), " ", print_expr(*t.index), ")");
  }
  return "?";
}

std::string print_stmt(const Stmt& s) {
  // One overload per statement type; std::visit does not compile if a new variant alternative has
  // no matching overload.
  struct V {
    std::string operator()(const LocalStmt& x) const {
      return cat("(local ", x.name, x.value ? cat(" ", print_expr(*x.value)) : "", ")");
    }
    std::string operator()(const AssignStmt& x) const {
      return cat("(= ", print_target(x.target), " ", print_expr(x.value), ")");
    }
    std::string operator()(const CompoundAssignStmt& x) const {
      // The operator's symbol is joined to an equals sign, so Add on x with value 2 prints (+= x
      // 2).
      return cat("(", binary_symbol(x.op), "= ", print_target(x.target), " ", print_expr(x.value),
                 ")");
    }
    std::string operator()(const ExprStmt& x) const { return print_expr(x.expr); }
    std::string operator()(const IfStmt& x) const {
      std::string out = "(if";
      bool first = true;
      for (const auto& [cond, body] : x.branches) {
        // Only the first branch follows the opening word directly; later ones are introduced by
        // elseif.
        out += first ? " " : " elseif ";
        first = false;
        out += cat(print_expr(cond), " ", print_block(body));
      }
      // An else that is present but empty still prints as else {}, unlike a missing one.
      if (x.else_body) out += cat(" else ", print_block(*x.else_body));
      return out + ")";
    }
    std::string operator()(const WhileStmt& x) const {
      return cat("(while ", print_expr(x.cond), " ", print_block(x.body), ")");
    }
    std::string operator()(const NumericForStmt& x) const {
      // The step appears only when the tree has one, so a loop without it shows two expressions
      // before the block.
      return cat("(for ", x.var, " ", print_expr(x.start), " ", print_expr(x.end),
                 x.step ? cat(" ", print_expr(*x.step)) : "", " ", print_block(x.body), ")");
    }
    std::string operator()(const CForStmt& x) const {
      // An underscore stands for a missing part, which keeps the three header positions fixed: an
      // empty header prints (cfor _ _ _ {}).
      return cat("(cfor ", x.init ? print_stmt(*x.init) : "_", " ",
                 x.cond ? print_expr(*x.cond) : "_", " ", x.step ? print_stmt(*x.step) : "_", " ",
                 print_block(x.body), ")");
    }
    std::string operator()(const ReturnStmt& x) const {
      return x.value ? cat("(return ", print_expr(*x.value), ")") : "(return)";
    }
    std::string operator()(const BreakStmt&) const { return "(break)"; }
  };
  return std::visit(V{}, s.node);
}

}  // namespace

std::string print_expr(const Expr& e) {
  struct V {
    std::string operator()(const NilExpr&) const { return "nil"; }
    std::string operator()(const BoolExpr& x) const { return x.value ? "true" : "false"; }
    std::string operator()(const NumExpr& x) const { return number_text(x.value); }
    // The text pointer must not be null here; the same holds for field names and named table keys.
    std::string operator()(const StrExpr& x) const { return quoted(*x.value); }
    std::string operator()(const IdentExpr& x) const { return x.name; }
    std::string operator()(const TableExpr& x) const {
      std::string out = "{";
      for (std::size_t i = 0; i < x.keys.size(); ++i) {
        if (i) out += ", ";
        const TableKey& key = x.keys[i];
        const Expr& value = x.values[i];
        // A positional entry prints its value alone, so a table can read {a=1, [2]=3, 4}. The loop
        // runs over `keys` and relies on `values` being as long.
        if (key.kind == TableKey::Kind::Name) out += cat(*key.name, "=");
        if (key.kind == TableKey::Kind::Computed) out += cat("[", print_expr(*key.computed), "]=");
        out += print_expr(value);
      }
      return out + "}";
    }
    std::string operator()(const ArrayExpr& x) const {
      std::string out = "[";
      for (std::size_t i = 0; i < x.elements.size(); ++i) {
        if (i) out += ", ";
        out += print_expr(x.elements[i]);
      }
      return out + "]";
    }
    std::string operator()(const FieldExpr& x) const {
      return cat("(. ", print_expr(*x.object), " ", *x.name, ")");
    }
    std::string operator()(const IndexExpr& x) const {
      return cat("([] ", print_expr(*x.object), " ", print_expr(*x.index), ")");
    }
    std::string operator()(const UnaryExpr& x) const {
      return cat("(", unary_symbol(x.op), " ", print_expr(*x.operand), ")");
    }
    std::string operator()(const BinaryExpr& x) const {
      return cat("(", binary_symbol(x.op), " ", print_expr(*x.lhs), " ", print_expr(*x.rhs), ")");
    }
    std::string operator()(const TernaryExpr& x) const {
      return cat("(? ", print_expr(*x.cond), " ", print_expr(*x.then_expr), " ",
                 print_expr(*x.else_expr), ")");
    }
    std::string operator()(const CallExpr& x) const {
      // Only the written name is printed; the resolved `host` does not show, so two trees that
      // differ only there print alike.
      std::string out = cat("(call ", x.name);
      for (const auto& a : x.args) out += cat(" ", print_expr(a));
      return out + ")";
    }
  };
  return std::visit(V{}, e.node);
}

std::string print_block(const Block& b) {
  std::string out = "{";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out += "; ";
    out += print_stmt(b[i]);
  }
  return out + "}";
}

std::string print_program(const Program& p) {
  // Map iteration order is unspecified, so the names are sorted to give the same text for the same
  // program. Pointers to the keys avoid copying them and stay valid because the map is not changed
  // here.
  std::vector<const std::string*> names;
  for (const auto& [name, def] : p.functions) names.push_back(&name);
  std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
  std::string out;
  for (const auto* name : names) {
    const FunctionDef& def = p.functions.at(*name);
    out += cat("function ", *name, "(");
    for (std::size_t i = 0; i < def.params.size(); ++i) out += cat(i ? ", " : "", def.params[i]);
    out += cat(") ", print_block(def.body), "\n");
  }
  // Functions come first, one per line, and the main block ends the text without a newline.
  return out + print_block(p.body);
}

}  // namespace kavrel::hw::script
