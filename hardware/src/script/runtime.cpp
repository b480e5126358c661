/*
 * Executes a parsed script once for one hook and collects the output it asks for. A fresh Runtime
 * runs the top-level statements and then, if defined, the function named after the hook, with a
 * table made from the context. exec_stmt and eval_expr walk the tree, and a Flow carries break and
 * return up to the loop or call they end. Host functions send nothing themselves; their requests
 * become records in the outcome. Steps, values and text bytes are charged along the way, and a
 * crossed limit or runtime error is thrown as RunFailure, which run_hook returns as an error.
 */
#include "script/runtime.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "script/value.h"

namespace kavrel::hw::script {
namespace {

// Nesting of statements, expressions and calls in progress; bounds native recursion.
constexpr std::uint64_t kMaxExecDepth = 160;
// Work on long texts (comparing, hashing, reading as a number) costs one extra step per this
// many bytes, so that a few huge texts cannot stretch a run far beyond its step budget.
constexpr std::size_t kTextBytesPerStep = 1024;

struct RunFailure {
  ScriptError error;
};

// A short list kept inline; longer ones spill to the heap.
template <class T, std::size_t N>
class SmallList {
 public:
  // Fills the inline part first: with N 16, the seventeenth element has index 16 and sits in
  // heap_[0].
  void push(T v) {
    if (n_ < N) inline_[n_] = v;
    else heap_.push_back(v);
    ++n_;
  }
  T operator[](std::size_t i) const { return i < N ? inline_[i] : heap_[i - N]; }
  std::size_t size() const { return n_; }

 private:
  T inline_[N]{};
  std::vector<T> heap_;
  std::size_t n_ = 0;
};

// How a statement ended. Break and Return make exec_block stop early and hand the Flow up; value
// carries the result of a Return.
struct Flow {
  enum class Kind : std::uint8_t { Normal, Break, Return } kind = Kind::Normal;
  Val value;
};

// Stops at the largest value instead of wrapping, because a wrapped total would be small again and
// slip under its limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Gives 0 for -0.5 and 1 for 1.5; NaN passes through.
double clamp_unit(double v) { return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0); }

class Runtime {
 public:
  Runtime(const Program& program, const ScriptLimits& limits, const ScriptContext& context)
      : program_(program), limits_(limits), context_(context) {}

  // Call it once, as outcome_ is moved out and the counters are not reset. A return or break at
  // the top level ends only that part, and the hook function still follows. Variables set at the
  // top level are visible in it.
  ScriptOutcome run(ScriptHook hook) {
    for (const Stmt& s : program_.body) {
      if (exec_stmt(s).kind != Flow::Kind::Normal) break;
    }
    if (!program_.functions.empty()) {
      auto it = program_.functions.find(std::string(script_hook_name(hook)));
      if (it != program_.functions.end()) {
        // Fifteen keys plus the table itself, the rule eval_table uses as well.
        charge_values(16);
        Val ctx = context_table();
        std::vector<Val> args;
        args.push_back(std::move(ctx));
        const Val result = call_user_fn(it->second, args);
        // A result that is neither a number nor a boolean leaves return_value as it was.
        if (result.is(Val::Kind::Num)) outcome_.return_value = result.num();
        if (result.is(Val::Kind::Bool)) outcome_.return_value = result.as_bool() ? 1.0 : 0.0;
      }
    }
    outcome_.steps_used = steps_;
    return std::move(outcome_);
  }

 private:
  // ---- accounting ----
  [[noreturn]] static void fail(ScriptError e) { throw RunFailure{std::move(e)}; }

  // The total may reach max_steps but not pass it: with a limit of 100, step 101 fails.
  void step(std::uint64_t n = 1) {
    steps_ = saturating_add(steps_, n);
    if (steps_ > limits_.max_steps) fail(ScriptError::step_budget(limits_.max_steps));
  }
  // A running total, not a count of live values: nothing is given back when a value is dropped.
  void charge_values(std::uint64_t n) {
    values_ = saturating_add(values_, n);
    if (values_ > limits_.max_values) fail(ScriptError::allocation_limit(limits_.max_values));
  }
  void charge_string_bytes(std::uint64_t n) {
    string_bytes_ = saturating_add(string_bytes_, n);
    if (string_bytes_ > limits_.max_string_bytes) {
      fail(ScriptError::allocation_limit(limits_.max_string_bytes));
    }
  }
  // Counts whole blocks: 1023 bytes cost nothing, 1024 cost one step and 3000 cost two.
  void charge_text_work(std::size_t bytes) {
    if (bytes >= kTextBytesPerStep) step(bytes / kTextBytesPerStep);
  }

