/*
 * Builds the preferences sheet from its interface file, fills its controls from the shared
 * preference store and writes each change back as soon as the user makes it.
 * showPreferenceSheetForAccount creates the sheet only once: createSheet loads the file,
 * findOutlets demands every named control, and connectActions wires them. After that, every
 * showing refills the controls (configureInterface) and the account labels (setAccountDetails).
 * The boolean check boxes are driven from the boxes() table, both when filling and when storing.
 * Each write is wrapped in a PreferenceWriteCheck whose failure raises an alert, and several
 * changes post events for other views to follow. The keyword lists are stored only when done()
 * closes the sheet.
 */
#include "ui/VXKestrinPreferenceController.h"

#include "platform/Format.h"
#include "platform/HeadlessRun.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/WebBrowser.h"
#include "settings/CaptionItemList.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinPreferences.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/PreferenceWriteAlert.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <iostream>

namespace kestrin {

// A check box of the sheet and the boolean preference it shows.
struct VXKestrinPreferenceController::Box {
    // The control's name in the interface file; it is used both to find the box and to match a
    // clicked box back to its row.
    const char* objectName;
    const char* key;
    bool absentValue;   // what the preference reads as when nothing is stored
    bool inverted;      // the box is on when the preference is false
    const char* event;  // posted after a change, or nullptr
};

// Built once, on first use. autoUpdate and adoptCopies show as checked while nothing is stored.
// hierarchicalGalleries is the only inverted row and the only row that posts an event.
const std::vector<VXKestrinPreferenceController::Box>& VXKestrinPreferenceController::boxes() {
    static const std::vector<Box> table = {
        {"addSmugMugID", prefs::kAddSmugMugID, false, false, nullptr},
        {"addSmugMugURL", prefs::kAddSmugMugURL, false, false, nullptr},
        {"addSmugMugAlbum", prefs::kAddSmugMugAlbum, false, false, nullptr},
        {"autoLogin", prefs::kAutoLogin, false, false, nullptr},
        {"openSmugMug", prefs::kOpenSmugMugAfterExport, false, false, nullptr},
        {"setLatLong", prefs::kSetLatLongOnExport, false, false, nullptr},
        {"resizeImages", prefs::kResizeLargeImages, false, false, nullptr},
        {"autoUpdate", prefs::kCheckForUpdates, true, false, nullptr},
        {"wantsBetas", prefs::kWantBetas, false, false, nullptr},
        {"errorsOnly", prefs::kErrorsOnly, false, false, nullptr},
        {"adoptCopies", prefs::kAdoptCopiesOnline, true, false, nullptr},
        {"hierarchicalGalleries", prefs::kShowGalleriesAsList, false, true,
         GalleryMenuFormatChangeNotification},
    };
    return table;
}

namespace {

// The ids of the two radio buttons in replaceOrReload_; changeReplaceOrReload turns the checked id
// back into a boolean.
constexpr int kReplaceTag = 1;
constexpr int kDuplicateTag = 0;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

VXKestrinPreferenceController::VXKestrinPreferenceController(QWidget* window, QObject* parent)
    : QObject(parent), window_(window) {}

// theSheet_ is a QPointer, so it is already null if the window deleted the sheet as its child;
// that avoids a second delete.
VXKestrinPreferenceController::~VXKestrinPreferenceController() {
    if (theSheet_) delete theSheet_.data();
}

void VXKestrinPreferenceController::setWindow(QWidget* window) {
    window_ = window;
    // Passing the sheet's own window flags keeps it a dialog; a plain setParent would reset its
    // flags and turn it into a child widget.
    if (theSheet_ && theSheet_->parentWidget() != window)
        theSheet_->setParent(window, theSheet_->windowFlags());
}

// --- Creating and showing ----------------------------------------------------------------------

bool VXKestrinPreferenceController::showPreferenceSheetForAccount(
    std::shared_ptr<VXSmugMugAccount> account) {
    // Without a display it only prints the command-line alternative and returns false, creating
    // nothing.
    if (isHeadlessRun()) {
        std::cerr << localized(
                         "Kestrin's preferences need a display: use `kestrin-account preferences` "
                         "and `kestrin-account set KEY VALUE` instead.")
                  << std::endl;
        return false;
    }
    // The sheet is reused on later calls, but the controls and account are refilled every time, so
    // a reopened sheet shows the currently stored values.
    if (!createSheet()) return false;
    configureInterface();
    setAccountDetails(std::move(account));
    // Window modal blocks only the parent window. open() returns at once, and the result arrives
    // through finished and then sheetDidEnd.
    theSheet_->setWindowModality(Qt::WindowModal);
    theSheet_->open();
    return true;
}

bool VXKestrinPreferenceController::createSheet() {
    if (theSheet_) return true;
    L4_DEBUG("Create preference sheet");
    QWidget* root = nullptr;
    // A load failure leaves theSheet_ null, so the next call tries again.
    try {
        root = InterfaceFileLoader::load(QString::fromLatin1(kInterfaceName), window_);
    } catch (const std::exception& e) {
        L4_WARN("Cannot load the preference sheet: %@", e.what());
        return false;
    }
    // The loaded root is a child of window_. If it is not a dialog or lacks a control, it is
    // deleted so no hidden widget is left in the window.
    auto* sheet = qobject_cast<QDialog*>(root);
    if (!sheet || !findOutlets(sheet)) {
        L4_WARN("The preference sheet's interface file lacks a control");
        delete root;
        return false;
    }
    theSheet_ = sheet;
    for (int i = 0; i < tabs_->count(); ++i)
        tabs_->setTabText(i, qt(localized(tabs_->tabText(i).toStdString())));
    // Each update-method item's data is its index, so item i stands for replace method i.
    // configureInterface finds a stored method with findData, and changeUpdateMethod reads it back
    // with currentData.
    for (int method = 0; method < updateMethod_->count(); ++method)
        updateMethod_->setItemData(method, method);
    // The group and both models are children of the sheet and go away with it.
    replaceOrReload_ = new QButtonGroup(sheet);
    replaceOrReload_->addButton(replaceRow_, kReplaceTag);
    replaceOrReload_->addButton(duplicateRow_, kDuplicateTag);
    excludedTagsController_ = new QStringListModel(sheet);
    includedTagsController_ = new QStringListModel(sheet);
    excludedTagsList_->setModel(excludedTagsController_);
    includedTagsList_->setModel(includedTagsController_);
    // Extended selection lets removeSelectedKeywords drop several rows at once; the edit triggers
    // let a row be renamed in place.
    for (QListView* list : {excludedTagsList_, includedTagsList_}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
    }
    aboutField_->setHtml(aboutText());
    connectActions();
    return true;
}

bool VXKestrinPreferenceController::findOutlets(QDialog* sheet) {
    using L = InterfaceFileLoader;
    // Each lookup yields nullptr when the named control is absent or of another type; complete is
    // true only if every one is found.
    tabs_ = L::outlet<QTabWidget>(sheet, "tabs");
    replaceRow_ = L::outlet<QRadioButton>(sheet, "replaceExisting");
    duplicateRow_ = L::outlet<QRadioButton>(sheet, "addDuplicate");
    updateMethod_ = L::outlet<QComboBox>(sheet, "updateMethod");
    uploadSpeedLimit_ = L::outlet<QSpinBox>(sheet, "uploadSpeedLimit");
    useVersionName_ = L::outlet<QCheckBox>(sheet, "useVersionName");
    useCaption_ = L::outlet<QCheckBox>(sheet, "useCaption");
    useHeadline_ = L::outlet<QCheckBox>(sheet, "useHeadline");
    useTitleVersionName_ = L::outlet<QCheckBox>(sheet, "useTitleVersionName");
    useTitleCaption_ = L::outlet<QCheckBox>(sheet, "useTitleCaption");
    useTitleHeadline_ = L::outlet<QCheckBox>(sheet, "useTitleHeadline");
    excludedTagsList_ = L::outlet<QListView>(sheet, "excludedTagsList");
    includedTagsList_ = L::outlet<QListView>(sheet, "includedTagsList");
    displayNameField_ = L::outlet<QLabel>(sheet, "displayNameField");
    nickNameField_ = L::outlet<QLabel>(sheet, "nickNameField");
    accountTypeField_ = L::outlet<QLabel>(sheet, "accountTypeField");
    accountStatusField_ = L::outlet<QLabel>(sheet, "accountStatusField");
    fileLimitField_ = L::outlet<QLabel>(sheet, "fileLimitField");
    smugVaultField_ = L::outlet<QLabel>(sheet, "smugVaultField");
    aboutField_ = L::outlet<QTextBrowser>(sheet, "aboutField");
    bool complete = tabs_ && replaceRow_ && duplicateRow_ && updateMethod_ && uploadSpeedLimit_ &&
                    useVersionName_ && useCaption_ && useHeadline_ && useTitleVersionName_ &&
                    useTitleCaption_ && useTitleHeadline_ && excludedTagsList_ &&
                    includedTagsList_ && displayNameField_ && nickNameField_ && accountTypeField_ &&
                    accountStatusField_ && fileLimitField_ && smugVaultField_ && aboutField_;
    // The table's boxes and the push buttons are checked here too, so connectActions, checkBox and
    // button can use them without null checks.
    for (const Box& box : boxes())
        complete = complete && L::outlet<QCheckBox>(sheet, box.objectName);
    for (const char* name : {"excludedTagsAdd", "excludedTagsRemove", "includedTagsAdd",
                             "includedTagsRemove", "checkForUpdatesNow", "doneButton"})
        complete = complete && L::outlet<QPushButton>(sheet, name);
    return complete;
}

void VXKestrinPreferenceController::connectActions() {
    QDialog* sheet = theSheet_;
    for (const Box& box : boxes()) {
        QCheckBox* control = InterfaceFileLoader::outlet<QCheckBox>(sheet, box.objectName);
        // clicked, not toggled: filling the controls must not store anything.
        connect(control, &QCheckBox::clicked, this, [this, control] { changeCheckBox(control); });
    }
    // idClicked comes only from the user, so checking a row in configureInterface stores nothing.
    connect(replaceOrReload_, &QButtonGroup::idClicked, this, [this] { changeReplaceOrReload(); });
    // activated, not currentIndexChanged: setCurrentIndex in configureInterface must not write the
    // method back.
    connect(updateMethod_, qOverload<int>(&QComboBox::activated), this,
            [this] { changeUpdateMethod(); });
    // Stored once the value is settled (Return, or focus leaving), not at every keystroke.
    uploadSpeedLimit_->setKeyboardTracking(false);
    connect(uploadSpeedLimit_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
        // valueChanged also fires for setValue, so the refill in configureInterface raises
        // filling_ to skip storing.
        if (filling_) return;
        PreferenceWriteCheck check;
        VXKestrinPreferences::sharedDefaults()->setUploadSpeedLimit(value);
        PreferenceWriteAlert::showIfFailed(theSheet_, check);
    });
    // A click on any of the three boxes stores the whole set, read from all three.
    for (QCheckBox* box : {useVersionName_, useCaption_, useHeadline_})
        connect(box, &QCheckBox::clicked, this, [this] { setCaptionItems(); });
    for (QCheckBox* box : {useTitleVersionName_, useTitleCaption_, useTitleHeadline_})
        connect(box, &QCheckBox::clicked, this, [this] { setTitleItems(); });
    connect(button("excludedTagsAdd"), &QPushButton::clicked, this,
            [this] { addKeyword(excludedTagsList_); });
    connect(button("excludedTagsRemove"), &QPushButton::clicked, this,
            [this] { removeSelectedKeywords(excludedTagsList_); });
    connect(button("includedTagsAdd"), &QPushButton::clicked, this,
            [this] { addKeyword(includedTagsList_); });
    connect(button("includedTagsRemove"), &QPushButton::clicked, this,
            [this] { removeSelectedKeywords(includedTagsList_); });
    connect(button("checkForUpdatesNow"), &QPushButton::clicked, this,
            [this] { checkForUpdatesNow(); });
    QPushButton* doneButton = button("doneButton");
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] { done(); });
    // Return while a keyword is being typed ends the editing, not the sheet.
    for (QPushButton* other : sheet->findChildren<QPushButton*>())
        if (other != doneButton) other->setAutoDefault(false);
    // Only http, https and mailto links are handed to the web browser; links of any other scheme
    // do nothing here.
    connect(aboutField_, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        const QString scheme = url.scheme();
        if (scheme == "http" || scheme == "https" || scheme == "mailto")
            WebBrowser::openURL(url.toString().toStdString());
    });
    // Relays the dialog's result code; a close through done() gives kDone.
    connect(sheet, &QDialog::finished, this,
            [this](int returnCode) { emit sheetDidEnd(returnCode); });
}

