/*
 * Runs the details panel that goes with the image browser. It loads the panel's widgets from an
 * interface file, serves as the browser's data source over imageDetails_, and mirrors the
 * browser's selection into the caption, keywords, gallery picker, replace controls and preview.
 * Selection changes go through imageBrowserSelectionDidChange, which picks showNoSelection,
 * showOne or showSeveral while showingSelection_ is set. Edits flow back onto currentItem_ or the
 * selected records. Notifications from any thread are posted to the UI thread through weak
 * pointers to self_, and tearingDown_ stops every handler once destruction begins.
 */
#include "ui/VXKestrinImageViewController.h"

#include "platform/Format.h"
#include "platform/Localization.h"
#include "platform/UiThread.h"
#include "ui/GalleryMenuLookup.h"
#include "ui/ImagePreviewPainter.h"
#include "ui/InterfaceFileLoader.h"
#include "ui/VXKestrinImageBrowser.h"
#include "ui/VXKestrinImageBrowserModel.h"
#include "ui/VXKestrinThumbnailCache.h"
#include "ui/VXKestrinTokenField.h"
#include "upload/VXKestrinKeywordStore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrin {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QString localizedText(const char* english) {
    return qt(localized(english));
}

// Formats rows for the log, e.g. {0, 2, 5} gives "(0, 2, 5)" and an empty list gives "()".
std::string joined(const std::vector<std::size_t>& rows) {
    std::string text = "(";
    for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? ", " : "") + std::to_string(rows[i]);
    return text + ")";
}

std::string joined(const QStringList& tokens) {
    return tokens.join(QStringLiteral(", ")).toStdString();
}

}  // namespace

