#include "app/signals.h"

#include <signal.h>

#include <thread>

namespace pravel {

namespace {
sigset_t terminationSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  return s;
}
}  // namespace

void blockTerminationSignals() {
  sigset_t s = terminationSet();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void unblockTerminationSignals() {
  sigset_t s = terminationSet();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

void startSignalThread(std::function<void()> onSignal) {
  std::thread([onSignal = std::move(onSignal)] {
    sigset_t s = terminationSet();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    onSignal();
  }).detach();
}

}  // namespace pravel
