// The create-gallery sheet and its three create forms against kestrin-standin: lists loaded in the
// background and remembered choices, the enable rules and field filters, the web-address preview,
// the forms shown in place of the gallery form, and galleries that arrive on the service with
// exactly the settings chosen.
#include "ui/VXCreateGallerySheetController.h"

#include "api/CreationRules.h"
#include "oauth/OAToken.h"
#include "platform/NotificationCenter.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtUiFixture.h"
#include "support/ServiceStandin.h"
#include "support/StandinRecords.h"
#include "ui/PreferenceWriteAlert.h"
#include "ui/VXCreateCategoryController.h"
#include "ui/VXCreateSharegroupController.h"
#include "ui/VXCreateSubcategoryController.h"
#include "ui/VXTransitionView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <vector>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// Google Test uses these overloads when an assertion on a QString or QStringList fails, so the
// message shows the text. A list prints as its entries joined by ", " inside braces; for example
// Family, Other and Travel print as {Family, Other, Travel}.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{' << list.join(", ").toStdString() << '}';
}

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

class CreateGallerySheet : public test::QtUiFixture {
  protected:
    static void SetUpTestSuite() {
        standin_ = new test::ServiceStandin(startSuiteFolder("kestrin-gallery"));
        startApplication();
    }
    static void TearDownTestSuite() {
        stopApplication();
        delete standin_;
        stopSuiteFolder();
    }

    void SetUp() override {
        // Faults injected by an earlier test, including ones with no "times" limit, are removed
        // here so they cannot fail or delay this test's requests.
        standin_->clearFaults();
        // A fresh configuration means no remembered category, theme, template or share group
        // carries over from an earlier test.
        freshConfiguration();
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
        window_->show();
        controller_ = std::make_unique<VXCreateGallerySheetController>(window_.get());
        // Errors go into alerts_ instead of being shown to the user, so a test can count them and
        // check their codes. alertText turns them into a readable failure message.
        controller_->setErrorPresenter(
            [this](QWidget*, const KError& error) { alerts_.push_back(error); });
        // Each sheet ending is appended in order. Tests compare the whole vector, so a second
        // ending or a missing one fails the check.
        QObject::connect(controller_.get(), &VXCreateGallerySheetController::sheetDidEnd,
                         [this](int code) { endings_.push_back(code); });
        // The observer stays registered for as long as the fixture keeps the token in added_.
        added_ = NotificationCenter::defaultCenter().addObserver(
            VXCreateGallerySheetController::kAlbumAddedNotification,
            [this](const Notification& event) {
                // any_cast on a pointer returns null when the payload holds another type, so only
                // notifications that carry an album are recorded.
                if (auto* album = std::any_cast<std::shared_ptr<VXSmugMugAlbum>>(&event.object))
                    announced_.push_back(*album);
            });
        // Each test gets a new session from a new access token, so the lists one test loaded into
        // its session are never reused by the next test.
        session_ = loggedInSession();
    }
    void TearDown() override {
        // The controller is destroyed before the window it was given as the sheet's parent, and
        // the preferences are cleaned up last.
        controller_.reset();
        window_.reset();
        VXKestrinPreferences::cleanup();
    }

    // A session of the stand-in's account, its details loaded, its lists not.
    static std::shared_ptr<VXSmugmugSession> loggedInSession() {
        Value token = standin_->newAccessToken();
        auto session = std::make_shared<VXSmugmugSession>(
            "Kestrin Tester", token["oauth_token"].get<std::string>(), 1);
        session->setAccessToken(
            std::make_shared<OAToken>(token["oauth_token"].get<std::string>(),
                                      token["oauth_token_secret"].get<std::string>()));
        std::optional<KError> error;
        // This is EXPECT rather than ASSERT because the helper has to return a session either way.
        // A failed access check is reported with the error's description, and the test goes on.
        EXPECT_TRUE(session->checkAccess(&error)) << (error ? error->description() : "");
        return session;
    }

    VXCreateGallerySheetController& c() { return *controller_; }

    // Shows the sheet and waits for its lists.
    void show() {
        // A failed ASSERT inside this void helper only returns from the helper, and the calling
        // test keeps running. listsLoading() counts the lists still on their way, and it reaches 0
        // once every menu is filled.
        ASSERT_TRUE(c().showSheetForSession(session_));
        ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    }
    // Chooses the entry as the user would.
    static void choose(QComboBox* menu, const QString& text) {
        // Calling setCurrentIndex alone does not emit activated, which Qt emits only for user
        // interaction. The helper emits activated by hand so the controller reacts as it would to
        // a real choice. A missing entry fails with its text.
        const int index = menu->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        menu->setCurrentIndex(index);
        emit menu->activated(index);
    }
    static QStringList items(const QComboBox* menu) {
        QStringList list;
        // The texts are collected in menu order, so a comparison also checks the order of the
        // entries.
        for (int i = 0; i < menu->count(); ++i) list << menu->itemText(i);
        return list;
    }
    // Presses Create and waits until the result has been handled.
    bool create(QPushButton* button, VXCreateFormController* form = nullptr) {
        bool done = false;
        // Listening is set up before the click, so a result that arrives during the click is not
        // missed. A form reports on its own creationFinished signal, and the gallery form reports
        // on the sheet controller's signal.
        auto connection = form ? QObject::connect(form, &VXCreateFormController::creationFinished,
                                                  [&] { done = true; })
                               : QObject::connect(controller_.get(),
                                                  &VXCreateGallerySheetController::creationFinished,
                                                  [&] { done = true; });
        button->click();
        // The function returns false if the result does not come within the wait of 30. The
        // connection is dropped before returning because the lambda refers to the local variable
        // done.
        const bool finished = waitUntil([&] { return done; }, 30);
        QObject::disconnect(connection);
        return finished;
    }
    // A transition counts as finished once the main view has stopped animating between forms.
    bool transitionDone() { return !c().mainView()->isAnimating(); }
    static std::string alertText(const std::vector<KError>& alerts) {
        std::string text;
        // Each error's description goes on its own line. An empty vector gives an empty string.
        for (const auto& a : alerts) text += a.description() + "\n";
        return text;
    }

