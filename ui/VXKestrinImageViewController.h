#pragma once

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"
#include "logging/Log.h"
#include "platform/NotificationCenter.h"
#include "ui/VXKestrinImageBrowserDataSource.h"
#include "upload/VXSmugMugImageObject.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace kestrin {

class VXKestrinImageBrowser;
class VXKestrinTokenField;

inline constexpr const char* CaptionFormatChangeNotification = "CaptionFormatChangeNotification";
inline constexpr const char* ReplaceOrDuplicateChangeNotification =
    "ReplaceOrDuplicateChangeNotification";

// The lower half of the settings view: a browser of the images being exported and, beside it,
// the editors of the selected image or images (caption, keywords, gallery, replacing the earlier
// upload and how). Edits go straight into the export records, which the upload reads later.
//
// The view's list holds the same records as the export controller's list; removing or moving
// images changes only the view's list (and the removed records' shouldExport), never the order
// of the upload. Everything here runs on the UI thread.
//
// Gallery pop-up: albumPicker() is a push button whose menu the gallery-menu builder fills. A
// gallery item is a QAction whose data() holds the gallery (std::shared_ptr<VXSmugMugAlbum>) or
// its albumId (an integer the session knows). Items without a gallery (the "Select Gallery"
// placeholder, categories) are ignored. The view listens to the menu's triggered() signal, so the
// builder need not connect the items; connecting them to albumChanged() as well does no harm.
class VXKestrinImageViewController : public QObject, public VXKestrinImageBrowserDataSource {
    Q_OBJECT
  public:
    L4_LOGGABLE_ROOT(VXKestrinImageViewController)

    using ImageList = std::vector<std::shared_ptr<VXSmugMugImageObject>>;

    static constexpr const char* kInterfaceName = "KestrinImageView";

    // Loads the view from its interface file and registers for the caption-format and
    // replace-preference events. The view is a child of `parent` (or a top level without one);
    // the controller deletes it unless its parent did so first.
    explicit VXKestrinImageViewController(QWidget* parent = nullptr);
    ~VXKestrinImageViewController() override;
    VXKestrinImageViewController(const VXKestrinImageViewController&) = delete;
    VXKestrinImageViewController& operator=(const VXKestrinImageViewController&) = delete;

    QWidget* view() const { return view_; }

    // Set-up and state, called by the export controller.
    void setupBrowsing();
    // A list other than the last one given replaces the view's list (a copy holding the same
    // records), resets the zoom and allows an empty selection.
    void setImageDetails(const ImageList& list);
    const ImageList& imageDetails() const { return imageDetails_; }
    // A new session forbids an empty selection and selects the first image.
    void setSession(std::shared_ptr<VXSmugmugSession> session);
    const std::shared_ptr<VXSmugmugSession>& session() const { return session_; }
    // Caption, keywords and the list of images editable or not (while logging in or exporting).
    void setEnabled(bool enabled);
    void setCurrentAlbum(std::shared_ptr<VXSmugMugAlbum> album);
    const std::shared_ptr<VXSmugMugAlbum>& album() const { return currentAlbum_; }
    // Shows the current gallery's full title ("Family > 2010 > Wedding"), or "Select Gallery".
    void updateAlbumTitle();
    // The single selected record, or nullptr.
    const std::shared_ptr<VXSmugMugImageObject>& currentItem() const { return currentItem_; }

    // Edits: each applies to every selected record in ascending order; without a selection
    // nothing changes.
    // Stores the keyword field's tokens (with any text still being typed) in the selected
    // records. With several selected, only once the user has edited the field.
    void keywordsDidChange();
    // Stores a caption that is not empty in the selected records.
    void captionDidChange();
    // A gallery item was chosen: it becomes the selected images' gallery.
    void albumChanged(QAction* item);
    void albumDidChange();
    void replaceExistingDidChange();
    void updateDidChange();
    void zoomSliderDidChange(int value);
    // Every keystroke in the caption goes to the single selected record.
    void textDidChange();
    void textDidEndEditing();
    // The stored keywords that begin with `substring`, ignoring case, sorted.
    QStringList completionsForSubstring(const QString& substring) const;

