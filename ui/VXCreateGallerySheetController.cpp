/*
 * Drives the create-gallery sheet. It builds the sheet from an interface file and fills its
 * template, category, subcategory, theme and share-group menus, from the session's cached lists or
 * from background requests. It keeps Create in step with what is typed and runs the creation.
 * Background work goes through runInBackground, which hands results back on the UI thread and
 * drops them once generation_ has moved on, so a closed or reshown sheet never receives a stale
 * list. listsLoading_ counts the list loads still outstanding, and Create stays disabled until it
 * is back at zero. Three form controllers create categories, subcategories and share groups and
 * hand their records back through addCategory, addSubCategory and addSharegroup.
 */
#include "ui/VXCreateGallerySheetController.h"

#include "api/CreationRules.h"
#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"
#include "platform/Format.h"
#include "platform/HeadlessRun.h"
#include "platform/InternalInconsistency.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TerminalText.h"
#include "platform/UiThread.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinPreferences.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/PreferenceWriteAlert.h"
#include "ui/VXCreateCategoryController.h"
#include "ui/VXCreateSharegroupController.h"
#include "ui/VXCreateSubcategoryController.h"
#include "ui/VXNiceNameFormatter.h"
#include "ui/VXTransitionView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <iostream>

namespace kestrin {

namespace {

// The catalogue's text for a key, or the English text when the catalogue has none.
std::string textForKey(const char* key, const char* english) {
    // An answer equal to the key is taken as "no translation", so textForKey("default", "Default")
    // yields "Default" when the catalogue has no entry for "default".
    std::string text = localized(key);
    return text == key ? english : text;
}

// The display name given to a theme whose raw name is "default", both when it is remembered and
// when it is chosen as the fallback.
std::string defaultThemeName() {
    return textForKey("default", "Default");
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Compares through QString so that Qt's case folding applies. The template rename below
    // matches the default template's name however the service capitalises it.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The title is the error's alert message when VXKestrinError supplies one, otherwise its localized
// description. The detail is the service's message from userInfo, and only when that value is a
// string.
void showErrorAlert(QWidget* sheet, const KError& error) {
    std::string title = VXKestrinError::alertMessage(error).value_or(error.localizedDescription());
    std::string detail;
    const Value& message = error.userInfo.value(KestrinSmugMugErrorMessage, Value());
    if (message.is_string()) detail = message.get<std::string>();
    // Without a display the dialog cannot be shown, so the text goes to standard error instead,
    // escaped with its line break kept so that title and detail stay on separate lines.
    if (isHeadlessRun()) {
        std::cerr << TerminalText::escaped(title + (detail.empty() ? "" : "\n" + detail),
                                           TerminalText::Lines::Kept)
                  << std::endl;
        return;
    }
    // The title serves as both the window title and the main text; the detail, possibly empty,
    // becomes the informative text.
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(title), QMessageBox::Ok, sheet);
    box.setInformativeText(QString::fromStdString(detail));
    // Window-modal, so only the sheet's window is blocked while exec runs its local event loop
    // until Ok is pressed.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

// Fills the menu with the entries' names.
template <typename List, typename NameOf>
void fillMenu(QComboBox* menu, const List& list, NameOf nameOf) {
    // Signals are blocked while the menu is rebuilt, so the index changes from clearing and
    // refilling reach no listener. Null entries still get an empty item, which keeps menu position
    // i matching list entry i; selected() relies on that.
    QSignalBlocker blocker(menu);
    menu->clear();
    for (const auto& entry : list)
        menu->addItem(QString::fromStdString(entry ? nameOf(*entry) : ""));
}

// The index of the first entry with that identifier, or -1.
template <typename List, typename IdOf>
int indexOfId(const List& list, uint64_t id, IdOf idOf) {
    // Linear search that skips null entries and returns the first match. A result of -1 makes
    // select() leave the menu as it is.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && idOf(*list[i]) == id) return static_cast<int>(i);
    return -1;
}

template <typename List, typename NameOf>
int indexOfName(const List& list, const std::string& name, NameOf nameOf) {
    // Exact, case-sensitive name match where the first entry wins. addCategory, addSubCategory and
    // addSharegroup use it to select a record they just added, so with duplicate names the earlier
    // entry is selected.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && nameOf(*list[i]) == name) return static_cast<int>(i);
    return -1;
}

template <typename List>
typename List::value_type selected(const QComboBox* menu, const List& list) {
    // Maps the menu's current index back to the list it was filled from. No selection (-1), an
    // index beyond the list, or a missing menu each give a null result.
    if (!menu) return nullptr;
    const int index = menu->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)];
}

void select(QComboBox* menu, int index) {
    // An index of -1 from a failed lookup, or any index out of range, leaves the current selection
    // untouched. The change is made with signals blocked, so it never counts as a user's choice.
    if (index < 0 || index >= menu->count()) return;
    QSignalBlocker blocker(menu);
    menu->setCurrentIndex(index);
}

// Accessors passed to the generic helpers, so the same fill and search code serves all five lists.
const auto categoryId = [](const VXSmugMugCategory& c) { return c.categoryId(); };
const auto categoryName = [](const VXSmugMugCategory& c) { return c.name(); };
const auto subCategoryId = [](const VXSmugMugSubCategory& s) { return s.subCategoryId(); };
const auto subCategoryName = [](const VXSmugMugSubCategory& s) { return s.name(); };
const auto themeId = [](const VXSmugMugTheme& t) { return t.themeId(); };
// Themes, templates and share groups may have no name; those appear as blank menu entries.
const auto themeName = [](const VXSmugMugTheme& t) { return t.name().value_or(""); };
const auto templateId = [](const VXSmugMugAlbumTemplate& t) { return t.templateId(); };
const auto templateName = [](const VXSmugMugAlbumTemplate& t) { return t.name().value_or(""); };
const auto sharegroupId = [](const VXSmugMugShareGroup& g) { return g.sharegroupId(); };
const auto sharegroupName = [](const VXSmugMugShareGroup& g) { return g.name().value_or(""); };

}  // namespace

// Nothing is built here. window_ only becomes the sheet's parent when createSheet loads the
// interface.
VXCreateGallerySheetController::VXCreateGallerySheetController(QWidget* window, QObject* parent)
    : QObject(parent), window_(window) {}

