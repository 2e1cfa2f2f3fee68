// Backing up the user's RustDesk configuration before a run, and checking the
// scratch directories RustDesk keeps outside the run directory. The restore is
// in restore.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/fd.h"
#include "runstate/breadcrumb.h"

namespace pravel {

// Most file content one backup may hold; exactly this much is still accepted.
inline constexpr uint64_t kGuardBackupLimit = 64ull << 20;

// Copies the tree at `dir` into `backup`, working from open directory
// descriptors and never following a link: the backup mirrors the tree.
// Directories get their own permission bits (set once their contents are in),
// regular files their content, permission bits and modification time
// (copyFile), symbolic links are copied as links with the same target text.
// Entries that cannot be copied (pipes, sockets, devices, directories of
// another owner) are listed, by their paths relative to `dir` in walk order,
// in the guard's `keep`, so that the restore leaves them alone.
//
// The guard is {dir, backup, existed}. A missing `dir` gives existed = false,
// no backup and no error. A `dir` that is a symbolic link is resolved once,
// here: when it leads to a directory owned by the effective user, that
// directory is backed up and recorded as the guard's `target` (the restore
// writes there); a link leading anywhere else (nowhere, a file, another
// user's directory) fails the snapshot. Other failures (examining `dir`, a walk error, a copy
// error, more than kGuardBackupLimit bytes of files in total: "configurazione
// esistente troppo grande per il backup") stop the snapshot; the partial copy
// stays in `backup`, and the guard returned must not be recorded. Everything
// copied is flushed to stable storage.
[[nodiscard]] std::pair<Guard, Error> snapshotGuard(const std::string& dir, const std::string& backup);

// Copies the regular file `src` to `dst` and gives `dst` the permission bits
// and the modification time (also as access time) of `info`, which describes
// `src` as examined without following links. Missing parents of `dst` are made
// with 0700; a `dst` already there (a link included) is replaced, never
// followed. The copy is flushed. The first failure is returned; a partly
// written `dst` may remain.
[[nodiscard]] Error copyFile(const std::string& src, const std::string& dst, const struct stat& info);

// copyFile for a file that nothing needs after a crash (a copy inside the run
// directory, which recovery removes whole): it is not flushed, and it stops
// before the next 64 KiB chunk once `ctx` ends, with the context's reason, so
// that a slow disk never holds up whoever ends the context. A partly written
// `dst` may remain.
[[nodiscard]] Error copyScratchFile(const Context& ctx, const std::string& src, const std::string& dst,
                                    const struct stat& info);

// copyFile between names in open directories: `srcName` in `srcDir`, opened
// without following a link and refused unless it is a regular file, to
// `dstName` in `dstDir`. `shownSrc` and `shownDst` name them in errors.
[[nodiscard]] Error copyFileAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                               const struct stat& info, const std::string& shownSrc, const std::string& shownDst);

// Opens ".." of the open directory `fd` and accepts it only as the directory
// `want` describes (device and inode; ESTALE otherwise): a walk that descends
// by closing parents climbs back only to where it came from. `shown` names
// the parent in errors.
[[nodiscard]] std::pair<Fd, Error> reopenParent(int fd, const struct stat& want, const std::string& shown);

// Gives the open directory `fd` the permission bits of `mode` and flushes it:
// the last step for a directory of a backup or a restore, once its contents
// are in.
[[nodiscard]] Error finishDir(int fd, mode_t mode, const std::string& shown);

// The bits a scratch directory must not have: RustDesk makes its own 0700 and
// another user must not be able to add, rename or remove anything in it.
inline constexpr mode_t kScratchForbiddenBits = 022;

// Makes the scratch directory `dir` ready before RustDesk starts. A missing
// `dir` is created with 0700 and `existed` is false (the run made it, and
// teardown may remove it). An existing one is accepted (existed true) only as
// a real directory, not a link, owned by the effective user, without group or
// other write bits (checkScratch). Another owner gives ErrForeignIPCDir; a
// link, a non-directory, a writable mode or any failure to make or examine it
// gives ErrUnsafeIPCDir. Nothing is ever removed here.
[[nodiscard]] std::pair<bool, Error> prepareScratch(const std::string& dir);

// Whether `dir`, which exists, is still a scratch directory this user may
// touch: checkOwnDir with kScratchForbiddenBits. ErrForeignIPCDir when another
// user owns it, ErrUnsafeIPCDir for anything else wrong (a missing `dir`
// included). Run before the
// launch, and again by teardown and recovery before anything in it is touched.
[[nodiscard]] Error checkScratch(const std::string& dir);

}  // namespace pravel
