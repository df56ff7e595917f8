#include "platform/Value.h"

namespace kestrin {

std::string valueText(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "(null)";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrin
