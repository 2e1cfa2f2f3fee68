// A Stop while Prepare works on a slow disk: the run's context ends, and the
// engine's Stop, which waits for Prepare, still returns within its bound. The
// disk is made slow by the fault injector, linked into this binary: every
// write, or the flush, of RustDesk's copy in the run directory sleeps first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_fixture.h"

extern "C" {
void pravel_fault_arm(const char* func, const char* pattern, long k, int err);
void pravel_fault_slow(long ms);
long pravel_fault_count(void);
}

namespace pravel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kURL = "https://github.com/rustdesk/rustdesk/releases/download/1.4.9/big.AppImage";
// What Stop may take from the moment the run's context ends (the Stop bound).
constexpr Dur kStopBound = 1s;

struct Disarm {
  ~Disarm() { pravel_fault_arm("", "", 0, 0); }
};

class SlowPrepare : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    platformKey = "linux/amd64";
    // Never unpacked: the Stop comes while it is being copied. 4 MiB is 64
    // chunks of the copy.
    image.assign(4u << 20, 'x');
    net->answer(kURL, {200, "", test::Body::of(image), -1});
  }

  Engine& makeLinux() {
    EngineSettings s = settings();
    s.artifacts = {{"linux/amd64", {kURL, test::sha256Hex(image)}}};
    engine = Engine::New(root, s);
    return *engine;
  }

  // The copy of the image in the one run directory, once it is there.
  bool copyBegun() const {
    for (const auto& d : runDirs())
      if (test::exists(d + "/rustdesk.AppImage")) return true;
    return false;
  }

  std::string image;
};

TEST_F(SlowPrepare, StopEndsWithinItsBound) {
  Disarm disarm;
  struct Case {
    const char* name;
    const char* func;  // the calls on the copy that are slow
    long ms;           // how slow each is
    bool copying;      // the Stop must come while the copy is under way
  } cases[] = {
      // 64 writes of 50 ms: 3.2 s for the whole copy.
      {"slow writes", "write", 50, true},
      // The copy is never flushed: a slow flush cannot hold Prepare, whether
      // the Stop comes during the copy or after it.
      {"slow flush", "fsync", 3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pravel_fault_arm(c.func, "*/rustdesk.AppImage", 0, 0);
    pravel_fault_slow(c.ms);
    Engine& e = makeLinux();
    auto [ctx, cancel] = Context::withCancel(Context::background());
    Error prepared;
    std::atomic<bool> returned{false};
    std::thread prepare([&, ctx = ctx] {
      prepared = e.Prepare(ctx);
      returned = true;
    });
    const TimePoint give = Clock::now() + 10s;
    bool begun = false;
    while (!(begun = copyBegun()) && !returned && Clock::now() < give) std::this_thread::sleep_for(1ms);

    const TimePoint asked = Clock::now();
    cancel();
    Error stopped = e.Stop();
    const Dur took = Clock::now() - asked;
    prepare.join();

    if (c.copying) {
      EXPECT_TRUE(begun) << "the Stop came before the copy";
    }
    EXPECT_FALSE(stopped) << stopped.text();
    EXPECT_LT(took, kStopBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(prepared);
    if (!c.copying) {
      EXPECT_EQ(pravel_fault_count(), 0) << "the copy was flushed";
    }
    // Stop found the run directory and removed it whole.
    EXPECT_TRUE(runDirs().empty());
    EXPECT_FALSE(test::exists(joinPath(root, kBreadcrumbFile)));
    engine.reset();
  }
}

}  // namespace
}  // namespace pravel
