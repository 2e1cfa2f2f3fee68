#include "app/cli.h"

#include <errno.h>
#include <unistd.h>

#include <iostream>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "app/catalogue.h"
#include "base/mutex.h"
#include "base/timefmt.h"
#include "base/utf8.h"

namespace pravel {

// ---- fields and cleaning ----

bool cliField::valid(std::string_view s) const {
  size_t n = countCodePoints(s);
  return n >= min && n <= max;
}

const std::vector<cliField>& cliFields() {
  static const std::vector<cliField> fields = {
      {"name", "Nome e cognome", "", 2, 120},
      {"company", "Azienda", "", 2, 160},
      {"contact", "Telefono o email", "ti richiamiamo qui se la connessione non parte", 3, 160},
      {"problem", "Di cosa hai bisogno? (facoltativo)", "", 0, 500},
  };
  return fields;
}

std::string cliClean(std::string_view s) {
  std::string blanked;
  bool inRun = false;
  for (size_t i = 0; i < s.size();) {
    Decoded d = decodeAt(s, i);
    if (isCtrlChar(d.cp)) {
      if (!inRun) blanked += ' ';
      inRun = true;
    } else {
      blanked.append(s.substr(i, d.len));
      inRun = false;
    }
    i += d.len;
  }
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  std::string_view b = blanked;
  for (size_t i = 0; i < b.size();) {
    Decoded d = decodeAt(b, i);
    if (isUnicodeSpace(d.cp)) {
      flush();
    } else {
      word.append(b.substr(i, d.len));
    }
    i += d.len;
  }
  flush();
  return out;
}

bool terminalScreen(std::string_view screen) {
  return screen == "end" || screen == "none" || screen == "error";
}

std::string viewKey(const View& v) {
  // The two flags last and in a fixed form, so that no technician name can
  // make two different views share a key.
  return v.Screen + "|" + v.Message + "|" + v.Technician + "|" + (v.Offline ? "offline" : "online") + "|" +
         (v.OfficeOpen ? "open" : "closed");
}

bool offerView(std::deque<View>& queue, const View& v) {
  // Bounded so that a dialogue that stopped reading cannot make the queue grow
  // without end. A dropped final view, though, would leave the dialogue
  // waiting forever for an ending that already happened.
  if (queue.size() >= kViewQueue && !terminalScreen(v.Screen)) return false;
  queue.push_back(v);
  return true;
}

// ---- printing ----

namespace {

const char kOfflineLine[] = "Collegamento con Morvik interrotto, sto riprovando…\n";

std::string viewText(const View& raw) {
  // Code, technician and field names come from the Console: cleaned like
  // typed text, so that no control character reaches the terminal.
  View v = raw;
  v.Code = cliClean(v.Code);
  v.Technician = cliClean(v.Technician);
  for (auto& f : v.Fields) f = cliClean(f);
  const std::string& s = v.Screen;
  if (s == "sending") return "Invio della richiesta…\n";
  if (s == "wait") {
    std::string t = "\nRichiesta inviata. Se ti chiamiamo, comunica questo codice: " + v.Code +
                    "\nIn attesa del tecnico. Lascia aperto questo terminale.\n";
    if (!v.OfficeOpen)
      t += "Siamo fuori orario: la richiesta resta in coda e ti ricontattiamo al recapito indicato.\n";
    return t;
  }
  if (s == "connecting")
    return v.Technician + " (tecnico Morvik) ha preso in carico la richiesta. Preparo il collegamento sicuro…\n";
  if (s == "live") {
    if (v.Offline) return kOfflineLine;
    std::string suffix;
    if (auto t = parseRFC3339(v.ExpiresAt)) suffix = ", termina da sola alle " + localHourMinute(*t);
    return "SESSIONE ATTIVA: " + v.Technician + " vede il tuo schermo e può usare mouse e tastiera" + suffix +
           ".\n";
  }
  if (s == "form") {
    std::string t = std::string(message("invalid")) + " ";
    for (size_t i = 0; i < v.Fields.size(); ++i) t += (i ? ", " : "") + v.Fields[i];
    return t + "\n";
  }
  if (s == "none")
    return "Nessun tecnico disponibile ora. La richiesta " + v.Code +
           " resta registrata e ti ricontattiamo al recapito indicato.\n";
  if (s == "error") {
    std::string_view m = message(v.Message);
    if (m.empty())
      return "Errore: Il collegamento non è partito. Riprova, oppure comunica al tecnico il codice " + v.Code + ".\n";
    return "Errore: " + std::string(m) + "\n";
  }
  if (s == "end") return std::string(message(v.Message)) + "\n";
  return v.Offline ? kOfflineLine : "";
}

}  // namespace

void printView(std::ostream& out, const View& v) { out << viewText(v); }

// ---- input ----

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

// ---- the dialogue ----

namespace {

// What the dialogue, the line reader and the render callback share. It lives
// as long as the longest of them.
struct Dialogue {
  // Key and output: one lock, so that two views rendered at once are printed
  // in the order in which their keys were recorded, and lines never mix.
  // Never held together with mu.
  Mutex outMu;
  std::ostream* out PT_GUARDED_BY(outMu);  // set before the dialogue is shared
  std::string lastKey GUARDED_BY(outMu);

  Mutex mu;
  CondVar cv;  // any change below
  std::deque<View> views GUARDED_BY(mu);
  std::optional<std::string> line GUARDED_BY(mu);  // the line on offer, handed over unbuffered
  bool inputEnded GUARDED_BY(mu) = false;          // the reader has closed the input queue
  bool closed GUARDED_BY(mu) = false;              // the dialogue is over; the reader stops

