/*
 * Starts a dbus-daemon whose standard output is piped back, takes the first line it prints as the
 * bus address, and points both the session and system bus variables at it after saving their old
 * values. Templates started later inherit that environment, are recorded as children, and are
 * awaited by polling the bus for their name. The destructor stops the children before the daemon
 * and then restores or unsets the saved variables.
 */
#pragma once

// A private D-Bus daemon for tests, serving as both session and system bus, with helpers to start
// python3-dbusmock templates on it. Tests skip when the daemon cannot start.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrin::test {

class PrivateBus {
  public:
    PrivateBus() {
        int out[2];
        // On failure here address_ stays empty, so ok() is false.
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child keeps only the write end, dup'd as its standard output, which
        // --print-address=1 writes to.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork",
                                         "--print-address=1"};
        pid_t pid = spawn(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's copy of the write end lets the read below end at EOF if the daemon
        // dies before printing, rather than block.
        close(out[1]);
        if (pid <= 0) {
            close(out[0]);
            return;
        }
        daemon_ = pid;
        // Reads one byte at a time up to the first newline, so only the address line is taken.
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        // daemon_ is already set, so the destructor still stops a daemon that printed nothing.
        if (line.empty()) return;
        address_ = line;
        // Saved before setenv so the destructor can put the previous values back.
        saveEnv("DBUS_SESSION_BUS_ADDRESS");
        saveEnv("DBUS_SYSTEM_BUS_ADDRESS");
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }

    ~PrivateBus() {
        for (pid_t p : children_) stop(p);
        if (daemon_ > 0) stop(daemon_);
        for (auto& [name, value, had] : savedEnv_) {
            if (had)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // Starts `python3 -m dbusmock [--system] --template NAME -l LOG` and waits for busName.
    bool startTemplate(const std::string& templ, const std::string& busName, bool system,
                       const std::string& logFile) {
        std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock"};
        if (system) args.push_back("--system");
        args.insert(args.end(), {"--template", templ, "-l", logFile});
        // No file actions, so the template shares this process's output; it inherits the private
        // bus address through environ.
        pid_t pid = spawn(args, nullptr);
        if (pid <= 0) return false;
        children_.push_back(pid);
        return waitForName(busName);
    }

    bool waitForName(const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            sd_bus* bus = nullptr;
            // Connects through DBUS_SESSION_BUS_ADDRESS, which points at the private daemon; a
            // failed connection or call just counts as not yet.
            if (sd_bus_open_user(&bus) >= 0) {
                sd_bus_message* reply = nullptr;
                int has = 0;
                if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                       name.c_str()) >= 0)
                    sd_bus_message_read(reply, "b", &has);
                sd_bus_message_unref(reply);
                sd_bus_flush_close_unref(bus);
                if (has) return true;
            }
            // 50 ms between tries gives about 400 attempts within the 20 s deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp searches PATH, so a bare "dbus-daemon" resolves; a failed spawn returns 0,
        // which callers test as pid <= 0.
        if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return 0;
        return pid;
    }

    static void stop(pid_t pid) {
        kill(pid, SIGTERM);
        int status = 0;
        // 100 polls of 20 ms give the process about two seconds to exit on SIGTERM before SIGKILL
        // and a blocking wait.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    void saveEnv(const char* name) {
        const char* v = getenv(name);
        // had records whether the variable existed, so the destructor unsets it instead of setting
        // it to an empty string.
        savedEnv_.push_back({name, v ? v : "", v != nullptr});
    }

    struct SavedEnv {
        std::string name, value;
        bool had;
    };
    pid_t daemon_ = 0;
    std::string address_;
    std::vector<pid_t> children_;
    std::vector<SavedEnv> savedEnv_;
};

}  // namespace kestrin::test
