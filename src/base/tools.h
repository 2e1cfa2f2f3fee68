// Absolute paths of the system tools the program runs. Never looked up through
// a search path. Tests and the twin point them at stand-ins.
#pragma once

#include <string>

namespace pravel {

struct Tools {
  std::string hdiutil = "/usr/bin/hdiutil";
  std::string ditto = "/usr/bin/ditto";
  std::string pgrep = "/usr/bin/pgrep";
  std::string ps = "/bin/ps";
  std::string open = "/usr/bin/open";
  std::string swVers = "/usr/bin/sw_vers";
};

}  // namespace pravel
