/*
 * Builds the main window that lists the library's projects with their image counts and shows the
 * chosen project's thumbnails in a grid fed by a LibraryImageModel. reload reads every image
 * record to rebuild the project list, then showImages loads the current project's records into the
 * model. A FolderImport runs imports in the background and reports progress, problems and its end
 * through signals; at the end the window reloads and selects the imported project. Export creates
 * at most one LibraryExport at a time, with a bundle from the plug-in finder, and the window will
 * not close while that export exists. Failures appear in window-modal message boxes that do not
 * block.
 */
#include "host/LibraryWindow.h"

#include "host/ExportWindow.h"
#include "host/FolderImport.h"
#include "host/LibraryDatabase.h"
#include "host/LibraryExport.h"
#include "host/LibraryImageModel.h"
#include "platform/Format.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <map>
#include <set>

namespace kestrin {

namespace {
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
// Item data role that holds the bare project name. The item's text also carries the count, so only
// this role can be compared with project names.
constexpr int kProjectRole = Qt::UserRole;
}  // namespace

// Builds the actions, the project list, the stacked empty-label and grid pages, and a hidden
// import panel. import_ is created before the final reload because reload ends in updateActions,
// which asks import_ whether it is running.
LibraryWindow::LibraryWindow(LibraryDatabase& library, Scheduler& scheduler,
                             PlugInFinder findPlugIn, QWidget* parent)
    : QMainWindow(parent),
      library_(library),
      scheduler_(scheduler),
      findPlugIn_(std::move(findPlugIn)) {
    setWindowTitle(QStringLiteral("Kestrin"));

    auto* menu = menuBar()->addMenu(QStringLiteral("&Library"));
    auto* toolbar = addToolBar(QStringLiteral("Library"));
    toolbar->setObjectName(QStringLiteral("libraryToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    importAction_ = toolbar->addAction(QIcon::fromTheme(QStringLiteral("document-open")),
                                       QStringLiteral("Import..."));
    importAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    importAction_->setToolTip(QStringLiteral("Add a folder of photos to the library"));
    exportAction_ = toolbar->addAction(QIcon::fromTheme(QStringLiteral("document-send")),
                                       QStringLiteral("Export..."));
    exportAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    exportAction_->setToolTip(
        QStringLiteral("Export the chosen photos, or the whole project, through the plug-in"));
    menu->addAction(importAction_);
    menu->addAction(exportAction_);
    menu->addSeparator();
    auto* quit = menu->addAction(QStringLiteral("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    connect(importAction_, &QAction::triggered, this, &LibraryWindow::chooseFolder);
    connect(exportAction_, &QAction::triggered, this, &LibraryWindow::exportSelection);

    projects_ = new QListWidget;
    projects_->setObjectName(QStringLiteral("projects"));
    projects_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(projects_, &QListWidget::currentItemChanged, this, &LibraryWindow::projectChosen);

    emptyLabel_ =
        new QLabel(QStringLiteral("<p style='font-size:large'>The library is empty.</p>"
                                  "<p>Choose <b>Import...</b> to add a folder of photos.</p>"));
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);

    model_ = new LibraryImageModel(this);
    // The ratio is read from the application once, at construction.
    model_->setDevicePixelRatio(qApp->devicePixelRatio());
    grid_ = new QListView;
    grid_->setObjectName(QStringLiteral("thumbnails"));
    grid_->setModel(model_);
    grid_->setViewMode(QListView::IconMode);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setUniformItemSizes(true);
    grid_->setSpacing(8);
    grid_->setWordWrap(true);
    grid_->setIconSize(QSize(LibraryImageModel::kThumbnailEdge, LibraryImageModel::kThumbnailEdge));
    // Each cell is 24 pixels wider than a thumbnail and tall enough for two lines of text plus 12
    // pixels. With a 16-pixel font line that is 184 by 204.
    grid_->setGridSize(QSize(LibraryImageModel::kThumbnailEdge + 24,
                             LibraryImageModel::kThumbnailEdge + 2 * fontMetrics().height() + 12));
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Selection changes re-evaluate which actions are enabled.
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LibraryWindow::updateActions);
    // A double-click exports the current selection, which includes the item that was clicked.
    connect(grid_, &QListView::doubleClicked, this, [this] { exportSelection(); });

    pages_ = new QStackedWidget;
    pages_->addWidget(emptyLabel_);
    pages_->addWidget(grid_);

    auto* splitter = new QSplitter;
    splitter->addWidget(projects_);
    splitter->addWidget(pages_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 600});

    importLabel_ = new QLabel;
    importLabel_->setObjectName(QStringLiteral("importStatus"));
    importBar_ = new QProgressBar;
    importBar_->setTextVisible(false);
    stopButton_ = new QPushButton(QStringLiteral("Stop"));
    // The same button stops a running import. After importDone relabels it Hide, a click closes
    // the panel instead.
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        if (import_->isRunning())
            import_->stop();
        else
            importPanel_->hide();
    });
    problems_ = new QListWidget;
    problems_->setObjectName(QStringLiteral("importProblems"));
    problems_->setMaximumHeight(6 * fontMetrics().height());
    // The problem list stays hidden until a problem or a failure arrives.
    problems_->hide();

    importPanel_ = new QWidget;
    auto* panelLayout = new QVBoxLayout(importPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(importLabel_, 1);
    progressRow->addWidget(importBar_, 1);
    progressRow->addWidget(stopButton_);
    panelLayout->addLayout(progressRow);
    panelLayout->addWidget(problems_);
    importPanel_->hide();

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(splitter, 1);
    layout->addWidget(importPanel_);
    setCentralWidget(central);

    // The import is a child of the window, and the destructor deletes it explicitly.
    import_ = new FolderImport(library_.path(), this);
    connect(import_, &FolderImport::progressed, this, &LibraryWindow::importProgressed);
    connect(import_, &FolderImport::problem, this, &LibraryWindow::importProblem);
    connect(import_, &FolderImport::finished, this, &LibraryWindow::importDone);

    resize(960, 640);
    reload();
}

