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
  std::lock_guard<std::mutex> l(mu_);
  if (offerView(views_, v)) cv_.notify_all();
}

bool Inbox::handLine(std::string line) {
  std::unique_lock<std::mutex> l(mu_);
  if (closed_) return false;
  line_ = std::move(line);
  cv_.notify_all();
  cv_.wait(l, [&] { return !line_ || closed_; });
  return !closed_;
}

void Inbox::endInput() {
  std::lock_guard<std::mutex> l(mu_);
  inputEnded_ = true;
  cv_.notify_all();
}

std::optional<std::string> Inbox::takeLine() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return line_ || inputEnded_; });
  std::optional<std::string> got = std::move(line_);
  line_.reset();
  cv_.notify_all();
  return got;
}

View Inbox::takeViewNot(std::string_view screen) {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return !views_.empty(); });
    View v = std::move(views_.front());
    views_.pop_front();
    if (v.Screen != screen) return v;
  }
}

Inbox::Event Inbox::next(bool watchInput) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return !views_.empty() || (watchInput && (line_ || inputEnded_)); });
  Event e;
  if (!views_.empty()) {
    e.view = std::move(views_.front());
    views_.pop_front();
  } else if (line_) {
    e.line = std::move(line_);
    line_.reset();
    cv_.notify_all();
  }
  return e;
}

void Inbox::close() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace pravel
