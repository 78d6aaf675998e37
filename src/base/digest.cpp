/*
 * Hashes a text or a regular file with nettle's SHA-256 and spells the digest in hexadecimal. Both
 * public functions fill a context and hand it to finish, the file version in blocks of 1 MiB.
 */
#include "digest.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace {

// Writes the high four bits first, so the byte 0xa7 becomes "a7".
std::string hex(const unsigned char* bytes, unsigned int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (unsigned int i = 0; i < n; ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

std::string finish(sha256_ctx& ctx) {
  unsigned char md[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, SHA256_DIGEST_SIZE, md);
  return hex(md, SHA256_DIGEST_SIZE);
}

}  // namespace

std::string sha256Hex(const std::string& text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  return finish(ctx);
}

std::string sha256File(const std::string& path, long long* size) {
  // Only a regular file is read; the open does not wait for a FIFO's writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw AlphakError(formatMessage("%s: cannot be read (%s)\n", path.c_str(), strerror(errno)));
  struct stat st {};
  // Asks the open descriptor, not the path, so the file tested is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw AlphakError(formatMessage("%s: is not a regular file; only regular files are read\n",
                                    path.c_str()));
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(fdopen(fd, "rb"), fclose);
  if (!f) {
    // The stream closes the descriptor once it exists; without one it must be closed by hand.
    close(fd);
    throw AlphakError(formatMessage("%s: cannot be read (%s)\n", path.c_str(), strerror(errno)));
  }
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<unsigned char> buffer(1 << 20);
  long long total = 0;
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), f.get())) > 0) {
    sha256_update(&ctx, n, buffer.data());
    total += static_cast<long long>(n);
  }
  // fread returns 0 both at the end and on an error, and only ferror tells them apart.
  if (ferror(f.get()))
    throw AlphakError(formatMessage("%s: reading failed\n", path.c_str()));
  // Set only after a complete read; null is allowed.
  if (size) *size = total;
  return finish(ctx);
}
