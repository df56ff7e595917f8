#include "host/Importer.h"

#include <algorithm>
#include <optional>

namespace kestrin {

namespace {
// Writes are committed in batches so that an interrupted import keeps most of its work.
constexpr std::size_t kBatchSize = 1000;

bool isHidden(const std::filesystem::path& p) {
    const std::string name = p.filename().native();
    return !name.empty() && name[0] == '.';
}
}  // namespace

Importer::Importer(LibraryDatabase& library, ProblemHandler onProblem)
    : library_(library), onProblem_(std::move(onProblem)) {}

Importer::Summary Importer::importPaths(const std::vector<std::filesystem::path>& paths) {
    Summary summary;
    std::unique_ptr<SqliteDatabase::Transaction> batch;
    std::size_t inBatch = 0;
    auto each = [&](const std::filesystem::path& file) {
        if (!batch) batch = library_.transaction();
        importFile(file, summary);
        if (++inBatch >= kBatchSize) {
            batch->commit();
            batch.reset();
            inBatch = 0;
        }
    };

    for (const auto& given : paths) {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(given, ec);
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) {
            onProblem_(given, ec ? ec.message() : "does not exist");
            ++summary.skipped;
            continue;
        }
        if (!std::filesystem::is_directory(status)) {
            each(path);
            continue;
        }
        std::vector<std::filesystem::path> files;
        collectFolder(path, files, summary);
        std::sort(files.begin(), files.end());
        for (const auto& file : files) each(file);
    }
    if (batch) batch->commit();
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
    for (; it != end; it.increment(ec)) {
        if (ec) {
            onProblem_(folder, "cannot be read completely: " + ec.message());
            ++summary.skipped;
            break;
        }
        if (isHidden(it->path())) continue;
        std::error_code typeError;
        // Linked folders are not followed: a link back to a parent would never end.
        if (it->is_directory(typeError) && !it->is_symlink(typeError))
            folders.push_back(it->path());
        else
            files.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& sub : folders) collectFolder(sub, files, summary);
}

void Importer::importFile(const std::filesystem::path& given, Summary& summary) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::canonical(given, ec);
    if (ec) {
        onProblem_(given, "cannot be read: " + ec.message());
        ++summary.skipped;
        return;
    }
    std::string problem;
    auto state = MetadataReader::fileState(path, &problem);
    if (!state) {
        onProblem_(given, problem);
        ++summary.skipped;
        return;
    }
    auto known = library_.fileState(path);
    if (known && known->fileSize == state->size && known->modifiedNs == state->modifiedNs) {
        ++summary.unchanged;
        return;
    }
    auto metadata = reader_.read(path, &problem);
    if (!metadata) {
        onProblem_(given, problem);
        ++summary.skipped;
        return;
    }
    library_.storeImage(*metadata);
    ++(known ? summary.updated : summary.added);
}

}  // namespace kestrin
