// The dialogue of the text mode, in three parts: the form (fillForm), the
// wait for acceptance (awaitAcceptance) and the watch (watch). runCLI greets
// the user, wires the render callback and the line reader, and runs the parts.
#include "app/cli.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue.h"
#include "base/mutex.h"
#include "base/utf8.h"

namespace pravel {

namespace {

// The terminal's output, written by the dialogue and by the render callback.
// One lock over output and the last printed key, so that two views rendered
// at once are printed in the order in which their keys were recorded, and
// lines never mix.
class Terminal {
 public:
  explicit Terminal(std::ostream& out) : out_(out) {}

  void say(const std::string& text) {
    MutexLock l(mu_);
    out_ << text << std::flush;
  }
  void sayLine(std::string_view text) { say(std::string(text) + "\n"); }

  // Prints `v` unless its key is the one printed last. True when printed.
  bool show(const View& v) {
    std::string key = viewKey(v);
    MutexLock l(mu_);
    if (key == lastKey_) return false;
    lastKey_ = std::move(key);
    printView(out_, v);
    out_ << std::flush;
    return true;
  }

 private:
  Mutex mu_;
  std::ostream& out_;  // written only under mu_ (a reference takes no annotation)
  std::string lastKey_ GUARDED_BY(mu_);
};

using Values = std::map<std::string, std::string>;

// The form: asks each field of `ask` until its cleaned value fits its bounds,
// and stores it in `values`. False when input ended first: the user is told
// that nothing was sent.
bool fillForm(Terminal& term, Inbox& inbox, const std::vector<const cliField*>& ask, Values& values) {
  for (const cliField* f : ask) {
    for (;;) {
      term.say(cliPrompt(*f));
      std::optional<std::string> line = inbox.takeLine();
      if (!line) {
        term.say("\n");
        term.sayLine(texts::kNoInput);
        return false;
      }
      std::string v = cliClean(*line);
      if (f->valid(v)) {
        values[f->key] = std::move(v);
        break;
      }
      term.sayLine("  " + fill(texts::kBounds, {std::to_string(f->min), std::to_string(f->max)}));
    }
  }
  return true;
}

// The wait for acceptance: submits the stored values (a field never stored is
// sent empty) and returns the first view past "sending": the form again for
// rejected fields, the request filed, or a final screen.
View awaitAcceptance(Controller& c, Inbox& inbox, Values& values) {
  Request req;
  req.name = values["name"];
  req.company = values["company"];
  req.contact = values["contact"];
  req.problem = values["problem"];
  c.Submit(std::move(req));
  return inbox.takeViewNot("sending");
}

// The watch, once the request is filed: returns on a final screen. "q" (in
// either case, blanks around it allowed) ends the request: Stop when live,
// Cancel before. Other lines are ignored; when input ends, only views are
// awaited, and the request ends by itself or by a signal.
void watch(Controller& c, Terminal& term, Inbox& inbox) {
  term.sayLine(texts::kWatchHint);
  bool watchInput = true;
  for (;;) {
    Inbox::Event e = inbox.next(watchInput);
    if (e.view) {
      if (terminalScreen(e.view->Screen)) return;
      continue;
    }
    if (!e.line) {
      watchInput = false;
      continue;
    }
    std::string word = trimUnicodeSpace(*e.line);
    if (word != "q" && word != "Q") continue;
    // Never on this thread: the dialogue keeps taking views while the request ends.
    if (c.Current().Screen == "live") {
      c.go([&c] { c.Stop(); });
    } else {
      c.go([&c] { c.Cancel(); });
    }
  }
}

}  // namespace

void runCLI(Controller& c, std::istream& in, std::ostream& out) { runCLI(c, in, out, Signal()); }

void runCLI(Controller& c, std::istream& in, std::ostream& out, Signal readerEnded) {
  // Shared with the render callback and the line reader, either of which may
  // outlive this call.
  auto inbox = std::make_shared<Inbox>();
  auto term = std::make_shared<Terminal>(out);
  startLineReader(inbox, in, readerEnded);
  struct CloseOnReturn {
    Inbox* inbox;
    ~CloseOnReturn() { inbox->close(); }
  } closer{inbox.get()};

  term->sayLine(texts::kTitle);
  if (!c.wiring.Notice.empty()) term->sayLine(fill(texts::kNotice, {message(c.wiring.Notice)}));
  term->sayLine(texts::kIntro);
  c.bindRender([term, inbox](const View& v) {
    if (term->show(v)) inbox->postView(v);
  });

  Values values;
  std::vector<const cliField*> ask;
  for (const cliField& f : cliFields()) ask.push_back(&f);
  for (;;) {
    if (!fillForm(*term, *inbox, ask, values)) return;
    View v = awaitAcceptance(c, *inbox, values);
    if (v.Screen == "form") {
      ask = cliFieldsNamed(v.Fields);  // the others keep their values and are sent again
      continue;
    }
    if (terminalScreen(v.Screen)) return;
    break;
  }
  watch(c, *term, *inbox);
}

}  // namespace pravel
