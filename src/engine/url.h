// The little URL handling the download's redirect check needs.
#pragma once

#include <string>
#include <string_view>

namespace pravel {

// The scheme in lower case ("https"), or "" when `url` has none.
std::string urlScheme(std::string_view url);
// The host in lower case, without user information, port or IPv6 brackets;
// "" when `url` has no authority.
std::string urlHost(std::string_view url);
// Whether the authority of `url` carries user information ("user@host").
bool urlHasUserInfo(std::string_view url);
// `ref` (a Location value) resolved against the absolute URL `base`: absolute,
// network-path ("//host/p"), absolute-path ("/p"), query-only ("?q") and
// relative-path references. The fragment is dropped.
std::string resolveReference(std::string_view base, std::string_view ref);

}  // namespace pravel
