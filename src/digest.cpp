/*
 * Computes SHA-256 digests as lower-case hex, of a string in memory or of a file read in pieces.
 * Both entry points take one path over a DigestContext: start, then the updates, then finish,
 * which turns the raw digest into text through hex.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config.h"

namespace {

struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

std::string hex(const unsigned char* bytes, unsigned int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  // The high half of a byte comes first: 0xa7 splits into 10 and 7 and gives "a7".
  for (unsigned int i = 0; i < n; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

std::string finish(DigestContext& d) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(d.ctx, md, &n) != 1)
    throw AlphakError("Internal fault: SHA-256 could not be computed.\n");
  return hex(md, n);
}

void start(DigestContext& d) {
  // A failed allocation leaves ctx null and is reported here, before the first use.
  if (!d.ctx || EVP_DigestInit_ex(d.ctx, EVP_sha256(), nullptr) != 1)
    throw AlphakError("Internal fault: SHA-256 could not be computed.\n");
}

}  // namespace

std::string sha256Hex(const std::string& text) {
  DigestContext d;
  start(d);
  EVP_DigestUpdate(d.ctx, text.data(), text.size());
  return finish(d);
}

std::string sha256File(const std::string& path, long long* size) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f)
    throw AlphakError(formatMessage("%s: cannot be read (%s)\n", path.c_str(), strerror(errno)));
  DigestContext d;
  start(d);
  std::vector<unsigned char> buffer(1 << 20);
  long long total = 0;
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), f.get())) > 0) {
    EVP_DigestUpdate(d.ctx, buffer.data(), n);
    total += static_cast<long long>(n);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart before
  // *size is written.
  if (ferror(f.get()))
    throw AlphakError(formatMessage("%s: reading failed\n", path.c_str()));
  if (size) *size = total;
  return finish(d);
}
