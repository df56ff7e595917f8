/*
 * Builds the export window around a shared ExportSession and keeps the two in step. Button clicks
 * and closing the window become session requests. The session reports back through the Observer
 * callbacks, which are registered at the end of the constructor and removed in the destructor. A
 * timer polls the session's progress record rather than being told of changes. Closing takes two
 * steps: the first close or Cancel asks the plug-in to cancel, a second forces the session closed,
 * and the window accepts a close only once the session reports that it is closed.
 */
#include "host/ExportWindow.h"

#include "platform/Format.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iostream>

namespace kestrin {

namespace {
// Polling period of the progress timer: 100 ms gives ten readings a second.
constexpr int kProgressIntervalMs = 100;
// QProgressBar counts in int; the record counts bytes in 64 bits.
constexpr int kProgressScale = 1000;
}  // namespace

// The widgets are created without parents; the layouts and the splitter take ownership of them
// when they are added.
ExportWindow::ExportWindow(std::shared_ptr<ExportSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    const auto* plugIn = session_->plugIn();
    // With a plug-in, the title carries its name and version, e.g. "Export with Name 1.2"; without
    // one it is plain "Export".
    setWindowTitle(plugIn ? QString::fromStdString(format("Export with %@ %@", plugIn->info.name,
                                                          plugIn->info.version))
                          : QStringLiteral("Export"));

    images_ = new QListWidget;
    images_->setSelectionMode(QAbstractItemView::SingleSelection);
    // One row per session image, in session order, so a row index is the same number that
    // imageStarted later receives.
    for (const auto& image : session_->images()) {
        const ImageMetadata& m = image.metadata;
        // A movie shows as "name  (project, movie)" and a still as "name  (project, 4000 × 3000)".
        // Width and height are cast to long long to match %lld.
        std::string text = m.isMovie ? format("%@  (%@, movie)", m.versionName, m.project)
                                     : format("%@  (%@, %lld × %lld)", m.versionName, m.project,
                                              (long long)m.width, (long long)m.height);
        auto* item = new QListWidgetItem(QString::fromStdString(text), images_);
        item->setToolTip(QString::fromStdString(m.path.string()));
    }

    // The holder stays empty until embedSettingsView adds the plug-in's view to settingsArea_.
    auto* settingsHolder = new QWidget;
    settingsArea_ = new QVBoxLayout(settingsHolder);
    settingsArea_->setContentsMargins(0, 0, 0, 0);

    auto* splitter = new QSplitter;
    splitter->addWidget(images_);
    splitter->addWidget(settingsHolder);
    // The settings pane (index 1) gets twice the image list's share of any extra width.
    splitter->setStretchFactor(1, 2);

    progressBar_ = new QProgressBar;
    // The bar counts in thousandths of the export, so a value of 500 means half done.
    progressBar_->setRange(0, kProgressScale);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);
    progressMessage_ = new QLabel;
    problems_ = new QPlainTextEdit;
    problems_->setReadOnly(true);
    problems_->setMaximumHeight(90);
    // Kept hidden until the first problemReported, so a clean export never shows an empty box.
    problems_->hide();

    exportButton_ = new QPushButton(tr("Export"));
    exportButton_->setDefault(true);
    cancelButton_ = new QPushButton(tr("Cancel"));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(cancelButton_, QDialogButtonBox::RejectRole);
    buttons->addButton(exportButton_, QDialogButtonBox::AcceptRole);
    connect(exportButton_, &QPushButton::clicked, this, &ExportWindow::exportClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &ExportWindow::cancelClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(progressBar_);
    layout->addWidget(progressMessage_);
    layout->addWidget(problems_);
    layout->addWidget(buttons);
    // Room for a plug-in's settings view beside the image list without squeezing its labels.
    resize(1120, 680);

    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressIntervalMs);
    connect(progressTimer_, &QTimer::timeout, this, &ExportWindow::readProgress);
    // Polling starts at once, before any export begins; readProgress returns early while the
    // session has no record to give.
    progressTimer_->start();

