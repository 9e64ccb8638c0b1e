/*
 * Runs small PostScript-style calculator programs on a caller's stack of doubles. compile() turns
 * words into operator codes and links each opening brace to its closing one; run() then walks the
 * tokens with a Runner, which recurses into the blocks that "if" and "ifelse" choose. Trouble
 * raises no error: missing operands read as 0, undefined results become 0 in many operators, and a
 * crossed limit sets a halted flag that ends the walk. Results, complete or not, are whatever is
 * left on the stack.
 */
#include "pdf/calculator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace pdf::PS {

namespace {

enum Op : int {
  SKIP = 0,  // a word outside the table, or a lone "}", "if", "ifelse"
  NUMBER,
  OPEN,
  CLOSE,
  IF,
  IFELSE,
  ADD,
  SUB,
  MUL,
  DIV,
  IDIV,
  MOD,
  NEG,
  ABS,
  CEILING,
  FLOOR,
  ROUND,
  TRUNCATE,
  CVI,
  CVR,
  SQRT,
  SIN,
  COS,
  ATAN,
  EXP,
  LN,
  LOG,
  EQ,
  NE,
  GT,
  GE,
  LT,
  LE,
  AND,
  OR,
  XOR,
  NOT,
  TRUE,
  FALSE,
  BITSHIFT,
  DUP,
  EXCH,
  POP,
  COPY,
  INDEX,
  ROLL,
};

const std::unordered_map<std::string_view, int>& words() {
  // Built once on first use. The keys are views of string literals, so they stay valid for the
  // whole run.
  static const std::unordered_map<std::string_view, int> table = {
      {"{", OPEN},          {"}", CLOSE},
      {"if", IF},           {"ifelse", IFELSE},
      {"add", ADD},         {"sub", SUB},
      {"mul", MUL},         {"div", DIV},
      {"idiv", IDIV},       {"mod", MOD},
      {"neg", NEG},         {"abs", ABS},
      {"ceiling", CEILING}, {"floor", FLOOR},
      {"round", ROUND},     {"truncate", TRUNCATE},
      {"cvi", CVI},         {"cvr", CVR},
      {"sqrt", SQRT},       {"sin", SIN},
      {"cos", COS},         {"atan", ATAN},
      {"exp", EXP},         {"ln", LN},
      {"log", LOG},         {"eq", EQ},
      {"ne", NE},           {"gt", GT},
      {"ge", GE},           {"lt", LT},
      {"le", LE},           {"and", AND},
      {"or", OR},           {"xor", XOR},
      {"not", NOT},         {"true", TRUE},
      {"false", FALSE},     {"bitshift", BITSHIFT},
      {"dup", DUP},         {"exch", EXCH},
      {"pop", POP},         {"copy", COPY},
      {"index", INDEX},     {"roll", ROLL},
  };
  return table;
}

// A whole token as a C-locale number: sign, digits with an optional point,
// optional exponent.
std::optional<double> number(std::string_view t) {
  // The form is checked by hand first because from_chars would also take words such as "inf" and
  // "nan". "-.5" and "4." pass this scan; "." has no digit and "1e" no exponent digits, so both
  // are refused.
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
    size_t e = 0;
    while (j < n && t[j] >= '0' && t[j] <= '9') ++j, ++e;
    if (e == 0) return std::nullopt;
    i = j;
  }
  if (i != n) return std::nullopt;
  // from_chars takes no leading plus.
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow and underflow still give a number, as strtod would.
    return std::strtod(std::string(t).c_str(), nullptr);
  }
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

constexpr double PI = 3.14159265358979323846;

// State of one run. The program and stack are references and must outlive it; steps counts this
// run alone, while shared, when given, is drawn down across runs. Once halted is set nothing here
// clears it, and the loops in body() stop at their next test.
struct Runner {
  const Program& p;
  std::vector<double>& st;
  Budget* shared = nullptr;
  long long steps = 0;
  bool halted = false;

