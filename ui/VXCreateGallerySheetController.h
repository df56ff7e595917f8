#pragma once

#include "api/GalleryCreation.h"
#include "api/VXSmugmugSession.h"
#include "logging/Log.h"
#include "platform/KError.h"
#include "platform/OperationQueue.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kestrin {

class VXCreateCategoryController;
class VXCreateSharegroupController;
class VXCreateSubcategoryController;
class VXTransitionView;

// The sheet in which the user creates a gallery without leaving the export window: title, nice
// name, category, subcategory, theme, template, share group, thumbnails, visibility and password,
// with a preview of the gallery's web address. The lists load on the controller's own queue and
// reach the menus on the UI thread; the last choices are remembered in the preferences. Creating
// runs on the queue too, with the sheet's controls disabled, so the window stays responsive. A new
// gallery is added to the session, to the chosen share group, and announced with
// "AlbumAddedNotification" (object: the gallery). Three small forms, shown in place of the gallery
// form, create a category, a subcategory or a share group.
class VXCreateGallerySheetController : public QObject {
    Q_OBJECT

  public:
    L4_LOGGABLE_ROOT(VXCreateGallerySheetController)

    // Shows an error and returns once the user has dismissed it.
    using ErrorPresenter = std::function<void(QWidget* sheet, const KError& error)>;

    static constexpr const char* kInterfaceName = "KestrinAlbumConfiguration";
    static constexpr const char* kAlbumAddedNotification = "AlbumAddedNotification";
    // Galleries live at http://<nickname>.<domain>/<category>/<name>.
    static constexpr const char* kWebDomain = "smugmug.com";
    // Return codes of the sheet.
    static constexpr int kCancelled = 0;
    static constexpr int kCreated = 1;

    explicit VXCreateGallerySheetController(QWidget* window = nullptr, QObject* parent = nullptr);
    ~VXCreateGallerySheetController() override;

    // Shows the sheet on window() with an empty title and nice name; the session must be given
    // ("Session must not be nil"). False when the interface file cannot be loaded, and in a
    // headless run (the user is told to use kestrin-account instead).
    bool showSheetForSession(std::shared_ptr<VXSmugmugSession> session);

    QWidget* window() const { return window_; }
    void setWindow(QWidget* window);
    const std::shared_ptr<VXSmugmugSession>& session() const { return session_; }
    void setSession(std::shared_ptr<VXSmugmugSession> session) { session_ = std::move(session); }
    // Default: a modal message box over the sheet (standard error in a headless run).
    void setErrorPresenter(ErrorPresenter presenter) { errorPresenter_ = std::move(presenter); }
    void presentError(const KError& error);
    OperationQueue* requestQueue() const { return requestQueue_.get(); }

    // What the form holds.
    std::string title() const;
    std::string niceName() const;
    std::shared_ptr<VXSmugMugCategory> category() const;
    // Absent for the "None selected" entry.
    std::shared_ptr<VXSmugMugSubCategory> subCategory() const;
    std::shared_ptr<VXSmugMugTheme> theme() const;
    // Absent for the first entry, which stands for no template.
    std::shared_ptr<VXSmugMugAlbumTemplate> albumTemplate() const;
    std::shared_ptr<VXSmugMugShareGroup> sharegroup() const;
    bool squareThumbs() const;
    bool isPublic() const;
    bool needPassword() const;
    std::string password() const;
    GalleryChoices choices() const;
    bool isValid() const;
    void updateUrlField();

    // The create forms hand their new records here.
    void addCategory(std::shared_ptr<VXSmugMugCategory> category);
    void addSubCategory(std::shared_ptr<VXSmugMugSubCategory> subCategory,
                        std::shared_ptr<VXSmugMugCategory> category);
    void addSharegroup(std::shared_ptr<VXSmugMugShareGroup> sharegroup);

    // A gallery is being created.
    bool isWorking() const { return working_; }
    // The sheet or one of its forms waits for the service.
    bool isBusy() const;
    // List loads under way.
    int listsLoading() const { return listsLoading_; }
    bool isConfigured() const { return configured_; }