// --- Filling the controls ----------------------------------------------------------------------

void VXKestrinPreferenceController::configureInterface() {
    if (!theSheet_) return;
    auto preferences = VXKestrinPreferences::sharedDefaults();
    for (const Box& box : boxes()) {
        // For example, with kShowGalleriesAsList stored as true, the inverted
        // hierarchicalGalleries box is shown unchecked.
        const bool value = preferences->boolForKey(box.key, box.absentValue);
        checkBox(box.objectName)->setChecked(box.inverted ? !value : value);
    }
    (preferences->shouldReplaceExistingImages() ? replaceRow_ : duplicateRow_)->setChecked(true);
    // If the stored method has no item, findData gives -1 and the combo keeps its earlier
    // selection.
    const int method = updateMethod_->findData(static_cast<int>(preferences->replaceMethod()));
    if (method >= 0) updateMethod_->setCurrentIndex(method);
    filling_ = true;
    uploadSpeedLimit_->setValue(static_cast<int>(preferences->uploadSpeedLimit()));
    filling_ = false;

    // This replaces any unsaved keyword edits from an earlier showing, since only done() stores
    // the lists.
    fill(excludedTagsController_, preferences->excludedKeywords());
    fill(includedTagsController_, preferences->includedKeywords());

    // When nothing is stored, captions fall back to the kVersionName list and titles to the
    // kHeadline list.
    configureCaptionBoxes(prefs::kCaptionItems, "Caption options %@ %@", useHeadline_, useCaption_,
                          useVersionName_, CaptionItemList::kVersionName);
    configureCaptionBoxes(prefs::kTitleItems, "Title options %@ %@", useTitleHeadline_,
                          useTitleCaption_, useTitleVersionName_, CaptionItemList::kHeadline);
}

