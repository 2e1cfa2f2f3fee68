// Stand-in RustDesk for tests: behaves as the engine relies on RustDesk to
// behave, and can be told to misbehave.
//
//   rustdesk --server   the remote-desktop server: after CONFIRM_MS appends
//                       "key_confirmed = true" to RustDesk.toml in its
//                       configuration directory
//                       ($HOME/Library/Preferences/com.carriez.RustDesk, or
//                       with LAYOUT=linux $XDG_CONFIG_HOME/rustdesk when that
//                       is absolute, else $HOME/.config/rustdesk), then runs
//                       until killed.
//   rustdesk --get-id   prints the ID on a line of its own.
//   rustdesk --child    what --server starts with CHILD=1: runs until killed.
//
// Behaviour comes from settings, each read from the environment variable
// STANDIN_RUSTDESK_<NAME>, or else from a line "<NAME>=<value>" in a file
// "standin.conf" beside the executable (so that a disk image can carry it):
//
//   CONFIRM_MS     delay before the key confirmation (default 0); "never": none
//   DROP_PASSWORD  1: the confirmation also removes the password line
//   EXIT_MS        the server exits with status 3 after this delay (default: never)
//   IGNORE_TERM    1: the server and its child ignore SIGTERM
//   CHILD          1: the server starts "<itself> --child" in its process group,
//                  through "$APPDIR/AppRun" when that exists (as RustDesk does
//                  from an AppImage)
//   LAYOUT         "linux": RustDesk's Linux configuration directory
//   AUTOSTART_FILE a file the server removes when it starts (RustDesk's server
//                  on Linux removes the user's autostart entry)
//   IPC_DIR        a directory the server creates (mode 0700) when it starts
//   ID             what --get-id prints (default 123456789); empty: nothing
//   ID_FROM        --get-id prints the ID only from this try on (1-based;
//                  tries are counted in $HOME/.standin-get-id)
//   ID_DELAY_MS    --get-id waits this long before printing
//   LOG            a file to which every start appends one line:
//                  "<steady clock ns> <pid> <mode> <argv[0]>"
//
// Every process keeps the argv[0] it was given, and a child gets the same one,
// so that a command-line listing shows where the copy that runs lives.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::map<std::string, std::string> g_file;

std::string dirOf(const std::string& p) {
  auto k = p.rfind('/');
  return k == std::string::npos ? "." : (k == 0 ? "/" : p.substr(0, k));
}

std::string selfPath(const char* argv0) {
  if (argv0 && argv0[0] == '/') return argv0;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return argv0 ? argv0 : "";
  buf[n] = 0;
  return buf;
}

void loadFile(const std::string& exe) {
  std::ifstream in(dirOf(exe) + "/standin.conf");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) g_file[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

bool has(const std::string& name) {
  return getenv(("STANDIN_RUSTDESK_" + name).c_str()) || g_file.count(name);
}

std::string setting(const std::string& name, const std::string& def = "") {
  if (const char* v = getenv(("STANDIN_RUSTDESK_" + name).c_str())) return v;
  auto it = g_file.find(name);
  return it == g_file.end() ? def : it->second;
}

long number(const std::string& name, long def) {
  std::string v = setting(name);
  return v.empty() ? def : strtol(v.c_str(), nullptr, 10);
}

void logStart(const std::string& mode, const char* argv0) {
  std::string path = setting("LOG");
  if (path.empty()) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  std::ofstream out(path, std::ios::app);
  out << ns << " " << getpid() << " " << mode << " " << (argv0 ? argv0 : "") << "\n";
}

void sleepMs(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void runForever() {
  for (;;) pause();
}

std::string secretsFile() {
  const char* home = getenv("HOME");
  std::string h = home ? home : "";
  if (setting("LAYOUT") == "linux") {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/rustdesk/RustDesk.toml";
    return h + "/.config/rustdesk/RustDesk.toml";
  }
  return h + "/Library/Preferences/com.carriez.RustDesk/RustDesk.toml";
}

void confirmKey() {
  std::string path = secretsFile();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string out, line;
  bool drop = setting("DROP_PASSWORD") == "1";
  while (std::getline(ss, line)) {
    if (drop && line.rfind("password", 0) == 0) continue;
    out += line + "\n";
  }
  out += "key_confirmed = true\n";
  // Replaced in one step, so that a reader never sees half a file.
  std::string tmp = path + ".standin";
  {
    std::ofstream o(tmp, std::ios::trunc);
    o << out;
  }
  chmod(tmp.c_str(), 0600);
  rename(tmp.c_str(), path.c_str());
}

void startChild(const std::string& self) {
  std::string prog = self;
  const char* appdir = getenv("APPDIR");
  if (appdir && *appdir && access((std::string(appdir) + "/AppRun").c_str(), X_OK) == 0)
    prog = std::string(appdir) + "/AppRun";
  std::string arg0 = prog, arg1 = "--child";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
}

int server(const std::string& self, const char* argv0) {
  if (setting("IGNORE_TERM") == "1") signal(SIGTERM, SIG_IGN);
  if (setting("CHILD") == "1") startChild(self);
  std::string autostart = setting("AUTOSTART_FILE");
  if (!autostart.empty()) unlink(autostart.c_str());
  std::string ipc = setting("IPC_DIR");
  if (!ipc.empty()) mkdir(ipc.c_str(), 0700);
  bool confirm = setting("CONFIRM_MS") != "never";
  long confirmAt = confirm ? number("CONFIRM_MS", 0) : -1;
  long exitAt = has("EXIT_MS") ? number("EXIT_MS", 0) : -1;
  long now = 0;
  if (confirmAt >= 0 && (exitAt < 0 || confirmAt <= exitAt)) {
    sleepMs(confirmAt - now);
    now = confirmAt;
    confirmKey();
  }
  if (exitAt >= 0) {
    sleepMs(exitAt - now);
    return 3;
  }
  runForever();
}

int getID() {
  std::string counter = std::string(getenv("HOME") ? getenv("HOME") : ".") + "/.standin-get-id";
  long tries = 0;
  {
    std::ifstream in(counter);
    in >> tries;
  }
  ++tries;
  {
    std::ofstream out(counter, std::ios::trunc);
    out << tries << "\n";
  }
  sleepMs(number("ID_DELAY_MS", 0));
  std::string id = setting("ID", "123456789");
  if (tries >= number("ID_FROM", 1) && !id.empty()) printf("%s\n", id.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = selfPath(argv[0]);
  loadFile(self);
  std::string mode = argc > 1 ? argv[1] : "";
  logStart(mode, argv[0]);
  if (mode == "--server") return server(self, argv[0]);
  if (mode == "--get-id") return getID();
  if (mode == "--child") {
    if (setting("IGNORE_TERM") == "1") signal(SIGTERM, SIG_IGN);
    runForever();
  }
  fprintf(stderr, "rustdesk stand-in: unknown mode %s\n", mode.c_str());
  return 2;
}
