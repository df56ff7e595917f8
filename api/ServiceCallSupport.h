#pragma once

// Shared steps of the records' service calls: reading answer lists, merging options, and making
// the error record of a call the service refused.

#include "api/VXSmugmugResponse.h"
#include "platform/KError.h"
#include "platform/Value.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrin {
class VXSmugmugSession;
}

namespace kestrin::service_call {

// Whether a refused call's error replaces what the out-parameter holds, or only fills it when
// it is still empty (an HTTP failure's code 99 then stays).
enum class ErrorRule { Replace, KeepExisting };

// The error of a refused call: the plug-in's domain, the code, the description (when given) and
// the service's message (when it sent one). Does nothing without an out-parameter.
void storeError(ErrorOut error, ErrorRule rule, const VXSmugmugResponse& response, int code,
                const std::optional<std::string>& description);

// The identifier of the record that an ok create answer holds under `recordKey` ("Album": {"id":
// 5}). An answer without that record, or with no usable identifier in it, created nothing the
// plug-in could use: absent, with the call's error (code, description) stored by `rule`.
std::optional<uint64_t> createdIdentifier(const VXSmugmugResponse& response, const char* recordKey,
                                          const char* idKey, ErrorOut error, ErrorRule rule,
                                          int code, const std::string& description);

// One synchronous call on the plain API host with a request object made for it alone.
std::optional<VXSmugmugResponse> call(const std::shared_ptr<VXSmugmugSession>& session,
                                      const std::string& method,
                                      const std::optional<Value>& arguments, ErrorOut error);

// {fixed..., options...}: an option with a fixed argument's key replaces it.
Value mergeArguments(Value fixed, const std::optional<Value>& options);

// Calls build(element) for each element of the array under the key; a missing or non-array
// value is an empty list. An element that is not a dictionary ends the reading with an
// exception, so the caller keeps what it built so far.
template <typename List, typename Build>
void forEachDictionaryIn(List& list, const char* key, Build& build) {
    if (!list.is_array()) return;
    for (auto& element : list) {
        if (!element.is_object())
            throw std::runtime_error(std::string(key) + " element is not a dictionary");
        build(element);
    }
}
template <typename Build>
void forEachDictionary(const VXSmugmugResponse& response, const char* key, Build build) {
    forEachDictionaryIn(response.objectForKey(key), key, build);
}
// The same over a list taken out of its response; build may move each element away.
template <typename Build>
void forEachDictionary(Value& list, const char* key, Build build) {
    forEachDictionaryIn(list, key, build);
}

// "(first, second)" with each record's description; for log lines.
template <typename List>
std::string describeList(const List& list) {
    std::string text = "(";
    bool first = true;
    for (const auto& item : list) {
        if (!first) text += ", ";
        first = false;
        text += item ? item->description() : std::string("(null)");
    }
    return text + ")";
}

}  // namespace kestrin::service_call
