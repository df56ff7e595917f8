/*
 * Checks per-account records and how the shared preferences hold them. A standalone record is a
 * dictionary of per-account IDs and a connection key. The shared preferences keep such records in
 * a map under KestrinAccountListKey, keyed by account name. Per-account getters and setters go to
 * the current account's record when one exists, and to the top-level keys otherwise. The tests
 * also cover removing accounts and the one-time conversion of an older single-account layout.
 * stored() reads the file back, so each expectation checks what was actually written.
 */
#include "SettingsFixture.h"

#include "platform/InternalInconsistency.h"

#include <functional>

using kestrin::Value;
using kestrin::VXKestrinAccountPreferences;
using kestrin::VXKestrinPreferences;

using AccountList = SettingsFixture;

// A default-constructed record holds the seven ID keys at 0 and no connection key.
TEST(AccountRecord, NewRecordAndStoredRecord) {
    VXKestrinAccountPreferences fresh;
    EXPECT_EQ(fresh.accountPreferences(), (Value{{"KestrinLastGalleryID", 0},
                                                 {"KestrinLastThemeID", 0},
                                                 {"KestrinLastCategoryID", 0},
                                                 {"KestrinLastSubCategoryID", 0},
                                                 {"KestrinLastTemplateID", 0},
                                                 {"KestrinLastSharegroupIDKey", 0},
                                                 {"KestrinAutoCreateCategoryKey", 0}}));
    EXPECT_FALSE(fresh.connectionKey());

    const Value stored = {{"KestrinLastGalleryID", 12}, {"KestrinConnectionKey", "k"}};
    // A record built from a Value works on its own copy of the dictionary. It holds only the keys
    // given, without the zero defaults a fresh record gets.
    VXKestrinAccountPreferences copy(stored);
    copy.setLastGalleryID(13);
    // Setting the connection key to nullopt removes the key rather than storing an empty value.
    copy.setConnectionKey(std::nullopt);
    EXPECT_EQ(stored["KestrinLastGalleryID"], 12);  // a copy, not the stored dictionary
    EXPECT_EQ(copy.accountPreferences(), (Value{{"KestrinLastGalleryID", 13}}));
    EXPECT_EQ(copy.lastThemeID(), 0u);  // absent reads as 0
    // A Value that is not a dictionary yields an empty record.
    EXPECT_EQ(VXKestrinAccountPreferences(Value("not a dictionary")).accountPreferences(),
              Value::object());

    // Every generic accessor rejects an empty key by throwing InternalInconsistency. ADD_FAILURE
    // is reached only if a call returns normally.
    const std::function<void()> calls[] = {
        [&] { copy.boolForKey(""); },    [&] { copy.setBool(true, ""); },
        [&] { copy.stringForKey(""); },  [&] { copy.setObject(Value(1), ""); },
        [&] { copy.integerForKey(""); }, [&] { copy.setInteger(1, ""); },
        [&] { copy.floatForKey(""); },   [&] { copy.setFloat(1, ""); },
        [&] { copy.objectForKey(""); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "empty key accepted";
        } catch (const kestrin::InternalInconsistency& e) {
            EXPECT_STREQ(e.what(), "Key must not be nil");
        }
    }
}

// With no list stored, there is nothing to look up. The first setAccountDetails creates the list,
// holding one entry keyed by the account name, whose value is that record's dictionary.
TEST_F(AccountList, FirstRecordCreatesAListOfOne) {
    auto p = VXKestrinPreferences::sharedDefaults();
    EXPECT_FALSE(p->allAccountDetails());
    EXPECT_FALSE(p->accountDetailsForAccount("alice"));
    VXKestrinAccountPreferences record;
    record.setConnectionKey("alice-key");
    p->setAccountDetails(record, "alice");
    EXPECT_EQ(stored()["KestrinAccountListKey"], (Value{{"alice", record.accountPreferences()}}));
    auto back = p->accountDetailsForAccount("alice");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->connectionKey(), "alice-key");
    EXPECT_FALSE(p->accountDetailsForAccount("Alice"));  // names are case-sensitive
}

