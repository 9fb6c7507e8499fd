// UTF-8 and the UTF-16 of Windows' wide calls.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Invalid UTF-8 becomes U+FFFD, or, when strict, gives an empty result (a path that
// is not valid UTF-8 names no file).
std::wstring widen(std::string_view utf8, bool strict = false);
std::string narrow(std::wstring_view utf16);

}  // namespace qb
