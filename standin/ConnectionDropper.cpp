#include "standin/ConnectionDropper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrin {

namespace {

// The kernel prints an address as the 32-bit words of its memory, each in host order: reading the
// words back the same way gives the address's bytes.
bool parseEndpoint(const std::string& text, int family, std::string& host, int& port) {
    auto colon = text.find(':');
    size_t words = family == AF_INET ? 1 : 4;
    if (colon != words * 8) return false;
    unsigned char bytes[16] = {};
    for (size_t i = 0; i < words; ++i) {
        char* end = nullptr;
        std::string word = text.substr(i * 8, 8);
        auto value = static_cast<uint32_t>(std::strtoul(word.c_str(), &end, 16));
        if (*end != '\0') return false;
        std::memcpy(bytes + i * 4, &value, 4);
    }
    char* end = nullptr;
    port = static_cast<int>(std::strtol(text.c_str() + colon + 1, &end, 16));
    if (*end != '\0') return false;
    char printed[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, bytes, printed, sizeof printed)) return false;
    host = printed;
    return true;
}

// The socket's inode from the kernel's connection tables, or "" when it is gone.
std::string socketInode(const std::string& localAddress, int localPort,
                        const std::string& remoteAddress, int remotePort) {
    for (auto [table, family] :
         {std::pair{"/proc/net/tcp", AF_INET}, {"/proc/net/tcp6", AF_INET6}}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode)) {
                continue;
            }
            std::string localHost, remoteHost;
            int lp = 0, rp = 0;
            if (!parseEndpoint(local, family, localHost, lp) ||
                !parseEndpoint(remote, family, remoteHost, rp)) {
                continue;
            }
            if (lp == localPort && rp == remotePort && localHost == localAddress &&
                remoteHost == remoteAddress && inode != "0") {
                return inode;
            }
        }
    }
    return {};
}

}  // namespace

bool ConnectionDropper::drop(const std::string& localAddress, int localPort,
                             const std::string& remoteAddress, int remotePort) {
    // Only the descriptor that is found is touched: the others belong to other threads, which may
    // be closing them right now.
    std::string inode = socketInode(localAddress, localPort, remoteAddress, remotePort);
    if (inode.empty()) return false;
    std::string wanted = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        char target[64] = {};
        ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (length <= 0 || wanted != std::string(target, static_cast<size_t>(length))) continue;
        int fd = std::atoi(entry.path().filename().c_str());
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
