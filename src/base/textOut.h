// Text made in memory with exactly the bytes that the printf forms "%d" and "%.Nf" make, so that
// reports and tables can be written in large blocks instead of one formatted call per cell.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Longest text of a long long in "%lld" form: a sign and 19 digits.
constexpr size_t kMaxIntText = 20;

// Writes v as "%lld" (and so "%d" for an int) prints it at `p`, which has room for kMaxIntText
// characters; returns the end of the text.
char* text_putInt(char* p, long long v);
// Returns the length of v in "%lld" form.
int text_intLength(long long v);

// A growing buffer of text.
class TextBuffer {
 public:
  explicit TextBuffer(size_t capacity = 0);

  void put(std::string_view s);
  void put(char c);
  // Appends v as "%d" prints it.
  void putInt(long long v);
  // Appends v as printf("%.*f", decimals, v) prints it; the C library does the rounding.
  void putFixed(double v, int decimals);

  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(buf_.data(), size_); }
  void clear() { size_ = 0; }
  // Returns the text, leaving the buffer empty.
  std::string take();

 private:
  // Returns room for n more characters at the end.
  char* room(size_t n);
  std::string buf_;  // storage; only the first size_ characters are text
  size_t size_ = 0;
};

// Writes the whole text to `out`; returns false when the stream reports an error.
bool text_write(FILE* out, std::string_view text);
