// The Linux desktop facts: the system's name from os-release and whether the
// session is Wayland.
#include <gtest/gtest.h>

#include "app/linux_host.h"

namespace pravel {
namespace {

TEST(LinuxHost, PrettyNameFromOsRelease) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"double quotes", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes", "PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n", "Fedora Linux 40 (Workstation Edition)"},
      {"no quotes", "ID=arch\nPRETTY_NAME=Arch\n", "Arch"},
      {"escapes inside double quotes", "PRETTY_NAME=\"My \\\"own\\\" \\$distro\"\n", "My \"own\" $distro"},
      {"a similar key first", "PRETTY_NAME_X=\"no\"\nPRETTY_NAME=\"yes\"\n", "yes"},
      {"first of two", "PRETTY_NAME=\"one\"\nPRETTY_NAME=\"two\"\n", "one"},
      {"CRLF lines", "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\r\n", "Ubuntu 24.04 LTS"},
      {"missing", "NAME=\"Debian\"\n", ""},
      {"empty", "PRETTY_NAME=\"\"\n", ""},
      {"unbalanced quote kept as text", "PRETTY_NAME=\"half\n", "\"half"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prettyName(c.text), c.want);
  }
}

TEST(LinuxHost, WaylandSession) {
  struct Case {
    const char* type;
    const char* display;
    bool want;
  } cases[] = {
      {"wayland", nullptr, true},   {"Wayland", nullptr, true}, {"x11", nullptr, false},
      {"x11", "wayland-0", true},   {nullptr, "wayland-0", true}, {nullptr, "", false},
      {nullptr, nullptr, false},    {"tty", nullptr, false},     {"", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "(unset)") + " / " + (c.display ? c.display : "(unset)"));
    EXPECT_EQ(waylandSession(c.type, c.display), c.want);
  }
}

}  // namespace
}  // namespace pravel
