/*
 * Builds an error alert. The plug-in's alert wording is the title only for KestrinErrorDomain
 * errors that have such wording; all others use their description.
 */
#include "plugin/ErrorAlert.h"

#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"

namespace kestrin {

AlertRequest ErrorAlert::alertFor(const KError& error) {
    AlertRequest alert;
    auto message = VXKestrinError::alertMessage(error);
    alert.title =
        message && error.domain == KestrinErrorDomain ? *message : error.localizedDescription();
    // A service message that is missing or not a string leaves the informative text empty.
    const Value& serviceMessage = error.userInfo.value(KestrinSmugMugErrorMessage, Value());
    if (serviceMessage.is_string()) alert.informativeText = serviceMessage.get<std::string>();
    return alert;
}

}  // namespace kestrin
