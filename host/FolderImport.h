#pragma once

#include "host/Importer.h"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kestrin {

// An import that runs on a thread of its own with its own connection to the library, so that the
// window stays responsive, and that says how far it got: files are handed to the Importer a few
// at a time. Signals arrive on the thread that owns the object.
class FolderImport : public QObject {
    Q_OBJECT
  public:
    // Files handed to the Importer at once: small enough for progress to move, large enough for
    // its reader threads to have work.
    static constexpr std::size_t kFilesPerStep = 8;

    explicit FolderImport(std::filesystem::path library, QObject* parent = nullptr);
    // Stops after the step at hand and waits for it.
    ~FolderImport() override;

    // Starts importing the folders and files; false when an import is running already.
    bool start(std::vector<std::filesystem::path> paths);
    bool isRunning() const { return running_; }
    // Stops after the step at hand; finished() follows.
    void stop() { stopAsked_ = true; }

    // The files under the paths that an import looks at: folders walked, hidden entries left
    // out, linked folders not followed, in name order. Folders that cannot be read go to
    // `problems`.
    static std::vector<std::filesystem::path> filesUnder(
        const std::vector<std::filesystem::path>& paths,
        std::vector<std::pair<std::filesystem::path, std::string>>* problems);

  signals:
    void progressed(int done, int total);
    void problem(const QString& path, const QString& why);
    // `failure` is empty unless the import could not go on (the library cannot be written).
    void finished(int added, int updated, int unchanged, int skipped, const QString& failure);

  private:
    void run(std::vector<std::filesystem::path> paths);

    std::filesystem::path library_;
    std::thread thread_;
    std::atomic<bool> stopAsked_{false};
    std::atomic<bool> running_{false};
};

}  // namespace kestrin
