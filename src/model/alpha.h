// alpha held exactly as the decimal number written in conf.txt, and every count derived from it.
// No product or quotient with alpha is ever rounded: alpha = num / 10^scale, and each operation
// below is exact integer arithmetic on that fraction.
#pragma once

#include <string>

struct Alpha {
  unsigned long long num = 0;  // significand without trailing zeros, at most 18 digits
  int scale = 0;               // alpha = num / 10^scale; -1 for a value of 10 or more
  std::string text;            // the token as written, for messages
};

// How a group's sensitive records are bounded: at most ceiling(n * alpha) (the rule every driver
// works with), or at most floor(n * alpha) (--strict-alpha: no share above alpha).
enum class AlphaRule { kCeiling, kFloor };

// Parses an alpha token: a plain decimal or an exponent form ("0.3", ".5", "5e-1", "1e-20"),
// optionally signed. Returns false, with a reason in *why, for anything else (hex, inf, nan,
// more than 18 significant digits, an exponent beyond +-100000). The range is not checked.
bool alpha_parse(const std::string& token, Alpha& out, std::string* why);

// Returns whether 0 < alpha <= 1.
bool alpha_inRange(const Alpha& alpha);

// Returns whether alpha is 1.
bool alpha_isOne(const Alpha& alpha);

// Returns ceiling(n * alpha), the least integer not below n * alpha, for n >= 0. For n < 0 it
// returns trunc(n * alpha), plus 1 when the product is not whole, as the drivers' counting walks
// expect of their rounding function.
long long alphaBound(long long n, const Alpha& alpha);

// Returns floor(n * alpha) for n >= 0.
long long alphaFloor(long long n, const Alpha& alpha);

// Returns the bound of a group of n records under `rule`.
long long alphaBound(long long n, const Alpha& alpha, AlphaRule rule);

// Returns floor(x / alpha) for x >= 0, saturated at kAlphaHuge.
long long alphaDivFloor(long long x, const Alpha& alpha);
// Returns ceiling(x / alpha) for x >= 0, saturated at kAlphaHuge.
long long alphaDivCeil(long long x, const Alpha& alpha);

// Returns floor(x * alpha / (1 - alpha)) for 0 < alpha < 1, saturated at +-kAlphaHuge, and sets
// *whole to whether the quotient is a whole number.
long long alphaOddsFloor(long long x, const Alpha& alpha, bool* whole);

// Returns the least member count m >= 0 whose bound ceiling(m * alpha) admits s sensitive
// members: 0 for s <= 0, else trunc((s - 1) / alpha) or the next count; saturated at kAlphaHuge.
long long alphaMinMembers(long long s, const Alpha& alpha);

// Returns whether s of n records are within alpha for the table as a whole: s <= n * alpha.
bool alpha_shareWithin(long long s, long long n, const Alpha& alpha);

// A count no table reaches: saturated results stand at or above it.
constexpr long long kAlphaHuge = 1LL << 60;

// The name of a rule as verdicts print it: "ceiling" or "floor".
const char* alpha_ruleName(AlphaRule rule);
