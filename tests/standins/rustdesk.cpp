// Stand-in RustDesk for tests: behaves as RustDesk 1.4.9 behaves where the
// engine can see it (docs/rustdesk.md lists each fact), and can be told to
// misbehave or to behave as the simpler model older tests were written for.
//
//   rustdesk --server   the remote-desktop server:
//                       1. takes its IPC directory (IPC_DIR, else
//                          "<IPC_BASE>/RustDesk-<euid>"): creates it with mode
//                          0700, or makes an existing one of the user's 0700
//                          and empties it; refuses (exit 4) one that is a link,
//                          not a directory or someone else's. If a live server
//                          answers on "<dir>/ipc", tells it to close and exits
//                          with status 0, as RustDesk's second server does.
//                          Then listens on "<dir>/ipc" and writes "ipc.pid".
//                       2. rewrites RustDesk.toml in its configuration
//                          directory ($HOME/Library/Preferences/
//                          com.carriez.RustDesk, or with LAYOUT=linux
//                          $XDG_CONFIG_HOME/rustdesk when that is absolute,
//                          else $HOME/.config/rustdesk): "id", the password in
//                          the "00<base64>" form and a "salt", single-quoted,
//                          through a 0600 temporary file renamed over it. A
//                          password that itself looks encrypted ("00" and
//                          base64 of 16 bytes or more) cannot be decrypted:
//                          password and salt are saved empty.
//                       3. on the Linux layout removes the autostart entry of
//                          the password database's home (AUTOSTART_FILE, else
//                          "$PRAVEL_TWIN_PASSWD_HOME/.config/autostart/
//                          rustdesk.desktop" when that is set, the twin's view
//                          of the password database; never the machine's).
//                       4. registers with the rendezvous server: over TCP when
//                          RustDesk2.toml's [options] has "disable-udp = 'Y'"
//                          or its [socks] table a non-empty "proxy", else over
//                          UDP. Over UDP any key is confirmed; over TCP only
//                          the key the server has (SERVER_KEY): another key
//                          fails the signed key exchange and is never
//                          confirmed, while the server goes on running; the
//                          server's log ($HOME/Library/Logs/RustDesk/server,
//                          or with LAYOUT=linux $HOME/.local/share/logs/
//                          RustDesk/server) gets RustDesk's "rendezvous
//                          mediator error: " line for it.
//                          Once confirmed, after CONFIRM_MS, it adds
//                          "key_confirmed = true" and a "[keys_confirmed]"
//                          table, the same atomic way.
//                       5. runs until killed, or until a later server (or a
//                          client line "close" on the socket) tells it to close.
//   rustdesk --get-id   prints the ID alone on a line of standard output, after
//                       a line of system-log noise on standard error.
//   rustdesk --child    what --server starts with CHILD=1: runs until killed.
//
// Behaviour comes from settings, each read from the environment variable
// STANDIN_RUSTDESK_<NAME>, or else from a line "<NAME>=<value>" in a file
// "standin.conf" beside the executable (so that a disk image can carry it):
//
//   SIMPLE         1: the older model: the secrets file is not rewritten (only
//                  "key_confirmed = true" is appended), no IPC socket, no peer
//                  is closed, no noise on standard error
//   CONFIRM_MS     delay before the key confirmation (default 0); "never": none
//   SERVER_KEY     the key the rendezvous server has (default: the key the
//                  options file names, a server that has it)
//   REGISTER_LOG   a file the server writes how it registered to, one line:
//                  "udp" or "tcp", a blank, and "confirmed" or "key mismatch"
//   DROP_PASSWORD  1: the confirmation also empties the password (SIMPLE=1:
//                  removes its line)
//   EXIT_MS        the server exits with status 3 after this delay (default: never)
//   IGNORE_TERM    1: the server and its child ignore SIGTERM
//   CHILD          1: the server starts "--child" in its process group, through
//                  "$APPDIR/AppRun" when that exists, else through its own
//                  executable's path with symbolic links resolved (as RustDesk
//                  starts its children)
//   LAYOUT         "linux": RustDesk's Linux configuration directory
//   AUTOSTART_FILE the autostart entry the server removes on the Linux layout
//                  (with SIMPLE=1 on any layout)
//   IPC_BASE       the directory holding "RustDesk-<euid>" (default "/tmp")
//   IPC_DIR        the IPC directory itself, in place of the one under IPC_BASE
//   RELAY_LOG      a file the server writes the relay address it would use to:
//                  "relay-server" when set, else the host of
//                  "custom-rendezvous-server" with its port plus one (21117
//                  when it has none), one line
//   ID             what --get-id prints (default 123456789); empty: nothing
//   ID_FROM        --get-id prints the ID only from this try on (1-based;
//                  tries are counted in $HOME/.standin-get-id)
//   ID_DELAY_MS    --get-id waits this long before printing
//   NOISE          the line --get-id writes to standard error first (default
//                  a macOS system log line with "[54321:1234567]"); empty: none
//   USER_CONFIG    a directory the server changes at launch as RustDesk may
//                  change the user's own settings: writes the run's relay
//                  (its configuration's custom-rendezvous-server) into
//                  RustDesk2.toml, rewrites RustDesk.toml and
//                  RustDesk_local.toml, deletes the first file (by name) of
//                  "peers", adds "peers/standin.toml" and "cache/standin/blob",
//                  gives "peers" the mode 0700 and points every symbolic link
//                  directly in the directory at "standin.toml"
//   LOG            a file to which every start appends one line:
//                  "<steady clock ns> <pid> <mode> <argv[0]>"
//
// Every process keeps the argv[0] it was given, so that a command-line listing
// shows where the copy that runs lives.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

