#include "error.h"

#include <cstdarg>
#include <cstdio>

std::string formatMessage(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) vsnprintf(out.data(), n + 1, fmt, ap);
  va_end(ap);
  return out;
}

std::string quoteCut(const std::string& field) {
  constexpr size_t kLimit = 80;
  size_t chars = 0, i = 0;
  for (; i < field.size(); ++i) {
    // A byte that continues a UTF-8 sequence belongs to the character before it.
    if ((static_cast<unsigned char>(field[i]) & 0xC0) == 0x80) continue;
    if (chars == kLimit) break;
    ++chars;
  }
  // Control bytes but the tab are shown as \xNN: a NUL would end the message where it is
  // printed, and others would act on the terminal.
  std::string shown = "'";
  for (size_t j = 0; j < i; ++j) {
    const unsigned char c = static_cast<unsigned char>(field[j]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + (i < field.size() ? "...'" : "'");
}

std::string counted(long long n, const std::string& noun, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