  // Counts a statement, expression or call while it runs, apart from max_call_depth, which covers
  // script functions only. The test precedes the increment because a throwing constructor gets no
  // destructor call.
  class DepthGuard {
   public:
    explicit DepthGuard(Runtime& rt) : rt_(rt) {
      if (rt_.exec_depth_ >= kMaxExecDepth) fail(ScriptError::call_depth(kMaxExecDepth));
      ++rt_.exec_depth_;
    }
    ~DepthGuard() { --rt_.exec_depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Runtime& rt_;
  };

  // ---- conversions that may touch long texts ----
  double num(const Val& v) {
    if (v.is(Val::Kind::Str)) charge_text_work(v.str().size());
    return v.as_num();
  }
  std::int64_t integer(const Val& v) { return number_to_int(num(v)); }
  std::int64_t integer_in(const Val& v, std::int64_t lo, std::int64_t hi) {
    return std::clamp(integer(v), lo, hi);
  }
  // The table key a value names; texts are shared, other values are converted.
  Text key_of(const Val& v) {
    if (v.is(Val::Kind::Str)) {
      charge_text_work(v.str().size());
      return v.text_ref();
    }
    return make_text(v.as_str());
  }

  // ---- variables ----
  // Each activation sees its caller's variables as they were at the call and writes only its
  // own: a write shadows the caller's slot and is undone when the activation returns.
  struct Slot {
    Val value;
    // Frame that last wrote the slot; 0 is the top level and the start value of a new slot.
    std::uint32_t owner = 0;
  };
  // Slots of the variables written so far, by symbol. Open addressing: a run's cost follows the
  // variables it writes (bounded by its value budget), not the number of names in the script.
  class SlotMap {
   public:
    // Probes until the symbol or a free entry turns up. get keeps at least half of the entries
    // free, so the search ends.
    const Val* find(SymbolId sym) const {
      if (entries_.empty()) return nullptr;
      for (std::size_t i = hash(sym);; i = (i + 1) & mask()) {
        const Entry& e = entries_[i];
        if (e.key == 0) return nullptr;
        if (e.key == sym + 1) return &e.slot.value;
      }
    }
    // Finds or creates a slot, growing first so that a new entry fits. The first call makes 32
    // entries, and with 16 in use the next call doubles them to 64. Growing moves the slots, so a
    // returned reference holds only until the next get.
    Slot& get(SymbolId sym) {
      if ((used_ + 1) * 2 > entries_.size()) grow();
      for (std::size_t i = hash(sym);; i = (i + 1) & mask()) {
        Entry& e = entries_[i];
        if (e.key == sym + 1) return e.slot;
        if (e.key == 0) {
          e.key = sym + 1;
          ++used_;
          return e.slot;
        }
      }
    }

   private:
    struct Entry {
      std::uint32_t key = 0;  // symbol + 1; 0 for a free entry
      Slot slot;
    };
    // Works as a modulo only because the size is a power of two.
    std::size_t mask() const { return entries_.size() - 1; }
    std::size_t hash(SymbolId sym) const { return (sym * 0x9E3779B1u) & mask(); }
    void grow() {
      std::vector<Entry> old = std::move(entries_);
      entries_.assign(old.empty() ? 32 : old.size() * 2, Entry{});
      for (Entry& e : old) {
        if (e.key == 0) continue;
        // An entry's position depends on the table size, so each used entry is hashed and probed
        // in again.
        std::size_t i = hash(e.key - 1);
        while (entries_[i].key != 0) i = (i + 1) & mask();
        entries_[i] = std::move(e);
      }
    }
    std::vector<Entry> entries_;
    std::size_t used_ = 0;
  };
  struct Saved {
    SymbolId sym;
    std::uint32_t owner;
    Val value;
  };
  Val read_var(SymbolId sym) const {
    const Val* v = slots_.find(sym);
    return v ? *v : Val();
  }
  // The first write of an activation to a slot saves its old state; later ones overwrite directly.
  // With x = 1 at the top level, a function in frame 1 that sets x = 2 saves value 1 with owner 0,
  // and its return restores both. Tables and arrays are shared by pointer, so changes inside them
  // are not undone.
  void write_var(SymbolId sym, Val v) {
    Slot& s = slots_.get(sym);
    if (s.owner != frame_) {
      saved_.push_back(Saved{sym, s.owner, std::move(s.value)});
      s.owner = frame_;
    }
    s.value = std::move(v);
  }

