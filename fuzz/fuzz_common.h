// Helpers shared by the libFuzzer harnesses: the framing that cuts one input into several file
// texts, an independent tokeniser to compare the readers against, and a loud failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// Sections of one input are separated by "%%"; missing sections are empty texts and sections
// beyond `count` are ignored.
inline std::vector<std::string> splitSections(const uint8_t* data, size_t size, size_t count) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < count) {
    size_t at = all.find("%%", start);
    if (at == std::string::npos) break;
    out.push_back(all.substr(start, at - start));
    start = at + 2;
  }
  out.push_back(all.substr(start));
  out.resize(count);
  return out;
}

// The separators of the input files: the C locale's white space.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// True when the token is an optional sign and decimal digits whose value fits in 32 bits.
inline bool asInt(const std::string& tok, int& out) {
  size_t i = 0;
  bool neg = false;
  if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) neg = tok[i++] == '-';
  if (i == tok.size()) return false;
  long long v = 0;
  for (; i < tok.size(); ++i) {
    if (tok[i] < '0' || tok[i] > '9') return false;
    v = v * 10 + (tok[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  out = static_cast<int>(v);
  return true;
}

[[noreturn]] inline void fail(const char* what, const std::string& detail = "") {
  fprintf(stderr, "\n*** fuzz invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
          detail.c_str());
  fflush(stderr);
  abort();
}

#define FUZZ_CHECK(cond, detail) \
  do {                           \
    if (!(cond)) ::fuzz::fail(#cond, (detail)); \
  } while (0)

// An error message is what the user sees: one or more complete lines.
inline void checkMessage(const char* msg) {
  std::string m(msg);
  FUZZ_CHECK(!m.empty() && m.back() == '\n', m);
}

}  // namespace fuzz
