/*
 * Imports files into the library in three stages. importPaths expands the paths into a sorted,
 * de-duplicated list of files. changedFiles drops those whose size and modification time match the
 * library. readAndStore reads the metadata and writes the records. Reading runs on up to
 * kMaxReaders threads that claim files through an atomic index. The calling thread stores the
 * results in list order, waiting on a condition variable for each one, and writes them in
 * transactions of kBatchSize images. Each call to the problem handler adds one to summary.skipped.
 */
#include "host/Importer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kestrin {

namespace {
// Writes are committed in batches so that an interrupted import keeps most of its work.
constexpr std::size_t kBatchSize = 1000;
// Upper bound on reader threads, whatever the caller or the hardware asks for.
constexpr unsigned kMaxReaders = 4;

bool isHidden(const std::filesystem::path& p) {
    const std::string name = p.filename().native();
    return !name.empty() && name[0] == '.';
}

// What a reader thread found for one file.
struct ReadResult {
    // Empty when the read failed, in which case problem holds the reason.
    std::optional<ImageMetadata> metadata;
    std::string problem;
    // Set under the mutex and waited for by the storing loop.
    bool ready = false;
};
}  // namespace

Importer::Importer(LibraryDatabase& library, ProblemHandler onProblem, unsigned readers)
    : library_(library), onProblem_(std::move(onProblem)), readers_(readers) {
    // Zero asks for one reader per hardware thread, at least one (hardware_concurrency may report
    // 0), then capped: on 16 hardware threads, 4 readers.
    if (readers_ == 0) readers_ = std::max(1u, std::thread::hardware_concurrency());
    readers_ = std::min(readers_, kMaxReaders);
}

Importer::Summary Importer::importPaths(const std::vector<std::filesystem::path>& paths) {
    Summary summary;
    std::vector<std::filesystem::path> files;
    for (const auto& given : paths) {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(given, ec);
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) {
            // Missing or unreadable paths are reported in the spelling the caller gave.
            onProblem_(given, ec ? ec.message() : "does not exist");
            ++summary.skipped;
            continue;
        }
        // canonical resolves links, so a file named through a link is stored under its target.
        path = std::filesystem::canonical(path, ec);
        // status followed links above, so a link to a folder is walked as a folder.
        if (!std::filesystem::is_directory(status)) {
            files.push_back(path);
            continue;
        }
        // Entries found under a canonical folder are canonical unless they are links.
        std::vector<std::filesystem::path> found;
        collectFolder(path, found, summary);
        // Each folder's whole result is sorted once here; collectFolder sorts only subfolders.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    // A file named twice (directly and through its folder) is imported once.
    std::unordered_map<std::string, bool> seen;
    // Keeps the first occurrence: /a/x.jpg given directly and again through folder /a stays in
    // first place only.
    files.erase(
        std::remove_if(files.begin(), files.end(),
                       [&](const auto& f) { return !seen.emplace(f.native(), true).second; }),
        files.end());
    readAndStore(changedFiles(files, summary), summary);
    return summary;
}

void Importer::collectFolder(const std::filesystem::path& folder,
                             std::vector<std::filesystem::path>& files, Summary& summary) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) {
        onProblem_(folder, "cannot be read: " + ec.message());
        ++summary.skipped;
        return;
    }
    std::vector<std::filesystem::path> folders;
    // An error while advancing ends this folder's listing but keeps the entries found so far.
    for (; it != end; it.increment(ec)) {
        if (ec) {
            onProblem_(folder, "cannot be read completely: " + ec.message());
            ++summary.skipped;
            break;
        }
        if (isHidden(it->path())) continue;
        std::error_code typeError;
        // Links are checked first because is_directory would follow them.
        if (it->is_symlink(typeError)) {
            // Linked files count as the file they point to; linked folders are not followed.
            auto target = std::filesystem::canonical(it->path(), typeError);
            if (typeError) {
                onProblem_(it->path(), "cannot be read: " + typeError.message());
                ++summary.skipped;
            } else if (!std::filesystem::is_directory(target, typeError)) {
                files.push_back(target);
            }
        } else if (it->is_directory(typeError)) {
            folders.push_back(it->path());
        } else {
            files.push_back(it->path());
        }
    }
    // Subfolders are walked after this folder's files, each adding its own files before its
    // subfolders.
    std::sort(folders.begin(), folders.end());
    for (const auto& sub : folders) collectFolder(sub, files, summary);
}

std::vector<Importer::Candidate> Importer::changedFiles(
    const std::vector<std::filesystem::path>& files, Summary& summary) {
    std::vector<Candidate> changed;
    for (const auto& path : files) {
        std::string problem;
        // A file whose size and time cannot be read is skipped before any metadata is read.
        auto state = MetadataReader::fileState(path, &problem);
        if (!state) {
            onProblem_(path, problem);
            ++summary.skipped;
            continue;
        }
        auto known = library_.fileState(path);
        // Same size and modification time count as unchanged, and the file is never opened.
        if (known && known->fileSize == state->size && known->modifiedNs == state->modifiedNs) {
            ++summary.unchanged;
            continue;
        }
        // Whether the library already knew the path decides between added and updated later.
        changed.push_back({path, known.has_value()});
    }
    return changed;
}

void Importer::readAndStore(const std::vector<Candidate>& files, Summary& summary) {
    if (files.empty()) return;
    std::vector<ReadResult> results(files.size());
    std::mutex mutex;
    std::condition_variable readyCv;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};

    auto work = [&] {
        // Each pass claims the next unread index. The stop check lets the Joiner end readers that
        // are still running.
        for (size_t i = next++; i < files.size() && !stop; i = next++) {
            std::string problem;
            auto metadata = reader_.read(files[i].path, &problem);
            std::lock_guard lock(mutex);
            results[i].metadata = std::move(metadata);
            results[i].problem = std::move(problem);
            results[i].ready = true;
            readyCv.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // Never more threads than files: 3 files with 4 readers give 3 threads, and 1 file gives none.
    const unsigned count = static_cast<unsigned>(std::min<size_t>(readers_, files.size()));
    // A single reader reads in turn with the writes: a thread would only add hand-overs.
    if (count > 1)
        for (unsigned t = 0; t < count; ++t) threads.emplace_back(work);
    // However storing ends, the readers are stopped and joined before the results go.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        // Runs on every exit, including when storeImage throws, so no thread is left joinable or
        // touches results after they are gone.
        ~Joiner() {
            stop = true;
            for (auto& t : threads) t.join();
        }
    } joiner{threads, stop};

    std::unique_ptr<SqliteDatabase::Transaction> batch;
    size_t inBatch = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        ReadResult result;
        if (threads.empty()) {
            result.metadata = reader_.read(files[i].path, &result.problem);
        } else {
            std::unique_lock lock(mutex);
            // Waits for result i in particular, so storing follows list order even when later
            // files finish first.
            readyCv.wait(lock, [&] { return results[i].ready; });
            result = std::move(results[i]);
        }
        if (!result.metadata) {
            onProblem_(files[i].path, result.problem);
            ++summary.skipped;
            continue;
        }
        // The transaction is opened only when something is stored, so a run of failed reads opens
        // none.
        if (!batch) batch = library_.transaction();
        library_.storeImage(*result.metadata);
        ++(files[i].known ? summary.updated : summary.added);
        // Commits after every kBatchSize stored images; the next stored image opens a new
        // transaction.
        if (++inBatch >= kBatchSize) {
            batch->commit();
            batch.reset();
            inBatch = 0;
        }
    }
    // Commits the last partial batch.
    if (batch) batch->commit();
}

}  // namespace kestrin
