// Backing up the user's RustDesk configuration before a run, and checking the
// scratch directories RustDesk keeps outside the run directory. The restore is
// in restore.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "runstate/breadcrumb.h"

namespace pravel {

// Most file content one backup may hold; exactly this much is still accepted.
inline constexpr uint64_t kGuardBackupLimit = 64ull << 20;

// Copies the tree at `dir` into `backup` without following links: directories
// get their permission bits plus owner rwx, regular files their content,
// permission bits and modification time (copyFile). Entries that are neither
// directories nor regular files (links, pipes, sockets, devices) are not copied
// and their paths relative to `dir` are listed, in walk order, in the guard's
// `keep`, so that the restore leaves them alone. A link is never entered.
//
// The guard is {dir, backup, existed}. A missing `dir` gives existed = false,
// no backup and no error. Other failures (examining `dir`, a walk error, a copy
// error, more than kGuardBackupLimit bytes of files in total: "configurazione
// esistente troppo grande per il backup") stop the snapshot; the partial copy
// stays in `backup`, and the guard returned must not be recorded.
[[nodiscard]] std::pair<Guard, Error> snapshotGuard(const std::string& dir, const std::string& backup);

// Copies the regular file `src` to `dst` and gives `dst` the permission bits
// and the modification time (also as access time) of `info`, which describes
// `src` as examined without following links. Missing parents of `dst` are made
// with 0700; a `dst` already there (a link included) is replaced, never
// followed. The first failure is returned; a partly written `dst` may remain.
[[nodiscard]] Error copyFile(const std::string& src, const std::string& dst, const struct stat& info);

// Success when `dir` does not exist, or is a real directory (not a link) owned
// by the effective user, whatever its permission bits; ErrUnsafeIPCDir in every
// other case, a failure to examine it included.
[[nodiscard]] Error checkScratch(const std::string& dir);

}  // namespace pravel
