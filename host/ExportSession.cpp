/*
 * Drives one plug-in export as a chain of tasks posted to the Scheduler. Once the plug-in calls
 * shouldBeginExport, startWriting asks for the destination, and then exportImage, imageRendered
 * and imageWritten run in turn for each index. Rendering and file writing run on the one-thread
 * worker queue, which posts its results back. Every plug-in callback goes through call, which
 * turns an exception into a report and the Failed state, so the state is checked again after each
 * callback. Manager methods reached off the UI thread repost themselves, and closing is always
 * deferred to a posted task.
 */
#include "host/ExportSession.h"

#include "host/ExportFileWriter.h"
#include "host/ImageProperties.h"
#include "host/LibraryDatabase.h"
#include "host/MetadataReader.h"
#include "platform/Format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kestrin {

namespace {

std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

int thumbnailEdge(int sizeCode) {
    // Any size code other than the large one gets the 256-pixel edge.
    return sizeCode == kExportThumbnailSizeLarge ? 1024 : 256;
}

// Without a dispatcher every caller counts as the UI thread.
bool onUiThread() {
    auto dispatcher = UiThread::dispatcher();
    return !dispatcher || dispatcher->isUiThread();
}

}  // namespace

const char* stateName(ExportSession::State state) {
    switch (state) {
        case ExportSession::State::Idle:
            return "idle";
        case ExportSession::State::Exporting:
            return "exporting";
        case ExportSession::State::Waiting:
            return "waiting for the plug-in";
        case ExportSession::State::Finished:
            return "finished";
        case ExportSession::State::Cancelled:
            return "cancelled";
        case ExportSession::State::Failed:
            return "failed";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

std::shared_ptr<ExportSession> ExportSession::create(std::vector<ImageRecord> images,
                                                     LibraryDatabase* library, Scheduler& scheduler,
                                                     RenderOptions options) {
    // The constructor is private, so make_shared cannot reach it; every session therefore lives in
    // a shared_ptr, which the weak_from_this calls in posted tasks depend on.
    return std::shared_ptr<ExportSession>(
        new ExportSession(std::move(images), library, scheduler, options));
}

ExportSession::ExportSession(std::vector<ImageRecord> images, LibraryDatabase* library,
                             Scheduler& scheduler, RenderOptions options)
    : images_(std::move(images)),
      library_(library),
      scheduler_(scheduler),
      renderer_(options),
      relativePaths_(images_.size()),
      worker_(std::make_unique<OperationQueue>("RenderQueue", 1)) {}

ExportSession::~ExportSession() {
    worker_.reset();
    // Observers are dropped so that a throw from the willBeDeactivated call below reports to no
    // one, and the close it would schedule finds no session to lock.
    observers_.clear();
    // close already deactivated the plug-in, or skipped it after a failure; here the plug-in is
    // told only when close never ran.
    if (plugIn_ && !closed_) {
        call("willBeDeactivated", [](ApertureExportPlugIn& p) { p.willBeDeactivated(); });
        plugIn_.reset();
    }
}

void ExportSession::addObserver(Observer* observer) {
    observers_.push_back(observer);
}

void ExportSession::removeObserver(Observer* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// --- Calling the plug-in ---------------------------------------------------------------------

template <typename T, typename F>
T ExportSession::call(const char* callback, T fallback, F&& body) {
    // With no plug-in, no instance (after close) or an earlier failure, nothing is called and the
    // fallback comes back as is.
    if (!plugIn_ || !plugIn_->instance || state_ == State::Failed) return fallback;
    try {
        return body(*plugIn_->instance);
    } catch (const std::exception& e) {
        plugInThrew(callback, e.what());
    } catch (...) {
        plugInThrew(callback, "an unknown exception");
    }
    return fallback;
}

template <typename F>
void ExportSession::call(const char* callback, F&& body) {
    // The void form reuses the typed one with an int result that is thrown away.
    call(callback, 0, [&](ApertureExportPlugIn& p) {
        body(p);
        return 0;
    });
}

void ExportSession::plugInThrew(const char* callback, const std::string& what) {
    report(format("The plug-in %@ failed in %@: %@", plugIn_->info.name, callback, what));
    setState(State::Failed);
    // Failed makes call refuse every later callback; the close waits for a later turn because the
    // plug-in is still on the stack.
    scheduleClose();
}

// --- Life of the session ---------------------------------------------------------------------

bool ExportSession::loadPlugIn(const std::filesystem::path& bundle, std::string* problem) {
    plugIn_ = PlugInLoader::load(bundle, this, problem);
    return plugIn_ != nullptr;
}

ViewHandle ExportSession::settingsView() {
    return call("settingsView", ViewHandle(nullptr),
                [](ApertureExportPlugIn& p) { return p.settingsView(); });
}

ViewHandle ExportSession::firstView() {
    return call("firstView", ViewHandle(nullptr),
                [](ApertureExportPlugIn& p) { return p.firstView(); });
}

void ExportSession::activate() {
    call("willBeActivated", [](ApertureExportPlugIn& p) { p.willBeActivated(); });
}

void ExportSession::windowDidBecomeKey() {
    if (closed_ || !plugIn_) return;
    // The observers of this event are the plug-in's own code.
    call("the window-became-key event", [this](ApertureExportPlugIn&) {
        // Run inside call so that an exception from one of the plug-in's observers fails the
        // export like any other callback.
        notificationCenter().post(kWindowDidBecomeKeyNotification, std::any(window_));
    });
}

bool ExportSession::requestBegin() {
    // Once the plug-in has accepted, asking again answers true without a second callback; after an
    // ending or a close it answers false.
    if (closed_ || state_ != State::Idle) return state_ == State::Exporting;
    call("exportManagerShouldBeginExport",
         [](ApertureExportPlugIn& p) { p.exportManagerShouldBeginExport(); });
    // The plug-in accepts by calling shouldBeginExport inside this callback, which on the UI
    // thread moves Idle to Exporting at once; silence leaves Idle and a throw leaves Failed, and
    // both give false.
    return state_ != State::Idle && state_ != State::Failed;
}

void ExportSession::cancel() {
    if (closed_ || closeScheduled_) return;
    // Read before the callback, because the plug-in may answer by calling shouldCancelExport and
    // change the state.
    const bool begun = state_ != State::Idle;
    call("exportManagerShouldCancelExport",
         [](ApertureExportPlugIn& p) { p.exportManagerShouldCancelExport(); });
    // Nothing runs yet, so there is nothing to wait for.
    if (!begun && !closeScheduled_) {
        setState(State::Cancelled);
        scheduleClose();
    }
}

void ExportSession::forceClose() {
    if (closed_) return;
    // Finished, Cancelled and Failed are kept, so succeeded() still reflects how the export ended.
    if (state_ == State::Idle || state_ == State::Exporting || state_ == State::Waiting)
        setState(State::Cancelled);
    close();
}

std::optional<ExportProgress> ExportSession::readProgress() {
    if (closed_ || !plugIn_ || state_ == State::Failed) return std::nullopt;
    std::optional<ExportProgress> copy;
    // A false here means the lock was never taken, so nothing is read or released.
    bool locked = call("lockProgress", false, [](ApertureExportPlugIn& p) {
        p.lockProgress();
        return true;
    });
    if (!locked) return std::nullopt;
    // progress() and unlockProgress are called directly rather than through call, because call
    // would skip the unlock once a failed read had set Failed.
    try {
        if (const ExportProgress* progress = plugIn_->instance->progress()) copy = *progress;
    } catch (const std::exception& e) {
        plugInThrew("progress", e.what());
    } catch (...) {
        plugInThrew("progress", "an unknown exception");
    }
    // Released even when reading failed; a plug-in that failed already is not asked again.
    try {
        plugIn_->instance->unlockProgress();
    } catch (const std::exception& e) {
        if (state_ != State::Failed) plugInThrew("unlockProgress", e.what());
    } catch (...) {
        if (state_ != State::Failed) plugInThrew("unlockProgress", "an unknown exception");
    }
    // A failure in either step discards the copy, even one read before unlockProgress threw.
    return state_ == State::Failed ? std::nullopt : copy;
}

void ExportSession::setState(State state) {
    // Setting the same state again notifies nobody.
    if (state_ == state) return;
    state_ = state;
    // Observers are walked over a copy, so one may add or remove observers from inside its
    // notification.
    for (Observer* o : std::vector<Observer*>(observers_)) o->exportStateChanged(state);
}

void ExportSession::report(const std::string& message) {
    // Every report counts against succeeded(), whatever its cause.
    ++problems_;
    for (Observer* o : std::vector<Observer*>(observers_)) o->problemReported(message);
}

// Closing never happens inside a plug-in callback: the plug-in is still on the stack.
void ExportSession::scheduleClose() {
    if (closeScheduled_ || closed_) return;
    closeScheduled_ = true;
    // Weak, so a session destroyed before the task runs is skipped; closeScheduled_ makes repeated
    // requests post a single task.
    std::weak_ptr<ExportSession> weak = weak_from_this();
    scheduler_.post([weak] {
        if (auto self = weak.lock()) self->close();
    });
}

void ExportSession::close() {
    if (closed_) return;
    closed_ = true;
    if (plugIn_) {
        if (state_ != State::Failed)
            call("willBeDeactivated", [](ApertureExportPlugIn& p) { p.willBeDeactivated(); });
        // Only the instance is destroyed; the LoadedPlugIn stays, so plugIn() and its info remain
        // readable after the close.
        plugIn_->instance.reset();
    }
    for (Observer* o : std::vector<Observer*>(observers_)) o->sessionClosed();
}

// --- The export ------------------------------------------------------------------------------

void ExportSession::shouldBeginExport() {
    // A call from another thread is reposted and handled on a later turn; until then requestBegin
    // still sees Idle and returns false.
    if (!onUiThread()) {
        std::weak_ptr<ExportSession> weak = weak_from_this();
        scheduler_.post([weak] {
            if (auto self = weak.lock()) self->shouldBeginExport();
        });
        return;
    }
    // Only the first acceptance counts; repeats and calls after an ending are ignored.
    if (closed_ || state_ != State::Idle) return;
    setState(State::Exporting);
    std::weak_ptr<ExportSession> weak = weak_from_this();
    // The plug-in finishes exportManagerShouldBeginExport before the first callback.
    scheduler_.post([weak] {
        if (auto self = weak.lock()) self->startWriting();
    });
}

void ExportSession::shouldFinishExport() {
    if (!onUiThread()) {
        std::weak_ptr<ExportSession> weak = weak_from_this();
        scheduler_.post([weak] {
            if (auto self = weak.lock()) self->shouldFinishExport();
        });
        return;
    }
    // Finished may replace Idle, Exporting or Waiting; after Failed or Cancelled, the first ending
    // stands.
    if (closed_ || state_ == State::Failed || state_ == State::Cancelled) return;
    setState(State::Finished);
    scheduleClose();
}

void ExportSession::shouldCancelExport() {
    if (!onUiThread()) {
        std::weak_ptr<ExportSession> weak = weak_from_this();
        scheduler_.post([weak] {
            if (auto self = weak.lock()) self->shouldCancelExport();
        });
        return;
    }
    if (closed_ || state_ == State::Failed || state_ == State::Finished) return;
    setState(State::Cancelled);
    scheduleClose();
}

void ExportSession::reportExportOutcome(const ExportOutcome& outcome) {
    if (!onUiThread()) {
        std::weak_ptr<ExportSession> weak = weak_from_this();
        scheduler_.post([weak, outcome] {
            if (auto self = weak.lock()) self->reportExportOutcome(outcome);
        });
        return;
    }
    if (closed_) return;
    // Only the last outcome is kept; succeeded() reads its failed count.
    outcome_ = outcome;
}

void ExportSession::startWriting() {
    if (state_ != State::Exporting) return;
    // The state is checked again after the call, because destinationPath may throw or cancel the
    // export from inside.
    std::string path = call("destinationPath", std::string(),
                            [](ApertureExportPlugIn& p) { return p.destinationPath(); });
    if (state_ != State::Exporting) return;
    destination_ = path;
    // A missing or unusable folder is reported, which keeps succeeded() false, but the export goes
    // on and the plug-in is still told the path.
    if (path.empty())
        report("The plug-in named no folder for the exported files.");
    else if (std::string why; !ExportFileWriter::prepareFolder(destination_, &why))
        report(why);
    call("exportManagerWillBeginExportToPath",
         [&](ApertureExportPlugIn& p) { p.exportManagerWillBeginExportToPath(path); });
    // Even index 0 goes through scheduleImage, so the first image runs on a fresh turn and not
    // inside this task.
    scheduleImage(0);
}

void ExportSession::scheduleImage(std::uint32_t index) {
    // A cancel or failure between images ends the chain here, because no further task is posted.
    if (state_ != State::Exporting) return;
    std::weak_ptr<ExportSession> weak = weak_from_this();
    scheduler_.post([weak, index] {
        if (auto self = weak.lock()) self->exportImage(index);
    });
}

void ExportSession::exportImage(std::uint32_t index) {
    if (state_ != State::Exporting) return;
    // Past the last index (at once when there are no images), the plug-in hears that all were
    // handed over, and the session waits for shouldFinishExport or shouldCancelExport.
    if (index >= images_.size()) {
        call("exportManagerDidFinishExport",
             [](ApertureExportPlugIn& p) { p.exportManagerDidFinishExport(); });
        // Only when the plug-in did not already end the export inside the callback.
        if (state_ == State::Exporting) setState(State::Waiting);
        return;
    }
    bool wanted = call(
        "exportManagerShouldExportImageAtIndex", false,
        [&](ApertureExportPlugIn& p) { return p.exportManagerShouldExportImageAtIndex(index); });
    if (state_ != State::Exporting) return;
    // A declined image is neither rendered nor reported; the chain moves to the next index.
    if (!wanted) {
        scheduleImage(index + 1);
        return;
    }
    call("exportManagerWillExportImageAtIndex",
         [&](ApertureExportPlugIn& p) { p.exportManagerWillExportImageAtIndex(index); });
    if (state_ != State::Exporting) return;
    for (Observer* o : std::vector<Observer*>(observers_)) o->imageStarted(index);

    std::weak_ptr<ExportSession> weak = weak_from_this();
    ImageRecord record;
    {
        // Copied under the lock that guards custom metadata, so the worker gets its own record and
        // never reads images_.
        std::lock_guard lock(imagesMutex_);
        record = images_[index];
    }
    Scheduler* scheduler = &scheduler_;
    // Copied as well, so the worker task holds nothing of the session but a weak pointer.
    Renderer renderer = renderer_;
    // The worker only renders; the result is posted back and handled by imageRendered on the UI
    // thread, if the session still exists.
    worker_->addOperation([weak, scheduler, renderer, record = std::move(record), index] {
        std::string problem;
        ExportData data = renderer.render(record, &problem);
        scheduler->post([weak, index, data = std::move(data), problem] {
            if (auto self = weak.lock()) self->imageRendered(index, data, problem);
        });
    });
}

void ExportSession::imageRendered(std::uint32_t index, ExportData data,
                                  const std::string& problem) {
    if (state_ != State::Exporting) return;
    // Empty data counts as failure; a fixed sentence stands in when the renderer gave no reason,
    // and the export moves on.
    if (data.empty()) {
        imageFailed(index, problem.empty() ? "rendering gave no data" : problem);
        scheduleImage(index + 1);
        return;
    }
    const std::string relativePath = relativePathFor(index);
    // The plug-in may decline the host's write; the image then counts as done without a file and
    // without a report.
    bool write = call("exportManagerShouldWriteImageData", false, [&](ApertureExportPlugIn& p) {
        return p.exportManagerShouldWriteImageData(data, relativePath, index);
    });
    if (state_ != State::Exporting) return;
    if (!write) {
        scheduleImage(index + 1);
        return;
    }
    std::weak_ptr<ExportSession> weak = weak_from_this();
    Scheduler* scheduler = &scheduler_;
    // Joined on the UI thread from destination_, then handed to the worker by value along with a
    // copy of the data.
    std::filesystem::path target = destination_ / relativePath;
    worker_->addOperation([weak, scheduler, target, data, relativePath, index] {
        std::string why;
        bool written = ExportFileWriter::write(target, data, &why);
        scheduler->post([weak, index, relativePath, written, why] {
            if (auto self = weak.lock()) self->imageWritten(index, relativePath, written, why);
        });
    });
}

void ExportSession::imageWritten(std::uint32_t index, const std::string& relativePath, bool written,
                                 const std::string& problem) {
    if (state_ != State::Exporting) return;
    // A failed write is reported and passed to the plug-in, but the export still goes on to the
    // next index.
    if (written)
        call("exportManagerDidWriteImageDataToRelativePath", [&](ApertureExportPlugIn& p) {
            p.exportManagerDidWriteImageDataToRelativePath(relativePath, index);
        });
    else
        imageFailed(index, problem);
    scheduleImage(index + 1);
}

void ExportSession::imageFailed(std::uint32_t index, const std::string& why) {
    // The failure both counts against succeeded() and is passed to the plug-in.
    report(format("%@ was not exported: %@", imageName(index), why));
    call("exportManagerDidFailToWriteImageAtIndex",
         [&](ApertureExportPlugIn& p) { p.exportManagerDidFailToWriteImageAtIndex(index, why); });
}

std::string ExportSession::imageName(std::uint32_t index) const {
    // Out-of-range indices, such as the plug-in may send, get a numbered name instead of a file
    // name.
    if (index >= images_.size()) return format("Image %u", index);
    return images_[index].metadata.path.filename().string();
}

// The version name plus the rendered type, made unique within the export ("IMG_1.jpg",
// "IMG_1-2.jpg") without regard to case.
std::string ExportSession::relativePathFor(std::uint32_t index) {
    // Cached per index, so a second request for the same image returns the same name and reserves
    // no new one.
    std::string& cached = relativePaths_[index];
    if (!cached.empty()) return cached;
    const ImageRecord& record = images_[index];
    std::string stem = record.metadata.versionName;
    // Slashes would make subfolders, so they become underscores; an empty or dot-led stem gets a
    // prefix, so ".x" becomes "image.x".
    std::replace(stem.begin(), stem.end(), '/', '_');
    if (stem.empty() || stem[0] == '.') stem = "image" + stem;
    const std::string extension = Renderer::fileExtension(record);
    std::string name = stem + extension;
    // For example, when "img_1.jpg" is taken, "IMG_1.jpg" becomes "IMG_1-2.jpg", then "-3" and so
    // on, until its lower-case form is free.
    for (int n = 2; usedNames_.count(lowercase(name)); ++n)
        name = format("%@-%d%@", stem, n, extension);
    usedNames_.insert(lowercase(name));
    cached = name;
    return cached;
}

// --- ApertureApiManager ----------------------------------------------------------------------

std::shared_ptr<ApertureExportManager> ExportSession::apiForProtocol(const std::string& protocol) {
    if (protocol != kApertureExportManagerProtocol) return nullptr;
    // Not owning: the session destroys the plug-in before it goes, so the plug-in's reference
    // never outlives it, and no cycle keeps either alive.
    return std::shared_ptr<ApertureExportManager>(std::shared_ptr<void>(), this);
}

std::shared_ptr<UiDispatcher> ExportSession::uiDispatcher() {
    return UiThread::dispatcher();
}

NotificationCenter& ExportSession::notificationCenter() {
    return NotificationCenter::defaultCenter();
}

// --- ApertureExportManager -------------------------------------------------------------------

bool ExportSession::conformsToProtocol(const std::string& protocol, unsigned version) const {
    // Versions from 1 up to the host's own are accepted; 0 and newer versions are refused.
    return protocol == kApertureExportManagerProtocol && version >= 1 &&
           version <= kApertureExportManagerVersion;
}

std::uint32_t ExportSession::imageCount() const {
    return static_cast<std::uint32_t>(images_.size());
}

Value ExportSession::propertiesForImageAtIndex(std::uint32_t index) const {
    // An out-of-range index yields an empty dictionary rather than an error.
    if (index >= images_.size()) return Value::object();
    std::lock_guard lock(imagesMutex_);
    return ImageProperties::dictionary(images_[index]);
}

ExportThumbnail ExportSession::thumbnailForImageAtIndex(std::uint32_t index, int sizeCode) const {
    // Movies and out-of-range indices get an empty thumbnail; otherwise only the path and edge are
    // captured in a closure, so this call renders nothing.
    if (index >= images_.size() || images_[index].metadata.isMovie) return {};
    std::filesystem::path path = images_[index].metadata.path;
    int edge = thumbnailEdge(sizeCode);
    return ExportThumbnail([path, edge] { return Renderer::thumbnail(path, edge); });
}

bool ExportSession::originalIsMovieAtIndex(std::uint32_t index) const {
    return index < images_.size() && images_[index].metadata.isMovie;
}

void ExportSession::addCustomMetadataKeyValues(const Value& keyValues, std::uint32_t index) {
    if (!onUiThread()) {
        std::weak_ptr<ExportSession> weak = weak_from_this();
        scheduler_.post([weak, keyValues, index] {
            if (auto self = weak.lock()) self->addCustomMetadataKeyValues(keyValues, index);
        });
        return;
    }
    // An out-of-range index or a value that is not a dictionary is reported and dropped, and the
    // report counts against succeeded().
    if (index >= images_.size()) {
        report(
            format("The plug-in wrote custom metadata for image %u, which is not part of "
                   "this export.",
                   index));
        return;
    }
    if (!keyValues.is_object()) {
        report(format("The plug-in wrote custom metadata for %@ that is not a dictionary.",
                      imageName(index)));
        return;
    }
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : keyValues.items()) {
        // Empty keys are skipped; a value that is not a string is stored as compact JSON text,
        // with bad UTF-8 replaced rather than thrown, and both key and text are then converted by
        // toUtf8.
        if (key.empty()) continue;
        std::string text = value.is_string()
                               ? value.get<std::string>()
                               : value.dump(-1, ' ', false, Value::error_handler_t::replace);
        values[MetadataReader::toUtf8(key)] = MetadataReader::toUtf8(text);
    }
    // When only empty keys came, the database is not touched.
    if (values.empty()) return;
    try {
        // The library is written first; only after it accepts, or when there is none, are the
        // values copied into the record, under the lock that the property reads also take.
        if (library_) library_->addCustomMetadata(images_[index].id, values);
    } catch (const std::exception& e) {
        report(format("The custom metadata of %@ could not be stored: %@", imageName(index),
                      e.what()));
        return;
    }
    std::lock_guard lock(imagesMutex_);
    for (auto& [key, value] : values) images_[index].customMetadata[key] = value;
}

}  // namespace kestrin
