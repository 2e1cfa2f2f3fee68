#include "app/cli_input.h"

#include <errno.h>
#include <unistd.h>

#include <iostream>
#include <streambuf>
#include <thread>

namespace pravel {

bool readInputLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* sb = in.rdbuf();
  if (!sb) return false;
  try {
    for (;;) {
      int c = sb->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        // A last line without a line end counts; nothing at all is the end.
        return !line.empty() && line.size() <= kMaxInputLine;
      }
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() <= kMaxInputLine;
      }
      line.push_back(static_cast<char>(c));
      // One byte more than the limit could still be the "\r" of "\r\n".
      if (line.size() > kMaxInputLine + 1) return false;
    }
  } catch (...) {
    return false;  // a read error ends input
  }
}

namespace {

// Standard input read with read(2) instead of stdio: a stdio read blocked on
// a terminal holds the stdin FILE lock, and fflush(NULL) on another thread
// (as the process does on its way out) would wait for the user's next line.
class StdinBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    for (;;) {
      ssize_t n = ::read(0, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return traits_type::eof();
      setg(buf_, buf_, buf_ + n);
      return traits_type::to_int_type(buf_[0]);
    }
  }

 private:
  char buf_[4096];
};

// Each line is read into a string of this thread's own and then moved into
// the inbox: nothing read is shared before it is handed over.
void readLines(Inbox& inbox, std::istream& in) {
  for (;;) {
    std::string line;
    if (!readInputLine(in, line)) {
      inbox.endInput();
      return;
    }
    if (!inbox.handLine(std::move(line))) return;
  }
}

}  // namespace

void startLineReader(std::shared_ptr<Inbox> inbox, std::istream& in, Signal ended) {
  if (&in == &std::cin) {
    std::thread([inbox = std::move(inbox), ended] {
      StdinBuf buf;
      std::istream stdinStream(&buf);
      readLines(*inbox, stdinStream);
      ended.fire();
    }).detach();
  } else {
    std::thread([inbox = std::move(inbox), &in, ended] {
      readLines(*inbox, in);
      ended.fire();
    }).detach();
  }
}

}  // namespace pravel
