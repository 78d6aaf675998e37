// SHA-256 digests of files, so a page about a table can be tied to the exact files it describes.
#pragma once

#include <string>

// Returns the SHA-256 digest of `text` as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& text);

// Returns the SHA-256 digest of the file at `path` as 64 lower-case hexadecimal digits, and sets
// *size to its length in bytes. Throws AlphakError when the file cannot be read.
std::string sha256File(const std::string& path, long long* size);
