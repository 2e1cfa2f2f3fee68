// Streams for driving the text mode from a test: an input that the test feeds
// line by line (reads block until fed or closed, like a terminal), and an
// output that several threads may write and the test may watch.
#pragma once

#include <chrono>
#include <streambuf>
#include <string>

#include "base/mutex.h"
#include "base/signal.h"
#include "base/timings.h"

namespace pravel::test {

class ScriptIn : public std::streambuf {
 public:
  void push(const std::string& s) EXCLUDES(mu_) {
    MutexLock l(mu_);
    pending_ += s;
    cv_.notifyAll();
  }
  // End of input, as Ctrl+D.
  void close() EXCLUDES(mu_) {
    MutexLock l(mu_);
    closed_ = true;
    cv_.notifyAll();
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    MutexLock l(mu_);
    while (pending_.empty() && !closed_) cv_.wait(mu_);
    if (pending_.empty()) return traits_type::eof();
    area_.swap(pending_);
    pending_.clear();
    setg(area_.data(), area_.data(), area_.data() + area_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  Mutex mu_;
  CondVar cv_;
  std::string pending_ GUARDED_BY(mu_);
  std::string area_;  // owned by the reading thread
  bool closed_ GUARDED_BY(mu_) = false;
};

class SyncOut : public std::streambuf {
 public:
  std::string text() const EXCLUDES(mu_) {
    MutexLock l(mu_);
    return text_;
  }
  // Waits until the output contains `s` (counting from byte `from`).
  bool waitFor(const std::string& s, Dur within = std::chrono::seconds(5), size_t from = 0) EXCLUDES(mu_) {
    const TimePoint deadline = Clock::now() + std::chrono::duration_cast<Duration>(within);
    MutexLock l(mu_);
    while (text_.find(s, from) == std::string::npos) {
      if (!cv_.waitUntil(mu_, deadline)) break;
    }
    return text_.find(s, from) != std::string::npos;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    MutexLock l(mu_);
    text_.append(s, static_cast<size_t>(n));
    cv_.notifyAll();
    return n;
  }

 private:
  mutable Mutex mu_;
  CondVar cv_;
  std::string text_ GUARDED_BY(mu_);
};

}  // namespace pravel::test