bool simple() { return setting("SIMPLE") == "1"; }
bool linuxLayout() { return setting("LAYOUT") == "linux"; }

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

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces `path` in one step, through a 0600 temporary file beside it, so
// that a reader never sees half a file.
void saveAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".standin-tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  rename(tmp.c_str(), path.c_str());
}

std::string configDir() {
  const char* home = getenv("HOME");
  std::string h = home ? home : "";
  if (linuxLayout()) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/rustdesk";
    return h + "/.config/rustdesk";
  }
  return h + "/Library/Preferences/com.carriez.RustDesk";
}
std::string secretsFile() { return configDir() + "/RustDesk.toml"; }

// ---- the secrets file as RustDesk 1.4.9 saves it

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += kB64[(v >> k) & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Decoded length of standard base64 with padding; -1 when it is not that.
long decodedLength(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return -1;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '=') {
      if (i < s.size() - 2) return -1;
      ++pad;
    } else if (pad || !strchr(kB64, c) || c == 0) {
      return -1;
    }
  }
  return static_cast<long>(s.size() / 4 * 3 - pad);
}

// What RustDesk takes for a value it encrypted itself.
bool looksEncrypted(const std::string& pw) {
  return pw.size() > 2 && pw.compare(0, 2, "00") == 0 && decodedLength(pw.substr(2)) >= 16;
}

// The value of a "name = '...'" line of a file, "" when there is none.
std::string quotedValue(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line, prefix = name + " = '";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size() && line.back() == '\'')
      return line.substr(prefix.size(), line.size() - prefix.size() - 1);
  }
  return "";
}

// The secrets file's state as the server keeps it in memory.
struct Secrets {
  std::string id, password, salt;
  bool confirmed = false;
  std::string confirmedServer;
};

std::string render(const Secrets& s) {
  std::string out = "id = '" + s.id + "'\n";
  out += "password = '" + s.password + "'\n";
  out += "salt = '" + s.salt + "'\n";
  if (s.confirmed) {
    out += "key_confirmed = true\n\n[keys_confirmed]\n'" + s.confirmedServer + "' = true\n";
  }
  return out;
}

// First load and save: the plain password becomes "00" and base64 of it
// mixed with a machine key; one that already looks encrypted is lost.
Secrets firstSave() {
  std::string text = readAll(secretsFile());
  Secrets s;
  s.id = setting("ID", "123456789");
  std::string pw = quotedValue(text, "password");
  if (!looksEncrypted(pw) && !pw.empty()) {
    std::string mixed = pw;
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ (0x5A + i));
    s.password = "00" + base64(mixed + std::string(16, '\x01'));
    s.salt = "s4Lt9x";
  }
  saveAtomically(secretsFile(), render(s));
  return s;
}

// The value of "name = '...'" in the TOML table `table` ("" for the keys
// before the first table), "" when there is none.
std::string tableValue(const std::string& text, const std::string& table, const std::string& name) {
  std::istringstream in(text);
  std::string line, current, inTable;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    if (current == table) inTable += line + "\n";
  }
  return quotedValue(inTable, name);
}

// ---- registration with the rendezvous server

// RustDesk 1.4.9 registers over TCP when a proxy is set or "disable-udp" is
// "Y", and only then checks the server's signed key exchange against its key.
bool registersOverTCP(const std::string& options) {
  return tableValue(options, "options", "disable-udp") == "Y" || !tableValue(options, "socks", "proxy").empty();
}

// The server's log directory under HOME, as RustDesk's log_path gives it plus
// the mode's name.
std::string serverLogDir() {
  const char* home = getenv("HOME");
  return std::string(home ? home : "") +
         (linuxLayout() ? "/.local/share/logs/RustDesk/server" : "/Library/Logs/RustDesk/server");
}