// setWindow parents the sheet to the window, not to this object, so it is deleted explicitly. The
// event filter is removed first so that no event is routed to this controller while it is being
// destroyed.
VXCreateGallerySheetController::~VXCreateGallerySheetController() {
    // Waits for running work; its result then finds no controller and is dropped.
    requestQueue_.reset();
    if (sheet_) {
        sheet_->removeEventFilter(this);
        delete sheet_.data();
    }
}

// Reparenting passes the existing window flags, so the sheet stays a dialog under the new window
// instead of becoming an embedded child widget.
void VXCreateGallerySheetController::setWindow(QWidget* window) {
    window_ = window;
    if (sheet_ && sheet_->parentWidget() != window)
        sheet_->setParent(window, sheet_->windowFlags());
}

// --- Interface -----------------------------------------------------------------------------------

bool VXCreateGallerySheetController::createSheet() {
    // The sheet is built once and reused on every show; later calls return at once.
    if (sheet_) return true;
    L4_DEBUG("Create create gallery sheet");
    // The interface file names VXTransitionView, which the loader cannot construct by itself, so a
    // factory is supplied.
    InterfaceFileLoader::Factories factories{
        {QStringLiteral("VXTransitionView"),
         [](QWidget* parent) -> QWidget* { return new VXTransitionView(parent); }}};
    QWidget* root =
        InterfaceFileLoader::load(QString::fromLatin1(kInterfaceName), window_, factories);
    // The root must be a QDialog and have every outlet. Otherwise the whole loaded tree is deleted
    // and sheet_ stays unset, so a later call tries again.
    auto* sheet = qobject_cast<QDialog*>(root);
    if (!sheet || !takeOutlets(sheet)) {
        L4_WARN("The create gallery sheet's interface file lacks a control");
        delete root;
        return false;
    }
    // sheetObject_ is the dialog that eventFilter compares watched objects against.
    sheet_ = sheet;
    sheetObject_ = sheet;
    // The request queue is created together with the sheet; runInBackground posts to it and is
    // only reached after this point.
    requestQueue_ = std::make_unique<OperationQueue>("CreateGalleryQueue");

    // The three form controllers are QObject children of this controller and go with it.
    categoryController_ = new VXCreateCategoryController(this);
    subcategoryController_ = new VXCreateSubcategoryController(this);
    sharegroupController_ = new VXCreateSharegroupController(this);
    // A form that lacks a control fails the whole sheet, just like a missing gallery-form outlet.
    if (!categoryController_->attachTo(sheet) || !subcategoryController_->attachTo(sheet) ||
        !sharegroupController_->attachTo(sheet)) {
        L4_WARN("The create gallery sheet's interface file lacks a form control");
        delete sheet;
        return false;
    }
    // Each form needs the sheet back so that it can deliver its new record and use the sheet's
    // queue and error display.
    for (VXCreateFormController* form : std::initializer_list<VXCreateFormController*>{
             categoryController_, subcategoryController_, sharegroupController_})
        form->setMainController(this);

    // The validator restricts what can be typed into the nice name; the counter and isValid check
    // it again.
    niceNameField_->setValidator(new VXNiceNameFormatter(niceNameField_));
    // Indicators keep their layout space while hidden, so showing a spinner does not shift the
    // controls; they all start stopped.
    for (QProgressBar* indicator : {categoryProgress_, subcategoryProgress_, themeProgress_,
                                    templateProgress_, sharegroupProgress_, createProgress_}) {
        QSizePolicy policy = indicator->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        indicator->setSizePolicy(policy);
        setSpinning(indicator, false);
    }
    // Return presses the Create button of the form shown, and nothing else.
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Starting choices: original thumbnails, public, no password. resetForm leaves these as the
    // user last set them.
    originalThumbsButton_->setChecked(true);
    publicButton_->setChecked(true);
    lockBox_->setChecked(false);

    // Each edit updates the nice-name counter and the address preview, then revalidates Create.
    connect(titleField_, &QLineEdit::textChanged, this,
            &VXCreateGallerySheetController::controlTextDidChange);
    connect(niceNameField_, &QLineEdit::textChanged, this,
            &VXCreateGallerySheetController::controlTextDidChange);
    connect(passwordField_, &QLineEdit::textChanged, this,
            &VXCreateGallerySheetController::controlTextDidChange);
    connect(retypeField_, &QLineEdit::textChanged, this,
            &VXCreateGallerySheetController::controlTextDidChange);
    connect(lockBox_, &QCheckBox::toggled, this, &VXCreateGallerySheetController::lockItDownChange);
    // activated fires only on a user's pick, not on programmatic selection, so filling and
    // selecting menus in code never rewrites the remembered preferences.
    connect(categoryMenu_, &QComboBox::activated, this,
            &VXCreateGallerySheetController::setCategoryFrom);
    connect(subcategoryMenu_, &QComboBox::activated, this,
            &VXCreateGallerySheetController::setSubcategoryFrom);
    connect(themeMenu_, &QComboBox::activated, this, &VXCreateGallerySheetController::setThemeFrom);
    connect(templateMenu_, &QComboBox::activated, this,
            &VXCreateGallerySheetController::setTemplateFrom);
    connect(sharegroupMenu_, &QComboBox::activated, this,
            &VXCreateGallerySheetController::setSharegroupFrom);
    // These slots repeat their own guards, so a click that arrives while work is running does
    // nothing.
    connect(createButton_, &QPushButton::clicked, this, &VXCreateGallerySheetController::doCreate);
    connect(cancelButton_, &QPushButton::clicked, this, &VXCreateGallerySheetController::doCancel);
    connect(addCategoryButton_, &QPushButton::clicked, this,
            &VXCreateGallerySheetController::createCategory);
    connect(addSubcategoryButton_, &QPushButton::clicked, this,
            &VXCreateGallerySheetController::createSubCategory);
    connect(addSharegroupButton_, &QPushButton::clicked, this,
            &VXCreateGallerySheetController::createSharegroup);

    // Escape and the window's close button act as Cancel, and like it not while creating.
    sheet_->installEventFilter(this);
    // closing_ is true while endSheet calls done, so a rejection raised from there is not logged
    // and handled a second time as the user's cancel.
    connect(sheet_, &QDialog::rejected, this, [this] {
        if (!closing_) {
            L4_INFO("Do cancel");
            configured_ = false;
        }
    });
    // finished fires however the sheet closes: Create, Cancel, Escape or the window's close
    // button.
    connect(sheet_, &QDialog::finished, this, [this](int returnCode) {
        // Work still running for this show no longer concerns the sheet.
        ++generation_;
        // Loads started for this show can no longer report back, so the count restarts; otherwise
        // a later show could find Create blocked for good.
        listsLoading_ = 0;
        emit sheetDidEnd(returnCode);
    });
    return true;
}

