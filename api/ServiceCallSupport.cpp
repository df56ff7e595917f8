/*
 * Steps that the service-call wrappers share. storeError and createdIdentifier fill an optional
 * KError out-parameter according to an ErrorRule, call runs one synchronous request, and
 * mergeArguments lays optional caller options over fixed arguments. None of them keeps state
 * between calls.
 */
#include "api/ServiceCallSupport.h"

#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "logging/Log.h"
#include "platform/Localization.h"

namespace kestrin::service_call {

void storeError(ErrorOut error, ErrorRule rule, const VXSmugmugResponse& response, int code,
                const std::optional<std::string>& description) {
    if (!error) return;
    // Under KeepExisting, an earlier error such as a transport failure is left as it is and this
    // refusal is dropped.
    if (rule == ErrorRule::KeepExisting && error->has_value()) return;
    Value userInfo = Value::object();
    if (description) userInfo[kLocalizedDescriptionKey] = localized(*description);
    // The service's own message is kept under its own key, next to the localized description.
    if (auto message = response.message()) userInfo[KestrinSmugMugErrorMessage] = *message;
    *error = KError(KestrinErrorDomain, code, std::move(userInfo));
}

std::optional<uint64_t> createdIdentifier(const VXSmugmugResponse& response, const char* recordKey,
                                          const char* idKey, ErrorOut error, ErrorRule rule,
                                          int code, const std::string& description) {
    const Value& record = response.objectForKey(recordKey);
    const auto id = record.is_object() ? readIdentifier(valueForKey(record, idKey)) : std::nullopt;
    // An id of 0 counts as no id, so {"Album": {"id": 0}} fails the same way as a missing record.
    if (id && *id != 0) return id;
    L4_WARN_TO(logging::L4Logger::loggerForClassName("Object.VXSmugMugObject"),
               "Create answer without a usable %@: %@", recordKey, response);
    // The same rule as storeError. It is checked here directly because this error is built from
    // the description, not from a refusal's message.
    if (error && (rule == ErrorRule::Replace || !error->has_value())) {
        Value userInfo = {{kLocalizedDescriptionKey, localized(description)},
                          {KestrinSmugMugErrorMessage,
                           format(localized("SmugMug's answer did not name the new %@."),
                                  std::string(recordKey))}};
        *error = KError(KestrinErrorDomain, code, std::move(userInfo));
    }
    return std::nullopt;
}

std::optional<VXSmugmugResponse> call(const std::shared_ptr<VXSmugmugSession>& session,
                                      const std::string& method,
                                      const std::optional<Value>& arguments, ErrorOut error) {
    VXSmugMugRequestMethodHelper request(session);
    return request.makeSynchronousRequest(method, arguments, error);
}

Value mergeArguments(Value fixed, const std::optional<Value>& options) {
    // Options that are not an object are ignored. Fixed {"AlbumID": 5} with options {"AlbumID": 6,
    // "Heavy": true} gives {"AlbumID": 6, "Heavy": true}.
    if (options && options->is_object())
        for (const auto& [key, value] : options->items()) fixed[key] = value;
    return fixed;
}

}  // namespace kestrin::service_call