void VXKestrinPreferenceController::configureCaptionBoxes(const char* key, const char* logFormat,
                                                          QCheckBox* headline, QCheckBox* caption,
                                                          QCheckBox* versionName,
                                                          const std::string& absent) {
    const auto stored = VXKestrinPreferences::sharedDefaults()->stringForKey(key);
    // Logged only when a value is stored; the fallback is not logged.
    if (stored) L4_INFO(logFormat, key, *stored);
    const CaptionItemList items = CaptionItemList::fromString(stored.value_or(absent));
    headline->setChecked(items.headline);
    caption->setChecked(items.caption);
    versionName->setChecked(items.versionName);
}

void VXKestrinPreferenceController::setAccountDetails(std::shared_ptr<VXSmugMugAccount> account) {
    // The account is kept even before a sheet exists, but the labels are only written once there
    // is one.
    accountDetails_ = std::move(account);
    if (!theSheet_) return;
    if (!accountDetails_) {
        // Not logged in: nothing of an earlier account may stay on show.
        displayNameField_->setText(qt(localized("Not logged in")));
        for (QLabel* field : {nickNameField_, accountTypeField_, accountStatusField_,
                              fileLimitField_, smugVaultField_})
            field->clear();
        return;
    }
    const VXSmugMugAccount& a = *accountDetails_;
    // A missing name or status shows as empty text, not as a stale value.
    displayNameField_->setText(qt(a.displayName().value_or(std::string())));
    nickNameField_->setText(qt(a.nickName().value_or(std::string())));
    accountTypeField_->setText(qt(VXSmugMugAccount::textForAccountType(a.accountType())));
    accountStatusField_->setText(
        qt(VXSmugMugAccount::textForAccountStatus(a.accountStatus()).value_or(std::string())));
    // Divides by 1048576, so a limit of 52428800 shows as "50.00 Mb".
    fileLimitField_->setText(
        qt(format(localized("%0.2f Mb"), static_cast<double>(a.fileSizeLimit()) / 1048576.0)));
    smugVaultField_->setText(qt(localized(a.smugVault() ? "Yes" : "No")));
}