  double pop() {
    // An empty stack yields 0, so "sub" on a stack holding only 5 computes 0 - 5 and leaves -5.
    if (st.empty()) return 0;
    double v = st.back();
    st.pop_back();
    return v;
  }
  void push(double v) {
    // A full stack drops the value and halts the run, so the stack cannot grow past MAX_STACK
    // through here.
    if (st.size() >= MAX_STACK) {
      halted = true;
      return;
    }
    st.push_back(v);
  }
  static bool truth(double v) { return v != 0 || std::isnan(v); }
  bool spend(long long n) {
    // Charges n units to this run and to the shared budget, and returns false once either is
    // overdrawn. Using up a limit exactly is still allowed. Operators whose cost grows with their
    // operand call this before doing the work.
    steps += n;
    if (steps > MAX_STEPS) halted = true;
    if (shared && (shared->left -= n) < 0) halted = true;
    return !halted;
  }

  // Runs the tokens [from, to) at the given nesting level.
  void body(size_t from, size_t to, int level) {
    // Each nested block is a recursive C++ call, so this limit also bounds the native stack.
    if (level > MAX_NESTING) {
      halted = true;
      return;
    }
    size_t i = from;
    while (i < to && !halted) {
      if (!spend(1)) return;
      const Program::Tok& t = p.toks[i];
      if (t.op != OPEN) {
        apply(t);
        ++i;
        continue;
      }
      // An unclosed brace has its match at the token count. Clamping to this range's end keeps the
      // block inside it.
      size_t close = std::min(t.match, to);
      size_t after = close < to ? close + 1 : to;
      if (after >= to) return;  // nothing follows the block
      const Program::Tok& next = p.toks[after];
      if (next.op == OPEN) {
        size_t close2 = std::min(next.match, to);
        size_t after2 = close2 < to ? close2 + 1 : to;
        if (after2 < to && p.toks[after2].op == IFELSE) {
          // In "1 { 2 } { 3 } ifelse" the block opens at token 1, closes at 3, the second spans 4
          // to 6 and the operator is token 7. The popped 1 is true, so token 2 runs, and the walk
          // goes on at 8. An empty stack pops 0 and chooses the second block.
          bool c = truth(pop());
          if (c) body(i + 1, close, level + 1);
          else body(after + 1, close2, level + 1);
          i = after2 + 1;
        } else {
          i = after;  // the first block is dropped; the second is a block in turn
        }
      } else if (next.op == IF) {
        if (!st.empty() && truth(pop())) body(i + 1, close, level + 1);
        i = after + 1;
      } else {
        // A block followed by neither a block nor "if" is skipped without running, and the walk
        // resumes at the token after it.
        i = after;
      }
    }
  }

  void apply(const Program::Tok& t) {
    // The groups are tried in turn, and each returns false without touching the stack when the
    // operator is not its own.
    if (!arithmetic(t) && !logic(t)) stackOp(t);  // other words are skipped
  }

