#pragma once

#include "api/VXSmugMugAccount.h"
#include "logging/Log.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QLabel;
class QListView;
class QPushButton;
class QRadioButton;
class QStringListModel;
class QTabWidget;
class QTextBrowser;

namespace kestrin {

// The preferences sheet: the logged-in account's details and the plug-in's settings. Check boxes,
// the replace choice and the replace method are stored the moment the user changes them and
// announced by their event, so that the open settings view follows; the keyword lists are stored
// only when the user leaves with Done. Every show fills the controls from what is stored, so
// edits to the lists abandoned by closing the sheet otherwise are gone.
class VXKestrinPreferenceController : public QObject {
    Q_OBJECT

  public:
    L4_LOGGABLE_ROOT(VXKestrinPreferenceController)

    static constexpr const char* kInterfaceName = "KestrinProPreferenceSheet";
    // The text of a row the user adds to a keyword list.
    static constexpr const char* kNewKeyword = "New Keyword";
    // The About text among the bundle's resources.
    static constexpr const char* kAboutResource = "About.html";
    // An About text larger than this is not a real one and is not shown.
    static constexpr qint64 kMaxAboutSize = 1 << 20;
    // Return codes of the sheet.
    static constexpr int kClosed = 0;
    static constexpr int kDone = 1;

    static constexpr const char* CaptionFormatChangeNotification =
        "CaptionFormatChangeNotification";
    static constexpr const char* TitleFormatChangeNotification = "TitleFormatChangeNotification";
    static constexpr const char* ReplaceOrDuplicateChangeNotification =
        "ReplaceOrDuplicateChangeNotification";
    static constexpr const char* ReplaceMethodChangeNotification =
        "ReplaceMethodChangeNotification";
    static constexpr const char* GalleryMenuFormatChangeNotification =
        "GalleryMenuFormatChangeNotification";

    // What the sheet asks of the export controller, which lives in the layer above.
    struct KestrinController {
        // The keyword lists changed: apply them to the selected images again.
        std::function<void()> updateKeywords;
        // Start an update check now, its alerts over `sheet`.
        std::function<void(QWidget* sheet)> checkForUpdates;
    };

    explicit VXKestrinPreferenceController(QWidget* window = nullptr, QObject* parent = nullptr);
    ~VXKestrinPreferenceController() override;
    VXKestrinPreferenceController(const VXKestrinPreferenceController&) = delete;
    VXKestrinPreferenceController& operator=(const VXKestrinPreferenceController&) = delete;

    // Fills the controls from the preferences, shows the account (nothing: not logged in) and
    // shows the sheet on window(). False when the interface file cannot be loaded, and in a
    // headless run, where the user is told to use kestrin-account instead.
    bool showPreferenceSheetForAccount(std::shared_ptr<VXSmugMugAccount> account);
    bool createSheet();
    // Every control as the preferences say.
    void configureInterface();
    void setAccountDetails(std::shared_ptr<VXSmugMugAccount> account);

    // Actions.
    // A check box of the sheet was clicked: stores its preference (and posts its event).
    void changeCheckBox(QCheckBox* box);
    void changeReplaceOrReload();
    void changeUpdateMethod();
    void setCaptionItems();
    void setTitleItems();
    void checkForUpdatesNow();
    // A new row "New Keyword" at the end of the list, ready to be typed over.
    void addKeyword(QListView* list);
    void removeSelectedKeywords(QListView* list);
    // Stores both keyword lists, has the controller apply them and ends the sheet.
    void done();

    // The bundle's About text (rich text), read once; empty when the resource is missing.
    const QString& aboutText();

    QWidget* window() const { return window_; }
    void setWindow(QWidget* window);
    const std::shared_ptr<VXSmugMugAccount>& accountDetails() const { return accountDetails_; }
    const KestrinController& kestrinController() const { return kestrinController_; }
    void setKestrinController(KestrinController controller) {
        kestrinController_ = std::move(controller);
    }
    // The folder of the bundle's resources, where the About text is.
    void setResourceDirectory(const QString& directory) { resourceDirectory_ = directory; }

