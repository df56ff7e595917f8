#include "platform/WebBrowser.h"

#include "platform/SystemLog.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrin {

namespace {

bool isWebAddress(const std::string& url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// "firefox --new-tab %s" => {"firefox", "--new-tab", url}; "chromium" => {"chromium", url}.
std::vector<std::string> commandLine(const std::string& command, const std::string& url) {
    std::vector<std::string> argv;
    std::istringstream words(command);
    std::string word;
    bool placed = false;
    while (words >> word) {
        for (size_t at = word.find("%s"); at != std::string::npos; at = word.find("%s", at)) {
            word.replace(at, 2, url);
            at += url.size();
            placed = true;
        }
        argv.push_back(word);
    }
    // An empty command, as between the colons of "a::b", has no words and gives an empty argv.
    // spawn refuses an empty argv, so the caller moves on to the next entry.
    if (!argv.empty() && !placed) argv.push_back(url);
    return argv;
}

// Starts the program and reaps it in the background: a browser may run until the user quits it.
bool spawn(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks argv[0] up in PATH. A nonzero result lets openURL try the next command.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        // Reaping keeps the finished browser from lingering as a zombie. The wait is retried only
        // when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

bool WebBrowser::openURL(const std::string& url) {
    if (!isWebAddress(url)) {
        SystemLog::write("Refusing to open a page that is not a web address");
        return false;
    }
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        std::string list = browser;
        size_t start = 0;
        for (;;) {
            size_t colon = list.find(':', start);
            // For "a:b" the first pass takes "a" (colon at 1) and the next starts at 2. Finding no
            // colon there, it takes "b" to the end and stops.
            std::string command =
                list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (spawn(commandLine(command, url))) return true;
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    if (spawn({"xdg-open", url})) return true;
    SystemLog::write("Could not start a web browser");
    return false;
}

}  // namespace kestrin