  void say(const std::string& text) EXCLUDES(outMu) {
    MutexLock l(outMu);
    *out << text << std::flush;
  }

  void render(const View& v) EXCLUDES(outMu, mu) {
    std::string key = viewKey(v);
    {
      MutexLock l(outMu);
      if (key == lastKey) return;
      lastKey = key;
      printView(*out, v);
      *out << std::flush;
    }
    MutexLock l(mu);
    if (offerView(views, v)) cv.notifyAll();
  }

  // The next line, or none when input has ended.
  std::optional<std::string> takeLine() EXCLUDES(mu) {
    MutexLock l(mu);
    while (!line && !inputEnded) cv.wait(mu);
    if (!line) return std::nullopt;
    std::optional<std::string> got = std::move(line);
    line.reset();
    cv.notifyAll();
    return got;
  }

  // Takes views until one whose screen differs from `screen`.
  View waitNot(const std::string& screen) EXCLUDES(mu) {
    MutexLock l(mu);
    for (;;) {
      while (views.empty()) cv.wait(mu);
      View v = std::move(views.front());
      views.pop_front();
      if (v.Screen != screen) return v;
    }
  }

  struct Event {
    std::optional<View> view;
    std::optional<std::string> line;  // neither: input has ended
  };
  // The first of a view or (when watching input) a line or the end of input.
  Event next(bool watchInput) EXCLUDES(mu) {
    MutexLock l(mu);
    while (views.empty() && !(watchInput && (line || inputEnded))) cv.wait(mu);
    Event e;
    if (!views.empty()) {
      e.view = std::move(views.front());
      views.pop_front();
    } else if (line) {
      e.line = std::move(line);
      line.reset();
      cv.notifyAll();
    }
    return e;
  }

  void close() EXCLUDES(mu) {
    MutexLock l(mu);
    closed = true;
    cv.notifyAll();
  }
};

void readLines(const std::shared_ptr<Dialogue>& d, std::istream& in) {
  for (;;) {
    std::string text;
    bool ok = readInputLine(in, text);
    MutexLock l(d->mu);
    if (!ok) {
      d->inputEnded = true;
      d->cv.notifyAll();
      return;
    }
    if (d->closed) return;
    d->line = std::move(text);
    d->cv.notifyAll();
    // No read-ahead: the next line is read only once this one was taken.
    while (d->line && !d->closed) d->cv.wait(d->mu);
    if (d->closed) return;
  }
}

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

std::string prompt(const cliField& f) {
  std::string p = f.label;
  if (!f.hint.empty()) p += " (" + f.hint + ")";
  return p + ": ";
}

}  // namespace

void runCLI(Controller& c, std::istream& in, std::ostream& out) { runCLI(c, in, out, Signal()); }

void runCLI(Controller& c, std::istream& in, std::ostream& out, Signal readerEnded) {
  auto d = std::make_shared<Dialogue>();
  d->out = &out;
  if (&in == &std::cin) {
    std::thread([d, readerEnded] {
      StdinBuf buf;
      std::istream stdinStream(&buf);
      readLines(d, stdinStream);
      readerEnded.fire();
    }).detach();
  } else {
    std::thread([d, &in, readerEnded] {
      readLines(d, in);
      readerEnded.fire();
    }).detach();
  }
  struct CloseOnReturn {
    Dialogue* d;
    ~CloseOnReturn() { d->close(); }
  } closer{d.get()};

  d->say("Morvik Pravel — richiesta di assistenza remota\n");
  if (!c.Notice.empty()) d->say("ATTENZIONE: " + std::string(message(c.Notice)) + "\n");
  d->say("Un tecnico Morvik riceverà la richiesta e si collegherà a questo computer.\n");
  c.Render = [d](const View& v) { d->render(v); };

  std::map<std::string, std::string> values;
  std::vector<const cliField*> ask;
  for (const cliField& f : cliFields()) ask.push_back(&f);

  for (;;) {
    for (const cliField* f : ask) {
      for (;;) {
        d->say(prompt(*f));
        std::optional<std::string> line = d->takeLine();
        if (!line) {
          d->say("\nNessun dato inserito: richiesta non inviata.\n");
          return;
        }
        std::string v = cliClean(*line);
        if (f->valid(v)) {
          values[f->key] = std::move(v);
          break;
        }
        d->say("  Serve un valore fra " + std::to_string(f->min) + " e " + std::to_string(f->max) +
               " caratteri.\n");
      }
    }

    Request req;
    req.name = values["name"];
    req.company = values["company"];
    req.contact = values["contact"];
    req.problem = values["problem"];
    c.Submit(std::move(req));

    View v = d->waitNot("sending");
    if (v.Screen == "form") {
      ask.clear();
      for (const cliField& f : cliFields())
        for (const std::string& name : v.Fields)
          if (name == f.key) {
            ask.push_back(&f);
            break;
          }
      if (ask.empty())
        for (const cliField& f : cliFields()) ask.push_back(&f);
      continue;
    }
    if (terminalScreen(v.Screen)) return;
    break;
  }

  d->say("Scrivi q e premi Invio per terminare (oppure Ctrl+C).\n");
  bool watchInput = true;
  for (;;) {
    Dialogue::Event e = d->next(watchInput);
    if (e.view) {
      if (terminalScreen(e.view->Screen)) return;
      continue;
    }
    if (!e.line) {
      watchInput = false;  // input ended: the request ends by itself or by a signal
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

}  // namespace pravel
