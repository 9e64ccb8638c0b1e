// PostScript calculator functions (PDF function type 4): a small program over
// a stack of numbers. Runs never fail: missing operands read as 0 and unknown
// words are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdf {

namespace PS {

// Limits of one run. A run that reaches one of them stops where it is and
// leaves the stack as it stands, so a hostile program ends at once.
constexpr size_t MAX_STACK = 1000;          // values on the stack
constexpr int MAX_NESTING = 100;            // bodies running inside each other
constexpr long long MAX_STEPS = 1'000'000;  // tokens and moved values per run

// A token list made ready to run: numbers parsed, operators looked up and
// every brace paired once.
struct Program {
  struct Tok {
    int op = 0;        // an operator code, or one of the kinds below
    double value = 0;  // a number token's value
    size_t match = 0;  // for "{": the index of its "}" (the end when unmatched)
  };
  std::vector<Tok> toks;
};

// Steps shared by many runs, such as every run of one page: once they are
// spent, runs stop at once. Bounds a page that runs a long program for each
// of millions of colours.
struct Budget {
  long long left = 200'000'000;
};

Program compile(const std::vector<std::string>& tokens);
void run(const Program& program, std::vector<double>& stack, Budget* shared = nullptr);
// Compiles and runs.
void run(const std::vector<std::string>& tokens, std::vector<double>& stack, Budget* shared = nullptr);

// A number truncated toward zero to a 64-bit integer; nothing when it is not
// finite or does not fit.
std::optional<int64_t> toInt(double v);

}  // namespace PS

}  // namespace pdf