// self_ holds a pointer to this controller. Posted work keeps only weak copies, so resetting self_
// in the destructor makes any later work return early.
VXKestrinImageViewController::VXKestrinImageViewController(QWidget* parent)
    : self_(std::make_shared<VXKestrinImageViewController*>(this)) {
    const InterfaceFileLoader::Factories factories = {
        {QStringLiteral("VXKestrinImageBrowser"),
         [](QWidget* p) -> QWidget* { return new VXKestrinImageBrowser(p); }},
        {QStringLiteral("VXKestrinTokenField"),
         [](QWidget* p) -> QWidget* { return new VXKestrinTokenField(p); }},
    };
    // The factories let the loader build the two custom widget classes by their class names.
    view_ = InterfaceFileLoader::load(QString::fromLatin1(kInterfaceName), parent, factories);
    using L = InterfaceFileLoader;
    // Every child is looked up by its object name in the loaded interface.
    imageBrowser_ = L::child<VXKestrinImageBrowser>(view_, "imageBrowser");
    captionField_ = L::child<QPlainTextEdit>(view_, "captionField");
    sizeField_ = L::child<QLabel>(view_, "sizeField");
    keywordField_ = L::child<VXKestrinTokenField>(view_, "keywordField");
    albumPicker_ = L::child<QPushButton>(view_, "albumPicker");
    imageView_ = L::child<QLabel>(view_, "imageView");
    idField_ = L::child<QLabel>(view_, "idField");
    replaceButton_ = L::child<QCheckBox>(view_, "replaceButton");
    updateButton_ = L::child<QComboBox>(view_, "updateButton");
    zoomSlider_ = L::child<QSlider>(view_, "zoomSlider");
    countLabel_ = L::child<QLabel>(view_, "countLabel");

    // The replace methods, in their numeric order.
    const char* methodTips[] = {
        "Sends the image again in place of the earlier upload",
        "Sends the image again, then updates its caption and keywords on SmugMug",
        "Keeps the image on SmugMug and updates only its caption and keywords",
    };
    // Each entry's data is its own index, which selectMethod and updateDidChange use as the method
    // number. Only the first three entries get tooltips.
    for (int method = 0; method < updateButton_->count(); ++method) {
        updateButton_->setItemData(method, method);
        if (method < 3)
            updateButton_->setItemData(method, localizedText(methodTips[method]), Qt::ToolTipRole);
    }

    // Sizes that follow the font, so the view reads the same at any scale.
    const QFontMetrics metrics = view_->fontMetrics();
    // Widths are in multiples of an 'M', e.g. a 10-pixel M gives a details panel 220 to 300 wide.
    const int em = metrics.horizontalAdvance(QLatin1Char('M'));
    auto* details = L::child<QWidget>(view_, "detailsPanel");
    details->setMinimumWidth(22 * em);
    details->setMaximumWidth(30 * em);
    // The frame is both frame widths plus both document margins rounded up. For example, 1 and 4
    // give 10, so with a line spacing of 17 the caption box is 78 tall.
    const int frame = 2 * captionField_->frameWidth() +
                      2 * int(std::ceil(captionField_->document()->documentMargin()));
    captionField_->setFixedHeight(4 * metrics.lineSpacing() + frame);
    // The preview is at least 150 pixels tall, or 11 font heights when that is more.
    imageView_->setFixedHeight(std::max(150, 11 * metrics.height()));
    albumPicker_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    updateButton_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    updateButton_->setMinimumContentsLength(8);
    // Labels of the taller fields line up with their first line of text.
    auto* captionLabel = L::child<QLabel>(view_, "captionLabel");
    // The caption label moves down by half the frame, to the top of the first text line.
    captionLabel->setContentsMargins(0, frame / 2, 0, 0);
    auto* keywordLabel = L::child<QLabel>(view_, "keywordLabel");
    // The keyword label is centred against the token field's minimum height; the max keeps the
    // margin from going negative.
    keywordLabel->setContentsMargins(
        0,
        std::max(
            0, (keywordField_->minimumSizeHint().height() - keywordLabel->sizeHint().height()) / 2),
        0, 0);
    albumPicker_->setMinimumWidth(8 * em);
    // The zoom slider's end marks: a small and a large picture.
    L::child<QLabel>(view_, "zoomSmallLabel")
        ->setPixmap(ImagePreviewPainter::pictureGlyph(9, *view_));
    L::child<QLabel>(view_, "zoomLargeLabel")
        ->setPixmap(ImagePreviewPainter::pictureGlyph(15, *view_));

    // The picker starts with a placeholder-only menu; setAlbumMenu connects it and sets its title.
    auto* menu = new QMenu(albumPicker_);
    menu->addAction(localizedText("Select Gallery"));
    setAlbumMenu(menu);

    imageBrowser_->setDataSource(this);
    connect(imageBrowser_->thumbnailCache(), &VXKestrinThumbnailCache::thumbnailReady, this,
            [this](const VXSmugMugImageObject* record) {
                if (tearingDown_) return;
                // A finished thumbnail redraws the preview only if it belongs to the single shown
                // record, or, with no single record, to one of the stacked records.
                const bool shown =
                    currentItem_
                        ? record == currentItem_.get()
                        : std::any_of(previewRecords_.begin(), previewRecords_.end(),
                                      [record](const auto& r) { return r.get() == record; });
                if (shown) showPreview();
            });
    connect(captionField_, &QPlainTextEdit::textChanged, this,
            &VXKestrinImageViewController::textDidChange);
    // eventFilter handles focus loss on the caption and resizes of the picker and the preview.
    captionField_->installEventFilter(this);
    albumPicker_->installEventFilter(this);
    imageView_->installEventFilter(this);
    keywordField_->setCompletionSource(
        [this](const QString& prefix) { return completionsForSubstring(prefix); });
    // The flag lets keywordsDidChange write a list to several images once the user has actually
    // edited it.
    connect(keywordField_, &VXKestrinTokenField::tokensEdited, this, [this] {
        if (tearingDown_) return;
        keywordsEdited_ = true;
        keywordsDidChange();
    });
    connect(replaceButton_, &QCheckBox::clicked, this,
            &VXKestrinImageViewController::replaceExistingDidChange);
    connect(updateButton_, qOverload<int>(&QComboBox::activated), this,
            &VXKestrinImageViewController::updateDidChange);
    connect(zoomSlider_, &QSlider::valueChanged, this,
            &VXKestrinImageViewController::zoomSliderDidChange);

    // The preference events, and no gallery choice before there is an image.
    std::weak_ptr<VXKestrinImageViewController*> weak = self_;
    auto& center = NotificationCenter::defaultCenter();
    // The events may come from any thread: their handlers touch nothing but the UI queue.
    captionFormatObserver_ =
        center.addObserver(CaptionFormatChangeNotification, [weak](const Notification&) {
            // The handler may run on any thread, so it only posts the work to the UI thread.
            postToUiThread(weak, &VXKestrinImageViewController::applyCaptionFormatChange);
        });
    replaceStatusObserver_ =
        center.addObserver(ReplaceOrDuplicateChangeNotification, [weak](const Notification&) {
            postToUiThread(weak, &VXKestrinImageViewController::applyReplaceStatusChange);
        });
    // The picker stays disabled until a selection enables it; showNoSelection also keeps it off.
    albumPicker_->setEnabled(false);
    showNoSelection();
    showCount();
}