// --- Actions -----------------------------------------------------------------------------------

void VXKestrinPreferenceController::changeCheckBox(QCheckBox* control) {
    if (!control) return;
    // Finds the box's row by object name; a control with no row stores nothing.
    for (const Box& box : boxes()) {
        if (control->objectName() != QLatin1String(box.objectName)) continue;
        const bool on = control->isChecked();
        // Undoes the inversion: a checked hierarchicalGalleries box stores false for
        // kShowGalleriesAsList.
        const bool value = box.inverted ? !on : on;
        L4_DEBUG("%@ changed to %@", box.key, value ? "true" : "false");
        PreferenceWriteCheck check;
        VXKestrinPreferences::sharedDefaults()->setBool(value, box.key);
        PreferenceWriteAlert::showIfFailed(theSheet_, check);
        if (box.event) NotificationCenter::defaultCenter().post(box.event);
        return;
    }
}

void VXKestrinPreferenceController::changeReplaceOrReload() {
    const bool replace = replaceOrReload_->checkedId() == kReplaceTag;
    L4_DEBUG("Replace existing images changed to %@", replace ? "true" : "false");
    PreferenceWriteCheck check;
    VXKestrinPreferences::sharedDefaults()->setShouldReplaceExistingImages(replace);
    PreferenceWriteAlert::showIfFailed(theSheet_, check);
    // Posted after every click, even when the write failed.
    NotificationCenter::defaultCenter().post(ReplaceOrDuplicateChangeNotification);
}

