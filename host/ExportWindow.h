#pragma once

#include "host/ExportSession.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace kestrin {

// The export window: the images, the plug-in's settings view, Export and Cancel, and the
// progress display, which reads the plug-in's progress record ten times a second.
class ExportWindow : public QWidget, public ExportSession::Observer {
    Q_OBJECT

  public:
    explicit ExportWindow(std::shared_ptr<ExportSession> session, QWidget* parent = nullptr);
    ~ExportWindow() override;

    // Puts the plug-in's view (a QWidget, still owned by the plug-in) into the window.
    void embedSettingsView(ViewHandle view, ViewHandle firstView);

  signals:
    // The session has closed; the window closes too.
    void exportClosed();

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void exportClicked();
    void cancelClicked();
    void readProgress();

    void exportStateChanged(ExportSession::State state) override;
    void imageStarted(std::uint32_t index) override;
    void problemReported(const std::string& message) override;
    void sessionClosed() override;

    std::shared_ptr<ExportSession> session_;
    QListWidget* images_;
    QVBoxLayout* settingsArea_;
    QPointer<QWidget> settingsView_;
    QProgressBar* progressBar_;
    QLabel* progressMessage_;
    QPlainTextEdit* problems_;
    QPushButton* exportButton_;
    QPushButton* cancelButton_;
    QTimer* progressTimer_;
    bool cancelAsked_ = false;
};

}  // namespace kestrin