  // Numbers and arithmetic; false for any other operator.
  bool arithmetic(const Program::Tok& t) {
    switch (t.op) {
      case NUMBER: push(t.value); return true;
      case ADD: {
        // The top of the stack is the right operand, so b is popped first here and in the other
        // two-operand cases.
        double b = pop(), a = pop();
        push(a + b);
        return true;
      }
      case SUB: {
        double b = pop(), a = pop();
        push(a - b);
        return true;
      }
      case MUL: {
        double b = pop(), a = pop();
        push(a * b);
        return true;
      }
      case DIV: {
        double b = pop(), a = pop();
        push(b == 0 ? 0 : a / b);
        return true;
      }
      case IDIV:
      case MOD: {
        double b = pop(), a = pop();
        // Both operands are cut to whole numbers first: 7.9 and 2 give 3 for IDIV and 1 for MOD. A
        // value that does not fit, or a zero divisor, gives 0.
        auto ia = toInt(a), ib = toInt(b);
        if (!ia || !ib || *ib == 0) {
          push(0);
          return true;
        }
        // The one quotient that overflows int64_t, undefined in C++ for both / and %. The double
        // 2^63 can hold it, so it is negated as a double.
        if (*ia == std::numeric_limits<int64_t>::min() && *ib == -1) {
          push(t.op == IDIV ? -double(*ia) : 0.0);
          return true;
        }
        push(double(t.op == IDIV ? *ia / *ib : *ia % *ib));
        return true;
      }
      case NEG: push(-pop()); return true;
      case ABS: push(std::fabs(pop())); return true;
      case CEILING: push(std::ceil(pop())); return true;
      case FLOOR: push(std::floor(pop())); return true;
      case ROUND: push(std::round(pop())); return true;
      case TRUNCATE:
      case CVI: push(std::trunc(pop())); return true;
      // Every value is already a double, so there is nothing to convert.
      case CVR: return true;
      case SQRT: {
        double a = pop();
        // Written as a > 0 so that NaN gives 0 along with negative numbers.
        push(a > 0 ? std::sqrt(a) : 0);
        return true;
      }
      case SIN: push(std::sin(pop() * PI / 180)); return true;
      case COS: push(std::cos(pop() * PI / 180)); return true;
      case ATAN: {
        double den = pop(), num = pop();
        double a = std::atan2(num, den) * 180 / PI;
        // atan2 gives -180 to 180 degrees, and negative angles are moved up a turn: -1 over 0
        // gives -90, pushed as 270.
        if (a < 0) a += 360;
        push(a);
        return true;
      }
      case EXP: {
        // The exponent is on top: "2 3 exp" pops e = 3, then b = 2, and pushes 8.
        double e = pop(), b = pop();
        push(std::pow(b, e));
        return true;
      }
      // The lower bound keeps zero and negative input from giving an infinity or NaN; for 0 the
      // result is about -27.6 here and -12 for LOG.
      case LN: push(std::log(std::max(pop(), 1e-12))); return true;
      case LOG: push(std::log10(std::max(pop(), 1e-12))); return true;
      default: return false;
    }
  }

  // Comparisons, truth values and bits; false for any other operator.
  bool logic(const Program::Tok& t) {
    switch (t.op) {
      case EQ: {
        double b = pop(), a = pop();
        // The bool becomes 1 or 0, the same values that TRUE and FALSE push, so "if" can test it
        // directly.
        push(a == b);
        return true;
      }
      case NE: {
        double b = pop(), a = pop();
        push(a != b);
        return true;
      }
      case GT: {
        double b = pop(), a = pop();
        push(a > b);
        return true;
      }
      case GE: {
        double b = pop(), a = pop();
        push(a >= b);
        return true;
      }
      case LT: {
        double b = pop(), a = pop();
        push(a < b);
        return true;
      }
      case LE: {
        double b = pop(), a = pop();
        push(a <= b);
        return true;
      }
      case AND: {
        // Both operands are popped before they are combined; popping inside && could skip the
        // second and leave it on the stack.
        bool b = truth(pop()), a = truth(pop());
        push(a && b);
        return true;
      }
      case OR: {
        bool b = truth(pop()), a = truth(pop());
        push(a || b);
        return true;
      }
      case XOR: {
        bool b = truth(pop()), a = truth(pop());
        push(a != b);
        return true;
      }
      case NOT: push(!truth(pop())); return true;
      case TRUE: push(1); return true;
      case FALSE: push(0); return true;
      case BITSHIFT: {
        double s = pop(), v = pop();
        auto iv = toInt(v), is = toInt(s);
        if (!iv || !is) {
          push(0);
          return true;
        }
        // Shifting left as unsigned avoids signed overflow. Counts of 64 or more either way are
        // handled apart, because C++ leaves such shifts undefined. 1 shifted by 3 gives 8, and 16
        // by -2 gives 4.
        uint64_t u = uint64_t(*iv);
        int64_t r;
        if (*is >= 0) r = *is >= 64 ? 0 : int64_t(u << *is);
        else if (*is <= -64) r = *iv < 0 ? -1 : 0;
        else r = *iv >> -*is;
        push(double(r));
        return true;
      }
      default: return false;
    }
  }