// Appends one error line to the server's log, as RustDesk's rendezvous
// mediator logs a failed registration.
void logMediatorError(const std::string& cause) {
  const std::string dir = serverLogDir();
  for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
    mkdir(dir.substr(0, at).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/RustDesk_rCURRENT.log", std::ios::app)
      << "[2026-01-01 00:00:00.000000 +00:00] ERROR [src/rendezvous_mediator.rs:177] rendezvous mediator error: "
      << cause << "\n";
}

// Whether the rendezvous server confirms the key; notes how in REGISTER_LOG.
// A key refused over TCP is logged as RustDesk logs it: one that is not 32
// bytes of base64 cannot be used at all, any other fails the server's signature.
bool keyAccepted() {
  std::string options = readAll(configDir() + "/RustDesk2.toml");
  bool tcp = registersOverTCP(options);
  const std::string key = tableValue(options, "options", "key");
  bool accepted = !tcp || !has("SERVER_KEY") || key == setting("SERVER_KEY");
  if (!accepted)
    logMediatorError(decodedLength(key) == 32 ? "Signature mismatch in key exchange"
                                              : "Handshake failed: invalid public key from rendezvous server");
  std::string log = setting("REGISTER_LOG");
  if (!log.empty()) {
    // Written whole and then renamed: a reader that sees the file sees the line.
    std::ofstream(log + ".part", std::ios::trunc)
        << (tcp ? "tcp " : "udp ") << (accepted ? "confirmed" : "key mismatch") << "\n";
    std::rename((log + ".part").c_str(), log.c_str());
  }
  return accepted;
}

// ---- the relay RustDesk uses

std::string relayAddress() {
  std::string options = readAll(configDir() + "/RustDesk2.toml");
  std::string relay = quotedValue(options, "relay-server");
  if (!relay.empty()) return relay;
  std::string rendezvous = quotedValue(options, "custom-rendezvous-server");
  auto colon = rendezvous.rfind(':');
  if (colon == std::string::npos || rendezvous.find(']', colon) != std::string::npos) return rendezvous + ":21117";
  long port = strtol(rendezvous.c_str() + colon + 1, nullptr, 10);
  return rendezvous.substr(0, colon + 1) + std::to_string(port + 1);
}

// ---- the IPC directory and socket

std::string ipcDir() {
  std::string dir = setting("IPC_DIR");
  if (!dir.empty()) return dir;
  return setting("IPC_BASE", "/tmp") + "/RustDesk-" + std::to_string(geteuid());
}

int connectTo(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void emptyDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const auto& n : names) unlink((dir + "/" + n).c_str());
}

// Takes the IPC directory as the server does; the listening socket, or -1
// after having told a live peer to close (the caller then exits), or -2 when
// the directory is refused.
int takeIPC() {
  const std::string dir = ipcDir();
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    if (mkdir(dir.c_str(), 0700) != 0) return -2;
  } else if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    fprintf(stderr, "rustdesk stand-in: refusing IPC directory %s\n", dir.c_str());
    return -2;
  } else {
    int peer = connectTo(dir + "/ipc");
    if (peer >= 0) {
      // A live server of this user: it is told to close, and this one exits.
      ssize_t n = write(peer, "close\n", 6);
      (void)n;
      close(peer);
      return -1;
    }
    chmod(dir.c_str(), 0700);
    emptyDir(dir);
  }
  const std::string sock = dir + "/ipc";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (sock.size() >= sizeof a.sun_path) return -2;
  memcpy(a.sun_path, sock.c_str(), sock.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -2;
  std::ofstream(dir + "/ipc.pid") << getpid() << "\n";
  return fd;
}

// Serves the IPC socket until a client says "close"; then the process exits.
void serveIPC(int listener) {
  std::thread([listener] {
    for (;;) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (c < 0) return;
      char buf[64] = {};
      ssize_t n = read(c, buf, sizeof buf - 1);
      close(c);
      if (n > 0 && strncmp(buf, "close", 5) == 0) _exit(0);
    }
  }).detach();
}

// ---- the processes

[[noreturn]] void runForever() {
  for (;;) pause();
}