VXKestrinImageViewController::~VXKestrinImageViewController() {
    // Raised first, so signals fired while the widgets are destroyed find every handler returning.
    tearingDown_ = true;
    captionFormatObserver_.reset();
    replaceStatusObserver_.reset();
    // After this, work already posted finds its weak pointer expired and does nothing.
    self_.reset();
    if (view_) {
        // The browser is detached from this data source before the view, and the browser with it,
        // is deleted.
        imageBrowser_->setDataSource(nullptr);
        delete view_.data();
    }
}

// --- Set-up and state -------------------------------------------------------------------------

void VXKestrinImageViewController::setupBrowsing() {
    // The browser is placed at the origin, with an empty selection and reordering allowed.
    imageBrowser_->move(0, 0);
    imageBrowser_->setAllowsEmptySelection(true);
    imageBrowser_->setAllowsReordering(true);
}

void VXKestrinImageViewController::setImageDetails(const ImageList& list) {
    // Passing the same list again is ignored. This keeps removals and reorders made in
    // imageDetails_, while givenList_ remembers what was given.
    if (list == givenList_) return;
    givenList_ = list;
    imageDetails_ = list;
    // Thumbnails of the previous list are dropped before the browser reloads.
    imageBrowser_->thumbnailCache()->clear();
    imageBrowser_->reloadData();
    imageBrowser_->setAllowsEmptySelection(true);
    imageBrowser_->setAllowsReordering(true);
    // The slider is reset to 50, and zoomSliderDidChange is also called directly because setValue
    // signals only when the value changes.
    zoomSlider_->setValue(50);
    zoomSliderDidChange(50);
    showCount();
    imageBrowser_->viewport()->update();
}

void VXKestrinImageViewController::setSession(std::shared_ptr<VXSmugmugSession> session) {
    if (session == session_) return;
    session_ = std::move(session);
    // With a session, an empty selection is no longer allowed, and the first image is selected if
    // there is one.
    imageBrowser_->setAllowsEmptySelection(false);
    if (!imageDetails_.empty()) imageBrowser_->setSelectionIndexes({0}, false);
    // Gallery names and replace rules depend on the session even if the selection stayed.
    imageBrowserSelectionDidChange();
}

void VXKestrinImageViewController::setEnabled(bool enabled) {
    enabled_ = enabled;
    applyEditability();
}

void VXKestrinImageViewController::applyEditability() {
    // The caption turns read-only rather than disabled. Both editors need the controller enabled
    // and the current selection to allow edits.
    captionField_->setReadOnly(!(enabled_ && captionEditable_));
    keywordField_->setEnabled(enabled_ && keywordsEditable_);
}

void VXKestrinImageViewController::setCurrentAlbum(std::shared_ptr<VXSmugMugAlbum> album) {
    if (album == currentAlbum_) return;
    currentAlbum_ = std::move(album);
    updateAlbumTitle();
}

void VXKestrinImageViewController::updateAlbumTitle() {
    // With no current gallery, the title is the placeholder text.
    albumTitle_ = currentAlbum_ ? qt(currentAlbum_->fullTitle()) : localizedText("Select Gallery");
    QMenu* menu = albumMenu();
    // The first item shows the choice only where it is the placeholder: in a flat list it is a
    // gallery, and renaming it would make it choose one gallery under another's name.
    if (menu && !menu->actions().isEmpty()) {
        QAction* first = menu->actions().first();
        if (!first->isSeparator() && !first->menu() && !albumForItem(first))
            first->setText(albumTitle_);
    }
    // The chosen gallery reads in bold in its menu.
    for (QMenu* each : GalleryMenuLookup::menusOf(menu)) each->setDefaultAction(nullptr);
    // Every menu's default action is cleared first, so a previously chosen gallery does not stay
    // bold.
    if (currentAlbum_) {
        if (QAction* item = itemForAlbumId(currentAlbum_->albumId())) {
            // The item may belong to several menus, and each one that holds it marks it as
            // default.
            for (QObject* owner : item->associatedObjects())
                if (auto* m = qobject_cast<QMenu*>(owner)) m->setDefaultAction(item);
        }
    }
    showAlbumTitle();
}

void VXKestrinImageViewController::showAlbumTitle() {
    // The room is the width less two font heights and 8, never below 40. For example, 200 wide
    // with a 16-pixel font leaves 160 for the middle-elided title.
    const int room = albumPicker_->width() - 2 * albumPicker_->fontMetrics().height() - 8;
    albumPicker_->setText(
        albumPicker_->fontMetrics().elidedText(albumTitle_, Qt::ElideMiddle, std::max(room, 40)));
    // Only a real gallery gets a tooltip.
    albumPicker_->setToolTip(currentAlbum_ ? albumTitle_ : QString());
}