    static test::ServiceStandin* standin_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<VXCreateGallerySheetController> controller_;
    std::shared_ptr<VXSmugmugSession> session_;
    std::vector<KError> alerts_;
    std::vector<int> endings_;
    std::vector<std::shared_ptr<VXSmugMugAlbum>> announced_;
    ObserverToken added_;
};

test::ServiceStandin* CreateGallerySheet::standin_ = nullptr;

}  // namespace

TEST_F(CreateGallerySheet, ListsLoadInTheBackgroundAndChoicesAreRemembered) {
    // show() is not used here because it would wait for the lists, and this test checks the state
    // while they are still loading.
    ASSERT_TRUE(c().showSheetForSession(session_));
    ASSERT_TRUE(c().sheet()->isVisible());
    EXPECT_EQ(c().sheet()->parentWidget(), window_.get());
    EXPECT_EQ(c().sheet()->windowModality(), Qt::WindowModal);
    // Four lists on their way: menus off, indicators spinning.
    EXPECT_EQ(c().listsLoading(), 4);
    // Right after showing the sheet, four lists are loading: categories, themes, templates and
    // share groups. The menus they fill stay disabled until their own list arrives.
    for (QComboBox* menu :
         {c().categoryMenu(), c().themeMenu(), c().templateMenu(), c().sharegroupMenu()})
        EXPECT_FALSE(menu->isEnabled()) << menu->objectName().toStdString();
    // In Qt, a QProgressBar whose maximum is 0 shows a busy indicator rather than a percentage.
    EXPECT_EQ(c().themeProgress()->maximum(), 0);
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    EXPECT_TRUE(c().themeProgress()->isHidden());

    // The expected orders are fixed here. Share groups put "None" first, and templates put the
    // entry that means no template first.
    EXPECT_EQ(items(c().categoryMenu()), (QStringList{"Family", "Other", "Travel"}));
    EXPECT_EQ(items(c().templateMenu()),
              (QStringList{"SmugMug Default", "Public Portfolio", "Private Family"}));
    EXPECT_EQ(items(c().sharegroupMenu()), (QStringList{"None", "Clients", "Friends"}));
    // No theme remembered: the one named "default", shown localised.
    EXPECT_EQ(c().themeMenu()->currentText(), "Default");
    // The first template entry means no template, so albumTemplate() is null. The "None" share
    // group has id 0.
    EXPECT_EQ(c().albumTemplate(), nullptr);
    EXPECT_EQ(c().sharegroup()->sharegroupId(), 0u);
    for (QComboBox* menu :
         {c().categoryMenu(), c().themeMenu(), c().templateMenu(), c().sharegroupMenu()})
        EXPECT_TRUE(menu->isEnabled()) << menu->objectName().toStdString();
    EXPECT_TRUE(c().addCategoryButton()->isEnabled());
    EXPECT_TRUE(c().addSharegroupButton()->isEnabled());

    choose(c().categoryMenu(), "Travel");
    // Choosing a category starts a subcategory load, so listsLoading() goes above 0 again and the
    // test waits for it to return to 0.
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    EXPECT_EQ(items(c().subcategoryMenu()), (QStringList{"None selected", "Asia", "Europe"}));
    EXPECT_TRUE(c().subcategoryMenu()->isEnabled());
    choose(c().subcategoryMenu(), "Europe");
    choose(c().themeMenu(), "Black");
    choose(c().templateMenu(), "Public Portfolio");
    choose(c().sharegroupMenu(), "Friends");
    // Each choice is written to the preferences as soon as it is made. The saved ids are compared
    // with the ids of the objects that are selected now.
    auto preferences = VXKestrinPreferences::sharedDefaults();
    EXPECT_EQ(preferences->lastCategoryID(), c().category()->categoryId());
    EXPECT_EQ(preferences->lastSubCategoryID(), c().subCategory()->subCategoryId());
    EXPECT_EQ(preferences->lastThemeID(), c().theme()->themeId());
    EXPECT_EQ(preferences->lastTemplateID(), c().albumTemplate()->templateId());
    EXPECT_EQ(preferences->lastSharegroupID(), c().sharegroup()->sharegroupId());

    // Shown again: the remembered entries, from the session's lists without asking the service.
    c().doCancel();
    // doCancel ends the sheet exactly once, with kCancelled.
    EXPECT_EQ(endings_, std::vector<int>{VXCreateGallerySheetController::kCancelled});
    const uint64_t before = standin_->lastSequence();
    ASSERT_TRUE(c().showSheetForSession(session_));
    // The session already holds its lists, so nothing is loading and the menus are filled at once.
    // The title from the earlier show has been cleared.
    EXPECT_EQ(c().listsLoading(), 0);
    EXPECT_EQ(c().title(), "");
    EXPECT_EQ(c().categoryMenu()->currentText(), "Travel");
    EXPECT_EQ(c().subcategoryMenu()->currentText(), "Europe");
    EXPECT_EQ(c().themeMenu()->currentText(), "Black");
    EXPECT_EQ(c().templateMenu()->currentText(), "Public Portfolio");
    // The thumbnail choice is off because the remembered "Public Portfolio" template brings its
    // own settings.
    EXPECT_FALSE(c().thumbnailsMatrix()->isEnabled());
    EXPECT_EQ(c().sharegroupMenu()->currentText(), "Friends");
    // Pending events run first, so that any late request would be counted before the check.
    settle();
    EXPECT_TRUE(standin_->requests(before).empty());
}

