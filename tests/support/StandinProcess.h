/*
 * Starts the server binary as a child process with its standard output piped back, learns its port
 * from the first line it prints, and ends it again. start() fills pid_, out_ and port_, so port()
 * and url() mean something only after start() returned true. stop() runs from the destructor and
 * from every failed start, and resets pid_ and out_ to -1, so a second call does nothing.
 */
#pragma once

// Runs kestrin-standin for a test: on 127.0.0.1 with an ephemeral port and a data folder of its
// own; the address comes from the line it announces on standard output. Stopped with SIGTERM.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kestrin::test {

class StandinProcess {
  public:
    StandinProcess(std::filesystem::path binary, std::filesystem::path dataDirectory)
        : binary_(std::move(binary)), data_(std::move(dataDirectory)) {}
    ~StandinProcess() { stop(); }
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // False with the reason when it did not come up within 30 seconds.
    bool start(std::string& problem) {
        std::filesystem::create_directories(data_);
        int out[2];
        // O_CLOEXEC keeps both ends out of the child; the dup2 below gives the child a stdout copy
        // of the write end without that flag.
        if (::pipe2(out, O_CLOEXEC) != 0) return fail(problem, "pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args = {binary_.string(), "--data", data_.string(), "--listen",
                                         "127.0.0.1:0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv[0] is used as the path itself, with no PATH search; posix_spawn reports failure
        // through its return value, not errno.
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            return fail(problem, "cannot start " + binary_.string());
        }
        // "kestrin-standin http=127.0.0.1:PORT ..."
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            // The 30000 ms limit applies to each wait for more output, so a child that prints
            // slowly in pieces can take longer in all.
            if (::poll(&p, 1, 30000) <= 0) return fail(problem, "no announcement: " + line);
            char buffer[256];
            ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return fail(problem, "the stand-in exited: " + line);
            line.append(buffer, static_cast<size_t>(n));
        }
        const std::string key = "http=127.0.0.1:";
        auto at = line.find(key);
        if (at == std::string::npos) return fail(problem, "unexpected announcement: " + line);
        port_ = std::stoi(line.substr(at + key.size()));
        return true;
    }

    void stop() {
        // The pid_ > 0 test keeps kill() from ever getting 0 or -1, which signal whole groups of
        // processes; waitpid reaps the child and repeats when a signal interrupts it.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::filesystem::path& dataDirectory() const { return data_; }

  private:
    bool fail(std::string& problem, std::string why) {
        problem = std::move(why);
        stop();
        return false;
    }

    std::filesystem::path binary_;
    std::filesystem::path data_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

}  // namespace kestrin::test