QMenu* VXKestrinImageViewController::albumMenu() const {
    return albumPicker_->menu();
}

void VXKestrinImageViewController::setAlbumMenu(QMenu* menu) {
    QMenu* old = albumPicker_->menu();
    if (old == menu) return;
    if (old) {
        // The old menu is disconnected before deferred deletion, so a trigger still pending does
        // not reach albumChanged.
        disconnect(old, nullptr, this, nullptr);
        old->deleteLater();
    }
    if (menu) {
        // Reparenting to the picker keeps the window flags and ties the menu's lifetime to the
        // picker.
        if (menu->parent() != albumPicker_) menu->setParent(albumPicker_, menu->windowFlags());
        connect(menu, &QMenu::triggered, this, &VXKestrinImageViewController::albumChanged);
    }
    albumPicker_->setMenu(menu);
    // The new menu's placeholder and bold item are brought up to date.
    updateAlbumTitle();
}

std::shared_ptr<VXSmugMugAlbum> VXKestrinImageViewController::albumForItem(
    const QAction* item) const {
    return GalleryMenuLookup::albumForItem(item, session_.get());
}

QAction* VXKestrinImageViewController::itemForAlbumId(std::uint64_t albumId) const {
    return GalleryMenuLookup::itemForAlbumId(albumMenu(), albumId);
}

// --- Edits -----------------------------------------------------------------------------------

VXKestrinImageViewController::ImageList VXKestrinImageViewController::selectedRecords() const {
    ImageList records;
    // Selected indexes beyond imageDetails_ are skipped, so the result can be shorter than the
    // selection.
    for (std::size_t i : imageBrowser_->selectionIndexes())
        if (i < imageDetails_.size()) records.push_back(imageDetails_[i]);
    return records;
}

void VXKestrinImageViewController::keywordsDidChange() {
    if (tearingDown_) return;
    L4_DEBUG("Keywords changed");
    keywordField_->commitPendingText();  // what is still being typed counts too
    const ImageList records = selectedRecords();
    // Several images show no keywords: storing that untouched empty list would erase theirs.
    if (records.size() > 1 && !keywordsEdited_) return;
    const QStringList tokens = keywordField_->tokens();
    std::vector<std::string> keywords;
    // The tokens are converted once, and the same list is written to every selected record.
    for (const QString& t : tokens) keywords.push_back(t.toStdString());
    for (const auto& record : records) {
        L4_DEBUG("keywordsDidChange %@ %@", record->versionName(), joined(tokens));
        record->setImageKeywords(keywords);
        L4_DEBUG("New keywords %@", record->keywordString());
    }
}

void VXKestrinImageViewController::captionDidChange() {
    if (tearingDown_) return;
    L4_DEBUG("Caption changed");
    const QString text = captionField_->toPlainText();
    // An empty caption writes nothing, so the records keep their previous titles.
    if (text.isEmpty()) return;
    for (const auto& record : selectedRecords()) {
        record->setImageTitle(text.toStdString());
        // Each changed record's cell is refreshed so the grid shows the new caption.
        imageBrowser_->browserModel()->refresh(record.get());
    }
}

void VXKestrinImageViewController::textDidChange() {
    // Live typing writes only to a single shown record and is ignored while the selection is being
    // shown. With several images selected, only focus loss writes, through captionDidChange.
    if (tearingDown_ || showingSelection_ || !currentItem_) return;
    currentItem_->setImageTitle(captionField_->toPlainText().toStdString());
    imageBrowser_->browserModel()->refresh(currentItem_.get());
}

void VXKestrinImageViewController::textDidEndEditing() {
    captionDidChange();
}

void VXKestrinImageViewController::albumChanged(QAction* item) {
    if (tearingDown_) return;
    auto album = albumForItem(item);
    if (!album) return;  // the placeholder or a category
    setCurrentAlbum(album);
    L4_INFO("Set image album : %@", album);
    albumDidChange();
}

void VXKestrinImageViewController::albumDidChange() {
    // With no gallery chosen, 0 is written to each remote image.
    const std::uint64_t albumId = currentAlbum_ ? currentAlbum_->albumId() : 0;
    for (const auto& record : selectedRecords()) {
        L4_DEBUG("albumDidChange %@ %@", record->versionName(), currentAlbum_);
        if (auto remote = record->smugMugImage()) remote->setAlbumId(albumId);
    }
}

bool VXKestrinImageViewController::canReplace(const VXSmugMugImageObject& record) const {
    auto remote = record.smugMugImage();
    // Only a record with a remote image and a nonzero image id can be replaced.
    if (!remote || remote->imageId() == 0) return false;
    // With no session, any such record counts; otherwise the remote image decides for that
    // session.
    return !session_ || remote->shouldReplaceInSession(*session_);
}

