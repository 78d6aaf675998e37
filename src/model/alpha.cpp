#include "alpha.h"

#include <cctype>

namespace {

using u128 = unsigned __int128;

// 10^38 is the largest power of ten that fits in 128 bits; a larger denominator exceeds every
// product of a count (below 2^63) with the significand (below 10^18).
constexpr int kMaxScale = 38;

// Powers of ten that fit in 64 bits, for the common case of a short significand.
constexpr unsigned long long kPow10[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
    100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};

u128 pow10(int e) {
  u128 p = 1;
  for (int i = 0; i < e; ++i) p *= 10;
  return p;
}

long long saturate(u128 v) { return v >= static_cast<u128>(kAlphaHuge) ? kAlphaHuge : static_cast<long long>(v); }

// floor(x * 10^scale / num) and whether the division is exact, saturated.
long long divByAlpha(long long x, const Alpha& a, bool& exact) {
  exact = true;
  if (a.num == 0) {  // no alpha of a configuration; x / 0 counts as unreachable
    exact = false;
    return kAlphaHuge;
  }
  if (x == 0) return 0;
  if (a.scale > kMaxScale) {
    exact = false;
    return kAlphaHuge;
  }
  if (x > 0 && x < (1LL << 31) && a.num < (1ULL << 32) && a.scale <= 19) {
    // The same quotient in 64 bits: x * r stays below 2^63, x * q at most kAlphaHuge.
    const unsigned long long d = kPow10[a.scale], q = d / a.num, r = d % a.num;
    const unsigned long long ux = static_cast<unsigned long long>(x);
    if (q > static_cast<unsigned long long>(kAlphaHuge) / ux) {
      exact = false;
      return kAlphaHuge;
    }
    const unsigned long long xr = ux * r;
    exact = xr % a.num == 0;
    return saturate(ux * q + xr / a.num);
  }
  const u128 d = pow10(a.scale);
  const u128 q = d / a.num, r = d % a.num;
  // x * d / num = x * q + x * r / num, with x * r below 2^123.
  if (q > static_cast<u128>(kAlphaHuge) / static_cast<u128>(x)) {
    exact = false;
    return kAlphaHuge;
  }
  const u128 xr = static_cast<u128>(x) * r;
  exact = xr % a.num == 0;
  return saturate(static_cast<u128>(x) * q + xr / a.num);
}

}  // namespace

