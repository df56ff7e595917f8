/*
 * Holds the account as read once at construction, exposing the status and type codes both raw and
 * through predicates. The predicates compare the same codes (status 1, type 1 to 4) that the
 * static text lookups translate, so a code of 0 means the dictionary named no known value. Nothing
 * here changes after construction; no setters are declared.
 */
#pragma once

#include "api/VXSmugMugObject.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// The user's account as the access check describes it.
class VXSmugMugAccount : public VXSmugMugObject {
  public:
    L4_LOGGABLE(VXSmugMugAccount, VXSmugMugObject)

    explicit VXSmugMugAccount(const Value& dictionary);

    int32_t accountStatus() const { return accountStatus_; }
    int32_t accountType() const { return accountType_; }
    // Read as a 32-bit integer, then widened, so it never exceeds what 32 bits can hold.
    uint64_t fileSizeLimit() const { return fileSizeLimit_; }
    // Absent when the dictionary had no readable string under that key; the same holds for the two
    // names.
    const std::optional<std::string>& passwordHash() const { return passwordHash_; }
    bool smugVault() const { return smugVault_; }
    int64_t userId() const { return userId_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    const std::optional<std::string>& nickName() const { return nickName_; }

    // Each predicate is false when the code is 0, so an unknown status or type answers false to
    // all of them.
    bool isActiveAccount() const { return accountStatus_ == 1; }
    bool isStandardAccount() const { return accountType_ == 1; }
    bool isPowerAccount() const { return accountType_ == 2; }
    bool isPortfolioAccount() const { return accountType_ == 3; }
    bool isProAccount() const { return accountType_ == 4; }

    static std::string textForAccountType(int32_t code);
    // Absent for codes other than active and expired.
    static std::optional<std::string> textForAccountStatus(int32_t code);

    std::string description() const override;

  private:
    // Both codes stay 0 unless the constructor matched a known string.
    int32_t accountStatus_ = 0;
    int32_t accountType_ = 0;
    uint64_t fileSizeLimit_ = 0;
    std::optional<std::string> passwordHash_;
    bool smugVault_ = false;
    int64_t userId_ = 0;
    std::optional<std::string> displayName_;
    std::optional<std::string> nickName_;
};

}  // namespace kestrin
