// Streams for driving the text mode from a test: an input that the test feeds
// line by line (reads block until fed or closed, like a terminal), and an
// output that several threads may write and the test may watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>

#include "base/timings.h"

namespace pravel::test {

class ScriptIn : public std::streambuf {
 public:
  void push(const std::string& s) {
    std::lock_guard<std::mutex> l(mu_);
    pending_ += s;
    cv_.notify_all();
  }
  // End of input, as Ctrl+D.
  void close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    area_.swap(pending_);
    pending_.clear();
    setg(area_.data(), area_.data(), area_.data() + area_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  std::string area_;  // owned by the reading thread
  bool closed_ = false;
};

class SyncOut : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard<std::mutex> l(mu_);
    return text_;
  }
  // Waits until the output contains `s` (counting from byte `from`).
  bool waitFor(const std::string& s, Dur within = std::chrono::seconds(5), size_t from = 0) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, within, [&] { return text_.find(s, from) != std::string::npos; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> l(mu_);
    text_.append(s, static_cast<size_t>(n));
    cv_.notify_all();
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

}  // namespace pravel::test
