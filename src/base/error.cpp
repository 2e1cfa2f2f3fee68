#include "base/error.h"

namespace pravel {

namespace {
const std::string kEmpty;
}

Error Error::sentinel(std::string text) { return make(std::move(text)); }

Error Error::make(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, {}, nullptr}));
}

Error Error::withText(std::string text, Error cause) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), {}, nullptr}));
}

Error Error::withPayloadErased(std::string text, Error cause, std::shared_ptr<const void> p,
                               const std::type_info* type) {
  std::vector<Error> causes;
  if (cause) causes.push_back(std::move(cause));
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), std::move(p), type}));
}

const std::string& Error::text() const { return node_ ? node_->text : kEmpty; }

bool Error::is(const Error& target) const {
  if (!node_ || !target.node_) return false;
  if (node_ == target.node_) return true;
  for (const auto& c : node_->causes)
    if (c.is(target)) return true;
  return false;
}

const void* Error::findPayload(const std::type_info& t) const {
  if (!node_) return nullptr;
  if (node_->payload && node_->type && *node_->type == t) return node_->payload.get();
  for (const auto& c : node_->causes)
    if (const void* p = c.findPayload(t)) return p;
  return nullptr;
}

Error wrap(const Error& inner, std::string_view detail) {
  return Error::withText(inner.text() + ": " + std::string(detail), inner);
}

Error wrap(const Error& inner, const Error& detail) { return wrap(inner, detail.text()); }

Error join(const std::vector<Error>& errs) {
  std::vector<Error> kept;
  std::string text;
  for (const auto& e : errs) {
    if (!e) continue;
    if (!kept.empty()) text += "\n";
    text += e.text();
    kept.push_back(e);
  }
  if (kept.empty()) return Error();
  if (kept.size() == 1) return kept.front();
  return Error(std::make_shared<const Error::Node>(Error::Node{std::move(text), std::move(kept), {}, nullptr}));
}

}  // namespace pravel
