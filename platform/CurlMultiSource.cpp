/*
 * Drives one thread's libcurl transfers from that thread's RunLoop. libcurl reports through
 * onSocket and onTimer which descriptors and which deadline it wants watched; prepare turns these
 * into poll entries and a timeout, and dispatch feeds the poll results back through
 * curl_multi_socket_action before collectFinished hands events and completions to the clients.
 * clients_ holds a shared owner for each transfer from add until it finishes or is removed, and
 * the source stays registered with the loop only while that map is non-empty.
 */
#include "platform/CurlMultiSource.h"

#include <algorithm>

namespace kestrin {

CurlMultiSource& CurlMultiSource::forCurrentThread() {
    // thread_local gives each thread its own source, built on that thread's first call so that it
    // binds to that thread's loop.
    thread_local CurlMultiSource source;
    return source;
}

CurlMultiSource::CurlMultiSource()
    : multi_(makeCurlMultiHandle()), loop_(RunLoop::currentShared()) {
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlMultiSource::onSocket);
    // The callbacks receive `this`, so the source must stay at one address, which the deleted copy
    // helps keep.
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlMultiSource::onTimer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
}

CurlMultiSource::~CurlMultiSource() {
    // Each easy handle leaves the multi handle before clients_ drops the owners that may free it.
    for (auto& [easy, client] : clients_) curl_multi_remove_handle(multi_.get(), easy);
    clients_.clear();
    if (registered_) loop_->removeSource(this);
}

int CurlMultiSource::onSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<CurlMultiSource*>(user);
    // A CURL_POLL_REMOVE drops the descriptor; any other value is the new interest mask for it.
    if (what == CURL_POLL_REMOVE)
        self->sockets_.erase(fd);
    else
        self->sockets_[fd] = what;
    return 0;
}

int CurlMultiSource::onTimer(CURLM*, long timeoutMs, void* user) {
    auto* self = static_cast<CurlMultiSource*>(user);
    // libcurl passes -1 to cancel its timer; 0 asks for action at once, which makes prepare's
    // timeout 0.
    if (timeoutMs < 0)
        self->deadline_.reset();
    else
        self->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

void CurlMultiSource::updateRegistration() {
    bool wanted = !clients_.empty();
    if (wanted == registered_) return;
    if (wanted)
        loop_->addSource(this);
    else
        loop_->removeSource(this);
    registered_ = wanted;
}

void CurlMultiSource::add(std::shared_ptr<Client> client) {
    CURL* easy = client->curlEasyHandle();
    clients_[easy] = std::move(client);
    CURLMcode rc = curl_multi_add_handle(multi_.get(), easy);
    // On failure the completion is posted to the loop rather than called here, so the caller never
    // gets transferFinished from inside add.
    if (rc != CURLM_OK) {
        auto failed = std::move(clients_[easy]);
        clients_.erase(easy);
        loop_->post([failed] { failed->transferFinished(CURLE_FAILED_INIT); });
    }
    updateRegistration();
}

void CurlMultiSource::remove(Client* client) {
    CURL* easy = client->curlEasyHandle();
    auto it = clients_.find(easy);
    if (it == clients_.end()) return;
    auto keep = std::move(it->second);  // the client may go away with its last owner
    clients_.erase(it);
    // The client's last owner is `keep`, which is released at the end of this function, after the
    // handle has left the multi handle.
    curl_multi_remove_handle(multi_.get(), easy);
    updateRegistration();
}

void CurlMultiSource::prepare(std::vector<pollfd>& fds, int& timeoutMs) {
    for (const auto& [fd, what] : sockets_) {
        short events = 0;
        if (what & CURL_POLL_IN) events |= POLLIN;
        if (what & CURL_POLL_OUT) events |= POLLOUT;
        fds.push_back({fd, events, 0});
    }
    if (deadline_) {
        // Rounding up keeps the loop from waking just before the deadline: 1.2 ms left waits 2 ms.
        // A passed deadline waits 0, and the caller's timeout is lowered to this when it is
        // negative (no limit) or longer.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ -
                                                                 std::chrono::steady_clock::now());
        int ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    }
}

void CurlMultiSource::socketAction(curl_socket_t fd, int mask) {
    int running = 0;
    // The running count is not used; finished transfers are found through curl_multi_info_read
    // instead.
    curl_multi_socket_action(multi_.get(), fd, mask, &running);
}

void CurlMultiSource::dispatch(const pollfd* fds, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const pollfd& p = fds[k];
        if (!p.revents) continue;
        int mask = 0;
        // A hang-up counts as readable so libcurl reads the end of the stream; errors and invalid
        // descriptors go in as CURL_CSELECT_ERR.
        if (p.revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (p.revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        socketAction(p.fd, mask);
    }
    if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
        // The deadline is cleared before the call because libcurl may set a new one through
        // onTimer during it.
        deadline_.reset();
        socketAction(CURL_SOCKET_TIMEOUT, 0);
    }
    collectFinished();
}

void CurlMultiSource::collectFinished() {
    std::vector<std::pair<std::shared_ptr<Client>, CURLcode>> finished;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = clients_.find(msg->easy_handle);
        if (it == clients_.end()) continue;
        // The owner moves into `finished`, so the client outlives its removal from clients_ until
        // transferFinished has run.
        finished.emplace_back(std::move(it->second), msg->data.result);
        clients_.erase(it);
        curl_multi_remove_handle(multi_.get(), msg->easy_handle);
    }

    // Events go out only now that libcurl has returned, so a delegate may cancel or start
    // transfers freely.
    std::vector<std::shared_ptr<Client>> active;
    // The snapshot lets deliverEvents add or remove transfers without breaking the walk over
    // clients_; every active client is asked, whether or not it has anything queued.
    active.reserve(clients_.size());
    for (auto& [easy, client] : clients_) active.push_back(client);
    for (auto& client : active) client->deliverEvents();
    for (auto& [client, result] : finished) client->transferFinished(result);
    updateRegistration();
}

}  // namespace kestrin
