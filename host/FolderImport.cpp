/*
 * Imports folders and files into the library on a worker thread and reports back through Qt
 * signals. start launches run on thread_. run opens its own library connection, expands the paths
 * with filesUnder, then feeds the list to an Importer in slices of kFilesPerStep. It emits
 * progressed after each slice and finished once at the end. running_ and stopAsked_ are atomics
 * shared between the caller's thread and the worker, and a stop takes effect only between slices.
 * The destructor asks for a stop and joins, so the thread never outlives the object.
 */
#include "host/FolderImport.h"

#include "host/LibraryDatabase.h"

#include <algorithm>

namespace kestrin {

namespace {
// A name starting with '.' counts as hidden. An empty file name, as for a path ending in a
// separator, does not.
bool isHidden(const std::filesystem::path& p) {
    const std::string name = p.filename().native();
    return !name.empty() && name[0] == '.';
}

QString text(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Appends a folder's own entries first, sorted, and then recurses into its subfolders in sorted
// order. A folder's files therefore come before those of its subfolders.
void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
          std::vector<std::pair<std::filesystem::path, std::string>>* problems) {
    std::error_code ec;
    std::vector<std::filesystem::path> here;
    std::vector<std::filesystem::path> folders;
    std::filesystem::directory_iterator it(folder, ec), end;
    // An unreadable folder is recorded only when problems is non-null, and the loop body never
    // runs. An error while advancing ends the listing without a report.
    if (ec && problems) problems->emplace_back(folder, "cannot be read: " + ec.message());
    for (; !ec && it != end; it.increment(ec)) {
        if (isHidden(it->path())) continue;
        // If either type check fails, it counts as false, so the entry lands in `here` as a file.
        std::error_code typeError;
        // Linked folders are not followed (a link to a parent would never end).
        if (it->is_directory(typeError) && !it->is_symlink(typeError))
            folders.push_back(it->path());
        else
            here.push_back(it->path());
    }
    std::sort(here.begin(), here.end());
    std::sort(folders.begin(), folders.end());
    files.insert(files.end(), here.begin(), here.end());
    for (const auto& sub : folders) walk(sub, files, problems);
}
}  // namespace

FolderImport::FolderImport(std::filesystem::path library, QObject* parent)
    : QObject(parent), library_(std::move(library)) {}

FolderImport::~FolderImport() {
    // The stop request comes before the join, so the wait lasts at most the slice in progress.
    stopAsked_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<std::filesystem::path> FolderImport::filesUnder(
    const std::vector<std::filesystem::path>& paths,
    std::vector<std::pair<std::filesystem::path, std::string>>* problems) {
    std::vector<std::filesystem::path> files;
    for (const auto& path : paths) {
        std::error_code ec;
        std::error_code linkError;
        // is_directory follows links but the symlink check does not, so a linked folder given
        // directly is passed on as a file.
        if (std::filesystem::is_directory(path, ec) &&
            !std::filesystem::is_symlink(path, linkError))
            walk(path, files, problems);
        else
            files.push_back(path);  // the Importer says what is wrong with it, if anything
    }
    return files;
}

bool FolderImport::start(std::vector<std::filesystem::path> paths) {
    // Only one import runs at a time. An earlier thread that has finished is joined first, because
    // assigning to a joinable std::thread would terminate the process.
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    running_ = true;
    stopAsked_ = false;
    thread_ = std::thread([this, paths = std::move(paths)]() mutable { run(std::move(paths)); });
    return true;
}

void FolderImport::run(std::vector<std::filesystem::path> paths) {
    Importer::Summary total;
    QString failure;
    try {
        std::optional<KError> error;
        // A connection of its own for this thread, opened with creation allowed.
        auto library = LibraryDatabase::open(library_, true, &error);
        if (!library) {
            failure = QString::fromStdString(error ? error->localizedDescription()
                                                   : "The library cannot be opened.");
        } else {
            std::vector<std::pair<std::filesystem::path, std::string>> problems;
            auto files = filesUnder(paths, &problems);
            for (const auto& [path, why] : problems) {
                emit problem(text(path), QString::fromStdString(why));
                // Each unreadable folder counts as one skipped entry in the total.
                ++total.skipped;
            }
            Importer importer(*library,
                              [this](const std::filesystem::path& path, const std::string& why) {
                                  emit problem(text(path), QString::fromStdString(why));
                              });
            const int count = static_cast<int>(files.size());
            emit progressed(0, count);
            // stopAsked_ is checked only before each slice, so a slice that has started always
            // finishes.
            for (std::size_t first = 0; first < files.size() && !stopAsked_;
                 first += kFilesPerStep) {
                // With 20 files, the slices are [0,8), [8,16) and [16,20), and progressed reports
                // 8, 16 and 20 of 20.
                const std::size_t last = std::min(files.size(), first + kFilesPerStep);
                auto step = importer.importPaths({files.begin() + first, files.begin() + last});
                total.added += step.added;
                total.updated += step.updated;
                total.unchanged += step.unchanged;
                total.skipped += step.skipped;
                emit progressed(static_cast<int>(last), count);
            }
        }
    } catch (const std::exception& e) {
        failure = QString::fromStdString(std::string("The import stopped: ") + e.what());
    }
    // Cleared before finished is emitted, so a handler of finished can call start again; start
    // then joins this thread.
    running_ = false;
    // After an exception, the counts gathered so far are still reported, together with the failure
    // text.
    emit finished(int(total.added), int(total.updated), int(total.unchanged), int(total.skipped),
                  failure);
}

}  // namespace kestrin