  // ---- allocation ----
  Table* new_table() { return &tables_.emplace_back(); }
  // A deque keeps its elements in place when it grows at the end, so pointers held by values stay
  // valid. Tables and arrays live as long as the Runtime.
  Array* new_array() { return &arrays_.emplace_back(); }

  Val context_table() {
    // Keys and values are paired by position. The assertion below checks only that the counts
    // match, so both lists must keep the same order.
    static const Text kKeys[] = {
        make_text("device_id"), make_text("deck"),       make_text("channel"),
        make_text("number"),    make_text("value_norm"), make_text("value"),
        make_text("raw_value"), make_text("ticks"),      make_text("pressed"),
        make_text("shift"),     make_text("is_playing"), make_text("bpm"),
        make_text("elapsed_ms"), make_text("remain_ms"), make_text("key"),
    };
    // A missing deck and 255 both reach the script as nil; EmitCommand in turn writes 255 for nil.
    const bool has_deck = context_.deck && *context_.deck != 255;
    Val values[] = {
        Val::text(make_text(context_.device_id)),
        has_deck ? Val::number(*context_.deck) : Val(),
        Val::number(context_.channel),
        Val::number(context_.number),
        Val::number(context_.value),
        Val::number(context_.value),
        Val::number(context_.raw_value),
        Val::number(context_.ticks),
        Val::boolean(context_.pressed),
        Val::boolean(context_.shift),
        Val::boolean(context_.is_playing),
        Val::number(context_.bpm),
        Val::number(context_.elapsed_ms),
        Val::number(context_.remain_ms),
        Val::text(make_text(context_.key)),
    };
    static_assert(std::size(kKeys) == std::size(values));
    Table* t = new_table();
    t->map.reserve(std::size(kKeys));
    for (std::size_t i = 0; i < std::size(kKeys); ++i) t->set(kKeys[i], std::move(values[i]));
    return Val::table(t);
  }

  // ---- expressions ----
  Val eval_expr(const Expr& e) {
    DepthGuard guard(*this);
    step();
    // The case numbers follow the order of the alternatives in the node variant. If that order
    // changes, these must change too, or std::get throws std::bad_variant_access.
    switch (e.node.index()) {
      case 0: return Val();
      case 1: return Val::boolean(std::get<BoolExpr>(e.node).value);
      case 2: return Val::number(std::get<NumExpr>(e.node).value);
      case 3: return Val::text(std::get<StrExpr>(e.node).value);
      case 4: return read_var(std::get<IdentExpr>(e.node).sym);
      case 5: return eval_table(std::get<TableExpr>(e.node));
      case 6: return eval_array(std::get<ArrayExpr>(e.node));
      case 7:
      case 8: return eval_postfix(e);
      case 9: return eval_unary(e);
      case 10: return eval_binary_chain(e);
      case 11: {
        const auto& t = std::get<TernaryExpr>(e.node);
        return eval_expr(*t.cond).truthy() ? eval_expr(*t.then_expr) : eval_expr(*t.else_expr);
      }
      case 12: return eval_call(std::get<CallExpr>(e.node));
    }
    return Val();
  }

  // Follows left operands in a loop, so a + b + c takes one depth level instead of one per
  // operator, while the extra nodes still cost a step each. Operators are applied from the
  // innermost outward: for 1 - 2 - 3, acc goes 1, -1, -4.
  Val eval_binary_chain(const Expr& e) {
    SmallList<const BinaryExpr*, 16> chain;
    const Expr* inner = &e;
    while (const auto* b = std::get_if<BinaryExpr>(&inner->node)) {
      if (chain.size() > 0) step();
      chain.push(b);
      inner = b->lhs.get();
    }
    Val acc = eval_expr(*inner);
    for (std::size_t i = chain.size(); i-- > 0;) {
      const BinaryExpr* b = chain[i];
      // And and Or skip the right side when the left one decides, and yield an operand rather than
      // a boolean: nil or 5 is 5. In false and f() or 3, f is not called and the result is 3.
      if (b->op == BinaryOp::And) {
        if (acc.truthy()) acc = eval_expr(*b->rhs);
      } else if (b->op == BinaryOp::Or) {
        if (!acc.truthy()) acc = eval_expr(*b->rhs);
      } else {
        const Val rhs = eval_expr(*b->rhs);
        acc = eval_binary(b->op, acc, rhs);
      }
    }
    return acc;
  }