LibraryWindow::~LibraryWindow() {
    // The import's thread and the plug-in go first, while everything they report to is here.
    delete import_;
    import_ = nullptr;
    delete export_;
    export_ = nullptr;
}

void LibraryWindow::reload() {
    // The shown project is remembered by name so that it stays selected after the list is rebuilt.
    // The name is empty when nothing was selected.
    const QString shown = projects_->currentItem()
                              ? projects_->currentItem()->data(kProjectRole).toString()
                              : QString();
    std::map<std::string, std::size_t> counts;
    std::size_t total = 0;
    // Counting walks every image record. If the read throws, the counts gathered so far are still
    // listed and the failure is shown.
    try {
        for (const auto& image : library_.images()) {
            ++counts[image.metadata.project];
            ++total;
        }
    } catch (const std::exception& e) {
        showFailure(QStringLiteral("The library cannot be read."), qs(e.what()));
    }
    {
        // Signals are blocked while the list is rebuilt, so clearing and re-selecting do not call
        // projectChosen once per change. showImages runs once at the end instead.
        const QSignalBlocker blocker(projects_);
        projects_->clear();
        // std::map lists the projects sorted by name, each labelled with its count, e.g. "Trip
        // (12)".
        for (const auto& [project, count] : counts) {
            auto* item = new QListWidgetItem(qs(format("%@  (%lu)", project, (unsigned long)count)),
                                             projects_);
            item->setData(kProjectRole, qs(project));
        }
        // Falls back to the first row when the remembered project is gone, and to no item when the
        // list is empty.
        QListWidgetItem* current = projects_->count() > 0 ? projects_->item(0) : nullptr;
        for (int row = 0; row < projects_->count(); ++row)
            if (projects_->item(row)->data(kProjectRole).toString() == shown)
                current = projects_->item(row);
        projects_->setCurrentItem(current);
    }
    auto counted = [](std::size_t n, const char* one, const char* many) {
        return format("%lu %@", (unsigned long)n, n == 1 ? one : many);
    };
    // Shows, for example, "1 image in 1 project" or "12 images in 3 projects". The message is
    // empty when the library holds no images.
    statusBar()->showMessage(total == 0 ? QString()
                                        : qs(counted(total, "image", "images") + " in " +
                                             counted(counts.size(), "project", "projects")));
    showImages();
}

void LibraryWindow::projectChosen() {
    showImages();
}

// Loads the current project's records into the model. The model is left empty when no project is
// chosen or the read throws. The empty page appears only when there are no projects at all, so a
// failed read still shows the grid.
void LibraryWindow::showImages() {
    std::vector<ImageRecord> images;
    if (auto* item = projects_->currentItem()) {
        try {
            images = library_.images(item->data(kProjectRole).toString().toStdString());
        } catch (const std::exception& e) {
            showFailure(QStringLiteral("The library cannot be read."), qs(e.what()));
        }
    }
    model_->setImages(std::move(images));
    pages_->setCurrentWidget(projects_->count() == 0 ? static_cast<QWidget*>(emptyLabel_)
                                                     : static_cast<QWidget*>(grid_));
    updateActions();
}

void LibraryWindow::updateActions() {
    // Import is disabled while an import runs. Export needs images in the shown project and no
    // export already open.
    importAction_->setEnabled(!import_->isRunning());
    exportAction_->setEnabled(!model_->images().empty() && export_ == nullptr);
}

std::vector<ImageRecord> LibraryWindow::selectedImages() const {
    // A sorted set lists each selected row once, in grid order. Rows outside the model are
    // skipped, and an empty selection means the whole shown project.
    std::set<int> rows;
    for (const QModelIndex& index : grid_->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    std::vector<ImageRecord> images;
    for (int row : rows)
        if (row >= 0 && static_cast<std::size_t>(row) < model_->images().size())
            images.push_back(model_->images()[static_cast<std::size_t>(row)]);
    return images.empty() ? model_->images() : images;
}

void LibraryWindow::chooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Import a Folder"), QDir::homePath());
    // A cancelled dialog returns an empty string and imports nothing.
    if (!folder.isEmpty()) importFolders({folder.toStdString()});
}