void VXKestrinImageViewController::replaceExistingDidChange() {
    if (tearingDown_) return;
    // A mixed state shown for several images turns into a plain on when clicked.
    const bool on = replaceButton_->checkState() != Qt::Unchecked;
    // Tristate is turned off after the click, so the box now has only on and off.
    replaceButton_->setTristate(false);
    replaceButton_->setChecked(on);
    const ImageList records = selectedRecords();
    for (const auto& record : records) {
        // Only an image uploaded before to this account has anything to replace.
        if (!canReplace(*record)) continue;
        record->setReplaceExisting(on);
        auto remote = record->smugMugImage();
        if (on) {
            // Replacing restores the image's original gallery; with one image selected, the picker
            // shows that gallery.
            remote->setAlbumId(record->originalAlbumId());
            if (records.size() == 1)
                setCurrentAlbum(session_ ? session_->albumForID(record->originalAlbumId())
                                         : nullptr);
        } else {
            remote->setAlbumId(0);  // the export's gallery applies
        }
    }
    // The picker and the method box are always enabled opposite to each other, following the new
    // replace state.
    if (on) {
        albumPicker_->setEnabled(false);
        updateButton_->setEnabled(true);
    } else {
        albumPicker_->setEnabled(true);
        updateButton_->setEnabled(false);
        setCurrentAlbum(nullptr);
    }
    // The title is refreshed even when setCurrentAlbum returned early because the gallery was
    // unchanged.
    updateAlbumTitle();
}

void VXKestrinImageViewController::updateDidChange() {
    if (tearingDown_) return;
    // The current entry's data is the method number set in the constructor; an empty box gives an
    // invalid variant and changes nothing.
    const QVariant tag = updateButton_->currentData();
    if (!tag.isValid()) return;
    for (const auto& record : selectedRecords()) record->setUpdateMethodOnReplace(tag.toInt());
}

void VXKestrinImageViewController::selectMethod(std::int32_t method) {
    // A method with no matching entry leaves the box as it is.
    const int index = updateButton_->findData(method);
    if (index >= 0) updateButton_->setCurrentIndex(index);
}

void VXKestrinImageViewController::zoomSliderDidChange(int value) {
    // The slider position becomes a fraction of its maximum, e.g. 50 of 100 gives 0.5.
    imageBrowser_->setZoomValue(value / double(zoomSlider_->maximum()));
}

QStringList VXKestrinImageViewController::completionsForSubstring(const QString& substring) const {
    QStringList completions;
    for (const std::string& keyword : VXKestrinKeywordStore::sharedKeywordStore()->keywords()) {
        const QString k = qt(keyword);
        // Only keywords beginning with the typed text match, ignoring case.
        if (k.startsWith(substring, Qt::CaseInsensitive)) completions << k;
    }
    // The store keeps no order; alphabetical reads best in a list.
    std::sort(completions.begin(), completions.end(), [](const QString& a, const QString& b) {
        // Case-folded text is compared in the locale's order. Ties fall back to a plain
        // comparison, so "apple" and "Apple" always sort the same way.
        const int c = QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded());
        return c != 0 ? c < 0 : a < b;
    });
    return completions;
}

// --- Selection -------------------------------------------------------------------------------

void VXKestrinImageViewController::imageBrowserSelectionDidChange(VXKestrinImageBrowser&) {
    imageBrowserSelectionDidChange();
}

void VXKestrinImageViewController::imageBrowserSelectionDidChange() {
    if (tearingDown_ || !view_) return;
    const auto rows = imageBrowser_->selectionIndexes();
    L4_DEBUG("Image selection changed %@", joined(rows));
    // Each new selection starts with its keywords unedited.
    keywordsEdited_ = false;
    // Set while the editors are filled, so textDidChange ignores the changes this causes.
    showingSelection_ = true;
    if (rows.empty()) {
        showNoSelection();
    } else if (rows.size() == 1) {
        showOne(rows.front());
    } else {
        showSeveral(selectedRecords());
    }
    showingSelection_ = false;
    // The editors' state is applied after show* has set the editable flags for this selection.
    applyEditability();
}

void VXKestrinImageViewController::setCaptionText(const QString& text) {
    // Signals are blocked so filling the field is not taken as typing. The text is only replaced
    // when it differs, which keeps the cursor otherwise.
    const QSignalBlocker blocker(captionField_);
    if (captionField_->toPlainText() != text) captionField_->setPlainText(text);
}

