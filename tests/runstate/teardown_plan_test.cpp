// The teardown's decisions without a disk: for each shape of breadcrumb and
// what the teardown found after the kill, the steps in their order.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "runstate/restore.h"
#include "runstate/teardown_plan.h"

namespace pravel {
namespace {

using namespace std::chrono_literals;

const char kRoot[] = "/state";
const char kRun[] = "/state/run-0123456789abcdef";
const char kRelay[] = "relay.example:21116";
const WallTime kNow = WallTime{} + std::chrono::hours(24 * 365 * 50);

// "act guard [path] [why]", one line per step.
std::vector<std::string> describe(const std::vector<TeardownStep>& steps) {
  using Act = TeardownStep::Act;
  std::vector<std::string> out;
  for (const auto& s : steps) {
    const std::string g = std::to_string(s.guard);
    switch (s.act) {
      case Act::RecordRestore: out.push_back("record-restore " + g); break;
      case Act::RestoreDir: out.push_back("restore-dir " + g + " " + s.path); break;
      case Act::RestoreFile: out.push_back("restore-file " + g + " " + s.path); break;
      case Act::RecordDone: out.push_back("record-done " + g); break;
      case Act::Refuse:
        out.push_back("refuse " + g + (s.why.is(ErrGuardChanged) ? " changed"
                                       : s.why.is(ErrNotExist)   ? " no-backup"
                                                                 : " other"));
        break;
      case Act::RemoveScratch: out.push_back("remove-scratch " + s.path); break;
      case Act::RemoveRunDir: out.push_back("remove-run " + s.path); break;
    }
  }
  return out;
}

Guard dirGuard(const std::string& dir, int n, bool existed = true) {
  Guard g;
  g.dir = dir;
  g.backup = std::string(kRun) + "/backup/" + std::to_string(n);
  g.existed = existed;
  return g;
}

Guard fileGuard(const std::string& file, int n, bool existed = true) {
  Guard g = dirGuard(file, n, existed);
  g.file = true;
  return g;
}

// The breadcrumb Start writes on Linux: the configuration directory, the
// autostart entry, two scratch directories of which the first was there.
Breadcrumb full() {
  Breadcrumb b;
  b.runDir = kRun;
  b.relay = kRelay;
  b.guards = {dirGuard("/home/ada/.config/rustdesk", 0), fileGuard("/home/ada/.config/autostart/rustdesk.desktop", 1)};
  b.scratch = {{"/tmp/RustDesk-501", true}, {"/tmp/RustDesk-501/ipc", false}};
  b.created = kNow - 1h;
  return b;
}

TeardownFacts clean(bool relayShown = true) {
  TeardownFacts f;
  GuardFacts cfg;
  cfg.relayShown = relayShown;
  f.guards = {cfg, GuardFacts{}};
  f.othersRunning = false;
  f.now = kNow;
  f.scratchMaxAge = 3h;
  return f;
}

TEST(TeardownPlan, StepsForEachBreadcrumbAndWhatWasFound) {
  const std::string restoreCfg = "restore-dir 0 /home/ada/.config/rustdesk";
  const std::string restoreEntry = "restore-file 1 /home/ada/.config/autostart/rustdesk.desktop";
  const std::string dropScratch = "remove-scratch /tmp/RustDesk-501/ipc";
  const std::string dropRun = std::string("remove-run ") + kRun;
  struct Case {
    const char* name;
    std::function<void(Breadcrumb&, TeardownFacts&)> shape;
    std::vector<std::string> want;
  } cases[] = {
      {"first breadcrumb: a run directory only",
       [](Breadcrumb& b, TeardownFacts& f) {
         b = Breadcrumb{};
         b.runDir = kRun;
         b.created = kNow;
         f.guards.clear();
       },
       {dropRun}},
      {"whole run, the relay shows",
       nullptr,
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"the relay does not show: the directory is the user's as it is",
       [](Breadcrumb&, TeardownFacts& f) { f.guards[0].relayShown = false; },
       {restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"no relay recorded (Start failed before writing it)",
       [](Breadcrumb& b, TeardownFacts&) { b.relay.clear(); },
       {restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"restore decided by an earlier attempt, the relay since gone",
       [](Breadcrumb& b, TeardownFacts& f) {
         b.guards[0].restore = true;
         f.guards[0].relayShown = false;
       },
       {restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"guards back whole in an earlier attempt",
       [](Breadcrumb& b, TeardownFacts&) {
         b.guards[0].restore = b.guards[0].done = true;
         b.guards[1].done = true;
       },
       {dropScratch, dropRun}},
      {"a linked guard is restored at its target",
       [](Breadcrumb& b, TeardownFacts&) { b.guards[0].target = "/data/ada/rustdesk"; },
       {"record-restore 0", "restore-dir 0 /data/ada/rustdesk", "record-done 0", restoreEntry, "record-done 1",
        dropScratch, dropRun}},
      {"a linked guard that leads elsewhere now",
       [](Breadcrumb& b, TeardownFacts& f) {
         b.guards[0].target = "/data/ada/rustdesk";
         f.guards[0].linkChanged = wrap(ErrGuardChanged, "/home/ada/.config/rustdesk");
       },
       {"record-restore 0", "refuse 0 changed", restoreEntry, "record-done 1"}},
      {"a link change of a guard with no target is no change",
       [](Breadcrumb&, TeardownFacts& f) { f.guards[0].linkChanged = ErrGuardChanged; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"the backup of a directory that existed is gone",
       [](Breadcrumb&, TeardownFacts& f) { f.guards[0].backupMissing = true; },
       {"record-restore 0", "refuse 0 no-backup", restoreEntry, "record-done 1"}},
      {"the backup of an entry that existed is gone",
       [](Breadcrumb&, TeardownFacts& f) { f.guards[1].backupMissing = true; },
       {"record-restore 0", restoreCfg, "record-done 0", "refuse 1 no-backup"}},
      {"a directory the run made needs no backup",
       [](Breadcrumb& b, TeardownFacts& f) {
         b.guards[0].existed = false;
         f.guards[0].backupMissing = true;
       },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"processes survived the kill: the guards only",
       [](Breadcrumb&, TeardownFacts& f) { f.survivors = true; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1"}},
      {"another RustDesk runs: the scratch directories stay",
       [](Breadcrumb&, TeardownFacts& f) { f.othersRunning = true; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropRun}},
      {"a run three hours old leaves its scratch directories",
       [](Breadcrumb& b, TeardownFacts&) { b.created = kNow - 3h; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropRun}},
      {"an unknown start time counts as old",
       [](Breadcrumb& b, TeardownFacts&) { b.created = WallTime{}; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropRun}},
      {"a start time in the future counts as young",
       [](Breadcrumb& b, TeardownFacts&) { b.created = kNow + 1h; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropScratch, dropRun}},
      {"scratch directories the run made go last first",
       [](Breadcrumb& b, TeardownFacts&) {
         b.guards.clear();
         b.scratch = {{"/tmp/a", false}, {"/tmp/b", true}, {"/tmp/c", false}};
       },
       {"remove-scratch /tmp/c", "remove-scratch /tmp/a", dropRun}},
      {"a run directory outside the state directory stays",
       [](Breadcrumb& b, TeardownFacts&) { b.runDir = "/elsewhere/run-0123456789abcdef"; },
       {"record-restore 0", restoreCfg, "record-done 0", restoreEntry, "record-done 1", dropScratch}},
      {"facts missing for a guard: nothing shows, nothing is known gone",
       [](Breadcrumb&, TeardownFacts& f) { f.guards.clear(); },
       {restoreEntry, "record-done 1", dropScratch, dropRun}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Breadcrumb b = full();
    TeardownFacts f = clean();
    if (c.shape) c.shape(b, f);
    EXPECT_EQ(describe(planTeardown(kRoot, b, f)), c.want);
  }
}

TEST(TeardownPlan, KillsTheRunDirectoryThenTheKillDirectories) {
  Breadcrumb b = full();
  EXPECT_EQ(killDirs(b), std::vector<std::string>{kRun});
  b.killDirs = {"/state/run-0123456789abcdef/home", "/Volumes/RustDesk"};
  EXPECT_EQ(killDirs(b), (std::vector<std::string>{kRun, "/state/run-0123456789abcdef/home", "/Volumes/RustDesk"}));
}

}  // namespace
}  // namespace pravel
