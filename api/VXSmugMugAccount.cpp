/*
 * Builds an account from the access check's dictionary and maps its codes back to localized text.
 * The status and type strings become small integer codes: status 1 active and 2 expired, type 1
 * Standard to 4 Pro, and 0 for anything absent or unrecognized. Identity fields come from a nested
 * "User" object when the answer has one, else from the top level.
 */
#include "api/VXSmugMugAccount.h"

#include "api/ValueReading.h"
#include "platform/Format.h"
#include "platform/Localization.h"

namespace kestrin {

VXSmugMugAccount::VXSmugMugAccount(const Value& dictionary) : VXSmugMugObject(dictionary) {
    // Any other status string, or none, leaves the code at 0.
    const Value& status = valueForKey(dictionary, "AccountStatus");
    if (status == "Active")
        accountStatus_ = 1;
    else if (status == "Expired")
        accountStatus_ = 2;

    const Value& type = valueForKey(dictionary, "AccountType");
    // An unknown type leaves the code at 0, which textForAccountType shows as "Unknown".
    if (type == "Standard")
        accountType_ = 1;
    else if (type == "Power")
        accountType_ = 2;
    else if (type == "Portfolio")
        accountType_ = 3;
    else if (type == "Pro")
        accountType_ = 4;

    // Read as a 32-bit integer, then widened to 64 bits.
    fileSizeLimit_ = static_cast<uint64_t>(readInt32(dictionary, "FileSizeLimit"));
    passwordHash_ = readString(dictionary, "PasswordHash");
    smugVault_ = readBool(dictionary, "SmugVault");

    const Value& user = valueForKey(dictionary, "User");
    // {"User": {"id": 7}} reads id 7 from the nested object; without it, "id" is read from the top
    // level.
    const Value& identity = user.is_object() ? user : dictionary;
    userId_ = readInt32(identity, "id");
    displayName_ = readString(identity, "Name");
    nickName_ = readString(identity, "NickName");
}

std::string VXSmugMugAccount::textForAccountType(int32_t code) {
    switch (code) {
        case 1:
            return localized("Standard");
        case 2:
            return localized("Power");
        case 3:
            return localized("Portfolio");
        case 4:
            return localized("Pro");
        default:
            return localized("Unknown");
    }
}

std::optional<std::string> VXSmugMugAccount::textForAccountStatus(int32_t code) {
    switch (code) {
        case 1:
            return localized("Active");
        case 2:
            return localized("Expired");
        default:
            // Absent rather than "Unknown", unlike textForAccountType.
            return std::nullopt;
    }
}

std::string VXSmugMugAccount::description() const {
    return format("%@ %@ %ld", displayName_, nickName_, userId_);
}

}  // namespace kestrin
