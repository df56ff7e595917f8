#include "api/ServiceCallSupport.h"

#include "api/VXSmugMugRequestMethodHelper.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Localization.h"

namespace kestrin::service_call {

void storeError(ErrorOut error, ErrorRule rule, const VXSmugmugResponse& response, int code,
                const std::optional<std::string>& description) {
    if (!error) return;
    if (rule == ErrorRule::KeepExisting && error->has_value()) return;
    Value userInfo = Value::object();
    if (description) userInfo[kLocalizedDescriptionKey] = localized(*description);
    if (auto message = response.message()) userInfo[KestrinSmugMugErrorMessage] = *message;
    *error = KError(KestrinErrorDomain, code, std::move(userInfo));
}

std::optional<VXSmugmugResponse> call(const std::shared_ptr<VXSmugmugSession>& session,
                                      const std::string& method,
                                      const std::optional<Value>& arguments, ErrorOut error) {
    VXSmugMugRequestMethodHelper request(session);
    return request.makeSynchronousRequest(method, arguments, error);
}

Value mergeArguments(Value fixed, const std::optional<Value>& options) {
    if (options && options->is_object())
        for (const auto& [key, value] : options->items()) fixed[key] = value;
    return fixed;
}

}  // namespace kestrin::service_call
