// Starting RustDesk and reading its ID.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "base/timings.h"

namespace pravel {

// The ID in an ID query's standard output: the first line that consists of 6
// to 12 ASCII digits and nothing else (idPattern), or "" when there is none.
std::string parseID(std::string_view output);

// Asks for the process to start in a new process group of its own, whose group
// id is its process id, so that the whole group can be signalled at once.
void setProcAttr(ProcSpec& job);

// How every RustDesk process is started: the absolute path of `exe` as argv[0]
// (teardown finds RustDesk's processes by the start of their command line),
// the working directory holding `exe`, and the environment `env`.
ProcSpec rustdeskSpec(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env);

// Runs one ID query ("<exe> --get-id") bound to `ctx` and to timings.idQueryLimit,
// and returns its standard output alone (standard error is read and
// dropped), whatever its exit. Once
// the query has ended, or been killed, its output is read for at most
// timings.idOutputGrace more.
std::string queryID(const Context& ctx, const Timings& timings, const std::string& exe,
                    const std::vector<std::string>& env);

}  // namespace pravel