void LibraryWindow::importFolders(const std::vector<std::filesystem::path>& folders) {
    // A second import is ignored while one runs.
    if (import_->isRunning()) return;
    problems_->clear();
    problems_->hide();
    importLabel_->setText(QStringLiteral("Looking for photos..."));
    // A range of 0 to 0 makes the bar a busy indicator until the first progress report gives a
    // total.
    importBar_->setRange(0, 0);
    importBar_->show();
    stopButton_->setText(QStringLiteral("Stop"));
    importPanel_->show();
    // Only the first folder's last path component is kept as the project to select afterwards.
    // With no folders, the previous name stays.
    if (!folders.empty()) importedProject_ = qs(folders.front().filename().string());
    import_->start(folders);
    updateActions();
}

void LibraryWindow::importProgressed(int done, int total) {
    // max(total, 1) keeps the bar determinate when the total is zero, instead of returning it to
    // busy mode.
    importBar_->setRange(0, std::max(total, 1));
    importBar_->setValue(done);
    importLabel_->setText(qs(format("Importing %d of %d files...", done, total)));
}

void LibraryWindow::importProblem(const QString& path, const QString& why) {
    problems_->addItem(path + QStringLiteral(": ") + why);
    problems_->show();
}

void LibraryWindow::importDone(int added, int updated, int unchanged, int skipped,
                               const QString& failure) {
    importBar_->hide();
    // The stop button's handler hides the panel once no import is running, hence the new label.
    stopButton_->setText(QStringLiteral("Hide"));
    if (!failure.isEmpty()) {
        importLabel_->setText(failure);
        problems_->addItem(failure);
        problems_->show();
    } else {
        importLabel_->setText(
            qs(format("Imported %d new, %d changed, %d unchanged; %d could not be imported.", added,
                      updated, unchanged, skipped)));
    }
    // Nothing to read about: the panel goes once the user has seen the photos arrive.
    if (problems_->count() == 0) importPanel_->hide();
    // Changed files have new content, so their cached thumbnails must be decoded again.
    if (updated > 0) model_->forgetThumbnails();
    reload();
    // Show what was just imported (its files directly in the folder form a project of its name).
    for (int row = 0; row < projects_->count(); ++row)
        if (projects_->item(row)->data(kProjectRole).toString() == importedProject_)
            projects_->setCurrentRow(row);
    // Emitted after the reload and the re-selection, so listeners see the final state.
    emit importFinished();
}

void LibraryWindow::exportSelection() {
    // Only one export at a time. A second request, or one with nothing to export, is ignored
    // silently.
    if (export_ || model_->images().empty()) return;
    std::string problem;
    // When no bundle is usable, the finder writes the reason into problem.
    auto bundle = findPlugIn_(&problem);
    if (!bundle) {
        showFailure(QStringLiteral("No plug-in to export with."), qs(problem));
        return;
    }
    export_ = new LibraryExport(library_, scheduler_, this);
    // The export emits closed itself, so it is deleted later rather than inside its own signal.
    // Clearing export_ lets the reload's updateActions enable Export again.
    connect(export_, &LibraryExport::closed, this, [this] {
        export_->deleteLater();
        export_ = nullptr;
        // The plug-in may have written what it uploaded into the library.
        reload();
    });
    // If opening fails, the export is deleted at once and the pointer cleared, so the user can try
    // again.
    if (!export_->open(selectedImages(), *bundle, &problem)) {
        delete export_;
        export_ = nullptr;
        showFailure(QStringLiteral("The export cannot start."), qs(problem));
    }
    // Export is disabled while this export is open.
    updateActions();
}

void LibraryWindow::showFailure(const QString& what, const QString& why) {
    // Window-modal and without a nested event loop: imports and exports go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestrin"), what,
                                QMessageBox::Ok, this);
    box->setInformativeText(why);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, and WA_DeleteOnClose frees the box when the user dismisses it.
    box->open();
}

QString LibraryWindow::importStatus() const {
    return importLabel_->text();
}

QStringList LibraryWindow::importProblems() const {
    QStringList lines;
    // Lines appear in the order they arrived, including a final failure added by importDone.
    for (int row = 0; row < problems_->count(); ++row) lines << problems_->item(row)->text();
    return lines;
}

void LibraryWindow::closeEvent(QCloseEvent* event) {
    if (export_) {
        // An upload under way would be lost: the export window says when it is done.
        if (auto* window = export_->window()) {
            window->raise();
            window->activateWindow();
        }
        showFailure(QStringLiteral("An export is still open."),
                    QStringLiteral("Close its window first."));
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    // A running import is told to stop before the close is accepted.
    import_->stop();
    event->accept();
}

}  // namespace kestrin