// Two records are stored. The second starts with gallery 99, so its value can differ from the 42
// set through the first account.
TEST_F(AccountList, PerAccountSettingsFollowTheCurrentAccount) {
    auto p = VXKestrinPreferences::sharedDefaults();
    VXKestrinAccountPreferences alice, bob;
    alice.setConnectionKey("a-key");
    bob.setConnectionKey("b-key");
    bob.setLastGalleryID(99);
    p->setAccountDetails(alice, "alice");
    p->setAccountDetails(bob, "bob");

    struct Case {
        const char* key;
        std::function<void(std::uint64_t)> set;
        std::function<std::uint64_t()> get;
    };
    const Case cases[] = {
        {"KestrinLastGalleryID", [&](auto v) { p->setLastGalleryID(v); },
         [&] { return p->lastGalleryID(); }},
        {"KestrinLastThemeID", [&](auto v) { p->setLastThemeID(v); },
         [&] { return p->lastThemeID(); }},
        {"KestrinLastTemplateID", [&](auto v) { p->setLastTemplateID(v); },
         [&] { return p->lastTemplateID(); }},
        {"KestrinLastCategoryID", [&](auto v) { p->setLastCategoryID(v); },
         [&] { return p->lastCategoryID(); }},
        {"KestrinLastSubCategoryID", [&](auto v) { p->setLastSubCategoryID(v); },
         [&] { return p->lastSubCategoryID(); }},
        {"KestrinLastSharegroupIDKey", [&](auto v) { p->setLastSharegroupID(v); },
         [&] { return p->lastSharegroupID(); }},
        {"KestrinAutoCreateCategoryKey", [&](auto v) { p->setAutoCreateCategoryID(v); },
         [&] { return p->autoCreateCategoryID(); }},
    };
    // Per key, the loop checks four things. With the first account current, the setter writes into
    // its record and leaves the top-level key alone. The second account still reads its own value.
    // An account with no record, or no current account at all, reads and writes the top-level key.
    for (const auto& c : cases) {
        // Taken before the write so that the later check shows the per-account write did not touch
        // the top-level key.
        Value topLevelBefore = stored()[c.key];
        p->setCurrentAccountName("alice");
        c.set(42);
        EXPECT_EQ(c.get(), 42u) << c.key;
        EXPECT_EQ(stored()["KestrinAccountListKey"]["alice"][c.key], 42) << c.key;
        EXPECT_EQ(stored()[c.key], topLevelBefore) << c.key;

        // Another account keeps its own value.
        p->setCurrentAccountName("bob");
        EXPECT_NE(c.get(), 42u) << c.key;

        // An account without a record, or none at all, uses the top-level key.
        for (auto name : {std::optional<std::string>("carol"), std::optional<std::string>()}) {
            p->setCurrentAccountName(name);
            c.set(7);
            EXPECT_EQ(stored()[c.key], 7) << c.key;
            EXPECT_EQ(c.get(), 7u) << c.key;
        }
    }
    // Values were only read, never set, while the second account was current, so its stored
    // gallery 99 remains.
    EXPECT_EQ(p->accountDetailsForAccount("bob")->lastGalleryID(), 99u);

    p->setCurrentAccountName("alice");
    EXPECT_EQ(p->connectionKey(), "a-key");
    p->setConnectionKey("a-key-2");
    EXPECT_EQ(p->accountDetailsForAccount("alice")->connectionKey(), "a-key-2");
    // A connection key for an account that has a record goes into that record only; the top-level
    // key is never created.
    EXPECT_FALSE(stored().contains("KestrinConnectionKey"));
    p->setCurrentAccountName("carol");
    p->setConnectionKey("c-key");
    EXPECT_EQ(stored()["KestrinConnectionKey"], "c-key");
}

// setAccountDetails replaces the whole record for a name. So the gallery 55 written through the
// current account is lost, and the new record's default 0 is read instead.
TEST_F(AccountList, LoggingInAgainResetsTheRememberedGallery) {
    auto p = VXKestrinPreferences::sharedDefaults();
    p->setCurrentAccountName("alice");
    VXKestrinAccountPreferences first;
    first.setConnectionKey("k1");
    p->setAccountDetails(first, "alice");
    p->setLastGalleryID(55);
    EXPECT_EQ(p->accountDetailsForAccount("alice")->lastGalleryID(), 55u);

    VXKestrinAccountPreferences again;
    again.setConnectionKey("k2");
    p->setAccountDetails(again, "alice");
    EXPECT_EQ(p->lastGalleryID(), 0u);
    EXPECT_EQ(p->connectionKey(), "k2");
}

