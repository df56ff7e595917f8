/*
 * Implements the kestrin-account command line. run() answers help, sends the first argument to a
 * command method or to PreferenceCommands or CreateCommands, and returns kSuccess, kFailure or
 * kUsage as the exit status. Commands work on the shared preferences, and a PreferenceWriteCheck
 * turns a failed write into a message through fail(). login takes an AccountSession through three
 * OAuth steps and stores the secret in the keychain before it touches the preferences. The gallery
 * commands log in as the current account and load subcategories, categories and albums before they
 * look anything up.
 */
#include "plugin/account/AccountTool.h"

#include "api/RememberedAccounts.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"
#include "errors/VXKestrinError.h"
#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "platform/FileNotices.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "platform/TerminalText.h"
#include "platform/WebBrowser.h"
#include "plugin/account/AccountSession.h"
#include "plugin/account/CreateCommands.h"
#include "plugin/account/GalleryMenuOrder.h"
#include "plugin/account/GalleryPath.h"
#include "plugin/account/PreferenceCommands.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinAccountPreferences.h"
#include "settings/VXKestrinPreferences.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>

namespace kestrin {

namespace {

// Prefers the error's localised message; the fallback is used when there is no error or when the
// error has no localised message.
std::string messageFor(const std::optional<KError>& error, const std::string& fallback) {
    if (!error) return fallback;
    return VXKestrinError::getLocalisedMessage(error).value_or(fallback);
}

// Text from the service or from the arguments goes through this before it is written out; messages
// given to fail() and usageError() are escaped there instead.
std::string printable(const std::string& text) {
    return TerminalText::escaped(text);
}

// Damaged or refused files met while working (preferences, credentials): what, where, what to do.
void tellFileNotices(std::ostream& err) {
    // Each notice keeps its line breaks and gets the tool's prefix; the stream is flushed once
    // after all of them.
    for (const auto& text : FileNotices::take())
        err << "kestrin-account: " << TerminalText::escaped(text, TerminalText::Lines::Kept)
            << "\n";
    err << std::flush;
}

// At most 19 digits, so std::stoull in gallery() cannot overflow: 9999999999999999999 is below
// 2^64 - 1, about 1.8e19. A string that is empty, signed or has spaces is not a number and is
// parsed as a path instead.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The streams are held by reference and must outlive the tool; interactive decides whether login
// pauses for Enter on the input stream.
AccountTool::AccountTool(std::istream& in, std::ostream& out, std::ostream& err, bool interactive)
    : in_(in), out_(out), err_(err), interactive_(interactive) {}

// Built at each call, because it takes in the usage text of PreferenceCommands and CreateCommands.
std::string AccountTool::usage() {
    return "Usage: kestrin-account [--verbose] COMMAND [ARGUMENTS]\n"
           "Logs the Kestrin export plug-in in to SmugMug and manages its accounts.\n"
           "\n"
           "Commands:\n"
           "  login [--no-browser]  authorise Kestrin for a SmugMug account in the web browser\n"
           "                        and make it the current account; the address is printed,\n"
           "                        and opened unless --no-browser is given\n"
           "  list                  the remembered accounts; * marks the current one\n"
           "  use NAME              make the account NAME the current one\n"
           "  remove NAME           forget the account NAME and delete its login\n"
           "  galleries             the current account's galleries, one \"ID<TAB>Category >\n"
           "                        Subcategory > Title\" line each, in the gallery menu's order\n"
           "  gallery               show the current account's remembered gallery\n"
           "  gallery ID            remember the gallery with that ID\n"
           "  gallery \"Category > Subcategory > Title\"\n"
           "                        remember the gallery at that place (\"Category > Title\" or\n"
           "                        \"Title\" for galleries without subcategory or category)\n" +
           PreferenceCommands::usage() + CreateCommands::usage() +
           "\n"
           "Options:\n"
           "  -h, --help            show this text\n"
           "  --verbose             log what the plug-in's classes do to standard output\n"
           "\n"
           "The service hosts come from KESTRIN_API_HOST, KESTRIN_SECURE_API_HOST and\n"
           "KESTRIN_UPLOAD_HOST (host[:port]); KESTRIN_CA_FILE adds a trusted CA.\n"
           "Exit status: 0 done, 1 failed (service, keychain, unknown account or gallery),\n"
           "2 bad usage.\n";
}

// Pending file notices come first, so the failure message is the last line written to err; the
// result is kFailure, exit status 1.
int AccountTool::fail(const std::string& message) {
    tellFileNotices(err_);
    err_ << "kestrin-account: " << TerminalText::escaped(message, TerminalText::Lines::Kept)
         << std::endl;
    return kFailure;
}

// Unlike fail(), this does not print pending notices itself; inside run() they still come out when
// run() returns.
int AccountTool::usageError(const std::string& message) {
    err_ << "kestrin-account: " << TerminalText::escaped(message, TerminalText::Lines::Kept)
         << "\nTry 'kestrin-account --help'." << std::endl;
    return kUsage;
}

int AccountTool::run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("a command is needed");
    // A help option anywhere wins, even after an unknown command: "kestrin-account foo --help"
    // prints the usage and returns kSuccess.
    for (const auto& argument : arguments) {
        if (argument == "-h" || argument == "--help") {
            out_ << usage();
            return kSuccess;
        }
    }
    const std::string& command = arguments[0];
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Its destructor runs on every return below, the catch included, so notices gathered by a
    // command reach err after that command's own output. The two earlier returns skip it.
    struct TellNoticesAtExit {
        std::ostream& err;
        ~TellNoticesAtExit() { tellFileNotices(err); }
    } tellNotices{err_};
    // Only std::exception is caught; such an exception is logged and becomes exit status 1.
    try {
        if (command == "login") return login(rest);
        if (command == "list") {
            if (!rest.empty()) return usageError("list takes no arguments");
            return list();
        }
        if (command == "use" || command == "remove") {
            // An empty name is refused as bad usage before knowsAccount() is asked.
            if (rest.size() != 1 || rest[0].empty())
                return usageError(command + " needs one account name");
            return command == "use" ? use(rest[0]) : remove(rest[0]);
        }
        if (command == "preferences") return PreferenceCommands(out_, err_).preferences(rest);
        if (command == "set") return PreferenceCommands(out_, err_).set(rest);
        if (CreateCommands::handles(command)) return CreateCommands(out_, err_).run(command, rest);
        if (command == "galleries") {
            if (!rest.empty()) return usageError("galleries takes no arguments");
            return galleries();
        }
        if (command == "gallery") {
            if (rest.size() > 1)
                return usageError("gallery takes one ID or \"Category > Subcategory > Title\"");
            // No argument shows the remembered gallery; one argument chooses a new one.
            return gallery(rest.empty() ? std::nullopt : std::optional<std::string>(rest[0]));
        }
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
        return fail(std::string("unexpected failure: ") + e.what());
    }
    // Reached only when no command matched; the notices are still printed after this message.
    return usageError("unknown command '" + command + "'");
}

int AccountTool::login(const std::vector<std::string>& options) {
    bool openBrowser = true;
    // Any argument other than --no-browser is bad usage, checked before anything goes to the
    // service.
    for (const auto& option : options) {
        if (option == "--no-browser")
            openBrowser = false;
        else
            return usageError("login: unknown option '" + option + "'");
    }
    auto preferences = VXKestrinPreferences::sharedDefaults();
    auto accounts = preferences->allAccountDetails();
    // The third argument is the number of entries in the account details when they form an object,
    // else 1.
    auto session = std::make_shared<AccountSession>(
        std::nullopt, std::nullopt, accounts && accounts->is_object() ? accounts->size() : 1);

    // Step one: a request token, approved by the user on the service's page.
    session->beginAuthentication();
    // Step one needs both the request token and the address that AccountSession captured in place
    // of opening a browser.
    if (!session->requestToken() || !session->authorisationPage())
        return fail(messageFor(session->oauthError(), "Failed to get request token from SmugMug."));
    out_ << "To authorise Kestrin, open this address and approve access:\n  "
         << printable(*session->authorisationPage()) << std::endl;
    // A browser that cannot be started is only a warning, since the address has already been
    // printed.
    if (openBrowser && !WebBrowser::openURL(*session->authorisationPage()))
        err_ << "kestrin-account: no web browser could be started; open the address yourself"
             << std::endl;
    // When not interactive there is no pause, and the access token is asked for at once. End of
    // input at the prompt counts as a cancelled login.
    if (interactive_) {
        out_ << "Press Enter once you have approved access in the browser. " << std::flush;
        std::string line;
        if (!std::getline(in_, line)) return fail("login cancelled");
    }

    // Step two: the access token.
    session->requestAccessToken();
    auto token = session->accessToken();
    // A token without a key counts as no token.
    if (!token || !token->key())
        return fail(messageFor(session->oauthError(), "Failed to get access token from SmugMug."));

    // Step three: the access check names the account.
    std::optional<KError> error;
    if (!session->checkAccess(&error))
        return fail(messageFor(error, "SmugMug request to check access token failed."));
    auto name = session->userName();
    if (!name || name->empty()) return fail("SmugMug did not name the account");
    // Checked before anything is stored, so a name the preferences cannot hold leaves both the
    // keychain and the preferences untouched.
    if (std::optional<KError> unstorable; !PropertyList::isRepresentable(Value(*name), &unstorable))
        return fail("SmugMug named the account \"" + printable(*name) +
                    "\", which the preferences cannot hold (" +
                    (unstorable ? unstorable->localizedDescription() : std::string("unknown")) +
                    "); nothing was saved");

    // The secret first: without it the stored key would point at nothing, so a failure here
    // leaves the previous current account in place.
    int status = token->storeInDefaultKeychainWithAppName(kKeychainAppName, *name);
    if (status != 0)
        return fail("the access token could not be stored in the keychain: " +
                    Keychain::statusDescription(status));
    L4_INFO("Store key for user name %@ key %@", *name, token->key());
    // Watches the three preference writes below; any failure among them is reported once by
    // check.failure().
    PreferenceWriteCheck check;
    preferences->setObject(Value(*name), prefs::kUserName);
    preferences->setConnectionKey(token->key());
    // Recorded in the account list as the plug-in does when it takes over a new login.
    VXKestrinAccountPreferences record;
    record.setConnectionKey(token->key());
    preferences->setAccountDetails(record, *name);
    // When this fails, the token is already in the keychain while the preferences may be only
    // partly written.
    if (const auto& failure = check.failure())
        return fail("the login of " + printable(*name) +
                    " was not saved: " + failure->localizedDescription());
    out_ << "Logged in as " << printable(*name) << "." << std::endl;
    return kSuccess;
}

// An exact, case-sensitive match against the names in the preferences.
bool AccountTool::knowsAccount(const std::string& name) {
    auto names = VXKestrinPreferences::sharedDefaults()->accountNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

int AccountTool::list() {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // Created before accountNames(), since reading the names can itself write the preferences.
    PreferenceWriteCheck check;
    auto names = preferences->accountNames();
    // Sorted for display only; the stored order is not changed.
    std::sort(names.begin(), names.end());
    // No accounts is not a failure: the hint goes to err and the exit status is 0.
    if (names.empty()) {
        err_ << "No accounts; run 'kestrin-account login'." << std::endl;
        return kSuccess;
    }
    auto current = preferences->currentAccountName();
    for (const auto& name : names)
        out_ << (name == current ? "* " : "  ") << printable(name) << "\n";
    out_ << std::flush;
    // Listing converts an account of the older form into the list.
    if (const auto& failure = check.failure())
        return fail("the account list was not saved: " + failure->localizedDescription());
    return kSuccess;
}

int AccountTool::use(const std::string& name) {
    // Unknown names are refused before any write, so a mistyped name never changes the current
    // account.
    if (!knowsAccount(name)) return fail("no account named '" + name + "'");
    auto preferences = VXKestrinPreferences::sharedDefaults();
    PreferenceWriteCheck check;
    preferences->setCurrentAccountName(name);
    if (const auto& failure = check.failure())
        return fail(printable(name) +
                    " was not made the current account: " + failure->localizedDescription());
    out_ << "Current account: " << printable(name) << "." << std::endl;
    return kSuccess;
}

int AccountTool::remove(const std::string& name) {
    if (!knowsAccount(name)) return fail("no account named '" + name + "'");
    // Reports three things apart: a failed preference write, whether the account was the current
    // one, and the keychain status.
    const auto removal = RememberedAccounts::forget(name);
    // A failed write stops before any output, so nothing is reported as removed.
    if (removal.writeFailure)
        return fail(printable(name) +
                    " was not removed: " + removal.writeFailure->localizedDescription());
    auto preferences = VXKestrinPreferences::sharedDefaults();
    out_ << "Removed " << printable(name) << "." << std::endl;
    // The hint is given only when other accounts remain to choose from.
    if (removal.wasCurrent && !preferences->accountNames().empty())
        out_ << "There is no current account now; choose one with 'kestrin-account use'."
             << std::endl;
    // The account has already left the preferences here; a keychain failure still gives exit
    // status 1 and names the item left behind.
    if (removal.keychainStatus != Keychain::kSuccess)
        return fail("its login could not be deleted from the keychain: " +
                    Keychain::statusDescription(removal.keychainStatus) +
                    " It is still stored as \"" +
                    OAToken::keychainServiceName(kKeychainAppName, name) + "\".");
    return kSuccess;
}

// Returns null only after fail() has printed the reason, so callers just map null to kFailure.
std::shared_ptr<VXSmugmugSession> AccountTool::loggedInSessionWithGalleries() {
    auto session = VXSmugmugSession::create();
    if (!session->canConnect()) {
        fail("there is no current account; run 'kestrin-account login' or 'kestrin-account use'");
        return nullptr;
    }
    // A refused token makes the session forget the name; the message still needs it.
    const std::string account = *session->userName();
    std::optional<KError> error;
    if (!session->connect(&error)) {
        fail("cannot log in as " + printable(account) + ": " +
             messageFor(error, "no stored access token; run 'kestrin-account login'"));
        return nullptr;
    }
    // As the plug-in loads them: subcategories and categories first (their failures leave the
    // galleries without names for them), then the galleries.
    std::optional<KError> ignored;
    if (auto subs = VXSmugMugSubCategory::subCategoriesForSession(session, &ignored))
        session->setSubCategories(std::move(*subs));
    if (auto categories = VXSmugMugCategory::categoriesForSession(session, &ignored))
        session->setCategories(std::move(*categories));
    // Cleared so that messageFor() below can only see an error from the album request.
    error.reset();
    auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
    if (!albums) {
        fail(messageFor(error, "SmugMug request to get galleries failed."));
        return nullptr;
    }
    session->setAlbums(std::move(*albums));
    return session;
}

// The choice is a decimal ID, a "Category > Subcategory > Title" path, or absent, which shows the
// remembered gallery.
int AccountTool::gallery(const std::optional<std::string>& choice) {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    std::vector<std::string> parts;
    uint64_t wantedId = 0;
    // "42" is an ID, "0" is bad usage, and "Travel > Coast" goes to GalleryPath::parse, as does a
    // 20-digit string.
    if (choice) {
        if (isNumber(*choice)) {
            wantedId = std::stoull(*choice);
            if (wantedId == 0) return usageError("gallery IDs start at 1");
        } else {
            parts = GalleryPath::parse(*choice);
            if (parts.empty())
                return usageError("'" + *choice +
                                  "' is neither a gallery ID nor \"Category > Subcategory > "
                                  "Title\"");
        }
    } else if (preferences->lastGalleryID() == 0) {
        auto current = preferences->currentAccountName();
        // Without a current account the 0 reflects no account, not an empty choice, so this is a
        // failure.
        if (!current || current->empty()) return fail("there is no current account");
        out_ << "No gallery remembered for " << printable(*current) << "." << std::endl;
        return kSuccess;
    }

    auto session = loggedInSessionWithGalleries();
    if (!session) return kFailure;
    const std::string account = *session->userName();
    auto albums = session->albums();

    // A remembered ID that is no longer found is shown with a note and still returns kSuccess.
    if (!choice) {
        const uint64_t id = preferences->lastGalleryID();
        if (auto album = session->albumForID(id))
            out_ << id << "\t" << printable(album->fullTitle()) << std::endl;
        else
            out_ << id << "\t(no longer among the galleries of " << printable(account) << ")"
                 << std::endl;
        return kSuccess;
    }

    std::vector<std::shared_ptr<VXSmugMugAlbum>> found;
    // Null albums are skipped. With an ID only albumId() is compared; with a path
    // GalleryPath::matches decides, so several albums can share one path.
    for (const auto& album : *albums) {
        if (!album) continue;
        if (wantedId ? album->albumId() == wantedId : GalleryPath::matches(*album, parts))
            found.push_back(album);
    }
    // When the path is ambiguous, nothing is remembered; the candidates are listed with their IDs
    // so the user can choose by ID.
    if (found.size() > 1) {
        err_ << "kestrin-account: several galleries of " << printable(account)
             << " are at that place; choose one by its ID:\n";
        for (const auto& album : found)
            err_ << "  " << album->albumId() << "\t" << printable(album->fullTitle()) << "\n";
        err_ << std::flush;
        return kFailure;
    }
    // The whole gallery list goes to err in menu order, because this is a failure.
    if (found.empty()) {
        err_ << "kestrin-account: " << printable(account) << " has no gallery "
             << printable(*choice) << "; 'kestrin-account galleries' lists them:\n";
        for (const auto& album :
             GalleryMenuOrder::ordered(*session, preferences->showGalleriesAsList()))
            err_ << "  " << album->albumId() << "\t" << printable(album->fullTitle()) << "\n";
        err_ << std::flush;
        return kFailure;
    }
    // found holds exactly one album here.
    PreferenceWriteCheck check;
    preferences->setLastGalleryID(found[0]->albumId());
    if (const auto& failure = check.failure())
        return fail("the gallery of " + printable(account) +
                    " was not remembered: " + failure->localizedDescription());
    out_ << "Remembered gallery of " << printable(account) << ": "
         << printable(found[0]->fullTitle()) << " (" << found[0]->albumId() << ")." << std::endl;
    return kSuccess;
}

int AccountTool::galleries() {
    auto session = loggedInSessionWithGalleries();
    if (!session) return kFailure;
    const bool asList = VXKestrinPreferences::sharedDefaults()->showGalleriesAsList();
    // Uses the same ordering as the plug-in's gallery menu, which follows the list-or-tree
    // preference; each line is the ID, a tab and the escaped full title.
    for (const auto& album : GalleryMenuOrder::ordered(*session, asList))
        out_ << album->albumId() << "\t" << printable(album->fullTitle()) << "\n";
    out_ << std::flush;
    return kSuccess;
}

}  // namespace kestrin