TEST_F(CreateGallerySheet, EnableRulesAndFieldFilters) {
    // A remembered theme that is gone falls back to "default"; "None" alone leaves the share
    // group menu off but the add button on.
    VXKestrinPreferences::sharedDefaults()->setLastThemeID(999999);
    session_->setSharegroups({std::make_shared<VXSmugMugShareGroup>("None", 0)});
    show();
    EXPECT_EQ(c().themeMenu()->currentText(), "Default");
    EXPECT_FALSE(c().sharegroupMenu()->isEnabled());
    EXPECT_TRUE(c().addSharegroupButton()->isEnabled());
    EXPECT_TRUE(c().cancelButton()->isEnabled());
    // Create starts disabled because the title is empty.
    EXPECT_FALSE(c().createButton()->isEnabled());

    // Titles must not start with a lower-case letter.
    QTest::keyClicks(c().titleField(), "iceland");
    // keyClicks types into the field key by key, as a user would. A title that starts with a
    // lower-case letter keeps Create disabled.
    EXPECT_FALSE(c().createButton()->isEnabled());
    c().titleField()->setText("Iceland");
    EXPECT_TRUE(c().createButton()->isEnabled());

    // Nice names: 30 characters at most, letters, digits and "-" only, counted down.
    QTest::keyClicks(c().niceNameField(), "Ice land_2.0");
    // Worked example: "Ice land_2.0" loses the space, the underscore and the dot and becomes
    // "Iceland20", which is 9 characters. The counter then shows 30 − 9 = 21 characters left.
    EXPECT_EQ(c().niceName(), "Iceland20");
    EXPECT_EQ(c().niceNameCounter()->text(), "21");
    c().niceNameField()->clear();
    QTest::keyClicks(c().niceNameField(), QString(30, 'A'));
    // Thirty letters fill the limit, so the counter shows 0. The extra "B" typed next is refused,
    // and the name stays at 30 A's.
    EXPECT_EQ(c().niceNameCounter()->text(), "0");
    QTest::keyClicks(c().niceNameField(), "B");
    EXPECT_EQ(c().niceName(), std::string(30, 'A'));
    EXPECT_TRUE(c().createButton()->isEnabled());
    c().niceNameField()->clear();
    // Nice names follow the same lower-case rule as titles. An empty nice name is allowed, and
    // clearing the field enables Create again.
    QTest::keyClicks(c().niceNameField(), "iceland");
    EXPECT_FALSE(c().createButton()->isEnabled());
    c().niceNameField()->clear();
    EXPECT_TRUE(c().createButton()->isEnabled());

    // The lock box asks for the same password twice; off, the fields are ignored.
    EXPECT_FALSE(c().passwordField()->isEnabled());
    // Checking the lock box enables both password fields. Create stays off until the two fields
    // match exactly, including letter case, so "secreT" does not match "secret".
    c().lockBox()->setChecked(true);
    EXPECT_TRUE(c().passwordField()->isEnabled());
    EXPECT_TRUE(c().retypeField()->isEnabled());
    EXPECT_FALSE(c().createButton()->isEnabled());
    QTest::keyClicks(c().passwordField(), "secret");
    EXPECT_FALSE(c().createButton()->isEnabled());
    QTest::keyClicks(c().retypeField(), "secreT");
    EXPECT_FALSE(c().createButton()->isEnabled());
    c().retypeField()->setText("secret");
    EXPECT_TRUE(c().createButton()->isEnabled());
    c().retypeField()->clear();
    // With the box unchecked, the empty retype field no longer matters and Create is enabled
    // again.
    c().lockBox()->setChecked(false);
    EXPECT_FALSE(c().passwordField()->isEnabled());
    EXPECT_TRUE(c().createButton()->isEnabled());

    // A template brings its own settings; its first entry means none.
    c().lockBox()->setChecked(true);
    // The lock box is checked first so the test can see the template override it. With "Private
    // Family" chosen, the thumbnail, privacy and lock controls are disabled, and Create is enabled
    // even though the lock box is checked with no password typed.
    choose(c().templateMenu(), "Private Family");
    for (QWidget* control : std::initializer_list<QWidget*>{
             c().thumbnailsMatrix(), c().privacyMatrix(), c().lockBox(), c().passwordField()})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(c().createButton()->isEnabled());  // the template's password applies
    EXPECT_FALSE(GalleryCreation::galleryOptions(c().choices()).contains("Password"));
    // Going back to the first template entry enables the controls again and sends no
    // AlbumTemplateID. The lock box is still checked but now has no password, so Create turns off.
    choose(c().templateMenu(), "SmugMug Default");
    for (QWidget* control : std::initializer_list<QWidget*>{
             c().thumbnailsMatrix(), c().privacyMatrix(), c().lockBox(), c().passwordField()})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(GalleryCreation::galleryOptions(c().choices()).contains("AlbumTemplateID"));
    EXPECT_FALSE(c().createButton()->isEnabled());  // the box is on again, without a password

    // A category without subcategories offers only "None selected": no choice.
    choose(c().categoryMenu(), "Other");
    // "Other" has no subcategories. Its menu holds only "None selected", stays disabled, and gives
    // a null subCategory().
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    EXPECT_EQ(items(c().subcategoryMenu()), QStringList{"None selected"});
    EXPECT_FALSE(c().subcategoryMenu()->isEnabled());
    EXPECT_EQ(c().subCategory(), nullptr);
}

