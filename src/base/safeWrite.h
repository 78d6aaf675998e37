// Files replaced only whole: a file is written to a temporary beside its target and renamed into
// place, never written through a link or over a file in part. The temporaries are known to the
// interrupt handlers, and the renames of one publication stand in one held section, so that a
// signal leaves either all of the new files or all of the earlier ones; a command killed outright
// leaves temporaries that the next writer in the directory removes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Writes `text` to a new temporary file beside `target` (mode as a new file would get under the
// umask, `mode` before it) and returns its name. Throws AlphakError naming the target when it
// cannot be created or written (a full disk).
std::string safeWrite_temporary(const std::string& target, std::string_view text,
                                unsigned mode = 0666);

// Returns why `target` cannot or must not be replaced by a rename, or "" when it may: it is
// anything but a regular file (a symbolic link, a directory, a device, a FIFO, a socket), it is
// read-only, or its directory is missing or cannot be written. The text follows the name:
// "is a directory".
std::string safeWrite_targetFault(const std::string& target);

// Renames each (temporary, target) into place, all in one held section. When a rename fails, the
// targets already renamed are removed, the remaining temporaries too, and AlphakError names the
// target that failed.
void safeWrite_renameAll(const std::vector<std::pair<std::string, std::string>>& renames);

// Removes the temporaries (after a failure).
void safeWrite_discard(const std::vector<std::string>& temporaries);

// Whether a file name (without directory) is that of a temporary this tool makes, or made before
// (".NAME.alphak-XXXXXX"; the older ".NAME.tmp-XXXXXX" where NAME is one of `tables`).
bool safeWrite_isTemporaryName(const std::string& name, const std::vector<std::string>& tables);

// Removes the temporaries that a command killed outright left in `dir`; only a command holding
// the directory's lock may call it. Returns their names.
std::vector<std::string> safeWrite_removeLeftovers(const std::string& dir,
                                                   const std::vector<std::string>& tables);