  Val concat(const Val& a, const Val& b) {
    std::string out;
    const std::string left = a.is(Val::Kind::Str) ? std::string() : a.as_str();
    const std::string right = b.is(Val::Kind::Str) ? std::string() : b.as_str();
    const std::string& l = a.is(Val::Kind::Str) ? a.str() : left;
    const std::string& r = b.is(Val::Kind::Str) ? b.str() : right;
    const std::uint64_t n = l.size() + r.size();
    // Both budgets are charged before the result is built, so an oversized text fails before its
    // allocation. Each result costs at least one value; 5000 bytes cost 4.
    charge_string_bytes(n);
    charge_values(std::max<std::uint64_t>(1, n / 1024));
    out.reserve(n);
    out += l;
    out += r;
    return Val::text(make_text(std::move(out)));
  }

  // Different kinds are never equal, so 1 and "1" differ. Numbers match within 1e-12, which makes
  // 0.1 + 0.2 equal to 0.3. Tables and arrays compare unequal, even to themselves.
  bool equal(const Val& a, const Val& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case Val::Kind::Nil: return true;
      case Val::Kind::Bool: return a.as_bool() == b.as_bool();
      case Val::Kind::Num: return std::fabs(a.num() - b.num()) < 1e-12;
      case Val::Kind::Str:
        if (a.str().size() != b.str().size()) return false;
        if (a.text_ref() == b.text_ref()) return true;
        charge_text_work(a.str().size());
        return a.str() == b.str();
      default: return false;
    }
  }

  Val eval_binary(BinaryOp op, const Val& a, const Val& b) {
    switch (op) {
      case BinaryOp::Add:
        // One string operand is enough to make + join texts; the other arithmetic operators turn
        // strings into numbers.
        if (a.is(Val::Kind::Str) || b.is(Val::Kind::Str)) return concat(a, b);
        return Val::number(num(a) + num(b));
      case BinaryOp::Sub: return Val::number(num(a) - num(b));
      case BinaryOp::Mul: return Val::number(num(a) * num(b));
      case BinaryOp::Div: {
        const double d = num(b);
        const double x = num(a);
        // Division by zero gives 0 instead of infinity or NaN, and Mod follows the same rule.
        return Val::number(d == 0.0 ? 0.0 : x / d);
      }
      case BinaryOp::Mod: {
        const double d = num(b);
        const double x = num(a);
        return Val::number(d == 0.0 ? 0.0 : std::fmod(x, d));
      }
      case BinaryOp::Concat: return concat(a, b);
      case BinaryOp::Eq: return Val::boolean(equal(a, b));
      case BinaryOp::Ne: return Val::boolean(!equal(a, b));
      case BinaryOp::Lt: { const double x = num(a); return Val::boolean(x < num(b)); }
      case BinaryOp::Le: { const double x = num(a); return Val::boolean(x <= num(b)); }
      case BinaryOp::Gt: { const double x = num(a); return Val::boolean(x > num(b)); }
      case BinaryOp::Ge: { const double x = num(a); return Val::boolean(x >= num(b)); }
      case BinaryOp::BitAnd: { const auto x = integer(a); return Val::number(static_cast<double>(x & integer(b))); }
      case BinaryOp::BitOr: { const auto x = integer(a); return Val::number(static_cast<double>(x | integer(b))); }
      case BinaryOp::BitXor: { const auto x = integer(a); return Val::number(static_cast<double>(x ^ integer(b))); }
      case BinaryOp::Shl: {
        const auto x = integer(a);
        // The count is held to 0 to 63 because shifting a 64-bit value by 64 or more is undefined
        // in C++.
        return Val::number(shift_left(x, integer_in(b, 0, 63)));
      }
      case BinaryOp::Shr: {
        const auto x = integer(a);
        return Val::number(static_cast<double>(x >> integer_in(b, 0, 63)));
      }
      case BinaryOp::And:
      case BinaryOp::Or: break;  // short-circuit, handled by the chain
    }
    return Val();
  }

