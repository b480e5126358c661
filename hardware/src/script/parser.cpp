/*
 * Turns script text into a Program by recursive descent over the tokens from lex. Statement
 * parsers read their values through parse_expr, which goes down through binary, prefix and postfix
 * operators to primaries, and each of these layers returns a node with its height. One limit
 * bounds two measures: depth_ counts the constructs now open, and the height covers trees that
 * loops build without recursion. The first error is thrown as ParseFailure and leaves
 * compile_program as a ScriptError. Names are numbered on the way, and the runtime keys its
 * variables by those numbers.
 */
#include "script/parser.h"

#include <algorithm>
#include <unordered_map>

#include "script/lexer.h"

namespace kavrel::hw::script {
namespace {

struct ParseFailure {
  ScriptError error;
};

// An expression with its height (longest path of nested operations below and including it).
struct Parsed {
  Expr expr;
  // A leaf counts 1 and -x counts 2. The value is at least 1, which check_height relies on.
  std::uint32_t height = 1;
};

struct BinaryInfo {
  BinaryOp op;
  int level;
};

// A higher level binds tighter. Kinds that mean the same, such as Or and PipePipe, share one
// entry; nullopt ends the operand chain in parse_binary_prec.
std::optional<BinaryInfo> binary_info(TokenKind k) {
  switch (k) {
    case TokenKind::Or: case TokenKind::PipePipe: return BinaryInfo{BinaryOp::Or, 1};
    case TokenKind::And: case TokenKind::AmpAmp: return BinaryInfo{BinaryOp::And, 2};
    case TokenKind::Pipe: return BinaryInfo{BinaryOp::BitOr, 3};
    case TokenKind::Caret: return BinaryInfo{BinaryOp::BitXor, 4};
    case TokenKind::Amp: return BinaryInfo{BinaryOp::BitAnd, 5};
    case TokenKind::EqEq: case TokenKind::EqEqEq: return BinaryInfo{BinaryOp::Eq, 6};
    case TokenKind::BangEq: case TokenKind::BangEqEq: case TokenKind::TildeEq:
      return BinaryInfo{BinaryOp::Ne, 6};
    case TokenKind::Lt: return BinaryInfo{BinaryOp::Lt, 7};
    case TokenKind::Le: return BinaryInfo{BinaryOp::Le, 7};
    case TokenKind::Gt: return BinaryInfo{BinaryOp::Gt, 7};
    case TokenKind::Ge: return BinaryInfo{BinaryOp::Ge, 7};
    case TokenKind::Shl: return BinaryInfo{BinaryOp::Shl, 8};
    case TokenKind::Shr: return BinaryInfo{BinaryOp::Shr, 8};
    case TokenKind::Plus: return BinaryInfo{BinaryOp::Add, 9};
    case TokenKind::Minus: return BinaryInfo{BinaryOp::Sub, 9};
    // Same level as Plus and Minus, so a + b .. c groups as (a + b) .. c.
    case TokenKind::DotDot: return BinaryInfo{BinaryOp::Concat, 9};
    case TokenKind::Star: return BinaryInfo{BinaryOp::Mul, 10};
    case TokenKind::Slash: return BinaryInfo{BinaryOp::Div, 10};
    case TokenKind::Percent: return BinaryInfo{BinaryOp::Mod, 10};
    default: return std::nullopt;
  }
}

std::optional<UnaryOp> prefix_op(TokenKind k) {
  switch (k) {
    case TokenKind::Minus: return UnaryOp::Neg;
    case TokenKind::Not: case TokenKind::Bang: return UnaryOp::Not;
    case TokenKind::Tilde: return UnaryOp::BitNot;
    default: return std::nullopt;
  }
}

bool is_decl_keyword(TokenKind k) {
  return k == TokenKind::Local || k == TokenKind::Let || k == TokenKind::Const ||
         k == TokenKind::Var;
}

Token plain(TokenKind k) {
  Token t;
  t.kind = k;
  return t;
}

// An instance serves one token list and one parse_program call, which moves symbols_ out at its
// end. The list must not be empty, because cur() reads tokens_[pos_] unchecked; lex ends it with
// Eof.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::uint64_t max_depth)
      : tokens_(std::move(tokens)), max_depth_(max_depth) {}