    // Shows the selection in the editors and sets what may be edited.
    void imageBrowserSelectionDidChange();
    // Event handlers: they queue their work on the UI thread.
    void captionFormatChanged();
    void replaceExistingStatusChanged();

    // The gallery of a gallery item, or nullptr.
    std::shared_ptr<VXSmugMugAlbum> albumForItem(const QAction* item) const;
    // The gallery pop-up's item for a gallery, searched through the submenus; nullptr if none.
    QAction* itemForAlbumId(std::uint64_t albumId) const;

    // The widgets.
    VXKestrinImageBrowser* imageBrowser() const { return imageBrowser_; }
    QPushButton* albumPicker() const { return albumPicker_; }
    QMenu* albumMenu() const;
    // Gives the gallery pop-up another menu; the pop-up owns it from now on.
    void setAlbumMenu(QMenu* menu);
    QPlainTextEdit* captionField() const { return captionField_; }
    QLabel* sizeField() const { return sizeField_; }
    VXKestrinTokenField* keywordField() const { return keywordField_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* idField() const { return idField_; }
    QCheckBox* replaceButton() const { return replaceButton_; }
    QComboBox* updateButton() const { return updateButton_; }
    QSlider* zoomSlider() const { return zoomSlider_; }

    // The image browser's data source.
    std::size_t numberOfItemsInImageBrowser(VXKestrinImageBrowser& browser) override;
    std::shared_ptr<VXSmugMugImageObject> imageBrowserItemAtIndex(VXKestrinImageBrowser& browser,
                                                                  std::size_t index) override;
    // The records are no longer exported and leave the view's list.
    void imageBrowserRemoveItemsAtIndexes(VXKestrinImageBrowser& browser,
                                          const std::vector<std::size_t>& indexes) override;
    // The records move, in their order, in front of the record at `destinationIndex`.
    bool imageBrowserMoveItemsAtIndexes(VXKestrinImageBrowser& browser,
                                        const std::vector<std::size_t>& indexes,
                                        std::size_t destinationIndex) override;
    void imageBrowserSelectionDidChange(VXKestrinImageBrowser& browser) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ImageList selectedRecords() const;
    bool canReplace(const VXSmugMugImageObject& record) const;
    void showNoSelection();
    void showOne(std::size_t index);
    void showSeveral(const ImageList& records);
    void showReplaceState(const ImageList& records);
    void selectMethod(std::int32_t method);
    void showPreview();
    void showStackPreview(const ImageList& selected, const QSize& box, qreal dpr);
    void showCount();
    void showAlbumTitle();
    void applyEditability();
    void setCaptionText(const QString& text);
    void applyCaptionFormatChange();
    void applyReplaceStatusChange();
    static void postToUiThread(std::weak_ptr<VXKestrinImageViewController*> weak,
                               void (VXKestrinImageViewController::*work)());

    QPointer<QWidget> view_;
    VXKestrinImageBrowser* imageBrowser_ = nullptr;
    QPlainTextEdit* captionField_ = nullptr;
    QLabel* sizeField_ = nullptr;
    VXKestrinTokenField* keywordField_ = nullptr;
    QPushButton* albumPicker_ = nullptr;
    QLabel* imageView_ = nullptr;
    QLabel* idField_ = nullptr;
    QCheckBox* replaceButton_ = nullptr;
    QComboBox* updateButton_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QLabel* countLabel_ = nullptr;

    ImageList imageDetails_;  // the view's own list
    ImageList givenList_;     // the list last handed to setImageDetails
    std::shared_ptr<VXSmugMugImageObject> currentItem_;
    std::shared_ptr<VXSmugMugAlbum> currentAlbum_;
    std::shared_ptr<VXSmugmugSession> session_;
    QString albumTitle_;
    ImageList previewRecords_;  // the pictures of the several-images preview

    bool enabled_ = true;
    bool captionEditable_ = false;
    bool keywordsEditable_ = false;
    bool keywordsEdited_ = false;  // since the selection was shown
    bool showingSelection_ = false;
    bool tearingDown_ = false;

    // Queued event work finds the controller through this; gone once it is destroyed.
    std::shared_ptr<VXKestrinImageViewController*> self_;
    ObserverToken captionFormatObserver_;
    ObserverToken replaceStatusObserver_;
};

}  // namespace kestrin