void VXKestrinPreferenceController::changeUpdateMethod() {
    bool ok = false;
    const int method = updateMethod_->currentData().toInt(&ok);
    // Only methods 0 to 2 are stored; item data that is missing or not an integer changes nothing.
    if (!ok || method < 0 || method > 2) return;
    L4_DEBUG("Replace method changed to %d", method);
    PreferenceWriteCheck check;
    VXKestrinPreferences::sharedDefaults()->setReplaceMethod(static_cast<std::uint32_t>(method));
    PreferenceWriteAlert::showIfFailed(theSheet_, check);
    NotificationCenter::defaultCenter().post(ReplaceMethodChangeNotification);
}

void VXKestrinPreferenceController::setCaptionItems() {
    storeItems(prefs::kCaptionItems, "Caption format changed %@", CaptionFormatChangeNotification,
               useHeadline_, useCaption_, useVersionName_);
}

void VXKestrinPreferenceController::setTitleItems() {
    storeItems(prefs::kTitleItems, "Title format changed %@", TitleFormatChangeNotification,
               useTitleHeadline_, useTitleCaption_, useTitleVersionName_);
}

void VXKestrinPreferenceController::storeItems(const char* key, const char* logFormat,
                                               const char* event, QCheckBox* headline,
                                               QCheckBox* caption, QCheckBox* versionName) {
    if (!theSheet_) return;
    // The string is rebuilt from all three boxes, so the stored value always matches what the
    // sheet shows.
    CaptionItemList items;
    items.headline = headline->isChecked();
    items.caption = caption->isChecked();
    items.versionName = versionName->isChecked();
    const std::string list = items.toString();
    PreferenceWriteCheck check;
    VXKestrinPreferences::sharedDefaults()->setObject(Value(list), key);
    PreferenceWriteAlert::showIfFailed(theSheet_, check);
    L4_DEBUG(logFormat, list);
    NotificationCenter::defaultCenter().post(event);
}

void VXKestrinPreferenceController::checkForUpdatesNow() {
    L4_INFO("Check for updates now");
    // The callback is optional; without it the button does nothing beyond logging.
    if (kestrinController_.checkForUpdates) kestrinController_.checkForUpdates(theSheet_);
}