  // Shifting as unsigned avoids signed overflow. Bits pushed past the top are lost and bit 63
  // becomes the sign, so 1 shifted by 63 gives -2^63.
  static double shift_left(std::int64_t x, std::int64_t n) {
    return static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << n));
  }

  // Nested operators are gathered in a loop and applied from the operand outward. The first node's
  // step was already charged by eval_expr.
  Val eval_unary(const Expr& e) {
    SmallList<UnaryOp, 16> ops;
    const Expr* inner = &e;
    while (const auto* u = std::get_if<UnaryExpr>(&inner->node)) {
      if (ops.size() > 0) step();
      ops.push(u->op);
      inner = u->operand.get();
    }
    Val v = eval_expr(*inner);
    for (std::size_t i = ops.size(); i-- > 0;) {
      switch (ops[i]) {
        case UnaryOp::Neg: v = Val::number(-num(v)); break;
        case UnaryOp::Not: v = Val::boolean(!v.truthy()); break;
        case UnaryOp::BitNot: v = Val::number(static_cast<double>(~integer(v))); break;
      }
    }
    return v;
  }

  // For a.b[1], a is evaluated, then b is read, then 1 is evaluated and used. A missing part gives
  // nil, and reading from nil gives nil again, so a.b.c does not fail when b is absent.
  Val eval_postfix(const Expr& e) {
    SmallList<const Expr*, 16> chain;  // Field and Index nodes, outermost first
    const Expr* inner = &e;
    while (true) {
      const Expr* next = nullptr;
      if (const auto* f = std::get_if<FieldExpr>(&inner->node)) next = f->object.get();
      else if (const auto* x = std::get_if<IndexExpr>(&inner->node)) next = x->object.get();
      else break;
      if (chain.size() > 0) step();
      chain.push(inner);
      inner = next;
    }
    Val v = eval_expr(*inner);
    for (std::size_t i = chain.size(); i-- > 0;) {
      if (const auto* f = std::get_if<FieldExpr>(&chain[i]->node)) {
        v = member(v, *f->name);
      } else {
        const Val key = eval_expr(*std::get<IndexExpr>(chain[i]->node).index);
        v = index_val(v, key);
      }
    }
    return v;
  }

  // On a table, length is a key like any other. Arrays and strings have it built in, and for
  // strings it counts bytes.
  Val member(const Val& v, const std::string& name) {
    if (v.is(Val::Kind::Table)) {
      charge_text_work(name.size());
      const Val* found = v.tab()->get(name);
      return found ? *found : Val();
    }
    if (name == "length") {
      if (v.is(Val::Kind::Array)) return Val::number(static_cast<double>(v.arr()->items.size()));
      if (v.is(Val::Kind::Str)) return Val::number(static_cast<double>(v.str().size()));
    }
    return Val();
  }

  // Table keys are texts, so other kinds are converted with as_str, just as key_of does when
  // storing. Arrays count from 0, and an index out of range gives nil.
  Val index_val(const Val& container, const Val& key) {
    if (container.is(Val::Kind::Table)) {
      const Val* found = nullptr;
      if (key.is(Val::Kind::Str)) {
        charge_text_work(key.str().size());
        found = container.tab()->get(key.str());
      } else {
        found = container.tab()->get(key.as_str());
      }
      return found ? *found : Val();
    }
    if (container.is(Val::Kind::Array)) {
      const auto i = integer(key);
      const auto& items = container.arr()->items;
      if (i >= 0 && static_cast<std::uint64_t>(i) < items.size()) return items[static_cast<std::size_t>(i)];
    }
    return Val();
  }

  Val eval_table(const TableExpr& t) {
    charge_values(t.keys.size() + 1);
    Table* table = new_table();
    // Entries without a key are numbered from 1 among themselves: {5, x = 1, 6} stores 5 under "1"
    // and 6 under "2".
    std::uint64_t positional = 1;
    for (std::size_t i = 0; i < t.keys.size(); ++i) {
      const TableKey& key = t.keys[i];
      Val value = eval_expr(t.values[i]);
      switch (key.kind) {
        case TableKey::Kind::Name:
          charge_text_work(key.name->size());
          table->set(key.name, std::move(value));
          break;
        case TableKey::Kind::Computed: {
          const Val k = eval_expr(*key.computed);
          table->set(key_of(k), std::move(value));
          break;
        }
        case TableKey::Kind::Positional:
          table->set(make_text(std::to_string(positional++)), std::move(value));
          break;
      }
    }
    return Val::table(table);
  }

  Val eval_array(const ArrayExpr& a) {
    charge_values(a.elements.size() + 1);
    Array* array = new_array();
    array->items.reserve(a.elements.size());
    for (const Expr& e : a.elements) array->items.push_back(eval_expr(e));
    return Val::array(array);
  }

  // ---- calls ----
  Val eval_call(const CallExpr& c) {
    std::vector<Val> args;
    args.reserve(c.args.size());
    // Arguments are evaluated left to right in the caller's frame and before the function lookup,
    // so an unknown name fails only after their effects.
    for (const Expr& a : c.args) args.push_back(eval_expr(a));
    if (c.host != HostFn::None) return call_host_fn(c.host, args);
    charge_text_work(c.name.size());
    auto it = program_.functions.find(c.name);
    if (it != program_.functions.end()) return call_user_fn(it->second, args);
    fail(ScriptError::runtime("access to unknown or disallowed host symbol `" + c.name + "`"));
  }

  // Arguments bind by position: missing ones become nil and extra ones are ignored. A body that
  // ends without a return gives nil.
  Val call_user_fn(const FunctionDef& def, const std::vector<Val>& args) {
    if (call_depth_ >= limits_.max_call_depth) fail(ScriptError::call_depth(limits_.max_call_depth));
    DepthGuard guard(*this);
    ++call_depth_;
    // Must come before the parameters are written; in the old frame, write_var would overwrite the
    // caller's variables of the same name without saving them.
    ++frame_;
    // Entries above mark belong to this activation, since calls made inside it remove their own
    // before returning.
    const std::size_t mark = saved_.size();
    for (std::size_t i = 0; i < def.param_syms.size(); ++i) {
      write_var(def.param_syms[i], i < args.size() ? args[i] : Val());
    }
    Flow flow = exec_block(def.body);
    // Leave the activation: the caller's variables come back as they were.
    while (saved_.size() > mark) {
      Saved& s = saved_.back();
      Slot& slot = slots_.get(s.sym);
      slot.value = std::move(s.value);
      // Later calls reuse frame numbers, so an owner left behind would make write_var skip saving
      // the caller's value.
      slot.owner = s.owner;
      saved_.pop_back();
    }
    --frame_;
    --call_depth_;
    return flow.kind == Flow::Kind::Return ? std::move(flow.value) : Val();
  }

  Val call_host_fn(HostFn fn, const std::vector<Val>& args) {
    static const Val kNil;
    // Arguments that were not passed read as nil, so the cases need no count check.
    auto arg = [&](std::size_t i) -> const Val& { return i < args.size() ? args[i] : kNil; };
    switch (fn) {
      case HostFn::Abs: return Val::number(std::fabs(num(arg(0))));
      case HostFn::Min: { const double a = num(arg(0)); return Val::number(std::fmin(a, num(arg(1)))); }
      case HostFn::Max: { const double a = num(arg(0)); return Val::number(std::fmax(a, num(arg(1)))); }
      case HostFn::Sin: return Val::number(std::sin(num(arg(0))));
      case HostFn::Cos: return Val::number(std::cos(num(arg(0))));
      case HostFn::Floor: return Val::number(std::floor(num(arg(0))));
      case HostFn::Ceil: return Val::number(std::ceil(num(arg(0))));
      case HostFn::Round: return Val::number(std::round(num(arg(0))));
      case HostFn::Clamp: {
        const double x = num(arg(0));
        const double a = num(arg(1));
        const double b = num(arg(2));
        // The bounds may come in either order: x 12 with bounds 10 and 0 gives 10.
        const double lo = std::fmin(a, b);
        const double hi = std::fmax(a, b);
        return Val::number(x < lo ? lo : x > hi ? hi : x);
      }
      case HostFn::Band: { const auto a = integer(arg(0)); return Val::number(static_cast<double>(a & integer(arg(1)))); }
      case HostFn::Bor: { const auto a = integer(arg(0)); return Val::number(static_cast<double>(a | integer(arg(1)))); }
      case HostFn::Bxor: { const auto a = integer(arg(0)); return Val::number(static_cast<double>(a ^ integer(arg(1)))); }
      case HostFn::Shl: {
        const auto a = integer(arg(0));
        return Val::number(shift_left(a, integer_in(arg(1), 0, 63)));
      }
      case HostFn::Shr: {
        const auto a = integer(arg(0));
        return Val::number(static_cast<double>(a >> integer_in(arg(1), 0, 63)));
      }
      case HostFn::GetParam: {
        const Text key = key_of(arg(0));
        auto it = context_.params.find(std::string_view(*key));
        // An unknown parameter reads as 0, not nil.
        return Val::number(it == context_.params.end() ? 0.0 : it->second);
      }
      case HostFn::SetLed: {
        ScriptLedWrite w;
        // Numbers out of range are pulled to the nearest bound, so channel 20 becomes 15 and the
        // narrowing cast loses nothing.
        w.channel = static_cast<std::uint8_t>(integer_in(arg(0), 0, 15));
        w.number = static_cast<std::uint8_t>(integer_in(arg(1), 0, 127));
        w.value = static_cast<std::uint8_t>(integer_in(arg(2), 0, 127));
        if (arg(3).is(Val::Kind::Str) && !arg(3).str().empty()) w.label = output_text(arg(3).str());
        outcome_.led_writes.push_back(std::move(w));
        return Val::boolean(true);
      }
      case HostFn::SetMotorFader: {
        ScriptMotorWrite w;
        w.channel = static_cast<std::uint8_t>(integer_in(arg(0), 0, 15));
        w.number = static_cast<std::uint8_t>(integer_in(arg(1), 0, 127));
        w.value = static_cast<float>(clamp_unit(num(arg(2))));
        outcome_.motor_writes.push_back(w);
        return Val::boolean(true);
      }
      case HostFn::SetJogScreen: {
        ScriptJogScreenWrite w;
        w.deck = static_cast<std::uint8_t>(integer_in(arg(0), 0, 3));
        // Negative numbers become 0, and larger ones keep their low 32 bits: 4294967297 gives 1.
        auto low32 = [&](const Val& v) {
          return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(0, integer(v))));
        };
        w.value_1 = low32(arg(1));
        w.value_2 = low32(arg(2));
        w.value_3 = low32(arg(3));
        if (arg(4).is(Val::Kind::Str)) w.text = output_text(arg(4).str());
        outcome_.jog_screen_writes.push_back(std::move(w));
        return Val::boolean(true);
      }
      case HostFn::EmitCommand: {
        ScriptEmittedCommand c;
        c.command = output_text(arg(0).as_str());
        c.deck = arg(1).is(Val::Kind::Nil) ? std::uint8_t{255}
                                           : static_cast<std::uint8_t>(integer_in(arg(1), 0, 3));
        c.value = static_cast<float>(clamp_unit(num(arg(2))));
        c.amount = static_cast<std::int16_t>(integer_in(arg(3), -32768, 32767));
        outcome_.commands.push_back(std::move(c));
        return Val::boolean(true);
      }
      case HostFn::None: break;
    }
    return Val();
  }

  // Texts copied into output records count against the run's text budget.
  std::string output_text(const std::string& s) {
    charge_string_bytes(s.size());
    return s;
  }

  // ---- statements ----
  Flow exec_block(const Block& b) {
    // A block opens no scope: a variable set in it stays visible afterwards, until the surrounding
    // call returns.
    for (const Stmt& s : b) {
      Flow f = exec_stmt(s);
      if (f.kind != Flow::Kind::Normal) return f;
    }
    return Flow{};
  }

  Flow exec_stmt(const Stmt& s) {
    DepthGuard guard(*this);
    step();
    switch (s.node.index()) {
      case 0: {
        const auto& x = std::get<LocalStmt>(s.node);
        // Evaluated before the write, so local x = x + 1 reads the earlier x. The write itself is
        // the same as for a plain assignment.
        Val v = x.value ? eval_expr(*x.value) : Val();
        charge_values(1);
        write_var(x.sym, std::move(v));
        return Flow{};
      }
      case 1: {
        const auto& x = std::get<AssignStmt>(s.node);
        // The value is evaluated before the target's object and index.
        Val v = eval_expr(x.value);
        assign_target(x.target, std::move(v));
        return Flow{};
      }
      case 2: return exec_compound_assign(std::get<CompoundAssignStmt>(s.node));
      case 3: eval_expr(std::get<ExprStmt>(s.node).expr); return Flow{};
      case 4: {
        const auto& x = std::get<IfStmt>(s.node);
        for (const auto& [cond, body] : x.branches) {
          if (eval_expr(cond).truthy()) return exec_block(body);
        }
        if (x.else_body) return exec_block(*x.else_body);
        return Flow{};
      }
      case 5: {
        const auto& x = std::get<WhileStmt>(s.node);
        while (eval_expr(x.cond).truthy()) {
          step();
          Flow f = exec_block(x.body);
          // Break ends at the loop and is not passed on, while Return goes up to the call.
          if (f.kind == Flow::Kind::Break) break;
          if (f.kind == Flow::Kind::Return) return f;
        }
        return Flow{};
      }
      case 6: return exec_numeric_for(std::get<NumericForStmt>(s.node));
      case 7: return exec_cfor(std::get<CForStmt>(s.node));
      case 8: {
        const auto& x = std::get<ReturnStmt>(s.node);
        return Flow{Flow::Kind::Return, x.value ? eval_expr(*x.value) : Val()};
      }
      case 9: return Flow{Flow::Kind::Break, Val()};
    }
    return Flow{};
  }

  // Storing to a field of something other than a table, or to an index of something neither table
  // nor array, does nothing and raises no error. Otherwise the change shows wherever the same
  // table or array is held.
  void assign_target(const AssignTarget& t, Val v) {
    charge_values(1);
    switch (t.kind) {
      case AssignTarget::Kind::Name: write_var(t.sym, std::move(v)); return;
      case AssignTarget::Kind::Field: {
        const Val obj = eval_expr(*t.object);
        if (obj.is(Val::Kind::Table)) {
          charge_text_work(t.field->size());
          obj.tab()->set(t.field, std::move(v));
        }
        return;
      }
      case AssignTarget::Kind::Index: {
        const Val obj = eval_expr(*t.object);
        const Val idx = eval_expr(*t.index);
        if (obj.is(Val::Kind::Table)) {
          obj.tab()->set(key_of(idx), std::move(v));
        } else if (obj.is(Val::Kind::Array)) {
          auto& items = obj.arr()->items;
          const auto i = integer(idx);
          // An array grows only by a write just past its end: with 3 items, index 3 appends, while
          // 4 and -1 are ignored.
          if (i >= 0 && static_cast<std::uint64_t>(i) < items.size()) {
            items[static_cast<std::size_t>(i)] = std::move(v);
          } else if (i >= 0 && static_cast<std::uint64_t>(i) == items.size()) {
            items.push_back(std::move(v));
          }
        }
        return;
      }
    }
  }

  Flow exec_compound_assign(const CompoundAssignStmt& x) {
    Val current;
    switch (x.target.kind) {
      case AssignTarget::Kind::Name: current = read_var(x.target.sym); break;
      case AssignTarget::Kind::Field: {
        const Val obj = eval_expr(*x.target.object);
        if (obj.is(Val::Kind::Table)) current = member(obj, *x.target.field);
        break;
      }
      case AssignTarget::Kind::Index: {
        const Val obj = eval_expr(*x.target.object);
        const Val idx = eval_expr(*x.target.index);
        current = index_val(obj, idx);
        break;
      }
    }
    // The old value has been read by now, so it is the one used even if the right side changes the
    // same field.
    const Val rhs = eval_expr(x.value);
    assign_target(x.target, eval_binary(x.op, current, rhs));
    return Flow{};
  }

  // The bounds and step are evaluated once, and the end is included: 10, 1, -4 runs with 10, 6 and
  // 2. The count is kept in i, so assigning to the loop variable in the body does not change the
  // rounds. The variable keeps its last value afterwards.
  Flow exec_numeric_for(const NumericForStmt& x) {
    const double start = num(eval_expr(x.start));
    const double end = num(eval_expr(x.end));
    const double stride = x.step ? num(eval_expr(*x.step)) : 1.0;
    if (stride == 0.0) fail(ScriptError::runtime("for-loop step cannot be 0"));
    step();
    for (double i = start;; i += stride) {
      if ((stride > 0 && i > end) || (stride < 0 && i < end)) break;
      write_var(x.sym, Val::number(i));
      Flow f = exec_block(x.body);
      if (f.kind == Flow::Kind::Break) break;
      if (f.kind == Flow::Kind::Return) return f;
      // A NaN step passes neither end test, so the step budget is what stops such a loop.
      step();
    }
    return Flow{};
  }

  // A missing condition counts as true, leaving break, return or the step budget to end the loop.
  // Break leaves before the step statement runs.
  Flow exec_cfor(const CForStmt& x) {
    if (x.init) exec_stmt(*x.init);
    step();
    while (true) {
      if (x.cond && !eval_expr(*x.cond).truthy()) break;
      Flow f = exec_block(x.body);
      if (f.kind == Flow::Kind::Break) break;
      if (f.kind == Flow::Kind::Return) return f;
      if (x.step) exec_stmt(*x.step);
      step();
    }
    return Flow{};
  }

  // Held by reference, like context_, so both must outlive the Runtime; limits_ is a copy.
  const Program& program_;
  const ScriptLimits limits_;
  const ScriptContext& context_;
  std::uint64_t steps_ = 0;
  std::uint64_t values_ = 0;
  std::uint64_t string_bytes_ = 0;
  std::uint64_t call_depth_ = 0;
  std::uint64_t exec_depth_ = 0;
  // Number of script calls in progress, 0 at the top level; slot owners refer to it.
  std::uint32_t frame_ = 0;
  SlotMap slots_;
  // Undo log of write_var, empty again once no script function is running.
  std::vector<Saved> saved_;
  std::deque<Table> tables_;
  std::deque<Array> arrays_;
  ScriptOutcome outcome_;
};

}  // namespace

// Each call starts a new Runtime, so variables do not last from one run to the next. On failure
// only the error comes back, and the records collected so far are dropped.
ScriptResult<ScriptOutcome> run_hook(const Program& program, const ScriptLimits& limits,
                                     ScriptHook hook, const ScriptContext& context) {
  try {
    Runtime rt(program, limits, context);
    return rt.run(hook);
  } catch (const RunFailure& f) {
    return f.error;
  }
}

}  // namespace kavrel::hw::script