  // Function definitions are recognised only at this level. Inside a block the Function token gets
  // as far as parse_primary and fails there as unexpected.
  Program parse_program() {
    Program program;
    while (true) {
      if (at(TokenKind::Eof)) break;
      while (at(TokenKind::Semi)) advance();
      if (at(TokenKind::Function)) {
        parse_function(program);
        continue;
      }
      if (at(TokenKind::Eof)) break;
      program.body.push_back(parse_stmt());
    }
    program.symbols = std::move(symbols_);
    return program;
  }

 private:
  // ---- tokens ----
  const Token& cur() const { return tokens_[pos_]; }
  bool at(TokenKind k) const { return cur().kind == k; }
  // Stays on the last token instead of running past it, so cur() remains valid. The returned
  // reference points into tokens_, which does not change after construction, so it survives later
  // advances.
  const Token& advance() {
    const Token& t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  [[noreturn]] void fail_at(const Token& t, std::string message) const {
    throw ParseFailure{ScriptError::syntax(std::move(message), t.line, t.col)};
  }
  // Errors about a token already consumed point at the token after it (itself when it is last).
  [[noreturn]] void fail_after(std::string message) const { fail_at(cur(), std::move(message)); }
  const Token& expect(const Token& want) {
    if (!cur().same_as(want)) {
      fail_at(cur(), "expected " + render_token(want) + ", found " + render_token(cur()));
    }
    return advance();
  }
  const Token& expect(TokenKind k) { return expect(plain(k)); }
  std::string expect_name(const char* what) {
    const Token& t = advance();
    if (t.kind != TokenKind::Ident) fail_after(std::string(what) + ", got " + render_token(t));
    return t.text;
  }

  // ---- nesting ----
  class Level {
   public:
    // Holds one nesting level for the life of the object. The test comes before the increment
    // because a throwing constructor gets no destructor call, which would leave depth_ one too
    // high. With max_depth_ 3, the fourth open level throws.
    explicit Level(Parser& p) : p_(p) {
      if (p_.depth_ + 1 > p_.max_depth_) throw ParseFailure{ScriptError::parse_depth(p_.max_depth_)};
      ++p_.depth_;
    }
    ~Level() { --p_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Parser& p_;
  };
  // Applies the limit to a finished subtree whose root is already counted in depth_, hence the
  // minus one. At depth_ 3 with a limit of 6, height 4 gives 6 and passes, while height 5 gives 7
  // and throws.
  void check_height(std::uint32_t height) const {
    if (depth_ + height - 1 > max_depth_) throw ParseFailure{ScriptError::parse_depth(max_depth_)};
  }

  // Numbers names from 0 in order of first appearance, so an id is also the index in symbols_. An
  // x in two functions has one id; the runtime keeps the two apart by activation.
  SymbolId symbol(const std::string& name) {
    auto [it, inserted] = symbol_ids_.try_emplace(name, static_cast<SymbolId>(symbols_.size()));
    if (inserted) symbols_.push_back(name);
    return it->second;
  }

  // ---- top level ----
  void parse_function(Program& program) {
    advance();  // function
    const Token& name_tok = advance();
    if (name_tok.kind != TokenKind::Ident) {
      fail_after("expected function name, got " + render_token(name_tok));
    }
    std::string name = name_tok.text;
    expect(TokenKind::LParen);
    FunctionDef def;
    // The closing parenthesis is tested again after a comma, so a trailing comma is accepted.
    while (!at(TokenKind::RParen)) {
      const Token& p = advance();
      if (p.kind != TokenKind::Ident) fail_after("expected parameter name, got " + render_token(p));
      def.params.push_back(p.text);
      def.param_syms.push_back(symbol(p.text));
      if (at(TokenKind::Comma)) {
        advance();
      } else {
        break;
      }
    }
    expect(TokenKind::RParen);
    if (at(TokenKind::LBrace)) {
      def.body = parse_brace_block();
    } else {
      def.body = parse_lua_block_until({TokenKind::End});
      expect(TokenKind::End);
    }
    // A later definition of the same name replaces the earlier one without an error.
    program.functions.insert_or_assign(std::move(name), std::move(def));
  }

  // ---- statements ----
  Stmt parse_stmt() {
    // The lambda ends the life of level before trailing semicolons are skipped. Semicolons are
    // optional: the next statement begins wherever the grammar of this one ends.
    Stmt s = [&] {
      Level level(*this);
      const TokenKind k = cur().kind;
      if (is_decl_keyword(k)) return parse_local_decl();
      switch (k) {
        case TokenKind::If: return parse_if();
        case TokenKind::While: return parse_while();
        case TokenKind::For: return parse_for();
        case TokenKind::Return: return parse_return();
        case TokenKind::Break: advance(); return Stmt{BreakStmt{}};
        default: return parse_assign_or_expr_stmt();
      }
    }();
    while (at(TokenKind::Semi)) advance();
    return s;
  }

  // Serves all four declaration keywords and does not record which was written. Without = the
  // value stays empty, and the runtime writes nil.
  Stmt parse_local_decl() {
    advance();
    const Token& t = advance();
    if (t.kind != TokenKind::Ident) fail_after("expected identifier, got " + render_token(t));
    LocalStmt local{t.text, symbol(t.text), std::nullopt};
    if (at(TokenKind::Eq)) {
      advance();
      local.value = parse_expr().expr;
    }
    return Stmt{std::move(local)};
  }

  // The token after the first condition picks the form: blocks in braces, or Then with one End
  // closing the whole chain. Both fill one flat branches list, so a long else-if chain does not
  // nest deeper with each link.
  Stmt parse_if() {
    advance();
    Expr cond = parse_expr().expr;
    IfStmt s;
    if (at(TokenKind::LBrace)) {
      s.branches.emplace_back(std::move(cond), parse_brace_block());
      while (at(TokenKind::Else)) {
        advance();
        if (at(TokenKind::If)) {
          advance();
          Expr c = parse_expr().expr;
          s.branches.emplace_back(std::move(c), parse_brace_block());
        } else {
          s.else_body = parse_brace_block();
          break;
        }
      }
      return Stmt{std::move(s)};
    }
    static const std::vector<TokenKind> kBranchEnd = {TokenKind::ElseIf, TokenKind::Else,
                                                      TokenKind::End};
    expect(TokenKind::Then);
    s.branches.emplace_back(std::move(cond), parse_lua_block_until(kBranchEnd));
    while (true) {
      if (at(TokenKind::ElseIf)) {
        advance();
        Expr c = parse_expr().expr;
        expect(TokenKind::Then);
        s.branches.emplace_back(std::move(c), parse_lua_block_until(kBranchEnd));
      } else if (at(TokenKind::Else)) {
        advance();
        s.else_body = parse_lua_block_until({TokenKind::End});
        break;
      } else {
        break;
      }
    }
    expect(TokenKind::End);
    return Stmt{std::move(s)};
  }

  Stmt parse_while() {
    advance();
    Expr cond = parse_expr().expr;
    if (at(TokenKind::LBrace)) return Stmt{WhileStmt{std::move(cond), parse_brace_block()}};
    expect(TokenKind::Do);
    Block body = parse_lua_block_until({TokenKind::End});
    expect(TokenKind::End);
    return Stmt{WhileStmt{std::move(cond), std::move(body)}};
  }

  Stmt parse_for() {
    advance();
    if (at(TokenKind::LParen)) {
      advance();
      CForStmt s;
      if (at(TokenKind::Semi)) {
        advance();
      } else {
        s.init = parse_stmt();
      }
      if (!at(TokenKind::Semi)) s.cond = parse_expr().expr;
      expect(TokenKind::Semi);
      if (!at(TokenKind::RParen)) s.step = parse_assign_or_expr_stmt();
      expect(TokenKind::RParen);
      s.body = parse_brace_block();
      return Stmt{std::move(s)};
    }
    const Token& v = advance();
    if (v.kind != TokenKind::Ident) fail_after("expected loop variable, got " + render_token(v));
    std::string var = v.text;
    expect(TokenKind::Eq);
    Expr start = parse_expr().expr;
    expect(TokenKind::Comma);
    Expr end = parse_expr().expr;
    std::optional<Expr> step;
    if (at(TokenKind::Comma)) {
      advance();
      step = parse_expr().expr;
    }
    expect(TokenKind::Do);
    Block body = parse_lua_block_until({TokenKind::End});
    expect(TokenKind::End);
    const SymbolId sym = symbol(var);
    return Stmt{NumericForStmt{std::move(var), sym, std::move(start), std::move(end),
                               std::move(step), std::move(body)}};
  }

  // Tokens that cannot start a value make a bare return. Line breaks are not tokens, so an f() on
  // the line after return is read as its value.
  Stmt parse_return() {
    advance();
    switch (cur().kind) {
      case TokenKind::ElseIf: case TokenKind::Else: case TokenKind::End: case TokenKind::RBrace:
      case TokenKind::Semi: case TokenKind::Eof:
        return Stmt{ReturnStmt{}};
      default: return Stmt{ReturnStmt{parse_expr().expr}};
    }
  }

  // Reads the left side as an ordinary expression and lets the next token decide whether it was a
  // target. Assignment is not an operator, so a = b = c fails at the second =.
  Stmt parse_assign_or_expr_stmt() {
    Expr e = parse_expr().expr;
    const TokenKind k = cur().kind;
    if (k == TokenKind::PlusPlus) {
      advance();
      AssignTarget target = expr_to_target(std::move(e));
      return Stmt{CompoundAssignStmt{std::move(target), BinaryOp::Add, Expr{NumExpr{1.0}}}};
    }
    if (k == TokenKind::PlusEq || k == TokenKind::MinusEq || k == TokenKind::StarEq ||
        k == TokenKind::SlashEq) {
      advance();
      const BinaryOp op = k == TokenKind::PlusEq    ? BinaryOp::Add
                          : k == TokenKind::MinusEq ? BinaryOp::Sub
                          : k == TokenKind::StarEq  ? BinaryOp::Mul
                                                    : BinaryOp::Div;
      Expr value = parse_expr().expr;
      AssignTarget target = expr_to_target(std::move(e));
      return Stmt{CompoundAssignStmt{std::move(target), op, std::move(value)}};
    }
    if (k == TokenKind::Eq) {
      advance();
      Expr value = parse_expr().expr;
      AssignTarget target = expr_to_target(std::move(e));
      return Stmt{AssignStmt{std::move(target), std::move(value)}};
    }
    return Stmt{ExprStmt{std::move(e)}};
  }

  // Moves the parts out of e. Only a name, field or index can be stored to; calls, literals and
  // operator results are refused. Parentheses leave no node, so (a) = 1 equals a = 1.
  AssignTarget expr_to_target(Expr e) {
    AssignTarget t;
    if (auto* id = std::get_if<IdentExpr>(&e.node)) {
      t.kind = AssignTarget::Kind::Name;
      t.name = id->name;
      t.sym = id->sym;
    } else if (auto* f = std::get_if<FieldExpr>(&e.node)) {
      t.kind = AssignTarget::Kind::Field;
      t.object = std::move(f->object);
      t.field = std::move(f->name);
    } else if (auto* ix = std::get_if<IndexExpr>(&e.node)) {
      t.kind = AssignTarget::Kind::Index;
      t.object = std::move(ix->object);
      t.index = std::move(ix->index);
    } else {
      fail_at(cur(), "invalid assignment target");
    }
    return t;
  }

  // ---- blocks ----
  Block parse_brace_block() {
    Level level(*this);
    expect(TokenKind::LBrace);
    Block b;
    while (true) {
      if (at(TokenKind::RBrace) || at(TokenKind::Eof)) break;
      while (at(TokenKind::Semi)) advance();
      if (at(TokenKind::RBrace)) break;
      b.push_back(parse_stmt());
    }
    expect(TokenKind::RBrace);
    return b;
  }

  // Leaves the terminator unread, so the caller can see which one came. Eof stops the block too,
  // and the caller's expect then reports the missing End.
  Block parse_lua_block_until(const std::vector<TokenKind>& terminators) {
    Level level(*this);
    auto stop = [&] {
      return at(TokenKind::Eof) ||
             std::find(terminators.begin(), terminators.end(), cur().kind) != terminators.end();
    };
    Block b;
    while (true) {
      if (stop()) break;
      while (at(TokenKind::Semi)) advance();
      if (stop()) break;
      b.push_back(parse_stmt());
    }
    return b;
  }

  // ---- expressions ----
  Parsed parse_expr() {
    Level level(*this);
    Parsed cond = parse_binary_prec(1);
    // A ternary binds weaker than the binary operators, and its last part is a full expression: a
    // ? b : c ? d : e groups as a ? b : (c ? d : e).
    if (!at(TokenKind::Question)) return cond;
    advance();
    Parsed a = parse_expr();
    expect(TokenKind::Colon);
    Parsed b = parse_expr();
    const std::uint32_t h = 1 + std::max({cond.height, a.height, b.height});
    Parsed out{Expr{TernaryExpr{std::move(cond.expr), std::move(a.expr), std::move(b.expr)}}, h};
    check_height(h);
    return out;
  }

  // Takes operators of at least min_level and leaves weaker ones to the caller. In a + b * c the
  // right side of + is read with min_level 10 and takes b * c. In a - b - c the second minus has
  // level 9, so it is left to the outer loop, giving (a - b) - c.
  Parsed parse_binary_prec(int min_level) {
    Parsed left = prefix_op(cur().kind) ? parse_unary() : parse_postfix();
    while (true) {
      const auto info = binary_info(cur().kind);
      if (!info || info->level < min_level) return left;
      // Each operator in a chain makes left one higher without recursion, so the height is tested
      // before the operator is consumed. With max_depth_ 10 and depth_ 2, a left side of height 7
      // may take another operator, but one of height 8 may not.
      if (depth_ + left.height >= max_depth_) {
        throw ParseFailure{ScriptError::parse_depth(max_depth_)};
      }
      advance();
      Parsed right = [&] {
        Level level(*this);
        return parse_binary_prec(info->level + 1);
      }();
      const std::uint32_t h = 1 + std::max(left.height, right.height);
      left = Parsed{Expr{BinaryExpr{info->op, std::move(left.expr), std::move(right.expr)}}, h};
      check_height(h);
    }
  }

  // Gathers prefix operators in a loop, so a long run does not recurse, yet each one holds a Level
  // as if nested. The operand is a postfix expression, so -a.b means -(a.b).
  Parsed parse_unary() {
    std::vector<UnaryOp> ops;
    Parsed operand;
    {
      std::vector<std::unique_ptr<Level>> levels;
      while (auto op = prefix_op(cur().kind)) {
        advance();
        ops.push_back(*op);
        levels.push_back(std::make_unique<Level>(*this));
      }
      operand = parse_postfix();
      while (!levels.empty()) levels.pop_back();
    }
    Expr e = std::move(operand.expr);
    // The operator nearest the operand is applied first: -!x has ops Neg, Not and becomes
    // Neg(Not(x)) with height 3.
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) e = Expr{UnaryExpr{*it, std::move(e)}};
    const std::uint32_t h = static_cast<std::uint32_t>(ops.size()) + operand.height;
    check_height(h);
    return Parsed{std::move(e), h};
  }

  Parsed parse_postfix() {
    Parsed p = parse_primary();
    while (true) {
      if (at(TokenKind::LParen)) {
        auto [args, h] = parse_call_args();
        auto* id = std::get_if<IdentExpr>(&p.expr.node);
        // The callee must be a bare name, so f(1)(2) is refused.
        if (!id) fail_at(cur(), "only named functions can be called");
        std::string name = id->name;
        p = make_call(std::move(name), std::move(args), h);
      } else if (at(TokenKind::LBracket)) {
        advance();
        Parsed index = [&] {
          Level level(*this);
          return parse_expr();
        }();
        expect(TokenKind::RBracket);
        const std::uint32_t h = 1 + std::max(p.height, index.height);
        p = Parsed{Expr{IndexExpr{std::move(p.expr), std::move(index.expr)}}, h};
        check_height(h);
      } else if (at(TokenKind::Dot)) {
        advance();
        const Token& t = advance();
        if (t.kind != TokenKind::Ident) fail_after("expected field name, got " + render_token(t));
        std::string member = t.text;
        // A parenthesis after the name makes a call with a dotted name: a.b(1) calls "a.b" and
        // does not read field b of a variable a.
        if (at(TokenKind::LParen)) {
          auto [args, h] = parse_call_args();
          std::string name;
          if (auto* id = std::get_if<IdentExpr>(&p.expr.node)) {
            name = id->name + "." + member;
          } else {
            name = std::move(member);
          }
          p = make_call(std::move(name), std::move(args), h);
        } else {
          const std::uint32_t h = 1 + p.height;
          p = Parsed{Expr{FieldExpr{std::move(p.expr), make_text(std::move(member))}}, h};
          check_height(h);
        }
      } else {
        return p;
      }
    }
  }

  // Resolves host functions while parsing, so running the call needs no name lookup for them.
  // HostFn::None sends the call to the script's own functions, so a host name takes precedence
  // over a script function with that name.
  Parsed make_call(std::string name, std::vector<Expr> args, std::uint32_t h) {
    const HostFn host = host_fn_by_name(name);
    Parsed out{Expr{CallExpr{std::move(name), std::move(args), host}}, h};
    check_height(h);
    return out;
  }

  // Returns the arguments and the height of the call built from them.
  std::pair<std::vector<Expr>, std::uint32_t> parse_call_args() {
    Level level(*this);
    expect(TokenKind::LParen);
    std::vector<Expr> args;
    // Starting from 0 gives a call without arguments height 1.
    std::uint32_t h = 0;
    while (!at(TokenKind::RParen)) {
      Parsed a = parse_expr();
      h = std::max(h, a.height);
      args.push_back(std::move(a.expr));
      if (at(TokenKind::Comma)) {
        advance();
      } else {
        break;
      }
    }
    expect(TokenKind::RParen);
    return {std::move(args), h + 1};
  }

  Parsed parse_primary() {
    const Token& t = advance();
    switch (t.kind) {
      case TokenKind::Ident: return Parsed{Expr{IdentExpr{t.text, symbol(t.text)}}, 1};
      case TokenKind::Number: return Parsed{Expr{NumExpr{t.number}}, 1};
      case TokenKind::Str: return Parsed{Expr{StrExpr{make_text(t.text)}}, 1};
      case TokenKind::True: return Parsed{Expr{BoolExpr{true}}, 1};
      case TokenKind::False: return Parsed{Expr{BoolExpr{false}}, 1};
      case TokenKind::Nil: return Parsed{Expr{NilExpr{}}, 1};
      case TokenKind::LParen: {
        // Parentheses add no node and no height; they count against the limit only while this
        // parse_expr is open.
        Parsed inner = parse_expr();
        expect(TokenKind::RParen);
        return inner;
      }
      case TokenKind::LBrace: {
        Level level(*this);
        return parse_table_literal();
      }
      case TokenKind::LBracket: {
        Level level(*this);
        return parse_array_literal();
      }
      default: fail_at(t, "unexpected token " + render_token(t));
    }
  }

  // Runs after the opening brace. Besides [expr] = value, an entry may be name = value, name:
  // value or "text": value; otherwise it is a value without a key, so {a, b} holds two values.
  Parsed parse_table_literal() {
    TableExpr table;
    std::uint32_t h = 0;
    while (!at(TokenKind::RBrace)) {
      TableKey key;
      const TokenKind k = cur().kind;
      const TokenKind next = tokens_[std::min(pos_ + 1, tokens_.size() - 1)].kind;
      // A bracket at the start of an entry opens a computed key, so an array literal without a key
      // needs parentheses: {([1, 2])}.
      if (k == TokenKind::LBracket) {
        advance();
        Parsed kexpr = parse_expr();
        expect(TokenKind::RBracket);
        expect(TokenKind::Eq);
        h = std::max(h, kexpr.height);
        key.kind = TableKey::Kind::Computed;
        key.computed = std::move(kexpr.expr);
      } else if ((k == TokenKind::Ident && (next == TokenKind::Eq || next == TokenKind::Colon)) ||
                 (k == TokenKind::Str && next == TokenKind::Colon)) {
        key.kind = TableKey::Kind::Name;
        key.name = make_text(advance().text);
        advance();
      }
      Parsed value = parse_expr();
      h = std::max(h, value.height);
      // keys and values grow together, since the runtime pairs them by index.
      table.keys.push_back(std::move(key));
      table.values.push_back(std::move(value.expr));
      if (at(TokenKind::Comma) || at(TokenKind::Semi)) {
        advance();
      } else {
        break;
      }
    }
    expect(TokenKind::RBrace);
    return Parsed{Expr{std::move(table)}, h + 1};
  }

  Parsed parse_array_literal() {
    ArrayExpr array;
    std::uint32_t h = 0;
    while (!at(TokenKind::RBracket)) {
      Parsed e = parse_expr();
      h = std::max(h, e.height);
      array.elements.push_back(std::move(e.expr));
      if (at(TokenKind::Comma)) {
        advance();
      } else {
        break;
      }
    }
    expect(TokenKind::RBracket);
    return Parsed{Expr{std::move(array)}, h + 1};
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  // Number of live Level objects. Blocks, statements and expressions share it, so an expression
  // inside nested blocks has less room.
  std::uint64_t depth_ = 0;
  std::uint64_t max_depth_;
  std::unordered_map<std::string, SymbolId> symbol_ids_;
  std::vector<std::string> symbols_;
};

}  // namespace

// Returns the program or the first error, lexical or syntactic. ParseFailure is the only exception
// turned into a result; others pass through.
ScriptResult<Program> compile_program(std::string_view source, std::uint64_t max_parse_depth) {
  auto tokens = lex(source);
  if (!tokens) return tokens.error();
  try {
    Parser parser(std::move(tokens).value(), max_parse_depth);
    return parser.parse_program();
  } catch (const ParseFailure& f) {
    return f.error;
  }
}

}  // namespace kavrel::hw::script
