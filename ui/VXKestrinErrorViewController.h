#pragma once

#include "errors/VXKestrinErrorStore.h"
#include "logging/Log.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QPushButton;
class QTableWidget;

namespace kestrin {

// The window that lists the errors of an export: for each error its image (caption and version
// name), the plug-in's message and the service's own message. The export ends only once the user
// has dismissed it: Done, or closing the window, which counts as Done so that no export is left
// waiting.
class VXKestrinErrorViewController : public QObject {
    Q_OBJECT

  public:
    L4_LOGGABLE_ROOT(VXKestrinErrorViewController)

    static constexpr const char* kInterfaceName = "KestrinErrorView";
    enum Column { ImageColumn = 0, MessageColumn = 1, ServiceMessageColumn = 2 };

    explicit VXKestrinErrorViewController(std::shared_ptr<VXKestrinErrorStore> errors = nullptr,
                                          QObject* parent = nullptr);
    ~VXKestrinErrorViewController() override;

    // Fills the table from the store and brings the window to the front of `window` (its parent).
    // False when the interface file cannot be loaded. In a headless run the errors go to standard
    // error instead and the view is dismissed at once.
    bool showErrorWindow(QWidget* window);
    // Loads the interface file (once); false when it cannot be loaded.
    bool loadView();
    // Rebuilds the table from the store.
    void reloadErrors();

    std::shared_ptr<VXKestrinErrorStore> errorStore() const { return errorStore_; }
    void setErrorStore(std::shared_ptr<VXKestrinErrorStore> errors) {
        errorStore_ = std::move(errors);
    }
    // What Done sets going, queued on the UI thread without waiting: the export controller's
    // `finished`. The controller is not owned.
    void setMainController(std::function<void()> finished) { finished_ = std::move(finished); }

    QDialog* errorWindow() const { return errorWindow_; }
    QTableWidget* errorTable() const { return errorTable_; }
    QPushButton* doneButton() const { return doneButton_; }

    // The text of the image column: "caption (version name)", or whichever of the two exists.
    static std::string imageText(const VXKestrinError& error);

  public slots:
    // Closes the window, then queues the main controller's `finished` on the UI thread.
    void done();

  signals:
    // The user dismissed the errors; emitted once per showing.
    void errorsDismissed();

  private:
    std::shared_ptr<VXKestrinErrorStore> errorStore_;
    std::function<void()> finished_;
    QPointer<QDialog> errorWindow_;
    QTableWidget* errorTable_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    bool dismissed_ = true;
};

}  // namespace kestrin