// Each outlet is looked up by its object name in the interface file. A name that is missing or has
// the wrong type leaves that member null.
bool VXCreateGallerySheetController::takeOutlets(QWidget* root) {
    using L = InterfaceFileLoader;
    mainView_ = L::outlet<VXTransitionView>(root, "mainView");
    contentView_ = L::outlet<QWidget>(root, "galleryForm");
    titleField_ = L::outlet<QLineEdit>(root, "titleField");
    niceNameField_ = L::outlet<QLineEdit>(root, "niceNameField");
    niceNameCounter_ = L::outlet<QLabel>(root, "niceNameCounter");
    urlField_ = L::outlet<QLineEdit>(root, "urlField");
    categoryMenu_ = L::outlet<QComboBox>(root, "categoryMenu");
    subcategoryMenu_ = L::outlet<QComboBox>(root, "subcategoryMenu");
    themeMenu_ = L::outlet<QComboBox>(root, "themeMenu");
    templateMenu_ = L::outlet<QComboBox>(root, "templateMenu");
    sharegroupMenu_ = L::outlet<QComboBox>(root, "sharegroupMenu");
    categoryProgress_ = L::outlet<QProgressBar>(root, "categoryProgress");
    subcategoryProgress_ = L::outlet<QProgressBar>(root, "subcategoryProgress");
    themeProgress_ = L::outlet<QProgressBar>(root, "themeProgress");
    templateProgress_ = L::outlet<QProgressBar>(root, "templateProgress");
    sharegroupProgress_ = L::outlet<QProgressBar>(root, "sharegroupProgress");
    createProgress_ = L::outlet<QProgressBar>(root, "createProgress");
    thumbnailsMatrix_ = L::outlet<QWidget>(root, "thumbnailsMatrix");
    privacyMatrix_ = L::outlet<QWidget>(root, "privacyMatrix");
    squareThumbsButton_ = L::outlet<QRadioButton>(root, "squareThumbsButton");
    originalThumbsButton_ = L::outlet<QRadioButton>(root, "originalThumbsButton");
    publicButton_ = L::outlet<QRadioButton>(root, "publicButton");
    privateButton_ = L::outlet<QRadioButton>(root, "privateButton");
    lockBox_ = L::outlet<QCheckBox>(root, "lockBox");
    passwordField_ = L::outlet<QLineEdit>(root, "passwordField");
    retypeField_ = L::outlet<QLineEdit>(root, "retypeField");
    createButton_ = L::outlet<QPushButton>(root, "createButton");
    cancelButton_ = L::outlet<QPushButton>(root, "cancelButton");
    addCategoryButton_ = L::outlet<QPushButton>(root, "addCategoryButton");
    addSubcategoryButton_ = L::outlet<QPushButton>(root, "addSubcategoryButton");
    addSharegroupButton_ = L::outlet<QPushButton>(root, "addSharegroupButton");
    // Every outlet is required; a single null makes createSheet discard the interface.
    return mainView_ && contentView_ && titleField_ && niceNameField_ && niceNameCounter_ &&
           urlField_ && categoryMenu_ && subcategoryMenu_ && themeMenu_ && templateMenu_ &&
           sharegroupMenu_ && categoryProgress_ && subcategoryProgress_ && themeProgress_ &&
           templateProgress_ && sharegroupProgress_ && createProgress_ && thumbnailsMatrix_ &&
           privacyMatrix_ && squareThumbsButton_ && originalThumbsButton_ && publicButton_ &&
           privateButton_ && lockBox_ && passwordField_ && retypeField_ && createButton_ &&
           cancelButton_ && addCategoryButton_ && addSubcategoryButton_ && addSharegroupButton_;
}