void VXKestrinPreferenceController::addKeyword(QListView* list) {
    auto* model = list ? qobject_cast<QStringListModel*>(list->model()) : nullptr;
    if (!model) return;
    const int row = model->rowCount();
    // Appends a localized placeholder row, selects it and opens its editor so the user types over
    // it.
    model->insertRows(row, 1);
    const QModelIndex index = model->index(row);
    model->setData(index, qt(localized(kNewKeyword)));
    list->setCurrentIndex(index);
    list->edit(index);
}

void VXKestrinPreferenceController::removeSelectedKeywords(QListView* list) {
    auto* model = list ? qobject_cast<QStringListModel*>(list->model()) : nullptr;
    if (!model) return;
    std::vector<int> selected;
    for (const QModelIndex& index : list->selectionModel()->selectedIndexes())
        selected.push_back(index.row());
    // From the bottom up, so the rows still to go keep their numbers.
    std::sort(selected.rbegin(), selected.rend());
    for (int row : selected) model->removeRows(row, 1);
}

void VXKestrinPreferenceController::done() {
    if (!theSheet_) return;
    auto preferences = VXKestrinPreferences::sharedDefaults();
    PreferenceWriteCheck check;
    // Both lists are written under one check, so a failure in either raises one alert.
    preferences->setExcludedKeywords(excludedKeywords());
    preferences->setIncludedKeywords(includedKeywords());
    // The sheet goes away: the alert stays over the export window.
    PreferenceWriteAlert::showIfFailed(window_ ? window_.data() : nullptr, check);
    if (kestrinController_.updateKeywords) kestrinController_.updateKeywords();
    // done(kDone) emits finished, which connectActions relays as sheetDidEnd.
    theSheet_->done(kDone);
}

// --- Keyword lists -----------------------------------------------------------------------------

std::vector<std::string> VXKestrinPreferenceController::rows(const QStringListModel* model) {
    std::vector<std::string> keywords;
    if (!model) return keywords;
    for (const QString& row : model->stringList()) {
        // A row typed over with nothing is no keyword.
        const QString keyword = row.trimmed();
        if (!keyword.isEmpty()) keywords.push_back(keyword.toStdString());
    }
    return keywords;
}

void VXKestrinPreferenceController::fill(QStringListModel* model,
                                         const std::vector<std::string>& keywords) {
    // The model must not be null; it is called only with the models that createSheet made.
    QStringList list;
    for (const auto& keyword : keywords) list << qt(keyword);
    model->setStringList(list);
}

std::vector<std::string> VXKestrinPreferenceController::excludedKeywords() const {
    return rows(excludedTagsController_);
}

std::vector<std::string> VXKestrinPreferenceController::includedKeywords() const {
    return rows(includedTagsController_);
}

// --- About -------------------------------------------------------------------------------------

const QString& VXKestrinPreferenceController::aboutText() {
    // The result is cached even when it is empty, so a missing directory or file is not tried
    // again.
    if (aboutText_) return *aboutText_;
    aboutText_ = QString();
    if (resourceDirectory_.isEmpty()) return *aboutText_;
    QFile file(QDir(resourceDirectory_).filePath(QString::fromLatin1(kAboutResource)));
    if (!file.open(QIODevice::ReadOnly)) {
        L4_WARN("No About text at %@", file.fileName().toStdString());
        return *aboutText_;
    }
    // An oversized file shows no text at all rather than a cut-off one.
    if (file.size() > kMaxAboutSize) {
        L4_WARN("The About text %@ is too large to show", file.fileName().toStdString());
        return *aboutText_;
    }
    aboutText_ = QString::fromUtf8(file.read(kMaxAboutSize));
    return *aboutText_;
}

// --- Outlets -----------------------------------------------------------------------------------

QCheckBox* VXKestrinPreferenceController::checkBox(const char* objectName) const {
    // Looks the control up by name in the current sheet; this relies on findOutlets having proved
    // it exists.
    return InterfaceFileLoader::outlet<QCheckBox>(theSheet_.data(), objectName);
}

QPushButton* VXKestrinPreferenceController::button(const char* objectName) const {
    return InterfaceFileLoader::outlet<QPushButton>(theSheet_.data(), objectName);
}

}  // namespace kestrin