bool alpha_parse(const std::string& token, Alpha& out, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  std::string digits;  // every mantissa digit, the point removed
  int pointDigits = 0;  // digits after the point
  bool point = false, any = false;
  for (; i < token.size(); ++i) {
    char c = token[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
      if (point) ++pointDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return fail("is not a number");
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    size_t j = i + 1;
    bool expNegative = false;
    if (j < token.size() && (token[j] == '+' || token[j] == '-')) expNegative = token[j++] == '-';
    size_t start = j;
    for (; j < token.size() && token[j] >= '0' && token[j] <= '9'; ++j)
      if (exponent < 1000000) exponent = exponent * 10 + (token[j] - '0');
    if (j == start) return fail("is not a number");
    if (exponent > 100000) return fail("has an exponent beyond 100000");
    if (expNegative) exponent = -exponent;
    i = j;
  }
  if (i != token.size()) return fail("is not a number");

  // Significant digits: from the first to the last non-zero one.
  size_t first = digits.find_first_not_of('0');
  Alpha a;
  a.text = token;
  if (first == std::string::npos) {
    a.num = 0;
    a.scale = 0;
  } else {
    size_t last = digits.find_last_not_of('0');
    if (last - first + 1 > 18) return fail("has more than 18 significant digits");
    unsigned long long num = 0;
    for (size_t p = first; p <= last; ++p) num = num * 10 + static_cast<unsigned>(digits[p] - '0');
    // value = num * 10^(trailing zeros - pointDigits + exponent)
    long long shift = static_cast<long long>(digits.size() - 1 - last) - pointDigits + exponent;
    a.num = num;
    // A positive shift, once trailing zeros are dropped, means a value of 10 or more.
    a.scale = shift > 0 ? -1 : static_cast<int>(-shift);
  }
  if (negative) a.num = 0;  // zero or below: out of range either way
  out = a;
  return true;
}

bool alpha_inRange(const Alpha& a) {
  if (a.num == 0 || a.scale < 0) return false;  // zero, negative, or 10 and above
  if (a.scale > kMaxScale) return true;
  return static_cast<u128>(a.num) <= pow10(a.scale);
}

bool alpha_isOne(const Alpha& a) { return a.num == 1 && a.scale == 0; }

long long alphaFloor(long long n, const Alpha& a) {
  if (n <= 0 || a.scale > kMaxScale) return 0;
  if (n < (1LL << 31) && a.num < (1ULL << 32) && a.scale <= 19)
    return static_cast<long long>(static_cast<unsigned long long>(n) * a.num / kPow10[a.scale]);
  return static_cast<long long>(static_cast<u128>(n) * a.num / pow10(a.scale));
}

long long alphaBound(long long n, const Alpha& a) {
  if (n == 0) return 0;
  // The common case in 64 bits: a short significand and a count that cannot overflow.
  if (n > 0 && n < (1LL << 31) && a.num < (1ULL << 32) && a.scale <= 19) {
    const unsigned long long p = static_cast<unsigned long long>(n) * a.num, d = kPow10[a.scale];
    return static_cast<long long>(p / d + (p % d != 0));
  }
  const long long m = n < 0 ? -n : n;
  long long t;
  bool whole;
  if (a.scale > kMaxScale) {
    t = 0;
    whole = false;
  } else {
    const u128 p = static_cast<u128>(m) * a.num, d = pow10(a.scale);
    t = static_cast<long long>(p / d);
    whole = p % d == 0;
  }
  // Positive products round up; negative ones truncate toward zero and then add one.
  if (n < 0) t = -t;
  return whole ? t : t + 1;
}

long long alphaBound(long long n, const Alpha& alpha, AlphaRule rule) {
  return rule == AlphaRule::kFloor ? alphaFloor(n, alpha) : alphaBound(n, alpha);
}

long long alphaDivFloor(long long x, const Alpha& a) {
  bool exact;
  return divByAlpha(x, a, exact);
}

long long alphaDivCeil(long long x, const Alpha& a) {
  bool exact;
  long long f = divByAlpha(x, a, exact);
  return exact || f >= kAlphaHuge ? f : f + 1;
}

long long alphaOddsFloor(long long x, const Alpha& a, bool* whole) {
  // x * alpha / (1 - alpha) = x * num / (10^scale - num).
  *whole = true;
  if (x == 0) return 0;
  if (x > -(1LL << 31) && x < (1LL << 31) && a.num < (1ULL << 32) && a.scale <= 19 &&
      a.num < kPow10[a.scale]) {
    // The same quotient in 64 bits: the product stays below 2^63, the denominator positive.
    const unsigned long long p = static_cast<unsigned long long>(x < 0 ? -x : x) * a.num;
    const unsigned long long e = kPow10[a.scale] - a.num;
    const unsigned long long q = p / e;
    const bool exact = p % e == 0;
    *whole = exact;
    const long long m = saturate(q);
    if (x > 0) return m;
    return exact ? -m : -m - 1;
  }
  const u128 p = static_cast<u128>(x < 0 ? -x : x) * a.num;
  u128 q = 0;
  bool exact = false;
  if (a.scale <= kMaxScale) {
    const u128 e = pow10(a.scale) - a.num;
    q = p / e;
    exact = p % e == 0;
  }  // else the denominator exceeds p: a fraction strictly between 0 and 1
  *whole = exact;
  const long long m = saturate(q);
  if (x > 0) return m;
  return exact ? -m : -m - 1;
}

long long alphaMinMembers(long long s, const Alpha& a) {
  if (s <= 0) return 0;
  long long m = alphaDivFloor(s - 1, a);
  if (m >= kAlphaHuge) return kAlphaHuge;
  while (alphaBound(m, a) < s) ++m;
  return m;
}

bool alpha_shareWithin(long long s, long long n, const Alpha& a) {
  // s <= n * alpha holds for a whole s exactly when s <= floor(n * alpha).
  return s <= alphaFloor(n, a);
}

const char* alpha_ruleName(AlphaRule rule) { return rule == AlphaRule::kFloor ? "floor" : "ceiling"; }