// Removing another account keeps the current name, and removing an unknown name changes nothing.
// Removing the current account clears the current name to an empty string and leaves the list as
// an empty dictionary rather than deleting it.
TEST_F(AccountList, RemovingAccounts) {
    auto p = VXKestrinPreferences::sharedDefaults();
    p->setAccountDetails(VXKestrinAccountPreferences(), "alice");
    p->setAccountDetails(VXKestrinAccountPreferences(), "bob");
    p->setCurrentAccountName("bob");

    p->removeDetailsForAccount("alice");
    EXPECT_EQ(p->accountNames(), std::vector<std::string>{"bob"});
    EXPECT_EQ(p->currentAccountName(), "bob");
    p->removeDetailsForAccount("nobody");
    EXPECT_EQ(p->currentAccountName(), "bob");

    p->removeDetailsForAccount("bob");
    EXPECT_EQ(stored()["KestrinAccountListKey"], Value::object());
    EXPECT_EQ(stored()["KestrinSmugMugUserName"], "");
    EXPECT_TRUE(p->accountNames().empty());
}

// Without a stored list, removal adds no list but still clears the current name to an empty
// string.
TEST_F(AccountList, RemovingWithoutAListCreatesNone) {
    auto p = VXKestrinPreferences::sharedDefaults();
    p->setCurrentAccountName("alice");
    p->removeDetailsForAccount("alice");
    EXPECT_FALSE(stored().contains("KestrinAccountListKey"));
    EXPECT_EQ(p->currentAccountName(), "");
}

// The older layout keeps a user name and a connection key at the top level with no list. The first
// shared instance turns them into a one-entry list and sets that name as the default account. Only
// the connection key moves into the record: the top-level gallery 31 is not copied, so the record
// reads 0.
TEST_F(AccountList, OlderSingleAccountIsConvertedOnce) {
    store(Value{{"KestrinSmugMugUserName", "alice"},
                {"KestrinConnectionKey", "tok"},
                {"KestrinLastGalleryID", 31}});
    auto p = VXKestrinPreferences::sharedDefaults();
    EXPECT_EQ(p->accountNames(), std::vector<std::string>{"alice"});
    auto record = p->accountDetailsForAccount("alice");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->connectionKey(), "tok");
    EXPECT_EQ(record->lastGalleryID(), 0u);
    EXPECT_EQ(p->defaultAccount(), "alice");

    // Converted once: later changes to the old keys are not taken over again.
    p->setDefaultAccount(std::nullopt);
    p->setObject(Value("other"), "KestrinConnectionKey");
    EXPECT_EQ(p->accountNames(), std::vector<std::string>{"alice"});
    EXPECT_EQ(p->accountDetailsForAccount("alice")->connectionKey(), "tok");
    EXPECT_FALSE(p->defaultAccount());
}

// Conversion needs a non-empty string user name, a non-empty string connection key and no list at
// all. Each case lacks one of these. Each case also has keys already, so no first-run values are
// added and the file stays exactly as stored.
TEST_F(AccountList, NothingToConvert) {
    const Value cases[] = {
        Value{{"KestrinSmugMugUserName", "alice"}},
        Value{{"KestrinConnectionKey", "tok"}},
        Value{{"KestrinSmugMugUserName", ""}, {"KestrinConnectionKey", "tok"}},
        Value{{"KestrinSmugMugUserName", "alice"}, {"KestrinConnectionKey", ""}},
        Value{{"KestrinSmugMugUserName", "alice"}, {"KestrinConnectionKey", 5}},
        // An empty list is a list: there is nothing to convert.
        Value{{"KestrinSmugMugUserName", "alice"},
              {"KestrinConnectionKey", "tok"},
              {"KestrinAccountListKey", Value::object()}},
    };
    for (const auto& c : cases) {
        // Dropping the shared instance before storing makes the next sharedDefaults read this
        // case's file from scratch.
        VXKestrinPreferences::cleanup();
        store(c);
        auto p = VXKestrinPreferences::sharedDefaults();
        EXPECT_TRUE(p->accountNames().empty()) << c.dump();
        EXPECT_EQ(stored(), c) << c.dump();
    }
}
