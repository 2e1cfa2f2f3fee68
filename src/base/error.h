// Errors as values.
//
// An Error is either empty (success) or holds an immutable node with a text and
// the causes it wraps. A sentinel is an Error made once with `sentinel()`; its
// identity is the node itself. `is(target)` walks the cause graph and answers
// whether the target's node is reached, so a wrapped error keeps the identity
// of exactly the sentinel it was built around, and a joined error keeps all.
//
// Texts are for diagnosis and for message codes; callers never decide by text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace pravel {

class Error {
 public:
  Error() = default;  // success

  // A new identity with a fixed text.
  [[nodiscard]] static Error sentinel(std::string text);
  // A plain failure with no identity of its own beyond this value.
  [[nodiscard]] static Error make(std::string text);
  // A failure with a free text that wraps `cause` (which may be empty).
  [[nodiscard]] static Error withText(std::string text, Error cause);
  // A failure whose text is `text` and which carries a typed payload
  // (for records such as the Console's validation error), wrapping `cause`.
  template <class T>
  [[nodiscard]] static Error withPayload(std::string text, Error cause, T payload) {
    return withPayloadErased(std::move(text), std::move(cause),
                             std::make_shared<const T>(std::move(payload)), &typeid(T));
  }

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The text; empty for success.
  const std::string& text() const;

  // True when this error is `target` or wraps it, at any depth.
  bool is(const Error& target) const;

  // The first payload of type T found while walking the causes, or nullptr.
  template <class T>
  const T* payload() const {
    return static_cast<const T*>(findPayload(typeid(T)));
  }

  // Same node: identity comparison, not text comparison.
  bool operator==(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    const std::type_info* type = nullptr;
  };
  static Error withPayloadErased(std::string text, Error cause, std::shared_ptr<const void> p,
                                 const std::type_info* type);
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  const void* findPayload(const std::type_info& t) const;
  std::shared_ptr<const Node> node_;
  friend Error join(const std::vector<Error>& errs);
};

// "%w: %v": the wrapped error's text, ": ", the detail; the identity is `inner`.
[[nodiscard]] Error wrap(const Error& inner, std::string_view detail);
// "%w: %v" where the detail is another error's text; only `inner` is the identity.
[[nodiscard]] Error wrap(const Error& inner, const Error& detail);
// Joins the non-empty errors: text is their texts separated by line feeds; every
// one stays an identity. Returns success when all are empty.
[[nodiscard]] Error join(const std::vector<Error>& errs);

}  // namespace pravel