  // The stack's own operators; false for any other operator.
  bool stackOp(const Program::Tok& t) {
    switch (t.op) {
      case DUP: {
        double a = pop();
        push(a);
        push(a);
        return true;
      }
      case EXCH: {
        double b = pop(), a = pop();
        push(b);
        push(a);
        return true;
      }
      case POP: pop(); return true;
      case COPY: {
        auto n = toInt(pop());
        // The count itself is already off the stack when compared with the depth. A bad count is
        // used up and the rest stays as it was; 1 2 3 with count 2 becomes 1 2 3 2 3.
        if (!n || *n < 1 || uint64_t(*n) > st.size()) return true;
        size_t k = size_t(*n);
        // Room is checked for the whole group before anything is copied, so a halt here never
        // leaves half a copy.
        if (st.size() + k > MAX_STACK) {
          halted = true;
          return true;
        }
        if (!spend(static_cast<long long>(k))) return true;
        // Not insert(): its source may not lie in the vector itself.
        const size_t from = st.size() - k;
        for (size_t i = 0; i < k; ++i) {
          // Read by index and into a local, since push_back may move the storage; from stays right
          // as the stack grows.
          const double v = st[from + i];
          st.push_back(v);
        }
        return true;
      }
      case INDEX: {
        auto n = toInt(pop());
        // Position 0 is the top: with 5 6 7 on the stack, index 1 pushes 6.
        if (!n || *n < 0 || uint64_t(*n) >= st.size()) {
          push(0);
          return true;
        }
        push(st[st.size() - 1 - size_t(*n)]);
        return true;
      }
      case ROLL: {
        double jv = pop(), nv = pop();
        auto n = toInt(nv), j = toInt(jv);
        if (!n || !j || *n < 1 || uint64_t(*n) > st.size()) return true;
        // Brings the shift into 0 to n-1, since % keeps the sign of j: for n = 3, j = -1 becomes
        // 2. On 1 2 3 a shift of 1 gives 3 1 2, and a shift of 2 gives 2 3 1.
        int64_t shift = *j % *n;
        if (shift < 0) shift += *n;
        if (!spend(*n)) return true;
        // Toward the top by `shift`: the last `shift` values come first.
        auto first = st.end() - long(*n);
        std::rotate(first, st.end() - long(shift), st.end());
        return true;
      }
      default: return false;
    }
  }
};

}  // namespace

// Drops the fraction toward zero, so -2.7 gives -2. NaN, infinities and values outside int64_t
// give none, because casting them would be undefined.
std::optional<int64_t> toInt(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  double t = std::trunc(v);
  // 2^63 itself does not fit; -2^63 does.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return int64_t(t);
}

// Keeps one Tok per word at the same index, so match can be an index into the tokens. A stack of
// open braces pairs the innermost first: in "{ { } }" token 1 matches 2 and token 0 matches 3. An
// opening brace that is never closed keeps the token count as its match, and a surplus closing one
// pairs with nothing.
Program compile(const std::vector<std::string>& tokens) {
  Program p;
  p.toks.resize(tokens.size());
  std::vector<size_t> open;
  const auto& table = words();
  for (size_t i = 0; i < tokens.size(); ++i) {
    Program::Tok& t = p.toks[i];
    auto w = table.find(tokens[i]);
    if (w != table.end()) {
      t.op = w->second;
    } else if (auto v = number(tokens[i])) {
      t.op = NUMBER;
      t.value = *v;
    }
    if (t.op == OPEN) {
      t.match = tokens.size();
      open.push_back(i);
    } else if (t.op == CLOSE && !open.empty()) {
      p.toks[open.back()].match = i;
      open.pop_back();
    }
  }
  return p;
}

void run(const Program& program, std::vector<double>& stack, Budget* shared) {
  // With the shared budget already spent, the stack is left exactly as the caller passed it.
  if (shared && shared->left <= 0) return;
  Runner r{program, stack, shared};
  r.body(0, program.toks.size(), 0);
}

void run(const std::vector<std::string>& tokens, std::vector<double>& stack, Budget* shared) {
  // Compiles on each call; for repeated runs, compile once and use the overload above.
  run(compile(tokens), stack, shared);
}

}  // namespace pdf::PS