TEST_F(CreateGallerySheet, WebAddressPreview) {
    show();
    c().titleField()->setText("Ring Road");
    // The address uses whatever category is selected by default. Its name is read rather than
    // fixed, and the title fills the last part of the address while the nice name is empty.
    EXPECT_EQ(c().urlField()->text().toStdString(),
              "http://kestrintester.smugmug.com/" + c().category()->name() + "/Ring Road");
    choose(c().categoryMenu(), "Travel");
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    choose(c().subcategoryMenu(), "Europe");
    EXPECT_EQ(c().urlField()->text(), "http://kestrintester.smugmug.com/Travel/Europe/Ring Road");
    c().niceNameField()->setText("Ring-Road");
    // A nice name takes the place of the title in the address. Choosing "None selected" removes
    // the subcategory part, and the category and nice name stay.
    EXPECT_EQ(c().urlField()->text(), "http://kestrintester.smugmug.com/Travel/Europe/Ring-Road");
    choose(c().subcategoryMenu(), "None selected");
    EXPECT_EQ(c().urlField()->text(), "http://kestrintester.smugmug.com/Travel/Ring-Road");
}

TEST_F(CreateGallerySheet, FormsShowInPlaceOfTheGalleryFormAndResizeTheSheet) {
    show();
    choose(c().categoryMenu(), "Travel");
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    // The geometry is read only after the sheet has a height, so the sizes compared later are real
    // sizes after layout.
    ASSERT_TRUE(waitUntil([&] { return c().sheet()->height() > 0; }));
    const QRect gallery = c().sheet()->geometry();
    EXPECT_EQ(c().mainView()->currentView(), c().contentView());

    c().addCategoryButton()->click();
    // The current view switches as soon as the button is clicked, while the animation is still
    // running. The sheet's size is checked only after the animation and a short settle.
    EXPECT_EQ(c().mainView()->currentView(), c().categoryController()->view());
    EXPECT_TRUE(c().mainView()->isAnimating());
    ASSERT_TRUE(waitUntil([&] { return transitionDone(); }));
    settle(50);
    // The small form: a shorter sheet, its top edge where it was.
    EXPECT_LT(c().sheet()->height(), gallery.height());
    // The smaller form shrinks the sheet from the bottom, so the top edge stays where it was.
    EXPECT_EQ(c().sheet()->geometry().top(), gallery.top());
    EXPECT_FALSE(c().categoryController()->createButton()->isEnabled());
    // Worked example: 31 C's are typed and the 30-character limit keeps 30, so the counter shows
    // 0. The name field alone is what enables Create.
    QTest::keyClicks(c().categoryController()->niceNameField(), QString(31, 'C'));
    EXPECT_EQ(c().categoryController()->niceName(), std::string(30, 'C'));
    EXPECT_EQ(c().categoryController()->niceNameCounter()->text(), "0");
    QTest::keyClicks(c().categoryController()->nameField(), "Trips");
    EXPECT_TRUE(c().categoryController()->createButton()->isEnabled());
    c().categoryController()->cancelButton()->click();
    EXPECT_EQ(c().mainView()->currentView(), c().contentView());
    ASSERT_TRUE(waitUntil([&] { return transitionDone(); }));
    settle(50);
    // Going back to the gallery form restores both the top edge and the exact height that were
    // recorded before.
    EXPECT_EQ(c().sheet()->geometry().top(), gallery.top());
    EXPECT_EQ(c().sheet()->height(), gallery.height());

    // The subcategory form names the category chosen in the sheet.
    c().addSubcategoryButton()->click();
    // The subcategory form takes its category from the menu in the sheet, which is "Travel" here.
    // Its nice name has the same 30-character limit.
    EXPECT_EQ(c().mainView()->currentView(), c().subcategoryController()->view());
    EXPECT_EQ(c().subcategoryController()->categoryField()->text(), "Travel");
    QTest::keyClicks(c().subcategoryController()->niceNameField(), QString(31, 'S'));
    EXPECT_EQ(c().subcategoryController()->niceName(), std::string(30, 'S'));
    c().subcategoryController()->doCancel();
    EXPECT_EQ(c().mainView()->currentView(), c().contentView());

    // Share group: with the box on, the password typed twice.
    c().addSharegroupButton()->click();
    // Create is enabled by the name alone. Checking the box enables the password and hint fields
    // and turns Create off until the password has been typed twice.
    auto* form = c().sharegroupController();
    EXPECT_EQ(c().mainView()->currentView(), form->view());
    QTest::keyClicks(form->nameField(), "Crew");
    EXPECT_TRUE(form->createButton()->isEnabled());
    EXPECT_FALSE(form->passwordField()->isEnabled());
    form->passwordedBox()->setChecked(true);
    EXPECT_TRUE(form->passwordField()->isEnabled());
    EXPECT_TRUE(form->hintField()->isEnabled());
    EXPECT_FALSE(form->createButton()->isEnabled());
    QTest::keyClicks(form->passwordField(), "pw");
    QTest::keyClicks(form->retypeField(), "pw");
    EXPECT_TRUE(form->createButton()->isEnabled());
    form->passwordedBox()->setChecked(false);
    // With the box unchecked, the typed password is left out of the options even though the fields
    // still hold it.
    EXPECT_FALSE(GalleryCreation::sharegroupOptions(form->choices()).contains("Password"));
    form->doCancel();
    EXPECT_EQ(c().mainView()->currentView(), c().contentView());
    // What was typed stays for the next visit.
    EXPECT_EQ(form->name(), "Crew");
}