void VXKestrinImageViewController::showNoSelection() {
    // With no record shown, every field is cleared and every control is disabled.
    currentItem_ = nullptr;
    setCaptionText(QString());
    captionField_->setPlaceholderText(QString());
    captionEditable_ = false;
    keywordField_->setTokens({});
    keywordField_->setPlaceholderText(QString());
    keywordsEditable_ = false;
    sizeField_->clear();
    idField_->clear();
    replaceButton_->setTristate(false);
    replaceButton_->setChecked(false);
    replaceButton_->setEnabled(false);
    updateButton_->setEnabled(false);
    albumPicker_->setEnabled(false);
    setCurrentAlbum(nullptr);
    showPreview();
}

void VXKestrinImageViewController::showOne(std::size_t index) {
    // An index past the list shows no selection instead.
    if (index >= imageDetails_.size()) return showNoSelection();
    currentItem_ = imageDetails_[index];
    const auto& record = currentItem_;
    L4_DEBUG("Image selection changed %d %@", int(index), record);
    auto remote = record->smugMugImage();

    // A record without a caption shows an empty one: the editors never keep another image's text.
    setCaptionText(qt(record->imageTitle().value_or(std::string())));
    captionField_->setPlaceholderText(QString());
    QStringList tokens;
    for (const std::string& k : record->imageKeywords()) tokens << qt(k);
    keywordField_->setTokens(tokens);
    keywordField_->setPlaceholderText(QString());
    sizeField_->setText(qt(record->imageSize()));
    showPreview();

    // A remote gallery id of 0, or no session, shows no gallery.
    const std::uint64_t albumId = remote ? remote->albumId() : 0;
    setCurrentAlbum(albumId != 0 && session_ ? session_->albumForID(albumId) : nullptr);

    // The record's replace method is selected even when the method box ends up disabled.
    selectMethod(record->updateMethodOnReplace());
    replaceButton_->setTristate(false);
    // For a replaceable record, the method box is enabled only while it replaces and the picker
    // only while it does not. Other records keep the picker enabled and the replace controls off.
    if (canReplace(*record)) {
        idField_->setText(QString::number(remote->imageId()));
        replaceButton_->setChecked(record->replaceExisting());
        replaceButton_->setEnabled(true);
        updateButton_->setEnabled(record->replaceExisting());
        albumPicker_->setEnabled(!record->replaceExisting());
    } else {
        replaceButton_->setChecked(false);
        replaceButton_->setEnabled(false);
        updateButton_->setEnabled(false);
        idField_->clear();
        albumPicker_->setEnabled(true);
    }
    // A single record's caption and keywords can be edited.
    captionEditable_ = true;
    keywordsEditable_ = true;
}

void VXKestrinImageViewController::showSeveral(const ImageList& records) {
    // No single record: keystrokes must not land on an image that is no longer the selection.
    currentItem_ = nullptr;
    setCaptionText(QString());
    captionField_->setPlaceholderText(localizedText("Multiple values"));
    keywordField_->setTokens({});
    keywordField_->setPlaceholderText(localizedText("Multiple values"));
    sizeField_->clear();
    idField_->clear();
    // Several images can be moved to one gallery together.
    albumPicker_->setEnabled(true);
    captionEditable_ = true;
    keywordsEditable_ = true;

    // The gallery they share, if they share one.
    std::set<std::uint64_t> albums;
    // Records without a remote image add no gallery id to the set.
    for (const auto& record : records)
        if (auto remote = record->smugMugImage()) albums.insert(remote->albumId());
    // Only one distinct id is shown, e.g. ids {5, 5, 0} make the set {0, 5}, so no gallery is
    // shown.
    const std::uint64_t shared = albums.size() == 1 ? *albums.begin() : 0;
    setCurrentAlbum(shared != 0 && session_ ? session_->albumForID(shared) : nullptr);
    showReplaceState(records);
    showPreview();
}

void VXKestrinImageViewController::showReplaceState(const ImageList& records) {
    // Counts run only over replaceable records; methods are collected only from those set to
    // replace.
    int replaceable = 0;
    int replacing = 0;
    std::set<std::int32_t> methods;
    for (const auto& record : records) {
        if (!canReplace(*record)) continue;
        ++replaceable;
        if (record->replaceExisting()) {
            ++replacing;
            methods.insert(record->updateMethodOnReplace());
        }
    }
    // Mixed states show partly checked, e.g. 1 of 3 replacing. None or all replacing show off or
    // on.
    if (replacing > 0 && replacing < replaceable) {
        replaceButton_->setCheckState(Qt::PartiallyChecked);
    } else {
        replaceButton_->setTristate(false);
        replaceButton_->setChecked(replaceable > 0 && replacing == replaceable);
    }
    // The method box is enabled only when every replaceable image replaces. A method is selected
    // only when all of them share one.
    replaceButton_->setEnabled(replaceable > 0);
    updateButton_->setEnabled(replaceable > 0 && replacing == replaceable);
    if (methods.size() == 1) selectMethod(*methods.begin());
}

