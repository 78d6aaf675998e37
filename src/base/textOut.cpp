/*
 * Formats text and numbers into a growing buffer whose allocated length, buf_.size(), runs ahead
 * of size_, the bytes in use. room() only makes space and returns the write position; the put
 * methods fill it and advance size_. take() hands out the text and leaves the buffer empty for
 * reuse.
 */
#include "textOut.h"

#include <charconv>
#include <cstring>

char* text_putInt(char* p, long long v) { return std::to_chars(p, p + kMaxIntText, v).ptr; }

int text_intLength(long long v) {
  char buf[kMaxIntText];
  return static_cast<int>(text_putInt(buf, v) - buf);
}

TextBuffer::TextBuffer(size_t capacity) { buf_.resize(capacity); }

char* TextBuffer::room(size_t n) {
  if (buf_.size() - size_ < n) {
    size_t grown = buf_.size() * 2;
    // With 250 of 256 bytes used, a request for 600 gets 850, since doubling to 512 is too little.
    if (grown < size_ + n) grown = size_ + n;
    if (grown < 256) grown = 256;
    buf_.resize(grown);
  }
  return buf_.data() + size_;
}

void TextBuffer::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  size_ += s.size();
}

void TextBuffer::put(char c) {
  *room(1) = c;
  ++size_;
}

void TextBuffer::putInt(long long v) {
  char* p = room(kMaxIntText);
  size_ = static_cast<size_t>(text_putInt(p, v) - buf_.data());
}

void TextBuffer::putFixed(double v, int decimals) {
  // "%f" of a double can take over 300 digits before the point.
  char small[64];
  int n = snprintf(small, sizeof small, "%.*f", decimals, v);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    put(std::string_view(small, n));
    return;
  }
  // The extra byte holds snprintf's terminating null; size_ leaves it out, so the next put
  // overwrites it.
  char* p = room(static_cast<size_t>(n) + 1);
  snprintf(p, static_cast<size_t>(n) + 1, "%.*f", decimals, v);
  size_ += static_cast<size_t>(n);
}

std::string TextBuffer::take() {
  buf_.resize(size_);
  std::string text = std::move(buf_);
  buf_.clear();
  size_ = 0;
  return text;
}

bool text_write(FILE* out, std::string_view text) {
  return fwrite(text.data(), 1, text.size(), out) == text.size() && ferror(out) == 0;
}