TEST_F(CreateGallerySheet, GalleriesArriveWithExactlyTheChosenSettings) {
    struct Case {
        const char* title;
        const char* niceName;
        const char* category;
        const char* subcategory;
        const char* theme;
        const char* albumTemplate;
        const char* sharegroup;
        bool square, isPublic;
        // The first case uses no template and sets a password. The second uses "Public Portfolio",
        // so its stored privacy and thumbnail settings come from that template and not from the
        // radio buttons. The third uses the "Clients" share group and no password.
        const char* password;  // nullptr: the lock box stays off
    } cases[] = {
        {"Fjords", "Fjords-2024", "Travel", "Europe", "Black", "SmugMug Default", "Friends", true,
         false, "s3cret"},
        {"Birthday Cake", "", "Family", nullptr, "Default", "Public Portfolio", "None", false, true,
         nullptr},
        {"Odds", "", "Other", nullptr, "White", "SmugMug Default", "Clients", false, true, nullptr},
    };
    // announced_ and endings_ are cleared for each case, but alerts_ is not. Any alert from an
    // earlier case would therefore also fail the checks of every later case.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.title);
        announced_.clear();
        endings_.clear();
        // The sheet closed after the previous case was created, so each case shows it again with
        // the same session.
        show();
        choose(c().categoryMenu(), k.category);
        ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
        if (k.subcategory) choose(c().subcategoryMenu(), k.subcategory);
        choose(c().themeMenu(), k.theme);
        choose(c().templateMenu(), k.albumTemplate);
        choose(c().sharegroupMenu(), k.sharegroup);
        c().titleField()->setText(k.title);
        c().niceNameField()->setText(k.niceName);
        (k.square ? c().squareThumbsButton() : c().originalThumbsButton())->setChecked(true);
        (k.isPublic ? c().publicButton() : c().privateButton())->setChecked(true);
        // The radio buttons are set even when a template disables them. In that case the stored
        // values must still match the template.
        c().lockBox()->setChecked(k.password != nullptr);
        if (k.password) {
            c().passwordField()->setText(k.password);
            c().retypeField()->setText(k.password);
        }
        // The selected objects are read before Create, while the sheet is still open. These are
        // the values that the stored record is checked against.
        const auto category = c().category();
        const auto subCategory = c().subCategory();
        const auto theme = c().theme();
        const auto albumTemplate = c().albumTemplate();
        const auto sharegroup = c().sharegroup();
        ASSERT_TRUE(c().createButton()->isEnabled());
        // Without a form argument, the wait is on the sheet's own creationFinished signal.
        ASSERT_TRUE(create(c().createButton())) << alertText(alerts_);
        EXPECT_TRUE(alerts_.empty()) << alertText(alerts_);
        EXPECT_EQ(endings_, std::vector<int>{VXCreateGallerySheetController::kCreated});
        EXPECT_FALSE(c().sheet()->isVisible());

        ASSERT_EQ(announced_.size(), 1u);
        auto album = announced_[0];
        EXPECT_EQ(album->title(), k.title);
        EXPECT_EQ(album->category(), category);
        EXPECT_EQ(album->subCategory(), subCategory);
        // The session registers the new album under its id, and it is the same object that the
        // notification announced.
        EXPECT_EQ(session_->albumForID(album->albumId()), album);

        Value account = test::standinAccount(*standin_);
        Value stored = test::recordWithId(account["Albums"], album->albumId());
        EXPECT_EQ(stored["Title"], k.title);
        // When the nice name is empty, the test makes no claim about the stored value.
        if (*k.niceName) {
            EXPECT_EQ(stored["NiceName"], k.niceName);
        }
        EXPECT_EQ(stored["CategoryID"], category->categoryId());
        // A missing SubCategoryID is read as 0, which is the value expected when no subcategory
        // was chosen.
        EXPECT_EQ(stored.value("SubCategoryID", uint64_t(0)),
                  subCategory ? subCategory->subCategoryId() : 0);
        EXPECT_EQ(stored["ThemeID"], theme->themeId());
        // With a template, privacy and square thumbnails come from the template's record, read as
        // true and false when the record leaves them out.
        if (albumTemplate) {
            EXPECT_EQ(stored["AlbumTemplateID"], albumTemplate->templateId());
            Value chosen =
                test::recordWithId(account["AlbumTemplates"], albumTemplate->templateId());
            EXPECT_EQ(stored["Public"], chosen.value("Public", true));
            EXPECT_EQ(stored["SquareThumbs"], chosen.value("SquareThumbs", false));
        } else {
            EXPECT_FALSE(stored.contains("AlbumTemplateID"));
            EXPECT_EQ(stored["Public"], k.isPublic);
            EXPECT_EQ(stored["SquareThumbs"], k.square);
            // A missing Password is read as "", which is what a case without a password expects.
            EXPECT_EQ(stored.value("Password", ""), k.password ? k.password : "");
        }
        // The album must be a member of exactly those groups whose id equals the chosen group's
        // id. With "None", which has id 0, that means it is in no group unless some group has id
        // 0.
        for (const auto& group : account["ShareGroups"]) {
            const bool member = std::find(group["AlbumIDs"].begin(), group["AlbumIDs"].end(),
                                          Value(album->albumId())) != group["AlbumIDs"].end();
            EXPECT_EQ(member, group["id"] == sharegroup->sharegroupId()) << group["Name"];
        }
    }
}

