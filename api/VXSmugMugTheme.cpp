/*
 * Builds theme records from service dictionaries and fetches the account's themes.
 * themesForSession makes the "smugmug.themes.get" call, and themesFromResponse turns the answer
 * into a list in the same way as the other list calls, but with the KeepExisting error rule.
 */
#include "api/VXSmugMugTheme.h"

#include "api/ServiceCallSupport.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "platform/Format.h"

namespace kestrin {

VXSmugMugTheme::VXSmugMugTheme(const Value& dictionary)
    : VXSmugMugObject(dictionary),
      themeId_(readIdentifier(dictionary, "id")),
      name_(readString(dictionary, "Name")),
      type_(readString(dictionary, "Type")) {}

std::optional<ThemeList> VXSmugMugTheme::themesForSession(
    const std::shared_ptr<VXSmugmugSession>& session, ErrorOut error) {
    return themesFromResponse(
        service_call::call(session, "smugmug.themes.get", std::nullopt, error), error);
}

std::optional<ThemeList> VXSmugMugTheme::themesFromResponse(
    const std::optional<VXSmugmugResponse>& response, ErrorOut error) {
    using namespace service_call;
    if (!response) return std::nullopt;
    if (!response->isOk()) {
        if (!error) return std::nullopt;
        L4_WARN("Get themes failed %@", *response);
        // KeepExisting, unlike the Replace rule of the subcategory calls, leaves in place an error
        // the out-parameter already holds.
        storeError(error, ErrorRule::KeepExisting, *response, KestrinErrorThemes,
                   "Failed to get themes from SmugMug.");
        return std::nullopt;
    }
    ThemeList themes;
    try {
        forEachDictionary(*response, "Themes", [&](const Value& element) {
            themes.push_back(std::make_shared<VXSmugMugTheme>(element));
        });
    } catch (const std::exception& e) {
        // An exception partway through still returns the themes read before it.
        L4_WARN_EXCEPTION(&e, "Exception reading themes");
        return themes;
    }
    L4_DEBUG("Themes %@", describeList(themes));
    return themes;
}

std::string VXSmugMugTheme::description() const {
    return format("Theme: %ld %@ %@", themeId_, name_, type_);
}

}  // namespace kestrin
