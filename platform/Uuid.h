#pragma once

#include <string>

namespace kestrin {

// A new random UUID in its text form: 36 characters, upper case.
std::string makeUuidString();

}  // namespace kestrin