TEST_F(CreateGallerySheet, CreateFormsAddTheirRecordToTheMenuAndSelectIt) {
    show();
    choose(c().categoryMenu(), "Travel");
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));

    // A subcategory: sorted after "None selected", selected, and known to the service.
    c().addSubcategoryButton()->click();
    auto* sub = c().subcategoryController();
    QTest::keyClicks(sub->nameField(), "Arctic");
    ASSERT_TRUE(create(sub->createButton(), sub)) << alertText(alerts_);
    EXPECT_EQ(c().mainView()->currentView(), c().contentView());
    EXPECT_EQ(items(c().subcategoryMenu()),
              (QStringList{"None selected", "Arctic", "Asia", "Europe"}));
    EXPECT_EQ(c().subcategoryMenu()->currentText(), "Arctic");
    ASSERT_TRUE(c().subCategory());
    EXPECT_EQ(test::recordWithId(test::standinAccount(*standin_)["SubCategories"],
                                 c().subCategory()->subCategoryId())["Name"],
              "Arctic");

    // A category with a nice name; then a share group.
    c().addCategoryButton()->click();
    // The new category is selected at once. Selecting it starts a subcategory load, and that load,
    // once waited on, shows a new category with only "None selected".
    auto* category = c().categoryController();
    QTest::keyClicks(category->nameField(), "Wildlife");
    QTest::keyClicks(category->niceNameField(), "Wild-Life");
    ASSERT_TRUE(create(category->createButton(), category)) << alertText(alerts_);
    EXPECT_EQ(c().categoryMenu()->currentText(), "Wildlife");
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    EXPECT_EQ(items(c().subcategoryMenu()), QStringList{"None selected"});
    EXPECT_EQ(test::recordWithId(test::standinAccount(*standin_)["Categories"],
                                 c().category()->categoryId())["NiceName"],
              "Wild-Life");

    c().addSharegroupButton()->click();
    // A new real share group, in addition to "None", is what turns on the share group menu.
    auto* group = c().sharegroupController();
    QTest::keyClicks(group->nameField(), "Rangers");
    ASSERT_TRUE(create(group->createButton(), group)) << alertText(alerts_);
    EXPECT_EQ(c().sharegroupMenu()->currentText(), "Rangers");
    EXPECT_TRUE(c().sharegroupMenu()->isEnabled());

    // A refusal keeps the form open with Create on.
    c().addCategoryButton()->click();
    // The same category form is used again. "Travel" is already a category name, and the nice name
    // is cleared. create() still returns true because the form reports that it finished even when
    // the service refuses.
    category->nameField()->setText("Travel");
    category->niceNameField()->clear();
    ASSERT_TRUE(create(category->createButton(), category));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].code, 42);
    // After the refusal the form stays in view, and both its buttons stay enabled so the user can
    // edit and try again.
    EXPECT_EQ(c().mainView()->currentView(), category->view());
    EXPECT_TRUE(category->createButton()->isEnabled());
    EXPECT_TRUE(category->cancelButton()->isEnabled());
}