void VXKestrinImageViewController::showPreview() {
    const qreal dpr = imageView_->devicePixelRatioF();
    const QSize box = imageView_->contentsRect().size();
    // Before layout the box can be empty, and nothing is drawn. The resize event calls this again
    // later.
    if (box.isEmpty()) return;
    // The thumbnail is requested at the box's longer side in device pixels, e.g. 300x165 at dpr 2
    // gives 600.
    const int edge = int(std::ceil(std::max(box.width(), box.height()) * dpr));
    imageView_->setText(QString());
    // Cleared on every call and refilled only by the stack preview, so the thumbnailReady handler
    // reacts only to what is shown.
    previewRecords_.clear();
    if (!currentItem_) {
        const ImageList selected = selectedRecords();
        // A single selected row without a current item, such as one past the list, shows a blank
        // preview.
        if (selected.size() > 1)
            showStackPreview(selected, box, dpr);
        else
            imageView_->setPixmap(QPixmap());
        return;
    }
    QPixmap picture = imageBrowser_->thumbnailCache()->thumbnail(currentItem_, edge);
    // With no thumbnail yet the preview stays blank, and thumbnailReady calls this again when one
    // arrives.
    if (picture.isNull()) {
        imageView_->setPixmap(QPixmap());
        return;
    }
    const auto size = currentItem_->size();
    // The image's size is passed on only when both sides are at least 1; otherwise an empty size
    // is.
    const QSize imageSize =
        size.width >= 1 && size.height >= 1 ? QSize(int(size.width), int(size.height)) : QSize();
    imageView_->setPixmap(ImagePreviewPainter::fitted(picture, box, dpr, imageSize));
}

void VXKestrinImageViewController::showStackPreview(const ImageList& selected, const QSize& box,
                                                    qreal dpr) {
    // The first few selected pictures fanned out like prints on a table, the count under them.
    const std::size_t shown = std::min<std::size_t>(3, selected.size());
    // The stacked records are remembered so a late thumbnail for any of them redraws the stack.
    previewRecords_.assign(selected.begin(), selected.begin() + std::ptrdiff_t(shown));
    auto* cache = imageBrowser_->thumbnailCache();
    // The thumbnail callback captures by reference and is only valid during this call.
    imageView_->setPixmap(ImagePreviewPainter::stack(
        shown, [&](std::size_t n, int edge) { return cache->thumbnail(selected[n], edge); }, box,
        dpr, *imageView_, qt(format(localized("%d images selected"), int(selected.size())))));
}

void VXKestrinImageViewController::showCount() {
    const auto n = imageDetails_.size();
    // One image has its own singular text; every other count, including 0, uses the plural format.
    countLabel_->setText(n == 1 ? localizedText("1 image")
                                : qt(format(localized("%d images"), int(n))));
}

// --- Browser data source ---------------------------------------------------------------------

std::size_t VXKestrinImageViewController::numberOfItemsInImageBrowser(VXKestrinImageBrowser&) {
    L4_DEBUG("Reorder? %d %d", int(imageBrowser_->allowsReordering()), int(imageDetails_.size()));
    return imageDetails_.size();
}

std::shared_ptr<VXSmugMugImageObject> VXKestrinImageViewController::imageBrowserItemAtIndex(
    VXKestrinImageBrowser&, std::size_t index) {
    // Indexes past the list give a null record.
    return index < imageDetails_.size() ? imageDetails_[index] : nullptr;
}

void VXKestrinImageViewController::imageBrowserRemoveItemsAtIndexes(
    VXKestrinImageBrowser& browser, const std::vector<std::size_t>& indexes) {
    // While exporting, the uploads count on the images they were given.
    if (tearingDown_ || !enabled_) return;
    // The set drops duplicate and out-of-range indexes and sorts the rest.
    std::set<std::size_t> rows;
    for (std::size_t i : indexes)
        if (i < imageDetails_.size()) rows.insert(i);
    if (rows.empty()) return;
    // Removal runs from the highest index down, so the lower indexes stay valid as rows are
    // erased.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // A removed record is marked not to export before it leaves the list.
        imageDetails_[*it]->setShouldExport(false);
        imageDetails_.erase(imageDetails_.begin() + std::ptrdiff_t(*it));
    }
    showCount();
    // The browser reloads before the new selection, so the index refers to the shortened list. For
    // example, removing rows {2, 3} of 5 leaves 3 rows and selects min(2, 2) = 2.
    browser.reloadData();
    // The image that took the first removed one's place is selected, so Delete can go on.
    if (!imageDetails_.empty())
        browser.setSelectionIndexes({std::min(*rows.begin(), imageDetails_.size() - 1)}, false);
}