// Only events for the sheet itself are examined; everything else passes on unchanged.
bool VXCreateGallerySheetController::eventFilter(QObject* watched, QEvent* event) {
    // Escape in a create form goes back to the gallery form, not out of the sheet.
    if (watched == sheetObject_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && mainView_ &&
        mainView_->currentView() != contentView_) {
        // The Escape is consumed even while busy, so the dialog's own Escape handling cannot close
        // the sheet from inside a form.
        if (!isBusy()) showMainView();
        return true;
    }
    // While something is being created, closing the window and pressing Escape are both swallowed,
    // so a running request keeps its sheet until its result arrives.
    if (watched == sheetObject_ && isBusy()) {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return QObject::eventFilter(watched, event);
}

// Busy means the gallery is being created or one of the three forms is creating its record. The
// null checks allow the call before createSheet has made the forms.
bool VXCreateGallerySheetController::isBusy() const {
    return working_ || (categoryController_ && categoryController_->isWorking()) ||
           (subcategoryController_ && subcategoryController_->isWorking()) ||
           (sharegroupController_ && sharegroupController_->isWorking());
}

// --- Showing -----------------------------------------------------------------------------------

bool VXCreateGallerySheetController::showSheetForSession(
    std::shared_ptr<VXSmugmugSession> session) {
    // A null session is a programming error, not a user error.
    require(session != nullptr, "Session must not be nil");
    // There is no sheet without a display, so the user is pointed to the command-line steps and
    // the call reports failure.
    if (isHeadlessRun()) {
        std::cerr << localized(
                         "Galleries cannot be created without a display: run `kestrin-account "
                         "create-gallery`, then choose the gallery with `kestrin-account "
                         "gallery`.")
                  << std::endl;
        return false;
    }
    if (!createSheet()) return false;
    // Bumping the generation first makes any result from an earlier show be dropped on arrival.
    // The session is set before the lists load, and the menus are cleared before loading, so
    // cached lists install into empty menus.
    ++generation_;
    listsLoading_ = 0;
    session_ = std::move(session);
    resetForm();
    clearLists();
    loadTemplates();
    loadCategories();
    loadThemes();
    loadSharegroups();
    for (VXCreateFormController* form : std::initializer_list<VXCreateFormController*>{
             categoryController_, subcategoryController_, sharegroupController_})
        form->setSession(session_);
    // configured_ remains true until the user cancels or a gallery is created.
    configured_ = true;
    // open() returns immediately; the outcome arrives later through finished and sheetDidEnd.
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->open();
    return true;
}

void VXCreateGallerySheetController::resetForm() {
    // Clears any working state left from an earlier show, since a new show starts idle.
    working_ = false;
    {
        // Signals are blocked so that clearing the fields does not run controlTextDidChange, which
        // would recompute the address and revalidate in the middle of the reset.
        QSignalBlocker title(titleField_), nice(niceNameField_);
        titleField_->clear();
        niceNameField_->clear();
    }
    // Passwords are not kept from one gallery to the next.
    passwordField_->clear();
    retypeField_->clear();
    // An empty nice name leaves the whole allowance; the counter shows how many characters are
    // still free.
    niceNameCounter_->setText(QString::number(static_cast<int>(CreationRules::kNiceNameMaxLength)));
    urlField_->clear();
    setSheetEnabled(true);
    for (QProgressBar* indicator : {categoryProgress_, subcategoryProgress_, themeProgress_,
                                    templateProgress_, sharegroupProgress_, createProgress_})
        setSpinning(indicator, false);
    cancelButton_->setEnabled(true);
    // Create starts disabled; validate enables it once the fields are valid and every list has
    // loaded.
    createButton_->setEnabled(false);
    // The gallery form, without a transition: the sheet is not on screen yet.
    mainView_->setCurrentWidget(contentView_);
    // Makes Return press Create on the gallery form, since createSheet cleared the default from
    // every button.
    createButton_->setDefault(true);
    // Brings the password fields in line with the lock box, which keeps its state from the last
    // show, and revalidates.
    lockItDownChange();
}

void VXCreateGallerySheetController::clearLists() {
    // Nothing of an earlier show (perhaps another account's) may stay choosable.
    templates_.clear();
    categories_.clear();
    subCategories_.clear();
    themes_.clear();
    sharegroups_.clear();
    for (QComboBox* menu :
         {templateMenu_, categoryMenu_, subcategoryMenu_, themeMenu_, sharegroupMenu_}) {
        QSignalBlocker blocker(menu);
        menu->clear();
        // The placeholder text is removed here and set again only by listFinished when a load
        // fails.
        menu->setPlaceholderText(QString());
        menu->setEnabled(false);
    }
    // The add buttons come back on as each list installs; a form could not place a new record into
    // a list that is not there yet.
    addCategoryButton_->setEnabled(false);
    addSubcategoryButton_->setEnabled(false);
    addSharegroupButton_->setEnabled(false);
}

void VXCreateGallerySheetController::listFinished(QProgressBar* indicator, QComboBox* menu,
                                                  bool loaded) {
    // One outstanding load fewer. With four loads started, Create can be enabled only after the
    // fourth of them has called this.
    --listsLoading_;
    setSpinning(indicator, false);
    // An empty menu says why it is empty.
    menu->setPlaceholderText(loaded ? QString()
                                    : QString::fromStdString(localized("Could not be loaded")));
    validate();
}

void VXCreateGallerySheetController::setSpinning(QProgressBar* indicator, bool running) {
    // A range of 0 to 0 turns a QProgressBar into a busy animation. 0 to 1 with value 0 is a plain
    // empty bar, which is then hidden.
    indicator->setRange(0, running ? 0 : 1);
    indicator->setValue(0);
    indicator->setVisible(running);
}

template <typename Result>
void VXCreateGallerySheetController::runInBackground(std::function<Result()> work,
                                                     std::function<void(Result)> done) {
    // The guarded pointer lets a result that outlives this controller find it gone and be dropped.
    QPointer<VXCreateGallerySheetController> self(this);
    // The generation at submission marks which show the result belongs to.
    const uint64_t generation = generation_;
    requestQueue_->addOperation([self, generation, work = std::move(work), done = std::move(done)] {
        // When work throws, done still runs with this default-constructed value. For the list
        // loads that is an empty optional, handled as a failed load, so the loading count still
        // goes down.
        Result result{};
        try {
            result = work();
        } catch (const std::exception& e) {
            L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
        }
        // The result is handed back on the UI thread, because every handler touches widgets.
        UiThread::post([self, generation, done, result = std::move(result)] {
            // Results for a closed or reshown sheet, or for a sheet that no longer exists, are
            // dropped here.
            if (!self || self->generation_ != generation || !self->sheet_) return;
            try {
                done(result);
            } catch (const std::exception& e) {
                L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            }
        });
    });
}

// --- Lists -------------------------------------------------------------------------------------

void VXCreateGallerySheetController::loadTemplates() {
    // An empty list was a failed or empty load: ask again.
    if (auto cached = session_->albumTemplates(); cached && !cached->empty()) {
        // A non-empty cached list is used without a request and without renaming. The cached
        // entries are the ones renamed when they were first fetched, because the lists hold shared
        // records.
        installTemplates(*cached, false);
        return;
    }
    // A counted load: the menu is disabled, the spinner starts and validate sees the higher count
    // and disables Create.
    templateMenu_->setEnabled(false);
    setSpinning(templateProgress_, true);
    ++listsLoading_;
    validate();
    // The work captures its own copy of the session, so the background thread never reads
    // session_.
    auto session = session_;
    runInBackground<std::optional<AlbumTemplateList>>(
        [session] { return VXSmugMugAlbumTemplate::albumTemplatesForSession(session, nullptr); },
        [this](std::optional<AlbumTemplateList> list) {
            // The count is decreased before installing, because applyTemplate's validate runs
            // during the install and has to see the lower count.
            listFinished(templateProgress_, templateMenu_, list.has_value());
            // A failed load leaves the menu empty and disabled.
            if (list) {
                // Only a list that arrived is cached. After a failure the cache stays empty, so
                // the next show asks again.
                session_->setAlbumTemplates(*list);
                installTemplates(*list, true);
            }
            emit listLoaded();
        });
}

void VXCreateGallerySheetController::installTemplates(const AlbumTemplateList& list, bool fresh) {
    templates_ = list;
    // Only freshly fetched lists are touched, and only their first entry, which is the one
    // albumTemplate() treats as choosing no template. Its service name is replaced by localized
    // text, whatever its capitalisation.
    if (fresh && !templates_.empty() && templates_[0] &&
        equalsIgnoringCase(templates_[0]->name().value_or(""), "smugmug default"))
        templates_[0]->setName(textForKey("smugmug default", "SmugMug Default"));
    fillMenu(templateMenu_, templates_, templateName);
    // A remembered ID of 0, or one no longer listed, gives -1. The menu then keeps the first entry
    // that filling made current, so no template is chosen.
    const uint64_t remembered = VXKestrinPreferences::sharedDefaults()->lastTemplateID();
    const int index = remembered ? indexOfId(templates_, remembered, templateId) : -1;
    select(templateMenu_, index);
    applyTemplate(index >= 0);
    // The menu opens even after an empty cached list is ignored, since only a fetched or non-empty
    // list reaches this point.
    templateMenu_->setEnabled(true);
}

void VXCreateGallerySheetController::loadCategories() {
    // Like the templates, a cached empty list counts as not yet loaded.
    if (auto cached = session_->categories(); cached && !cached->empty()) {
        installCategories(*cached, false);
        return;
    }
    categoryMenu_->setEnabled(false);
    setSpinning(categoryProgress_, true);
    ++listsLoading_;
    validate();
    auto session = session_;
    runInBackground<std::optional<CategoryList>>(
        [session] { return VXSmugMugCategory::categoriesForSession(session, nullptr); },
        [this](std::optional<CategoryList> list) {
            listFinished(categoryProgress_, categoryMenu_, list.has_value());
            // A failed load stores an empty list. The next show treats it as not loaded and
            // fetches again, while this show installs the empty list and disables the menu.
            session_->setCategories(list.value_or(CategoryList()));
            // The menu is filled from what the session now holds, so it matches the cache that
            // addCategory later extends.
            if (auto stored = session_->categories()) installCategories(*stored, true);
            emit listLoaded();
        });
}

void VXCreateGallerySheetController::installCategories(const CategoryList& list, bool fresh) {
    // The entries are shared with the session's cache, so subcategory lists set on a category stay
    // with it for later shows.
    categories_ = list;
    fillMenu(categoryMenu_, categories_, categoryName);
    const uint64_t remembered = VXKestrinPreferences::sharedDefaults()->lastCategoryID();
    // Without a remembered category, or when it is gone, the first entry stays selected.
    if (remembered) select(categoryMenu_, indexOfId(categories_, remembered, categoryId));
    categoryMenu_->setEnabled(!categories_.empty());
    // Adding a category needs only a loaded list, even an empty one; adding a subcategory needs a
    // category to add it to.
    addCategoryButton_->setEnabled(true);
    addSubcategoryButton_->setEnabled(!categories_.empty());
    // false: the subcategories load or show without rewriting the remembered category, and the
    // remembered subcategory gets selected.
    applyCategory(false);
    if (fresh) updateUrlField();
}

void VXCreateGallerySheetController::loadThemes() {
    if (auto cached = session_->themes(); cached && !cached->empty()) {
        installThemes(*cached);
        return;
    }
    themeMenu_->setEnabled(false);
    setSpinning(themeProgress_, true);
    ++listsLoading_;
    validate();
    auto session = session_;
    runInBackground<std::optional<ThemeList>>(
        [session] { return VXSmugMugTheme::themesForSession(session, nullptr); },
        [this](std::optional<ThemeList> list) {
            listFinished(themeProgress_, themeMenu_, list.has_value());
            // As with categories, a failure stores and installs an empty list, which leaves the
            // theme menu disabled.
            session_->setThemes(list.value_or(ThemeList()));
            installThemes(list.value_or(ThemeList()));
            emit listLoaded();
        });
}

void VXCreateGallerySheetController::installThemes(const ThemeList& list) {
    themes_ = list;
    const uint64_t remembered = VXKestrinPreferences::sharedDefaults()->lastThemeID();
    // The remembered theme wins when it is still offered; its raw "default" name is shown
    // localized.
    int index = remembered ? indexOfId(themes_, remembered, themeId) : -1;
    if (index >= 0) {
        if (themeName(*themes_[index]) == "default") themes_[index]->setName(defaultThemeName());
    } else {
        // No theme remembered, or it is gone: the one named "default", else the first.
        index = 0;
        for (size_t i = 0; i < themes_.size(); ++i) {
            const std::string name = themes_[i] ? themeName(*themes_[i]) : "";
            if (name == "default" || name == defaultThemeName()) {
                index = static_cast<int>(i);
                break;
            }
        }
        // Guards the empty list, where index 0 has no entry.
        if (!themes_.empty() && themes_[index]) {
            L4_INFO("Default theme %@ entry %d", themes_[index]->description(), index);
            if (themeName(*themes_[index]) == "default")
                themes_[index]->setName(defaultThemeName());
        }
    }
    fillMenu(themeMenu_, themes_, themeName);
    select(themeMenu_, index);
    themeMenu_->setEnabled(!themes_.empty());
}

void VXCreateGallerySheetController::loadSharegroups() {
    if (auto cached = session_->sharegroups(); cached && !cached->empty()) {
        installSharegroups(*cached);
        return;
    }
    sharegroupMenu_->setEnabled(false);
    setSpinning(sharegroupProgress_, true);
    ++listsLoading_;
    validate();
    auto session = session_;
    runInBackground<std::optional<ShareGroupList>>(
        [session] { return VXSmugMugShareGroup::sharegroupsForSession(session, nullptr); },
        [this](std::optional<ShareGroupList> list) {
            listFinished(sharegroupProgress_, sharegroupMenu_, list.has_value());
            session_->setSharegroups(list.value_or(ShareGroupList()));
            installSharegroups(*session_->sharegroups());
            emit listLoaded();
        });
}

void VXCreateGallerySheetController::installSharegroups(const ShareGroupList& list) {
    // "None" first, then the share groups in the session's order (by name).
    sharegroups_ = list;
    // A stable partition keeps the session's order within each group. Entries with ID 0 move to
    // the front, and null entries fall into the back group.
    std::stable_partition(sharegroups_.begin(), sharegroups_.end(),
                          [](const auto& group) { return group && group->sharegroupId() == 0; });
    fillMenu(sharegroupMenu_, sharegroups_, sharegroupName);
    // A remembered 0 selects "None".
    select(sharegroupMenu_,
           indexOfId(sharegroups_, VXKestrinPreferences::sharedDefaults()->lastSharegroupID(),
                     sharegroupId));
    // "None" alone offers no choice.
    sharegroupMenu_->setEnabled(sharegroups_.size() >= 2);
    // Adding a group is possible even when "None" is the only entry.
    addSharegroupButton_->setEnabled(true);
}

// --- Choices -----------------------------------------------------------------------------------

void VXCreateGallerySheetController::setCategoryFrom() {
    // A user's pick: unlike installCategories, this writes the choice to the preferences.
    applyCategory(true);
}

void VXCreateGallerySheetController::applyCategory(bool userChose) {
    auto category = this->category();
    // No category selected: the subcategory menu is emptied and disabled, and the address drops
    // the category.
    if (!category) {
        fillMenu(subcategoryMenu_, SubCategoryList(), subCategoryName);
        subCategories_.clear();
        subcategoryMenu_->setEnabled(false);
        updateUrlField();
        return;
    }
    L4_DEBUG("Category %@", category->description());
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // A newly chosen category clears the remembered subcategory, which belonged to the old one.
    // The check around the writes shows an alert if the preferences could not be saved.
    if (userChose) {
        PreferenceWriteCheck check;
        preferences->setLastCategoryID(category->categoryId());
        preferences->setLastSubCategoryID(0);
        PreferenceWriteAlert::showIfFailed(sheet_, check);
    }
    const auto list = category->subCategories();
    // Only the placeholder, and the account's subcategories were never loaded: ask the service.
    const bool hasList = list.size() > 1 || (!list.empty() && !session_->subCategories()->empty());
    // Example: a list holding only the placeholder, in an account whose subcategory list is empty,
    // gives hasList false, and the category's subcategories are fetched. Two or more entries
    // always count as loaded.
    if (hasList) {
        // The remembered subcategory is selected only when the category was not just picked, since
        // picking it set the remembered subcategory to 0.
        showSubCategories(category, !userChose);
    } else {
        // Not the previous category's subcategories while this one's load.
        fillMenu(subcategoryMenu_, SubCategoryList(), subCategoryName);
        subCategories_.clear();
        subcategoryMenu_->setEnabled(false);
        setSpinning(subcategoryProgress_, true);
        ++listsLoading_;
        validate();
        auto session = session_;
        runInBackground<std::optional<SubCategoryList>>(
            [session, category] {
                return VXSmugMugCategory::subCategoriesForSession(session, category->categoryId(),
                                                                  nullptr);
            },
            [this, category, userChose](std::optional<SubCategoryList> result) {
                // The load counts as finished without failure when the user has moved to another
                // category, so the failure placeholder never appears on a menu that shows a
                // different category.
                listFinished(subcategoryProgress_, subcategoryMenu_,
                             result.has_value() || this->category() != category);
                if (result) {
                    // A default-constructed subcategory goes first as the "none" entry;
                    // subCategory() reports it as null because its ID is 0. Stored on the
                    // category, the list spares a fetch the next time it is chosen.
                    SubCategoryList list{std::make_shared<VXSmugMugSubCategory>()};
                    list.insert(list.end(), result->begin(), result->end());
                    category->setSubCategories(std::move(list));
                }
                // The user may have chosen another category meanwhile.
                if (this->category() == category) {
                    // Only the category still shown updates the menu; a result for any other
                    // category only fills that category's list.
                    if (result) {
                        showSubCategories(category, !userChose);
                    } else {
                        fillMenu(subcategoryMenu_, SubCategoryList(), subCategoryName);
                        subCategories_.clear();
                        subcategoryMenu_->setEnabled(false);
                    }
                    updateUrlField();
                }
                emit listLoaded();
            });
    }
    // Runs at once, even while the subcategories load, so the address shows the category straight
    // away.
    updateUrlField();
}

void VXCreateGallerySheetController::showSubCategories(
    const std::shared_ptr<VXSmugMugCategory>& category, bool selectRemembered) {
    // The menu lists the category's own subcategory records, placeholder included.
    subCategories_ = category->subCategories();
    fillMenu(subcategoryMenu_, subCategories_, subCategoryName);
    // When the remembered subcategory is 0 or no longer listed, the first entry, the placeholder,
    // stays selected.
    if (selectRemembered) {
        const uint64_t remembered = VXKestrinPreferences::sharedDefaults()->lastSubCategoryID();
        if (remembered)
            select(subcategoryMenu_, indexOfId(subCategories_, remembered, subCategoryId));
    }
    // The placeholder alone offers no choice.
    subcategoryMenu_->setEnabled(subCategories_.size() > 1);
}

void VXCreateGallerySheetController::setSubcategoryFrom() {
    // The placeholder comes back as null, so choosing "none" remembers 0.
    auto sub = subCategory();
    PreferenceWriteCheck check;
    VXKestrinPreferences::sharedDefaults()->setLastSubCategoryID(sub ? sub->subCategoryId() : 0);
    PreferenceWriteAlert::showIfFailed(sheet_, check);
    updateUrlField();
}

void VXCreateGallerySheetController::setThemeFrom() {
    auto chosen = theme();
    PreferenceWriteCheck check;
    VXKestrinPreferences::sharedDefaults()->setLastThemeID(chosen ? chosen->themeId() : 0);
    PreferenceWriteAlert::showIfFailed(sheet_, check);
}

void VXCreateGallerySheetController::setSharegroupFrom() {
    auto chosen = sharegroup();
    PreferenceWriteCheck check;
    VXKestrinPreferences::sharedDefaults()->setLastSharegroupID(chosen ? chosen->sharegroupId()
                                                                       : 0);
    PreferenceWriteAlert::showIfFailed(sheet_, check);
}

void VXCreateGallerySheetController::setTemplateFrom() {
    applyTemplate(true);
}

void VXCreateGallerySheetController::applyTemplate(bool remember) {
    // Index 0 stands for no template, so only a real template locks the choices below.
    auto chosen = albumTemplate();
    // A template brings its own thumbnails, visibility and password.
    thumbnailsMatrix_->setEnabled(!chosen);
    privacyMatrix_->setEnabled(!chosen);
    lockBox_->setEnabled(!chosen);
    // The password fields need both no template and a checked lock box.
    passwordField_->setEnabled(!chosen && lockBox_->isChecked());
    retypeField_->setEnabled(!chosen && lockBox_->isChecked());
    if (remember) {
        PreferenceWriteCheck check;
        VXKestrinPreferences::sharedDefaults()->setLastTemplateID(chosen ? chosen->templateId()
                                                                         : 0);
        PreferenceWriteAlert::showIfFailed(sheet_, check);
    }
    validate();
}

void VXCreateGallerySheetController::lockItDownChange() {
    // A lock box disabled by a template counts as off, even if it is still checked.
    const bool on = lockBox_->isChecked() && lockBox_->isEnabled();
    passwordField_->setEnabled(on);
    retypeField_->setEnabled(on);
    validate();
}

// --- Values ------------------------------------------------------------------------------------

std::string VXCreateGallerySheetController::title() const {
    // The value getters return empty results before createSheet has taken the outlets.
    return titleField_ ? titleField_->text().toStdString() : std::string();
}

std::string VXCreateGallerySheetController::niceName() const {
    return niceNameField_ ? niceNameField_->text().toStdString() : std::string();
}

std::shared_ptr<VXSmugMugCategory> VXCreateGallerySheetController::category() const {
    return selected(categoryMenu_, categories_);
}

std::shared_ptr<VXSmugMugSubCategory> VXCreateGallerySheetController::subCategory() const {
    auto sub = selected(subcategoryMenu_, subCategories_);
    // The ID 0 entry is the "none" placeholder and is reported as no subcategory.
    return sub && sub->subCategoryId() != 0 ? sub : nullptr;
}

std::shared_ptr<VXSmugMugTheme> VXCreateGallerySheetController::theme() const {
    return selected(themeMenu_, themes_);
}

std::shared_ptr<VXSmugMugAlbumTemplate> VXCreateGallerySheetController::albumTemplate() const {
    // The first entry stands for choosing no template.
    if (!templateMenu_ || templateMenu_->currentIndex() <= 0) return nullptr;
    return selected(templateMenu_, templates_);
}

std::shared_ptr<VXSmugMugShareGroup> VXCreateGallerySheetController::sharegroup() const {
    return selected(sharegroupMenu_, sharegroups_);
}

bool VXCreateGallerySheetController::squareThumbs() const {
    return squareThumbsButton_ && squareThumbsButton_->isChecked();
}

bool VXCreateGallerySheetController::isPublic() const {
    return publicButton_ && publicButton_->isChecked();
}

bool VXCreateGallerySheetController::needPassword() const {
    return lockBox_ && lockBox_->isChecked();
}

std::string VXCreateGallerySheetController::password() const {
    return passwordField_ ? passwordField_->text().toStdString() : std::string();
}

GalleryChoices VXCreateGallerySheetController::choices() const {
    // A value snapshot of every choice; doCreate sends it, so edits made while the request runs
    // cannot change what is sent.
    GalleryChoices choices;
    choices.title = title();
    choices.niceName = niceName();
    choices.category = category();
    choices.subCategory = subCategory();
    choices.theme = theme();
    choices.albumTemplate = albumTemplate();
    choices.sharegroup = sharegroup();
    choices.squareThumbs = squareThumbs();
    choices.isPublic = isPublic();
    // With a template the lock box is off limits, and the template's password applies.
    choices.needPassword = needPassword() && !choices.albumTemplate;
    // The password is sent only when it applies; otherwise it goes out empty even if something was
    // typed.
    choices.password = choices.needPassword ? password() : std::string();
    return choices;
}

bool VXCreateGallerySheetController::isValid() const {
    if (!CreationRules::isValidTitle(title())) return false;
    if (!CreationRules::isValidNiceName(niceName())) return false;
    const std::string retyped = retypeField_ ? retypeField_->text().toStdString() : std::string();
    // Whether a password is required is decided the same way as in choices(), so validation and
    // the request agree.
    return CreationRules::isValidPassword(needPassword() && !albumTemplate(), password(), retyped);
}

// While a creation runs, the button is left as doCreate set it.
void VXCreateGallerySheetController::validate() {
    // The menus must show this account's lists before their choices are sent.
    if (createButton_ && !working_) createButton_->setEnabled(isValid() && listsLoading_ == 0);
}

void VXCreateGallerySheetController::controlTextDidChange() {
    // Past the limit the counter keeps its last value. With 5 characters typed it shows the limit
    // minus 5.
    const auto length = CreationRules::characterCount(niceName());
    if (length <= CreationRules::kNiceNameMaxLength)
        niceNameCounter_->setText(
            QString::number(static_cast<int>(CreationRules::kNiceNameMaxLength - length)));
    updateUrlField();
    validate();
}

void VXCreateGallerySheetController::updateUrlField() {
    // No outlets or no session yet: there is no address to preview.
    if (!urlField_ || !session_) return;
    auto account = session_->accountDetails();
    const auto nickName = account ? account->nickName() : std::nullopt;
    // Without the account's nickname the address cannot be formed, and the field keeps its old
    // text.
    if (!nickName || nickName->empty()) return;
    // The nice name names the gallery in the address; the title is used until one is typed.
    std::string name = niceName().empty() ? title() : niceName();
    auto sub = subCategory();
    // A subcategory adds its own path segment ahead of the gallery name.
    if (sub && sub->categoryId() != 0) name = format("%@/%@", sub->name(), name);
    auto chosen = category();
    const std::string path = chosen ? "/" + chosen->name() + "/" + name : "/" + name;
    const QString address = QString::fromStdString("http://" + *nickName + "." + kWebDomain + path);
    urlField_->setText(address);
    // The start of the address matters most; the whole of it is in the tool tip.
    urlField_->setCursorPosition(0);
    urlField_->setToolTip(address);
}

// --- Forms -------------------------------------------------------------------------------------

void VXCreateGallerySheetController::showForm(QWidget* form, QPushButton* defaultButton) {
    // Every default flag is cleared first, so Return presses only the shown form's button.
    for (QPushButton* button : sheet_->findChildren<QPushButton*>()) button->setDefault(false);
    defaultButton->setDefault(true);
    mainView_->setCurrentView(form);
}

void VXCreateGallerySheetController::createCategory() {
    // Ignored while anything is being created, just as Escape and closing are.
    if (!sheet_ || isBusy()) return;
    showForm(categoryController_->view(), categoryController_->createButton());
    categoryController_->controlTextDidChange();
}

void VXCreateGallerySheetController::createSubCategory() {
    if (!sheet_ || isBusy()) return;
    // The form gets the category currently selected, possibly null, as the parent of the new
    // subcategory.
    subcategoryController_->setCategory(category());
    showForm(subcategoryController_->view(), subcategoryController_->createButton());
}

void VXCreateGallerySheetController::createSharegroup() {
    if (!sheet_ || isBusy()) return;
    showForm(sharegroupController_->view(), sharegroupController_->createButton());
    sharegroupController_->controlTextDidChange();
}

void VXCreateGallerySheetController::showMainView() {
    if (!sheet_) return;
    showForm(contentView_, createButton_);
    // Lists may have finished loading while a form was shown, so Create is re-evaluated.
    validate();
}

void VXCreateGallerySheetController::addCategory(std::shared_ptr<VXSmugMugCategory> category) {
    if (!category || !session_) return;
    // The session holds the account's list, and the menu is rebuilt from it so that it follows the
    // session's order.
    session_->addCategory(category);
    if (auto list = session_->categories()) categories_ = *list;
    fillMenu(categoryMenu_, categories_, categoryName);
    // The new category is found by name, because its position depends on the session's ordering.
    select(categoryMenu_, indexOfName(categories_, category->name(), categoryName));
    categoryMenu_->setEnabled(!categories_.empty());
    addSubcategoryButton_->setEnabled(!categories_.empty());
    // The subcategory menu follows the category now shown.
    applyCategory(true);
}

void VXCreateGallerySheetController::addSubCategory(
    std::shared_ptr<VXSmugMugSubCategory> subCategory,
    std::shared_ptr<VXSmugMugCategory> category) {
    // The record is added to the category it was created for, which need not be the one selected
    // now.
    if (!subCategory || !category) return;
    const auto known = category->subCategories();
    // Whatever became of its list, "None selected" stays a choice.
    if (std::none_of(known.begin(), known.end(),
                     [](const auto& sub) { return sub && sub->subCategoryId() == 0; }))
        category->addSubCategory(std::make_shared<VXSmugMugSubCategory>());
    // Placeholder first, then the new record, so the list again satisfies the "more than one
    // entry" test in applyCategory.
    category->addSubCategory(subCategory);
    // When the user has since picked another category, only that category's stored list changes.
    if (this->category() != category) return;
    subCategories_ = category->subCategories();
    fillMenu(subcategoryMenu_, subCategories_, subCategoryName);
    select(subcategoryMenu_, indexOfName(subCategories_, subCategory->name(), subCategoryName));
    subcategoryMenu_->setEnabled(subCategories_.size() > 1);
    updateUrlField();
}

void VXCreateGallerySheetController::addSharegroup(
    std::shared_ptr<VXSmugMugShareGroup> sharegroup) {
    // The session is extended first, so the new group survives to later shows.
    if (!sharegroup || !session_) return;
    session_->addSharegroup(sharegroup);
    // Reinstalling keeps "None" first and selects the remembered group.
    installSharegroups(*session_->sharegroups());
    // The new group is then selected by name without being remembered; the preferences change only
    // on the user's own pick.
    select(sharegroupMenu_,
           indexOfName(sharegroups_, sharegroup->name().value_or(""), sharegroupName));
}

// --- Creating ----------------------------------------------------------------------------------

void VXCreateGallerySheetController::setSheetEnabled(bool enabled) {
    // Disabling the transition view disables every control inside it, the three forms included.
    mainView_->setEnabled(enabled);
}

void VXCreateGallerySheetController::doCreate() {
    // The same conditions that keep Create disabled are checked again, so no other route into this
    // slot can start a second creation or send choices from lists that are still loading.
    if (!sheet_ || !session_ || isBusy() || !isValid() || listsLoading_ > 0) return;
    L4_INFO("Do create");
    // Set first, so isBusy blocks Escape, closing and the forms from here on.
    working_ = true;
    cancelButton_->setEnabled(false);
    createButton_->setEnabled(false);
    setSheetEnabled(false);
    setSpinning(createProgress_, true);

    // Choices are read on the UI thread before the work is queued, because the background thread
    // must not touch widgets.
    const GalleryChoices choices = this->choices();
    auto session = session_;
    runInBackground<GalleryCreation::Outcome>(
        [session, choices] { return GalleryCreation::createGallery(session, choices); },
        [this, choices](GalleryCreation::Outcome outcome) {
            // The sheet becomes usable again whatever the outcome.
            working_ = false;
            setSpinning(createProgress_, false);
            setSheetEnabled(true);
            cancelButton_->setEnabled(true);
            if (outcome.album) {
                session_->addAlbum(outcome.album);
                // The gallery exists even when attaching its share group failed, so that error is
                // shown but the sheet still closes.
                if (outcome.sharegroupError) presentError(*outcome.sharegroupError);
                // Other parts of the program learn of the new album through the notification; the
                // session already holds it.
                NotificationCenter::defaultCenter().post(kAlbumAddedNotification, outcome.album);
                // Cleared before endSheet, so the sheet closes as finished rather than still
                // configured.
                configured_ = false;
                endSheet(kCreated);
            } else {
                // When the service returned neither an album nor an error, a generic error is
                // built, so the user always sees why nothing was created.
                presentError(outcome.error ? *outcome.error
                                           : GalleryCreation::failure(KestrinErrorCreateAlbum,
                                                                      "Failed to create gallery."));
                // The sheet stays open with the same values, and Create is enabled again for
                // another try.
                validate();
            }
            // Emitted on both success and failure, after the result has been handled.
            emit creationFinished();
        });
}

void VXCreateGallerySheetController::doCancel() {
    // Cancel does nothing while anything is being created.
    if (!sheet_ || isBusy()) return;
    L4_INFO("Do cancel");
    configured_ = false;
    endSheet(kCancelled);
}

void VXCreateGallerySheetController::endSheet(int returnCode) {
    // A sheet that is hidden or was never built is left alone.
    if (!sheet_ || !sheet_->isVisible()) return;
    // closing_ surrounds done only, so the rejected handler can tell this close from the user's
    // Escape or close button.
    closing_ = true;
    sheet_->done(returnCode);
    closing_ = false;
}

void VXCreateGallerySheetController::presentError(const KError& error) {
    // A presenter installed from outside replaces the built-in alert, for example to collect
    // errors instead of showing them.
    if (errorPresenter_) {
        errorPresenter_(sheet_, error);
        return;
    }
    showErrorAlert(sheet_, error);
}

}  // namespace kestrin
