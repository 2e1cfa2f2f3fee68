// The page of the window mode, built into the program from web/page.html.
#pragma once

#include <string_view>

namespace pravel {

// The page's text, with its nonce placeholder still in place. Static storage.
std::string_view embeddedPage();

}  // namespace pravel
