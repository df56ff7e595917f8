#include "standin/ConnectionDropper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace kestrin {

namespace {

bool endpoint(const sockaddr_storage& address, std::string& host, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    host = text;
    return true;
}

}  // namespace

bool ConnectionDropper::drop(const std::string& localAddress, int localPort,
                             const std::string& remoteAddress, int remotePort) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_storage local{}, remote{};
        socklen_t localLength = sizeof local, remoteLength = sizeof remote;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
            continue;
        }
        std::string localHost, remoteHost;
        int lp = 0, rp = 0;
        if (!endpoint(local, localHost, lp) || !endpoint(remote, remoteHost, rp)) continue;
        if (lp != localPort || rp != remotePort || localHost != localAddress ||
            remoteHost != remoteAddress) {
            continue;
        }
        // A zero linger turns the library's later close into a reset; the shutdown stops both
        // directions at once, so neither an answer nor the rest of the body gets through.
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        shutdown(fd, SHUT_RDWR);
        return true;
    }
    return false;
}

}  // namespace kestrin