TEST_F(CreateGallerySheet, FailuresKeepTheSheetOpenOrTellTheUser) {
    show();
    // Because of "times" 1, only the first matching create call fails. The alert's code is checked
    // as the controller reports it. The sheet stays open with both buttons usable, and nothing is
    // announced.
    standin_->fault({{"match", "smugmug.albums.create"},
                     {"stat", {{"code", 5}, {"message", "Out of galleries"}}},
                     {"times", 1}});
    c().titleField()->setText("Lagoon");
    ASSERT_TRUE(create(c().createButton()));
    ASSERT_EQ(alerts_.size(), 1u) << alertText(alerts_);
    EXPECT_EQ(alerts_[0].code, 51);
    EXPECT_TRUE(c().sheet()->isVisible());
    EXPECT_TRUE(c().createButton()->isEnabled());
    EXPECT_TRUE(c().cancelButton()->isEnabled());
    EXPECT_TRUE(announced_.empty());

    // Created, but the share group refuses it: the gallery stays, the user is told, the sheet
    // closes as after a success.
    alerts_.clear();
    // This fault has no "times", so every add to a share group fails for the rest of the test. The
    // gallery is created first, so it is announced and stored under its title even though an alert
    // is reported.
    standin_->fault({{"match", "smugmug.sharegroups.albums.add"},
                     {"stat", {{"code", 5}, {"message", "Resting"}}}});
    choose(c().sharegroupMenu(), "Friends");
    ASSERT_TRUE(create(c().createButton()));
    ASSERT_EQ(alerts_.size(), 1u) << alertText(alerts_);
    EXPECT_EQ(alerts_[0].code, 92);
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_FALSE(c().sheet()->isVisible());
    EXPECT_EQ(test::recordWithId(test::standinAccount(*standin_)["Albums"],
                                 announced_[0]->albumId())["Title"],
              "Lagoon");
}

TEST_F(CreateGallerySheet, CreatingKeepsTheWindowResponsiveAndALateResultIsDropped) {
    show();
    standin_->fault({{"match", "smugmug.albums.create"}, {"delay", 1.5}});
    c().titleField()->setText("Slow Lane");
    const size_t before = test::standinAccount(*standin_)["Albums"].size();
    bool ticked = false;
    // The timer can fire only if the event loop keeps running during the creation, which shows
    // that the window stays responsive.
    QTimer::singleShot(100, [&] { ticked = true; });
    c().createButton()->click();
    // While the creation is running, the form and both buttons are disabled and the progress bar
    // shows a busy indicator.
    EXPECT_TRUE(c().isWorking());
    EXPECT_FALSE(c().mainView()->isEnabled());
    EXPECT_FALSE(c().cancelButton()->isEnabled());
    EXPECT_FALSE(c().createButton()->isEnabled());
    EXPECT_EQ(c().createProgress()->maximum(), 0);
    // Escape does not close the sheet meanwhile.
    QTest::keyClick(c().sheet(), Qt::Key_Escape);
    // The sheet is still visible after Escape, so it cannot be closed while work is running.
    EXPECT_TRUE(c().sheet()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return ticked; }, 1));
    EXPECT_TRUE(c().isWorking());

    // The export window goes away before the answer: nothing is announced, nothing crashes.
    controller_.reset();
    settle(300);
    EXPECT_TRUE(announced_.empty());
    EXPECT_EQ(test::standinAccount(*standin_)["Albums"].size(), before + 1);
}

// Shown again with another session (as after switching accounts): nothing of the earlier show
// can be chosen, Create waits for the new lists, and a list that fails stays empty and says so.
TEST_F(CreateGallerySheet, AnotherShowOffersOnlyItsOwnLists) {
    // The template and theme chosen here are remembered. The next show must offer them again only
    // from its own newly loaded lists.
    show();
    choose(c().templateMenu(), "Public Portfolio");
    choose(c().themeMenu(), "Black");
    c().doCancel();

    const char* lists[] = {"smugmug.albumtemplates.get", "smugmug.themes.get",
                           "smugmug.categories.get", "smugmug.sharegroups.get"};
    // Each list request is delayed, so the new session's menus can be checked while they are still
    // empty.
    for (const char* method : lists) standin_->fault({{"match", method}, {"delay", 1.0}});
    // A new session does not show the earlier session's entries. All five menus are empty and
    // disabled, and no template or theme is chosen yet.
    ASSERT_TRUE(c().showSheetForSession(loggedInSession()));
    c().titleField()->setText("Lagoon");
    for (QComboBox* menu : {c().templateMenu(), c().themeMenu(), c().categoryMenu(),
                            c().subcategoryMenu(), c().sharegroupMenu()}) {
        EXPECT_EQ(menu->count(), 0) << menu->objectName().toStdString();
        EXPECT_FALSE(menu->isEnabled()) << menu->objectName().toStdString();
    }
    EXPECT_EQ(c().albumTemplate(), nullptr);
    EXPECT_EQ(c().theme(), nullptr);
    EXPECT_FALSE(c().createButton()->isEnabled());
    // doCreate does nothing while Create is disabled, so no work starts.
    c().doCreate();
    EXPECT_FALSE(c().isWorking());
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    EXPECT_TRUE(c().createButton()->isEnabled());
    // Once the new template list has arrived, the remembered template is chosen from it.
    EXPECT_EQ(c().templateMenu()->currentText(), "Public Portfolio");
    c().doCancel();

    // The templates and themes fail: empty menus that say why, and nothing chosen from them.
    for (const char* method : {lists[0], lists[1]})
        standin_->fault({{"match", method}, {"stat", {{"code", 5}, {"message", "Resting"}}}});
    // With the template and theme lists failing, those menus stay empty and disabled and explain
    // why in their placeholder text. The categories still load normally, with no placeholder.
    ASSERT_TRUE(c().showSheetForSession(loggedInSession()));
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    for (QComboBox* menu : {c().templateMenu(), c().themeMenu()}) {
        EXPECT_EQ(menu->count(), 0) << menu->objectName().toStdString();
        EXPECT_FALSE(menu->isEnabled()) << menu->objectName().toStdString();
        EXPECT_EQ(menu->placeholderText(), "Could not be loaded");
    }
    EXPECT_EQ(c().categoryMenu()->placeholderText(), "");
    EXPECT_EQ(items(c().categoryMenu()), (QStringList{"Family", "Other", "Travel"}));
    // Choices built from the failed lists are null rather than anything kept from before.
    const GalleryChoices choices = c().choices();
    EXPECT_EQ(choices.albumTemplate, nullptr);
    EXPECT_EQ(choices.theme, nullptr);
}

