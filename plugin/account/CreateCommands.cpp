/*
 * Parses and carries out the commands that create a gallery, category, subcategory or share group
 * on the current SmugMug account. run dispatches on the command name: parse first splits the words
 * into positional arguments and the options that command allows, and then one create method runs.
 * Each create method checks its arguments before loggedInSession opens a session, so a bad command
 * line is refused without going online. Categories, themes, templates and share groups named by
 * the user are fetched and resolved through choose. Results go to out_ as an ID, a tab and a name;
 * failures go to err_ through fail (exit 1) or usageError (exit 2).
 */
#include "plugin/account/CreateCommands.h"

#include "api/CreationRules.h"
#include "api/GalleryCreation.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"
#include "errors/VXKestrinError.h"
#include "platform/TerminalText.h"

#include <algorithm>
#include <ostream>

namespace kestrin {

namespace {

// Uses the fallback both when there is no error and when the error has no localised message.
std::string messageFor(const std::optional<KError>& error, const std::string& fallback) {
    if (!error) return fallback;
    return VXKestrinError::getLocalisedMessage(error).value_or(fallback);
}

// True only for 1 to 19 ASCII digits with no sign, blank or decimal point, so a choice such as
// "-5" or " 5" can only match by name.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The record named by `choice`: its ID, else its exact name. Says why when there is none or the
// name is ambiguous, and sets `failed`.
template <typename Record, typename IdOf, typename NameOf>
std::shared_ptr<Record> choose(const std::vector<std::shared_ptr<Record>>& list,
                               const std::string& choice, IdOf idOf, NameOf nameOf,
                               const std::string& what, std::ostream& err, bool& failed) {
    // Exact-name matches are collected rather than returned at once, so two records sharing a name
    // can be reported as ambiguous.
    std::vector<std::shared_ptr<Record>> byName;
    for (const auto& record : list) {
        // Identifier 0 is a placeholder ("None", "None selected"), never a choice of its own.
        if (!record || idOf(*record) == 0) continue;
        // An ID match returns at once, even after an earlier name match: with one record named
        // "42" and another whose ID is 42, the choice "42" picks the one with ID 42.
        if (isNumber(choice) && std::to_string(idOf(*record)) == choice) return record;
        if (nameOf(*record) == choice) byName.push_back(record);
    }
    // A name is chosen only when exactly one real record carries it.
    if (byName.size() == 1) return byName.front();
    // The caller's flag is set both when nothing matches and when the name is ambiguous.
    failed = true;
    // The kind of record and the user's choice both pass through TerminalText::escaped before they
    // are written, as the record names are below.
    const std::string shownWhat = TerminalText::escaped(what);
    const std::string shownChoice = TerminalText::escaped(choice);
    if (byName.empty())
        err << "kestrin-account: there is no " << shownWhat << " '" << shownChoice << "'; the "
            << shownWhat << "s are:\n";
    else
        err << "kestrin-account: several " << shownWhat << "s are named '" << shownChoice
            << "'; choose one by its ID:\n";
    // With no name match, every real record is listed as a menu to pick from. With several
    // matches, only the namesakes are listed, each with the ID that tells them apart.
    for (const auto& record : byName.empty() ? list : byName)
        if (record && idOf(*record) != 0)
            err << "  " << idOf(*record) << "\t" << TerminalText::escaped(nameOf(*record)) << "\n";
    // Flushed before returning nullptr, because the caller stops right after this message.
    err << std::flush;
    return nullptr;
}

// Turns an absent list into an empty one, so the result can be iterated without a check.
template <typename List>
List listOrEmpty(std::optional<List> list) {
    return list ? std::move(*list) : List();
}

}  // namespace

CreateCommands::CreateCommands(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

// Covers exactly the four names run knows. run treats any other name as create-share-group, so it
// relies on this check having been made first.
bool CreateCommands::handles(const std::string& command) {
    return command == "create-gallery" || command == "create-category" ||
           command == "create-subcategory" || command == "create-share-group";
}

std::string CreateCommands::usage() {
    return "  create-gallery \"Title\" [--category NAME|ID] [--subcategory NAME|ID]\n"
           "         [--nice-name N] [--theme NAME|ID] [--template NAME|ID]\n"
           "         [--share-group NAME|ID] [--private] [--password P] [--square-thumbs]\n"
           "                        make a gallery (a template supplies privacy, password and\n"
           "                        thumbnails itself); prints its ID and place\n"
           "  create-category NAME [--nice-name N]\n"
           "  create-subcategory CATEGORY NAME [--nice-name N]\n"
           "  create-share-group NAME [--description D] [--password P [--hint H]]\n"
           "                        make a category, subcategory or share group; prints its ID\n"
           "                        (nice names: letters, digits and \"-\", at most 30, not\n"
           "                        starting with a lower-case letter)\n";
}

// Exit code 1, the same value as AccountTool::kFailure.
int CreateCommands::fail(const std::string& message) {
    err_ << "kestrin-account: " << TerminalText::escaped(message, TerminalText::Lines::Kept)
         << std::endl;
    return 1;
}

// Exit code 2, the same value as AccountTool::kUsage, with a pointer to --help.
int CreateCommands::usageError(const std::string& message) {
    err_ << "kestrin-account: " << TerminalText::escaped(message, TerminalText::Lines::Kept)
         << "\nTry 'kestrin-account --help'." << std::endl;
    return 2;
}

// Absent only when the option was not given; an option given empty, as in --password=, comes back
// as an empty string.
std::optional<std::string> CreateCommands::Arguments::value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Any word not starting with "--", and "--" itself, is positional, so a title like "-x" or a lone
// "--" is kept as text. "--name=value" splits at the first '=', so "--password=a=b" gives "a=b".
bool CreateCommands::parse(const std::string& command, const std::vector<std::string>& arguments,
                           const std::set<std::string>& valueOptions,
                           const std::set<std::string>& flagOptions, Arguments& parsed) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("--", 0) != 0 || argument == "--") {
            parsed.positional.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> inlineValue;
        if (auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        // A repeated option is an error rather than the later one winning; "--private --private"
        // fails too.
        if (parsed.values.count(name) || parsed.flags.count(name)) {
            usageError(command + ": " + name + " is given twice");
            return false;
        }
        // A flag takes no inline value. "--private=yes" falls through, and since --private is not
        // a value option, it is reported as an unknown option.
        if (flagOptions.count(name) && !inlineValue) {
            parsed.flags.insert(name);
        } else if (valueOptions.count(name)) {
            // A value option given as the last word has nothing to consume.
            if (!inlineValue && i + 1 >= arguments.size()) {
                usageError(command + ": " + name + " needs a value");
                return false;
            }
            // The next word is taken whatever it looks like, so "--password --private" sets the
            // password to "--private".
            parsed.values[name] = inlineValue ? *inlineValue : arguments[++i];
        } else {
            usageError(command + ": unknown option '" + argument + "'");
            return false;
        }
    }
    return true;
}

// An empty nice name means none was given, which is allowed. The checks then run in order (length,
// characters, first letter), so only the first problem is reported; the last message comes only
// when the two earlier checks pass and isValidNiceName still refuses.
std::optional<std::string> CreateCommands::niceNameProblem(const std::string& niceName) {
    if (niceName.empty() || CreationRules::isValidNiceName(niceName)) return std::nullopt;
    if (CreationRules::characterCount(niceName) > CreationRules::kNiceNameMaxLength)
        return "the nice name '" + niceName + "' is longer than 30 characters";
    if (!CreationRules::isNiceNameText(niceName))
        return "the nice name '" + niceName + "' may hold only letters, digits and \"-\"";
    return "the nice name '" + niceName + "' must not start with a lower-case letter";
}

int CreateCommands::run(const std::string& command, const std::vector<std::string>& arguments) {
    Arguments parsed;
    if (command == "create-gallery") {
        // Returns 2 directly, because parse has already printed the usage message.
        if (!parse(command, arguments,
                   {"--category", "--subcategory", "--nice-name", "--theme", "--template",
                    "--share-group", "--password"},
                   {"--private", "--square-thumbs"}, parsed))
            return 2;
        return createGallery(parsed);
    }
    if (command == "create-category") {
        if (!parse(command, arguments, {"--nice-name"}, {}, parsed)) return 2;
        return createCategory(parsed);
    }
    if (command == "create-subcategory") {
        if (!parse(command, arguments, {"--nice-name"}, {}, parsed)) return 2;
        return createSubcategory(parsed);
    }
    if (!parse(command, arguments, {"--description", "--password", "--hint"}, {}, parsed)) return 2;
    return createShareGroup(parsed);
}

// When canConnect fails, nothing is sent and the message points to choosing an account.
std::shared_ptr<VXSmugmugSession> CreateCommands::loggedInSession() {
    auto session = VXSmugmugSession::create();
    if (!session->canConnect()) {
        fail("there is no current account; run 'kestrin-account login' or 'kestrin-account use'");
        return nullptr;
    }
    // A refused token makes the session forget the name; the message still needs it.
    const std::string account = session->userName().value_or(std::string());
    std::optional<KError> error;
    // If connect fails without setting an error, messageFor supplies the missing-token text.
    if (!session->connect(&error)) {
        fail("cannot log in as " + account + ": " +
             messageFor(error, "no stored access token; run 'kestrin-account login'"));
        return nullptr;
    }
    return session;
}

// Fetches the whole category list on each call. A failed fetch and a failed choice both set
// lookupFailed_ and print why before returning nullptr.
std::shared_ptr<VXSmugMugCategory> CreateCommands::findCategory(
    const std::shared_ptr<VXSmugmugSession>& session, const std::string& choice) {
    std::optional<KError> error;
    auto categories = VXSmugMugCategory::categoriesForSession(session, &error);
    if (!categories) {
        lookupFailed_ = true;
        fail(messageFor(error, "Failed to get categories from SmugMug."));
        return nullptr;
    }
    return choose(
        *categories, choice, [](const VXSmugMugCategory& c) { return c.categoryId(); },
        [](const VXSmugMugCategory& c) { return c.name(); }, "category", err_, lookupFailed_);
}

// The checks on the command line come before loggedInSession. After login, each named record is
// fetched and resolved in the order category, subcategory, theme, template, share group. The first
// one that fails ends the command with exit 1 before anything is created.
int CreateCommands::createGallery(const Arguments& arguments) {
    if (arguments.positional.size() != 1)
        return usageError("create-gallery needs one title (quote a title with spaces)");
    GalleryChoices choices;
    choices.title = arguments.positional[0];
    // As the two messages show, isValidTitle refuses an empty title and one starting with a
    // lower-case letter.
    if (!CreationRules::isValidTitle(choices.title))
        return usageError(choices.title.empty() ? "the title must not be empty"
                                                : "the title '" + choices.title +
                                                      "' must not start with a lower-case letter");
    choices.niceName = arguments.value("--nice-name").value_or(std::string());
    if (auto problem = niceNameProblem(choices.niceName)) return usageError(*problem);
    // Subcategories are looked up by their category's ID, so without a category there is nothing
    // to search.
    if (arguments.value("--subcategory") && !arguments.value("--category"))
        return usageError("--subcategory needs the --category it belongs to");
    const bool withTemplate = arguments.value("--template").has_value();
    // Only the presence of --template is tested, so even --template= with an empty value conflicts
    // with these options.
    if (withTemplate && (arguments.flags.count("--private") ||
                         arguments.flags.count("--square-thumbs") || arguments.value("--password")))
        return usageError(
            "--template supplies privacy, password and thumbnails itself; leave out --private, "
            "--password and --square-thumbs");
    choices.isPublic = !arguments.flags.count("--private");
    choices.squareThumbs = arguments.flags.count("--square-thumbs") > 0;
    if (auto password = arguments.value("--password")) {
        // An empty --password= is refused rather than taken as "no password".
        if (password->empty()) return usageError("the --password must not be empty");
        choices.needPassword = true;
        choices.password = *password;
    }

    auto session = loggedInSession();
    if (!session) return 1;
    std::optional<KError> error;
    if (auto category = arguments.value("--category")) {
        choices.category = findCategory(session, *category);
        if (!choices.category) return 1;
        if (auto subCategory = arguments.value("--subcategory")) {
            // Only the chosen category's subcategories are fetched, so a subcategory name from
            // another category is reported as missing, and the listing shows this category's
            // subcategories.
            auto list = VXSmugMugCategory::subCategoriesForSession(
                session, choices.category->categoryId(), &error);
            if (!list) return fail(messageFor(error, "Failed to get subcategories from SmugMug."));
            choices.subCategory = choose(
                *list, *subCategory,
                [](const VXSmugMugSubCategory& s) { return s.subCategoryId(); },
                [](const VXSmugMugSubCategory& s) { return s.name(); },
                "subcategory of " + choices.category->name(), err_, lookupFailed_);
            if (!choices.subCategory) return 1;
        }
    }
    if (auto theme = arguments.value("--theme")) {
        auto list = VXSmugMugTheme::themesForSession(session, &error);
        if (!list) return fail(messageFor(error, "Failed to get themes from SmugMug."));
        choices.theme = choose(
            *list, *theme, [](const VXSmugMugTheme& t) { return t.themeId(); },
            [](const VXSmugMugTheme& t) { return t.name().value_or(""); }, "theme", err_,
            lookupFailed_);
        if (!choices.theme) return 1;
    }
    if (auto chosen = arguments.value("--template")) {
        auto list = VXSmugMugAlbumTemplate::albumTemplatesForSession(session, &error);
        if (!list) return fail(messageFor(error, "Failed to get album templates from SmugMug."));
        choices.albumTemplate = choose(
            *list, *chosen, [](const VXSmugMugAlbumTemplate& t) { return t.templateId(); },
            [](const VXSmugMugAlbumTemplate& t) { return t.name().value_or(""); }, "template", err_,
            lookupFailed_);
        if (!choices.albumTemplate) return 1;
    }
    if (auto group = arguments.value("--share-group")) {
        auto list = VXSmugMugShareGroup::sharegroupsForSession(session, &error);
        if (!list) return fail(messageFor(error, "Failed to get sharegroups from SmugMug."));
        choices.sharegroup = choose(
            *list, *group, [](const VXSmugMugShareGroup& g) { return g.sharegroupId(); },
            [](const VXSmugMugShareGroup& g) { return g.name().value_or(""); }, "share group", err_,
            lookupFailed_);
        if (!choices.sharegroup) return 1;
    }

    // outcome.album being empty means no gallery exists; adding the gallery to the share group is
    // reported separately in sharegroupError.
    auto outcome = GalleryCreation::createGallery(session, choices);
    if (!outcome.album) return fail(messageFor(outcome.error, "Failed to create gallery."));
    // Printed before the share-group check, so the ID of a gallery that was made is shown even
    // when adding it to the share group fails.
    out_ << outcome.album->albumId() << "\t" << TerminalText::escaped(outcome.album->fullTitle())
         << std::endl;
    // The exit code is 1 even though the gallery exists; its ID line is already on out_.
    if (outcome.sharegroupError)
        return fail("the gallery was created, but adding it to the share group " +
                    choices.sharegroup->name().value_or("") + " failed: " +
                    messageFor(outcome.sharegroupError, "Failed to add album to sharegroup."));
    return 0;
}

int CreateCommands::createCategory(const Arguments& arguments) {
    // Only emptiness is checked here; unlike gallery titles, no first-letter rule applies.
    if (arguments.positional.size() != 1 || arguments.positional[0].empty())
        return usageError("create-category needs one name");
    const std::string name = arguments.positional[0];
    const std::string niceName = arguments.value("--nice-name").value_or(std::string());
    if (auto problem = niceNameProblem(niceName)) return usageError(*problem);
    auto session = loggedInSession();
    if (!session) return 1;
    std::optional<KError> error;
    auto category = VXSmugMugCategory::createCategoryForSession(
        session, name, GalleryCreation::niceNameOptions(niceName), &error);
    if (!category) return fail(messageFor(error, "Failed to create category."));
    out_ << category->categoryId() << "\t" << TerminalText::escaped(category->name()) << std::endl;
    return 0;
}

int CreateCommands::createSubcategory(const Arguments& arguments) {
    // The first positional is the category, by name or ID, and the second is the new subcategory's
    // name.
    if (arguments.positional.size() != 2 || arguments.positional[1].empty())
        return usageError("create-subcategory needs a category and a name");
    const std::string name = arguments.positional[1];
    const std::string niceName = arguments.value("--nice-name").value_or(std::string());
    if (auto problem = niceNameProblem(niceName)) return usageError(*problem);
    auto session = loggedInSession();
    if (!session) return 1;
    // The category is resolved only after login, against the server's list, so an unknown category
    // costs one fetch.
    auto category = findCategory(session, arguments.positional[0]);
    if (!category) return 1;
    std::optional<KError> error;
    auto subCategory = VXSmugMugSubCategory::createSubcategoryForSession(
        session, name, category->categoryId(), GalleryCreation::niceNameOptions(niceName), &error);
    if (!subCategory) return fail(messageFor(error, "Failed to create subcategory."));
    // Printed as "ID<TAB>Category > Subcategory".
    out_ << subCategory->subCategoryId() << "\t" << TerminalText::escaped(category->name()) << " > "
         << TerminalText::escaped(subCategory->name()) << std::endl;
    return 0;
}

int CreateCommands::createShareGroup(const Arguments& arguments) {
    if (arguments.positional.size() != 1 || arguments.positional[0].empty())
        return usageError("create-share-group needs one name");
    ShareGroupChoices choices;
    choices.name = arguments.positional[0];
    choices.description = arguments.value("--description").value_or(std::string());
    // A hint without a password is refused rather than silently dropped.
    if (arguments.value("--hint") && !arguments.value("--password"))
        return usageError("--hint goes with --password");
    if (auto password = arguments.value("--password")) {
        if (password->empty()) return usageError("the --password must not be empty");
        choices.passworded = true;
        choices.password = *password;
        // The hint is read only inside the password branch; without --hint it is empty.
        choices.passwordHint = arguments.value("--hint").value_or(std::string());
    }
    auto session = loggedInSession();
    if (!session) return 1;
    std::optional<KError> error;
    auto group = VXSmugMugShareGroup::createSharegroupForSession(
        session, choices.name, GalleryCreation::sharegroupOptions(choices), &error);
    if (!group) return fail(messageFor(error, "Failed to create sharegroup."));
    out_ << group->sharegroupId() << "\t"
         << TerminalText::escaped(group->name().value_or(choices.name)) << std::endl;
    return 0;
}

}  // namespace kestrin
