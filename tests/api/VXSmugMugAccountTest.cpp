/*
 * Checks the account record and the key-value object it builds on. The account finds user fields
 * in a nested "User" dictionary or at the top level. It maps status and type strings to numeric
 * codes and reads missing keys as zero or no value. The base object stores values by key and
 * throws InternalInconsistency for an empty key, a null value or a null dictionary.
 */
#include "api/VXSmugMugAccount.h"
#include "platform/InternalInconsistency.h"

#include <gtest/gtest.h>

using kestrin::Value;
using kestrin::VXSmugMugAccount;
using kestrin::VXSmugMugObject;

TEST(VXSmugMugAccount, ReadsTheAccessCheckUser) {
    // Status, type, size limit and vault sit at the top level, while the id and names sit inside
    // "User", so the user getters must look in the nested dictionary.
    VXSmugMugAccount pro(Value{{"AccountStatus", "Active"},
                               {"AccountType", "Pro"},
                               {"FileSizeLimit", 50 * 1048576},
                               {"SmugVault", true},
                               {"PasswordHash", "h"},
                               {"User", {{"id", 7}, {"Name", "Ann Lee"}, {"NickName", "ann"}}}});
    EXPECT_TRUE(pro.isActiveAccount());
    EXPECT_TRUE(pro.isProAccount());
    EXPECT_EQ(pro.fileSizeLimit(), 50u * 1048576u);
    // 50 * 1048576 bytes divided by 1048576.0 gives 50.0, which two decimals print as "50.00 Mb".
    EXPECT_EQ(kestrin::format("%0.2f Mb", pro.fileSizeLimit() / 1048576.0), "50.00 Mb");
    EXPECT_TRUE(pro.smugVault());
    EXPECT_EQ(pro.userId(), 7);
    EXPECT_EQ(pro.displayName(), "Ann Lee");
    // The description joins the display name, nick name and id, separated by single spaces.
    EXPECT_EQ(pro.description(), "Ann Lee ann 7");

    // Here the user fields sit at the top level, with a lower-case status and a type the account
    // does not recognise.
    VXSmugMugAccount flat(Value{{"id", 7},
                                {"Name", "Ann Lee"},
                                {"NickName", "ann"},
                                {"AccountStatus", "active"},
                                {"AccountType", "Gold"}});
    EXPECT_EQ(flat.userId(), 7);
    EXPECT_EQ(flat.nickName(), "ann");
    // "active" in lower case gives status 0, while "Active" above counted as active, so matching
    // is case sensitive; code 0 has no text.
    EXPECT_EQ(flat.accountStatus(), 0);
    EXPECT_FALSE(flat.isActiveAccount());
    EXPECT_EQ(VXSmugMugAccount::textForAccountType(flat.accountType()), "Unknown");
    EXPECT_EQ(VXSmugMugAccount::textForAccountStatus(0), std::nullopt);
    // A missing FileSizeLimit reads as 0 and a missing PasswordHash as no value.
    EXPECT_EQ(flat.fileSizeLimit(), 0u);
    EXPECT_EQ(flat.passwordHash(), std::nullopt);
}

TEST(VXSmugMugObject, KeyValueRulesAndPreconditions) {
    VXSmugMugObject record(Value{{"Title", "t"}});
    record.setBool(true, "Public");
    EXPECT_TRUE(record.boolForKey("Public"));
    // Only a real boolean true reads as true; the string "TRUE" reads as false.
    record.setValue("TRUE", "Public");
    EXPECT_FALSE(record.boolForKey("Public"));
    EXPECT_TRUE(record.getValueForKey("missing").is_null());
    record.removeValueForKey("Title");
    EXPECT_TRUE(record.getValueForKey("Title").is_null());

    // A default-constructed object has no dictionary, so setValue does nothing and lookups give
    // null instead of throwing.
    VXSmugMugObject empty;
    empty.setValue("x", "k");  // ignored without a dictionary
    EXPECT_TRUE(empty.getValueForKey("k").is_null());

    // An empty key is a programming error, thrown as InternalInconsistency with exactly this
    // message.
    try {
        record.getValueForKey("");
        FAIL() << "an empty key must be refused";
    } catch (const kestrin::InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Key must not be nil");
    }
    EXPECT_THROW(record.setValue(Value(), "k"), kestrin::InternalInconsistency);
    EXPECT_THROW(VXSmugMugObject{Value()}, kestrin::InternalInconsistency);
}
