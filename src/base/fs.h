// File-system helpers. Every descriptor is opened close-on-exec. Failures are
// built here, once per kind of system call: "<op> <path>: <strerror>", and a
// missing file additionally wraps ErrNotExist so that callers can test for it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace pravel {

extern const Error ErrNotExist;  // "file does not exist"

// "<op> <path>: <strerror(errnum)>"; wraps ErrNotExist for ENOENT.
[[nodiscard]] Error posixError(std::string_view op, std::string_view path, int errnum);

// Joins with "/" and cleans lexically (see cleanPath).
std::string joinPath(std::string_view a, std::string_view b);
// Lexical clean: no repeated separators, no trailing separator, "." and ".."
// resolved textually; "" becomes ".".
std::string cleanPath(std::string_view p);
std::string dirName(std::string_view p);
std::string baseName(std::string_view p);

// lstat; a missing path gives an error wrapping ErrNotExist.
[[nodiscard]] Error lstatPath(const std::string& path, struct stat* st);

// Reads a whole file (following links).
[[nodiscard]] std::pair<std::string, Error> readFile(const std::string& path);

// Creates (with `mode`, applied only on creation) or truncates `path`, writes
// `data`, closes. A failure to close counts.
[[nodiscard]] Error writeFile(const std::string& path, std::string_view data, mode_t mode);

// Writes `data` to `tmp` with writeFile, then renames it onto `path`.
[[nodiscard]] Error replaceFile(const std::string& tmp, const std::string& path, std::string_view data,
                                mode_t mode);

[[nodiscard]] Error renamePath(const std::string& from, const std::string& to);
// Removes a file or an empty directory; a missing path is an error wrapping ErrNotExist.
[[nodiscard]] Error removePath(const std::string& path);
// Removes a tree without following links; a missing path is success.
[[nodiscard]] Error removeAll(const std::string& path);
// Creates `path` and its missing parents with `mode`; directories that exist
// keep theirs. A path that exists but is not a directory is an error.
[[nodiscard]] Error mkdirAll(const std::string& path, mode_t mode);

// What the walk function answers for a directory.
enum class WalkStep { Continue, SkipDir, Stop };

// Walks `root` in lexical order, root first, without following symbolic links.
// `fn` gets each path and its lstat result. A failure to list or examine an
// entry is passed to `fn` as `err` (with `st` zeroed); returning Stop ends the
// walk and walk() returns the error given to that call (or success).
[[nodiscard]] Error walk(const std::string& root,
                         const std::function<WalkStep(const std::string& path, const struct stat& st,
                                                      const Error& err)>& fn);

// The directory names in `dir` in lexical order; a listing failure returns the
// names read so far and the error.
[[nodiscard]] std::pair<std::vector<std::string>, Error> listDir(const std::string& dir);

}  // namespace pravel