    // Outlets; nullptr until the interface file has been loaded.
    QDialog* sheet() const { return sheet_; }
    VXTransitionView* mainView() const { return mainView_; }
    QWidget* contentView() const { return contentView_; }
    QLineEdit* titleField() const { return titleField_; }
    QLineEdit* niceNameField() const { return niceNameField_; }
    QLabel* niceNameCounter() const { return niceNameCounter_; }
    QLineEdit* urlField() const { return urlField_; }
    QComboBox* categoryMenu() const { return categoryMenu_; }
    QComboBox* subcategoryMenu() const { return subcategoryMenu_; }
    QComboBox* themeMenu() const { return themeMenu_; }
    QComboBox* templateMenu() const { return templateMenu_; }
    QComboBox* sharegroupMenu() const { return sharegroupMenu_; }
    QProgressBar* categoryProgress() const { return categoryProgress_; }
    QProgressBar* subcategoryProgress() const { return subcategoryProgress_; }
    QProgressBar* themeProgress() const { return themeProgress_; }
    QProgressBar* templateProgress() const { return templateProgress_; }
    QProgressBar* sharegroupProgress() const { return sharegroupProgress_; }
    QProgressBar* createProgress() const { return createProgress_; }
    QWidget* thumbnailsMatrix() const { return thumbnailsMatrix_; }
    QWidget* privacyMatrix() const { return privacyMatrix_; }
    QRadioButton* squareThumbsButton() const { return squareThumbsButton_; }
    QRadioButton* originalThumbsButton() const { return originalThumbsButton_; }
    QRadioButton* publicButton() const { return publicButton_; }
    QRadioButton* privateButton() const { return privateButton_; }
    QCheckBox* lockBox() const { return lockBox_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QLineEdit* retypeField() const { return retypeField_; }
    QPushButton* createButton() const { return createButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* addCategoryButton() const { return addCategoryButton_; }
    QPushButton* addSubcategoryButton() const { return addSubcategoryButton_; }
    QPushButton* addSharegroupButton() const { return addSharegroupButton_; }
    VXCreateCategoryController* categoryController() const { return categoryController_; }
    VXCreateSubcategoryController* subcategoryController() const { return subcategoryController_; }
    VXCreateSharegroupController* sharegroupController() const { return sharegroupController_; }

  public slots:
    void doCreate();
    void doCancel();
    // The user chose in a menu.
    void setCategoryFrom();
    void setSubcategoryFrom();
    void setThemeFrom();
    void setTemplateFrom();
    void setSharegroupFrom();
    void lockItDownChange();
    // Show a create form, or the gallery form again.
    void createCategory();
    void createSubCategory();
    void createSharegroup();
    void showMainView();
    // After every edit of a text field: counter, address, Create.
    void controlTextDidChange();

  signals:
    // The sheet was ordered out with kCancelled or kCreated.
    void sheetDidEnd(int returnCode);
    // A creation's result has been handled.
    void creationFinished();
    // A list has reached its menu.
    void listLoaded();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool createSheet();
    bool takeOutlets(QWidget* root);
    void resetForm();
    // Empties every menu and its list, so that nothing of an earlier show can be chosen.
    void clearLists();
    // A list load has ended: its indicator stops, an empty menu says whether it failed, and
    // Create may be enabled once no list is loading.
    void listFinished(QProgressBar* indicator, QComboBox* menu, bool loaded);
    void loadTemplates();
    void loadCategories();
    void loadThemes();
    void loadSharegroups();
    void installTemplates(const AlbumTemplateList& list, bool fresh);
    void installCategories(const CategoryList& list, bool fresh);
    void installThemes(const ThemeList& list);
    void installSharegroups(const ShareGroupList& list);
    // Shows the chosen category's subcategories (loading them when it has none yet); when the
    // user chose it, remembers it, else selects the remembered subcategory.
    void applyCategory(bool userChose);
    void showSubCategories(const std::shared_ptr<VXSmugMugCategory>& category,
                           bool selectRemembered);
    // Enables the gallery's own settings when no template is chosen.
    void applyTemplate(bool remember);
    void validate();
    // Runs `work` on the queue and `done` with its result on the UI thread, unless the sheet was
    // shown anew, closed, or this controller destroyed in between.
    template <typename Result>
    void runInBackground(std::function<Result()> work, std::function<void(Result)> done);
    void setSpinning(QProgressBar* indicator, bool running);
    void setSheetEnabled(bool enabled);
    void showForm(QWidget* form, QPushButton* defaultButton);
    void endSheet(int returnCode);

    QPointer<QWidget> window_;
    std::shared_ptr<VXSmugmugSession> session_;
    ErrorPresenter errorPresenter_;

    QPointer<QDialog> sheet_;
    QObject* sheetObject_ = nullptr;
    VXTransitionView* mainView_ = nullptr;
    QWidget* contentView_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QLineEdit* niceNameField_ = nullptr;
    QLabel* niceNameCounter_ = nullptr;
    QLineEdit* urlField_ = nullptr;
    QComboBox* categoryMenu_ = nullptr;
    QComboBox* subcategoryMenu_ = nullptr;
    QComboBox* themeMenu_ = nullptr;
    QComboBox* templateMenu_ = nullptr;
    QComboBox* sharegroupMenu_ = nullptr;
    QProgressBar* categoryProgress_ = nullptr;
    QProgressBar* subcategoryProgress_ = nullptr;
    QProgressBar* themeProgress_ = nullptr;
    QProgressBar* templateProgress_ = nullptr;
    QProgressBar* sharegroupProgress_ = nullptr;
    QProgressBar* createProgress_ = nullptr;
    QWidget* thumbnailsMatrix_ = nullptr;
    QWidget* privacyMatrix_ = nullptr;
    QRadioButton* squareThumbsButton_ = nullptr;
    QRadioButton* originalThumbsButton_ = nullptr;
    QRadioButton* publicButton_ = nullptr;
    QRadioButton* privateButton_ = nullptr;
    QCheckBox* lockBox_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLineEdit* retypeField_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* addCategoryButton_ = nullptr;
    QPushButton* addSubcategoryButton_ = nullptr;
    QPushButton* addSharegroupButton_ = nullptr;
    VXCreateCategoryController* categoryController_ = nullptr;
    VXCreateSubcategoryController* subcategoryController_ = nullptr;
    VXCreateSharegroupController* sharegroupController_ = nullptr;

    // The menus' entries, index for index.
    AlbumTemplateList templates_;
    CategoryList categories_;
    SubCategoryList subCategories_;
    ThemeList themes_;
    ShareGroupList sharegroups_;

    bool configured_ = false;
    bool working_ = false;
    bool closing_ = false;
    int listsLoading_ = 0;
    // Counts the shows and closes; a result that comes back for an earlier show is dropped.
    uint64_t generation_ = 0;
    // Last member: destroyed first, so running work finishes while the rest still exists.
    std::unique_ptr<OperationQueue> requestQueue_;
};

}  // namespace kestrin