bool VXKestrinImageViewController::imageBrowserMoveItemsAtIndexes(
    VXKestrinImageBrowser& browser, const std::vector<std::size_t>& indexes,
    std::size_t destinationIndex) {
    if (tearingDown_) return false;
    L4_INFO("Move");
    // Duplicates and out-of-range indexes are dropped; the moved records keep their relative
    // order.
    std::set<std::size_t> rows;
    for (std::size_t i : indexes)
        if (i < imageDetails_.size()) rows.insert(i);
    if (rows.empty()) return false;
    ImageList moved;
    // before counts moved rows ahead of the destination, because erasing them shifts the
    // destination back by that much.
    std::size_t before = 0;
    for (std::size_t i : rows) {
        moved.push_back(imageDetails_[i]);
        if (i < destinationIndex) ++before;
    }
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        imageDetails_.erase(imageDetails_.begin() + std::ptrdiff_t(*it));
    // Example: with rows {1, 3} moved to 4 in a list of 6, before is 2, four rows remain, and the
    // records are inserted at 2. The min keeps the position at most at the end of the list.
    const std::size_t at = std::min(destinationIndex - before, imageDetails_.size());
    imageDetails_.insert(imageDetails_.begin() + std::ptrdiff_t(at), moved.begin(), moved.end());
    browser.reloadData();
    return true;
}

// --- Events ----------------------------------------------------------------------------------

void VXKestrinImageViewController::postToUiThread(std::weak_ptr<VXKestrinImageViewController*> weak,
                                                  void (VXKestrinImageViewController::*work)()) {
    // Failures in posting and in the work itself are logged rather than thrown, because the caller
    // may be on another thread.
    try {
        UiThread::post([weak, work] {
            // The work runs only while self_ still lives.
            auto self = weak.lock();
            if (!self) return;
            try {
                ((*self)->*work)();
            } catch (const std::exception& e) {
                L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
            }
        });
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Unexpected Exception %@", e.what());
    }
}

void VXKestrinImageViewController::captionFormatChanged() {
    // self_ is passed as a weak pointer, so work posted here also stops once the destructor has
    // run.
    postToUiThread(self_, &VXKestrinImageViewController::applyCaptionFormatChange);
}

void VXKestrinImageViewController::replaceExistingStatusChanged() {
    postToUiThread(self_, &VXKestrinImageViewController::applyReplaceStatusChange);
}

void VXKestrinImageViewController::applyCaptionFormatChange() {
    if (tearingDown_ || !view_) return;
    // The browser reloads and every row is refreshed, so all captions are read again.
    imageBrowser_->reloadData();
    imageBrowser_->browserModel()->refreshAll();
    // The caption field is refilled without the change counting as typing.
    if (currentItem_) setCaptionText(qt(currentItem_->imageTitle().value_or(std::string())));
}

void VXKestrinImageViewController::applyReplaceStatusChange() {
    if (tearingDown_ || !view_) return;
    imageBrowser_->reloadData();
    // A single record updates its replace controls only if it has a remote image with a nonzero
    // id.
    if (currentItem_) {
        auto remote = currentItem_->smugMugImage();
        if (remote && remote->imageId() != 0) {
            const bool replacing = currentItem_->replaceExisting();
            replaceButton_->setTristate(false);
            replaceButton_->setChecked(replacing);
            albumPicker_->setEnabled(!replacing);
            // The method box stays disabled whenever the replace box itself is.
            updateButton_->setEnabled(replacing && replaceButton_->isEnabled());
        }
    } else if (imageBrowser_->selectionIndexes().size() > 1) {
        // With several images selected, the mixed state is counted again; with none, nothing
        // changes.
        showReplaceState(selectedRecords());
    }
}

bool VXKestrinImageViewController::eventFilter(QObject* watched, QEvent* event) {
    // The filter never consumes events, so the watched widgets still handle them.
    if (tearingDown_) return false;
    if (watched == captionField_ && event->type() == QEvent::FocusOut) {
        // A context menu borrows the focus; anything else ends the editing.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) textDidEndEditing();
    } else if (watched == albumPicker_ && event->type() == QEvent::Resize) {
        showAlbumTitle();
    } else if (watched == imageView_ && event->type() == QEvent::Resize) {
        showPreview();
    }
    return false;
}

}  // namespace kestrin
