#pragma once

#include "host/ImageRecord.h"
#include "host/Scheduler.h"

#include <QMainWindow>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListView;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace kestrin {

class FolderImport;
class LibraryDatabase;
class LibraryExport;
class LibraryImageModel;

// The library window that kestrin-host opens when started without a command: the projects on
// the left, the thumbnails of the chosen one on the right, Import... to add a folder (with its
// progress and the files it could not take) and Export... to send the chosen project or images
// through the plug-in.
class LibraryWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Finds the bundle to export with; nothing, with the reason in the string, when none is
    // usable.
    using PlugInFinder = std::function<std::optional<std::filesystem::path>(std::string*)>;

    // `library` and `scheduler` outlive the window.
    LibraryWindow(LibraryDatabase& library, Scheduler& scheduler, PlugInFinder findPlugIn,
                  QWidget* parent = nullptr);
    ~LibraryWindow() override;

    // Reads the projects and the shown project's images from the library again.
    void reload();
    // Imports the folders in the background, as Import... does after its dialog.
    void importFolders(const std::vector<std::filesystem::path>& folders);
    // Opens the export window for the chosen images (else the shown project's).
    void exportSelection();

    // For tests and screenshots.
    QListWidget* projectList() const { return projects_; }
    QListView* imageGrid() const { return grid_; }
    LibraryImageModel* imageModel() const { return model_; }
    FolderImport* folderImport() const { return import_; }
    LibraryExport* currentExport() const { return export_; }
    QAction* importAction() const { return importAction_; }
    QAction* exportAction() const { return exportAction_; }
    // What the window shows as the import's state ("Importing 3 of 12 files...").
    QString importStatus() const;
    QStringList importProblems() const;

  signals:
    void importFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void chooseFolder();
    void projectChosen();
    void showImages();
    void updateActions();
    void importProgressed(int done, int total);
    void importProblem(const QString& path, const QString& why);
    void importDone(int added, int updated, int unchanged, int skipped, const QString& failure);
    void showFailure(const QString& what, const QString& why);
    std::vector<ImageRecord> selectedImages() const;

    LibraryDatabase& library_;
    Scheduler& scheduler_;
    PlugInFinder findPlugIn_;
    QAction* importAction_;
    QAction* exportAction_;
    QListWidget* projects_;
    QStackedWidget* pages_;
    QLabel* emptyLabel_;
    QListView* grid_;
    LibraryImageModel* model_;
    QWidget* importPanel_;
    QLabel* importLabel_;
    QProgressBar* importBar_;
    QPushButton* stopButton_;
    QListWidget* problems_;
    FolderImport* import_;
    LibraryExport* export_ = nullptr;
    QString importedProject_;
};

}  // namespace kestrin
