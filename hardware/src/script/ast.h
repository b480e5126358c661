// Syntax tree of the controller script language. Every node owns its children; copies are deep.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kavrel::hw::script {

// An owning pointer that copies its pointee.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const { return p_.get(); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  std::unique_ptr<T> p_;
};

// Immutable shared text: reading a text value never copies its bytes.
using Text = std::shared_ptr<const std::string>;
inline Text make_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Variables are numbered per compiled script; the runtime keeps one slot per number.
using SymbolId = std::uint32_t;

enum class BinaryOp : std::uint8_t {
  Or, And, BitOr, BitXor, BitAnd, Eq, Ne, Lt, Le, Gt, Ge, Shl, Shr, Add, Sub, Concat, Mul, Div, Mod,
};
enum class UnaryOp : std::uint8_t { Neg, Not, BitNot };

// Built-in host functions; None for every other name.
enum class HostFn : std::uint8_t {
  None, Abs, Min, Max, Sin, Cos, Floor, Ceil, Round, Clamp, Band, Bor, Bxor, Shl, Shr, GetParam,
  SetLed, SetMotorFader, SetJogScreen, EmitCommand,
};
HostFn host_fn_by_name(std::string_view name);

struct Expr;
struct Stmt;
using Block = std::vector<Stmt>;

struct NilExpr {};
struct BoolExpr { bool value; };
struct NumExpr { double value; };
struct StrExpr { Text value; };
struct IdentExpr { std::string name; SymbolId sym; };

struct TableKey {
  enum class Kind : std::uint8_t { Name, Positional, Computed } kind = Kind::Positional;
  Text name;           // Name
  Box<Expr> computed;  // Computed
};
// Entry i has keys[i] and values[i].
struct TableExpr {
  std::vector<TableKey> keys;
  std::vector<Expr> values;
};
struct ArrayExpr { std::vector<Expr> elements; };
struct FieldExpr { Box<Expr> object; Text name; };
struct IndexExpr { Box<Expr> object; Box<Expr> index; };
struct UnaryExpr { UnaryOp op; Box<Expr> operand; };
struct BinaryExpr { BinaryOp op; Box<Expr> lhs; Box<Expr> rhs; };
struct TernaryExpr { Box<Expr> cond; Box<Expr> then_expr; Box<Expr> else_expr; };
struct CallExpr { std::string name; std::vector<Expr> args; HostFn host = HostFn::None; };

struct Expr {
  std::variant<NilExpr, BoolExpr, NumExpr, StrExpr, IdentExpr, TableExpr, ArrayExpr, FieldExpr,
               IndexExpr, UnaryExpr, BinaryExpr, TernaryExpr, CallExpr>
      node;
};

struct AssignTarget {
  enum class Kind : std::uint8_t { Name, Field, Index } kind = Kind::Name;
  std::string name;  // Name
  SymbolId sym = 0;  // Name
  Box<Expr> object;  // Field, Index
  Text field;        // Field
  Box<Expr> index;   // Index
};

struct LocalStmt { std::string name; SymbolId sym; std::optional<Expr> value; };
struct AssignStmt { AssignTarget target; Expr value; };
struct CompoundAssignStmt { AssignTarget target; BinaryOp op; Expr value; };
struct ExprStmt { Expr expr; };
struct IfStmt {
  std::vector<std::pair<Expr, Block>> branches;
  std::optional<Block> else_body;
};
struct WhileStmt { Expr cond; Block body; };
struct NumericForStmt {
  std::string var;
  SymbolId sym;
  Expr start;
  Expr end;
  std::optional<Expr> step;
  Block body;
};
struct CForStmt {
  Box<Stmt> init;
  std::optional<Expr> cond;
  Box<Stmt> step;
  Block body;
};
struct ReturnStmt { std::optional<Expr> value; };
struct BreakStmt {};

struct Stmt {
  std::variant<LocalStmt, AssignStmt, CompoundAssignStmt, ExprStmt, IfStmt, WhileStmt,
               NumericForStmt, CForStmt, ReturnStmt, BreakStmt>
      node;
};

struct FunctionDef {
  std::vector<std::string> params;
  std::vector<SymbolId> param_syms;
  Block body;
};

struct Program {
  Block body;
  std::unordered_map<std::string, FunctionDef> functions;
  std::vector<std::string> symbols;  // variable name of each SymbolId
};

// Concatenates text pieces into one string.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Compact one-line form of a tree, for tests and diagnostics.
std::string print_expr(const Expr& e);
std::string print_block(const Block& b);
std::string print_program(const Program& p);

}  // namespace kavrel::hw::script
