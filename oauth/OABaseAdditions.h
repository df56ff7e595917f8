#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// The absolute address up to, not including, its first "?".
std::string URLStringWithoutQuery(std::string_view url);

}  // namespace kestrin
