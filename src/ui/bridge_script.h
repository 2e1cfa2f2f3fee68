// What the window modules of every platform share about the page's bridge:
// the script injected before any page script, and the handling of one message
// posted by it. Header-only: it is compiled into each module, which uses no
// function of the core.
//
// A page call window.<name>(...args) posts the text
//   {"name": <name>, "id": <positive integer>, "args": <JSON array text>}
// on the "pravel" script message channel and waits for the module to evaluate
//   window.__pravelBridge.settle(<id>, <ok>, <value>)
// which resolves the call's promise with <value> or rejects it with an Error
// whose message is <value>.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "ui/webview.h"

namespace pravel::uibridge {

// The name of the script message channel.
inline constexpr const char* kChannel = "pravel";

// Injected at document start into the top frame. The channel is captured here,
// so that a page script that later replaced window.webkit could not redirect
// the calls; the bound names and the settle function cannot be overwritten.
inline constexpr const char* kScript = R"JS((function () {
  "use strict";
  var channel = window.webkit.messageHandlers.pravel;
  var pending = new Map();
  var seq = 0;
  function define(name) {
    Object.defineProperty(window, name, {
      value: function () {
        var args = Array.prototype.slice.call(arguments);
        return new Promise(function (resolve, reject) {
          var id = ++seq;
          pending.set(id, [resolve, reject]);
          try {
            channel.postMessage(JSON.stringify({ name: name, id: id, args: JSON.stringify(args) }));
          } catch (e) {
            pending.delete(id);
            reject(e);
          }
        });
      },
      writable: false, configurable: false, enumerable: false
    });
  }
  function settle(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p[0](value); else p[1](new Error(String(value)));
  }
  Object.defineProperty(window, "__pravelBridge", {
    value: Object.freeze({ define: define, settle: settle }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// True for names that may be bound: a plain script identifier of at most 64
// characters, so that it can be written into a script unquoted.
inline bool bindableName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!alpha && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The script that makes `name` callable (a bindable name).
inline std::string defineScript(const std::string& name) {
  return "window.__pravelBridge.define(\"" + name + "\");";
}

// The script that settles call `id` with `reply`. A rejection's text is
// written as an ASCII-only JSON string.
inline std::string settleScript(uint64_t id, const BindReply& reply) {
  using nlohmann::json;
  std::string value =
      reply.ok ? reply.json : json(reply.json).dump(-1, ' ', true, json::error_handler_t::replace);
  return "window.__pravelBridge.settle(" + std::to_string(id) + ", " + (reply.ok ? "true" : "false") + ", " +
         value + ");";
}

// Handles one posted message: finds the handler through `lookup` (empty
// function: not bound), calls it with the arguments' text and returns the
// settle script to evaluate. A message without a usable id cannot be answered
// and gives an empty text; a malformed message with an id, or an unknown
// name, is rejected without calling anything. A handler that throws is a
// rejection too.
inline std::string handleMessage(const std::string& text,
                                 const std::function<WebView::Handler(const std::string&)>& lookup) {
  using nlohmann::json;
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned()) return "";
  uint64_t id = msg["id"].get<uint64_t>();
  if (id == 0) return "";
  if (!msg.contains("name") || !msg["name"].is_string() || !msg.contains("args") || !msg["args"].is_string())
    return settleScript(id, BindReply{false, "chiamata malformata"});
  WebView::Handler h = lookup(msg["name"].get<std::string>());
  if (!h) return settleScript(id, BindReply{false, "funzione sconosciuta"});
  BindReply reply;
  try {
    reply = h(msg["args"].get<std::string>());
  } catch (...) {
    reply = BindReply{false, "errore interno"};
  }
  return settleScript(id, reply);
}

}  // namespace pravel::uibridge
