// What the text mode's dialogue receives, from two kinds of producer: views
// from the controller's render callback (on the controller's threads) and
// lines from the line reader (its own thread). Each item is moved in by its
// producer and out by the dialogue under the inbox's one mutex; a producer
// never touches an item after handing it over.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "session/view.h"

namespace pravel {

// The rule of the view queue: appends `v` unless kViewQueue views are already
// waiting; a view on a final screen is appended even then, since the dialogue
// waits for it to return. True when appended.
inline constexpr size_t kViewQueue = 16;
bool offerView(std::deque<View>& queue, const View& v);

class Inbox {
 public:
  // Render callback: queues `v` by offerView's rule. Never waits.
  void postView(const View& v);

  // Line reader: offers `line` and waits until the dialogue took it (no
  // read-ahead). False when the dialogue is over; the reader then stops.
  bool handLine(std::string line);
  // Line reader: input ended (end of file, a read error or a too long line).
  void endInput();

  // Dialogue: the next line, or none once input has ended.
  std::optional<std::string> takeLine();
  // Dialogue: takes views until one whose screen is not `screen`.
  View takeViewNot(std::string_view screen);
  // Dialogue: waits for the first of a view or, when `watchInput`, a line or
  // the end of input. A view comes before a line that waits beside it.
  struct Event {
    std::optional<View> view;
    std::optional<std::string> line;  // neither: input has ended
  };
  Event next(bool watchInput);
  // Dialogue: the dialogue is over. A waiting handLine returns false, and so
  // does every later one.
  void close();

 private:
  Mutex mu_;
  CondVar cv_;
  std::deque<View> views_ GUARDED_BY(mu_);
  std::optional<std::string> line_ GUARDED_BY(mu_);  // the line on offer
  bool inputEnded_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace pravel
