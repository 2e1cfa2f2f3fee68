// How the window modules answer the page's posted messages (shared by the
// WebKitGTK and the WKWebView module), without a window.
#include "ui/bridge_script.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pravel {
namespace {

using uibridge::handleMessage;

TEST(UIBridge, AnswersEveryMessageThatCarriesAnId) {
  std::vector<std::string> seen;
  auto lookup = [&](const std::string& name) -> WebView::Handler {
    if (name == "echo")
      return [&](const std::string& args) {
        seen.push_back(args);
        return BindReply{true, R"({"a":[1,"x"]})"};
      };
    if (name == "refuse") return [](const std::string&) { return BindReply{false, "no \"way\" \xE2\x80\xA8 è"}; };
    if (name == "fault") return [](const std::string&) -> BindReply { throw std::runtime_error("fault"); };
    return nullptr;
  };
  struct Case {
    const char* message;
    std::string want;
  } cases[] = {
      {R"({"name":"echo","id":3,"args":"[\"n\",{\"k\":1}]"})",
       R"(window.__pravelBridge.settle(3, true, {"a":[1,"x"]});)"},
      {R"({"name":"refuse","id":4,"args":"[]"})",
       R"(window.__pravelBridge.settle(4, false, "no \"way\" \u2028 \u00e8");)"},
      {R"({"name":"fault","id":5,"args":"[]"})", R"(window.__pravelBridge.settle(5, false, "errore interno");)"},
      {R"({"name":"missing","id":6,"args":"[]"})",
       R"(window.__pravelBridge.settle(6, false, "funzione sconosciuta");)"},
      {R"({"id":7,"args":"[]"})", R"(window.__pravelBridge.settle(7, false, "chiamata malformata");)"},
      {R"({"name":"echo","id":8,"args":["n"]})", R"(window.__pravelBridge.settle(8, false, "chiamata malformata");)"},
      {R"({"name":"echo","id":9})", R"(window.__pravelBridge.settle(9, false, "chiamata malformata");)"},
      // Nothing to answer to.
      {R"({"name":"echo","args":"[]"})", ""},
      {R"({"name":"echo","id":0,"args":"[]"})", ""},
      {R"({"name":"echo","id":-2,"args":"[]"})", ""},
      {R"({"name":"echo","id":"3","args":"[]"})", ""},
      {R"({"name":"echo","id":1.5,"args":"[]"})", ""},
      {"not json", ""},
      {R"(["echo",3,"[]"])", ""},
  };
  for (auto& c : cases) EXPECT_EQ(handleMessage(c.message, lookup), c.want) << c.message;
  // Only the well-formed echo call reached its handler, with its arguments' text unchanged.
  EXPECT_EQ(seen, std::vector<std::string>{R"(["n",{"k":1}])"});
}

TEST(UIBridge, BindableNames) {
  for (const char* ok : {"pravelReady", "_x", "$", "a1", "pravelTestReport"}) EXPECT_TRUE(uibridge::bindableName(ok)) << ok;
  for (const char* bad : {"", "1a", "a-b", "a b", "a\"b", "a\\b", "a;alert(1)", "é"})
    EXPECT_FALSE(uibridge::bindableName(bad)) << bad;
  EXPECT_FALSE(uibridge::bindableName(std::string(65, 'a')));
}

}  // namespace
}  // namespace pravel