// What RustDesk may do to the user's own settings directory while it runs.
void touchUserConfig(const std::string& dir) {
  std::string relay = quotedValue(readAll(configDir() + "/RustDesk2.toml"), "custom-rendezvous-server");
  std::ofstream(dir + "/RustDesk2.toml", std::ios::trunc) << "rendezvous_server = '" << relay << "'\n";
  std::ofstream(dir + "/RustDesk.toml", std::ios::trunc) << "id = '" << setting("ID") << "'\n";
  std::ofstream(dir + "/RustDesk_local.toml", std::ios::app) << "remote_id = 'standin'\n";
  std::string peers = dir + "/peers";
  if (DIR* d = opendir(peers.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (e->d_type == DT_REG) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    if (!names.empty()) unlink((peers + "/" + names.front()).c_str());
  }
  mkdir(peers.c_str(), 0700);
  chmod(peers.c_str(), 0700);
  std::ofstream(peers + "/standin.toml") << "id = 'standin'\n";
  if (DIR* d = opendir(dir.c_str())) {
    std::vector<std::string> links;
    while (dirent* e = readdir(d))
      if (e->d_type == DT_LNK) links.push_back(e->d_name);
    closedir(d);
    for (const auto& l : links) {
      unlink((dir + "/" + l).c_str());
      symlink("standin.toml", (dir + "/" + l).c_str());
    }
  }
  mkdir((dir + "/cache").c_str(), 0700);
  mkdir((dir + "/cache/standin").c_str(), 0700);
  std::ofstream(dir + "/cache/standin/blob") << "blob";
}

std::string autostartFile() {
  std::string explicitPath = setting("AUTOSTART_FILE");
  if (!explicitPath.empty()) return explicitPath;
  const char* home = getenv("PRAVEL_TWIN_PASSWD_HOME");
  if (linuxLayout() && home && *home) return std::string(home) + "/.config/autostart/rustdesk.desktop";
  return "";
}

void confirmSimple() {
  std::string path = secretsFile();
  std::istringstream ss(readAll(path));
  std::string out, line;
  bool drop = setting("DROP_PASSWORD") == "1";
  while (std::getline(ss, line)) {
    if (drop && line.rfind("password", 0) == 0) continue;
    out += line + "\n";
  }
  out += "key_confirmed = true\n";
  saveAtomically(path, out);
}

void startChild(const std::string& self) {
  std::string prog = self;
  char resolved[4096];
  if (realpath(self.c_str(), resolved)) prog = resolved;
  const char* appdir = getenv("APPDIR");
  if (appdir && *appdir && access((std::string(appdir) + "/AppRun").c_str(), X_OK) == 0)
    prog = std::string(appdir) + "/AppRun";
  std::string arg0 = prog, arg1 = "--child";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid;
  posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
}

int server(const std::string& self) {
  if (setting("IGNORE_TERM") == "1") signal(SIGTERM, SIG_IGN);
  Secrets secrets;
  if (simple()) {
    std::string ipc = setting("IPC_DIR");
    if (!ipc.empty()) mkdir(ipc.c_str(), 0700);
  } else {
    int listener = takeIPC();
    if (listener == -1) return 0;
    if (listener == -2) return 4;
    serveIPC(listener);
    secrets = firstSave();
  }
  if (setting("CHILD") == "1") startChild(self);
  std::string autostart = autostartFile();
  if (!autostart.empty() && (simple() || linuxLayout())) unlink(autostart.c_str());
  if (has("USER_CONFIG")) touchUserConfig(setting("USER_CONFIG"));
  std::string relayLog = setting("RELAY_LOG");
  if (!relayLog.empty()) std::ofstream(relayLog, std::ios::trunc) << relayAddress() << "\n";
  bool accepted = keyAccepted();
  bool confirm = accepted && setting("CONFIRM_MS") != "never";
  long confirmAt = confirm ? number("CONFIRM_MS", 0) : -1;
  long exitAt = has("EXIT_MS") ? number("EXIT_MS", 0) : -1;
  long now = 0;
  if (confirmAt >= 0 && (exitAt < 0 || confirmAt <= exitAt)) {
    sleepMs(confirmAt - now);
    now = confirmAt;
    if (simple()) {
      confirmSimple();
    } else {
      secrets.confirmed = true;
      secrets.confirmedServer = quotedValue(readAll(configDir() + "/RustDesk2.toml"), "custom-rendezvous-server");
      if (setting("DROP_PASSWORD") == "1") secrets.password.clear();
      saveAtomically(secretsFile(), render(secrets));
    }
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
  if (!simple()) {
    std::string noise =
        setting("NOISE", "2026-12-15 10:00:00.123 RustDesk[54321:1234567] +[CATransaction synchronize] called "
                         "within transaction");
    if (!noise.empty()) {
      fprintf(stderr, "%s\n", noise.c_str());
      fflush(stderr);
    }
  }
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
  if (mode == "--server") return server(self);
  if (mode == "--get-id") return getID();
  if (mode == "--child") {
    if (setting("IGNORE_TERM") == "1") signal(SIGTERM, SIG_IGN);
    runForever();
  }
  fprintf(stderr, "rustdesk stand-in: unknown mode %s\n", mode.c_str());
  return 2;
}
