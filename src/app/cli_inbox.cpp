#include "app/cli_inbox.h"

#include "app/cli_screens.h"

namespace pravel {

bool offerView(std::deque<View>& queue, const View& v) {
  // Bounded so that a dialogue that stopped reading cannot make the queue grow
  // without end. A dropped final view, though, would leave the dialogue
  // waiting forever for an ending that already happened.
  if (queue.size() >= kViewQueue && !terminalScreen(v.Screen)) return false;
  queue.push_back(v);
  return true;
}

void Inbox::postView(const View& v) {
  MutexLock l(mu_);
  if (offerView(views_, v)) cv_.notifyAll();
}

bool Inbox::handLine(std::string line) {
  MutexLock l(mu_);
  if (closed_) return false;
  line_ = std::move(line);
  cv_.notifyAll();
  while (line_ && !closed_) cv_.wait(mu_);
  return !closed_;
}

void Inbox::endInput() {
  MutexLock l(mu_);
  inputEnded_ = true;
  cv_.notifyAll();
}

std::optional<std::string> Inbox::takeLine() {
  MutexLock l(mu_);
  while (!(line_ || inputEnded_)) cv_.wait(mu_);
  std::optional<std::string> got = std::move(line_);
  line_.reset();
  cv_.notifyAll();
  return got;
}

View Inbox::takeViewNot(std::string_view screen) {
  MutexLock l(mu_);
  for (;;) {
    while (views_.empty()) cv_.wait(mu_);
    View v = std::move(views_.front());
    views_.pop_front();
    if (v.Screen != screen) return v;
  }
}

Inbox::Event Inbox::next(bool watchInput) {
  MutexLock l(mu_);
  while (!(!views_.empty() || (watchInput && (line_ || inputEnded_)))) cv_.wait(mu_);
  Event e;
  if (!views_.empty()) {
    e.view = std::move(views_.front());
    views_.pop_front();
  } else if (line_) {
    e.line = std::move(line_);
    line_.reset();
    cv_.notifyAll();
  }
  return e;
}

void Inbox::close() {
  MutexLock l(mu_);
  closed_ = true;
  cv_.notifyAll();
}

}  // namespace pravel