// Escape in a create form goes back to the gallery form; on the gallery form it cancels.
TEST_F(CreateGallerySheet, EscapeInAFormReturnsToTheGalleryForm) {
    // The three buttons and their forms are paired so one loop can check Escape in each form.
    show();
    choose(c().categoryMenu(), "Travel");
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    const std::pair<QPushButton*, VXCreateFormController*> forms[] = {
        {c().addCategoryButton(), c().categoryController()},
        {c().addSubcategoryButton(), c().subcategoryController()},
        {c().addSharegroupButton(), c().sharegroupController()},
    };
    for (const auto& [button, form] : forms) {
        button->click();
        ASSERT_EQ(c().mainView()->currentView(), form->view());
        // Focus goes to the form's first line edit, so the Escape key reaches the form and not the
        // sheet. The form goes back to the gallery form without ending the sheet.
        QWidget* focus = form->view()->findChild<QLineEdit*>();
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_EQ(c().mainView()->currentView(), c().contentView());
        EXPECT_TRUE(c().sheet()->isVisible());
        EXPECT_TRUE(endings_.empty());
    }
    // On the gallery form, Escape ends the sheet, and the only ending recorded is kCancelled.
    QTest::keyClick(c().titleField(), Qt::Key_Escape);
    EXPECT_EQ(endings_, std::vector<int>{VXCreateGallerySheetController::kCancelled});
}

// A category whose subcategories could not be loaded still offers "None selected" beside a
// subcategory made in the sheet.
TEST_F(CreateGallerySheet, ANewSubcategoryAfterAFailedLoadKeepsNoneSelected) {
    // Only the subcategory load fails. Its menu stays empty with the placeholder text, and the
    // faults are cleared so that the creation call succeeds.
    show();
    standin_->fault(
        {{"match", "smugmug.subcategories.get"}, {"stat", {{"code", 5}, {"message", "Resting"}}}});
    choose(c().categoryMenu(), "Travel");
    ASSERT_TRUE(waitUntil([&] { return c().listsLoading() == 0; }));
    EXPECT_EQ(c().subcategoryMenu()->count(), 0);
    EXPECT_EQ(c().subcategoryMenu()->placeholderText(), "Could not be loaded");
    standin_->clearFaults();

    c().addSubcategoryButton()->click();
    QTest::keyClicks(c().subcategoryController()->nameField(), "Reunions");
    ASSERT_TRUE(create(c().subcategoryController()->createButton(), c().subcategoryController()));
    // The newly created subcategory is added after a "None selected" entry, which appears even
    // though the failed load never supplied one.
    EXPECT_EQ(items(c().subcategoryMenu()), (QStringList{"None selected", "Reunions"}));
    EXPECT_EQ(c().subcategoryMenu()->currentText(), "Reunions");
}

// A remembered choice that cannot be saved is told at once, over the sheet, naming the file.
TEST_F(CreateGallerySheet, AChoiceThatIsNotSavedIsToldAtOnce) {
    // Both choices fail to save, yet only one alert box is visible. It is a child of the sheet and
    // names the preferences file in its informative text.
    show();
    setPreferencesWritable(false);
    choose(c().themeMenu(), "Black");
    choose(c().sharegroupMenu(), "Friends");
    std::vector<QMessageBox*> shown;
    for (auto* box : c().sheet()->findChildren<QMessageBox*>(
             QString::fromLatin1(PreferenceWriteAlert::kObjectName)))
        if (box->isVisible()) shown.push_back(box);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0]->informativeText().toStdString().find(
                  VXKestrinPreferences::sharedDefaults()->filePath().string()),
              std::string::npos);
    // The alert is closed and the preferences are made writable again before the test ends.
    shown[0]->close();
    setPreferencesWritable(true);
}