    // The keyword lists as shown (one string per row, in order).
    std::vector<std::string> excludedKeywords() const;
    std::vector<std::string> includedKeywords() const;

    // Outlets; nullptr until the interface file has been loaded.
    QDialog* sheet() const { return theSheet_; }
    QTabWidget* tabs() const { return tabs_; }
    QCheckBox* checkBox(const char* objectName) const;
    QRadioButton* replaceRow() const { return replaceRow_; }
    QRadioButton* duplicateRow() const { return duplicateRow_; }
    QComboBox* updateMethod() const { return updateMethod_; }
    QSpinBox* uploadSpeedLimit() const { return uploadSpeedLimit_; }
    QListView* excludedTagsList() const { return excludedTagsList_; }
    QListView* includedTagsList() const { return includedTagsList_; }
    QStringListModel* excludedTagsController() const { return excludedTagsController_; }
    QStringListModel* includedTagsController() const { return includedTagsController_; }
    QPushButton* button(const char* objectName) const;
    QLabel* displayNameField() const { return displayNameField_; }
    QLabel* nickNameField() const { return nickNameField_; }
    QLabel* accountTypeField() const { return accountTypeField_; }
    QLabel* accountStatusField() const { return accountStatusField_; }
    QLabel* fileLimitField() const { return fileLimitField_; }
    QLabel* smugVaultField() const { return smugVaultField_; }
    QTextBrowser* aboutField() const { return aboutField_; }

  signals:
    // The sheet was ordered out with kClosed or kDone.
    void sheetDidEnd(int returnCode);

  private:
    struct Box;
    static const std::vector<Box>& boxes();

    bool findOutlets(QDialog* sheet);
    void connectActions();
    void configureCaptionBoxes(const char* key, const char* logFormat, QCheckBox* headline,
                               QCheckBox* caption, QCheckBox* versionName,
                               const std::string& absent);
    void storeItems(const char* key, const char* logFormat, const char* event, QCheckBox* headline,
                    QCheckBox* caption, QCheckBox* versionName);
    static std::vector<std::string> rows(const QStringListModel* model);
    static void fill(QStringListModel* model, const std::vector<std::string>& keywords);

    QPointer<QWidget> window_;
    KestrinController kestrinController_;
    QString resourceDirectory_;
    std::shared_ptr<VXSmugMugAccount> accountDetails_;
    std::optional<QString> aboutText_;

    QPointer<QDialog> theSheet_;
    QTabWidget* tabs_ = nullptr;
    QButtonGroup* replaceOrReload_ = nullptr;
    QRadioButton* replaceRow_ = nullptr;
    QRadioButton* duplicateRow_ = nullptr;
    QComboBox* updateMethod_ = nullptr;
    QSpinBox* uploadSpeedLimit_ = nullptr;
    bool filling_ = false;  // the controls are being set from the preferences
    QCheckBox* useVersionName_ = nullptr;
    QCheckBox* useCaption_ = nullptr;
    QCheckBox* useHeadline_ = nullptr;
    QCheckBox* useTitleVersionName_ = nullptr;
    QCheckBox* useTitleCaption_ = nullptr;
    QCheckBox* useTitleHeadline_ = nullptr;
    QListView* excludedTagsList_ = nullptr;
    QListView* includedTagsList_ = nullptr;
    QStringListModel* excludedTagsController_ = nullptr;
    QStringListModel* includedTagsController_ = nullptr;
    QLabel* displayNameField_ = nullptr;
    QLabel* nickNameField_ = nullptr;
    QLabel* accountTypeField_ = nullptr;
    QLabel* accountStatusField_ = nullptr;
    QLabel* fileLimitField_ = nullptr;
    QLabel* smugVaultField_ = nullptr;
    QTextBrowser* aboutField_ = nullptr;
};

}  // namespace kestrin
