#pragma once

#include "host/ExportSession.h"
#include "host/ImageRecord.h"
#include "host/Scheduler.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrin {

class ExportWindow;
class LibraryDatabase;

// One export started from the library window: the plug-in loaded into a session of its own and
// the export window that shows it, until the window closes.
class LibraryExport : public QObject {
    Q_OBJECT
  public:
    // `library` and `scheduler` outlive the export.
    LibraryExport(LibraryDatabase& library, Scheduler& scheduler, QObject* parent = nullptr);
    // Closes the export at once if it is still open.
    ~LibraryExport() override;

    // Loads the plug-in in `bundle` and shows the export window for the images; false, with a
    // sentence in `problem`, when the plug-in cannot be used.
    bool open(std::vector<ImageRecord> images, const std::filesystem::path& bundle,
              std::string* problem);
    ExportWindow* window() const { return window_.get(); }

  signals:
    // The export window closed; the plug-in may have written metadata into the library.
    void closed();

  private:
    void close();

    LibraryDatabase& library_;
    Scheduler& scheduler_;
    std::shared_ptr<ExportSession> session_;
    std::unique_ptr<ExportWindow> window_;
};

}  // namespace kestrin