    // Registration comes last, so that any callback finds every widget already built.
    session_->addObserver(this);
}

ExportWindow::~ExportWindow() {
    // Unregisters before the members are destroyed, so the session cannot call back into a
    // half-destroyed window.
    session_->removeObserver(this);
    // The view belongs to the plug-in: if it is still alive, it must not die with the window.
    if (settingsView_) settingsView_->setParent(nullptr);
}

// A null view is ignored. settingsView_ is a QPointer, so it reads null if the plug-in deletes its
// view first. addWidget reparents the view into the holder, which is why the destructor detaches
// it again.
void ExportWindow::embedSettingsView(ViewHandle view, ViewHandle firstView) {
    if (!view) return;
    settingsView_ = static_cast<QWidget*>(view);
    settingsArea_->addWidget(settingsView_);
    settingsView_->show();
    if (firstView) static_cast<QWidget*>(firstView)->setFocus();
}

// The base handler runs first. Each time the window gains activation, the session is told with
// windowDidBecomeKey; losing activation sends nothing.
void ExportWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        session_->windowDidBecomeKey();
}

// Once the session is closed, the window closes normally.
void ExportWindow::closeEvent(QCloseEvent* event) {
    if (session_->isClosed()) {
        event->accept();
        return;
    }
    // The export closes when the plug-in says so; a second request closes it anyway.
    event->ignore();
    // Goes through cancelClicked, so the first close request cancels and the second forces the
    // session closed.
    cancelClicked();
}

// The button is enabled only in the Idle state (see exportStateChanged), so a click normally
// arrives only before an export starts.
void ExportWindow::exportClicked() {
    session_->requestBegin();
}

// Does nothing once the session is closed. The first call marks cancelAsked_ and shows
// "Cancelling…", which readProgress then leaves in place. A second call forces the session closed.
void ExportWindow::cancelClicked() {
    if (session_->isClosed()) return;
    if (cancelAsked_) {
        session_->forceClose();
        return;
    }
    cancelAsked_ = true;
    progressMessage_->setText(tr("Cancelling…"));
    session_->cancel();
}

void ExportWindow::readProgress() {
    auto progress = session_->readProgress();
    if (!progress) return;
    // Indeterminate progress turns the bar into a busy indicator (range 0 to 0). A determinate
    // record whose total is zero leaves the bar as it is and avoids a division by zero.
    if (progress->indeterminateProgress || progress->totalValue == 0) {
        if (progress->indeterminateProgress) progressBar_->setRange(0, 0);
    } else {
        progressBar_->setRange(0, kProgressScale);
        // Clamping keeps the bar from passing full. The 64-bit product comes before the division:
        // 250 of 1000 bytes gives 250 * 1000 / 1000 = 250, a quarter of the bar.
        std::uint64_t current = std::min(progress->currentValue, progress->totalValue);
        progressBar_->setValue(static_cast<int>(current * kProgressScale / progress->totalValue));
    }
    QString message = progress->message ? QString::fromStdString(*progress->message) : QString();
    // Sets the label only when the text has changed. After a cancel request, "Cancelling…" is kept
    // whatever the plug-in reports.
    if (!cancelAsked_ && progressMessage_->text() != message) progressMessage_->setText(message);
}

void ExportWindow::exportStateChanged(ExportSession::State state) {
    exportButton_->setEnabled(state == ExportSession::State::Idle);
}

void ExportWindow::imageStarted(std::uint32_t index) {
    // An index with no matching row is ignored rather than passed to the list.
    if (index < static_cast<std::uint32_t>(images_->count()))
        images_->setCurrentRow(static_cast<int>(index));
}

void ExportWindow::problemReported(const std::string& message) {
    // Every problem is also written to standard error, so it survives the window.
    std::cerr << "kestrin-host: " << message << "\n";
    problems_->show();
    problems_->appendPlainText(QString::fromStdString(message));
}

void ExportWindow::sessionClosed() {
    // Stops polling a session that will report nothing more before telling listeners that it has
    // closed.
    progressTimer_->stop();
    emit exportClosed();
}

}  // namespace kestrin
