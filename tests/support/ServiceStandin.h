#pragma once

// Runs kestrin-standin for the API client's tests: a throw-away CA, a free port for HTTP and HTTPS,
// a data folder of its own, and the control interface (/_standin/...) at hand. Points the plug-in
// at it with KESTRIN_API_HOST, KESTRIN_SECURE_API_HOST, KESTRIN_UPLOAD_HOST and KESTRIN_CA_FILE.

#include "platform/HttpBody.h"
#include "platform/HttpRequest.h"
#include "platform/URLConnection.h"
#include "platform/Value.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrin::test {

class ServiceStandin {
  public:
    // `root` must exist; the stand-in's data, certificates and output go below it.
    explicit ServiceStandin(const std::filesystem::path& root,
                            std::vector<std::string> extra = {"--auto-approve"}) {
        const std::filesystem::path certs = root / "certs";
        run({std::string(KESTRIN_SOURCE_DIR) + "/scripts/standin-certs", certs.string()});
        caFile_ = (certs / "ca.pem").string();

        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args = {
            std::string(KESTRIN_BINARY_DIR) + "/standin/kestrin-standin",
            "--data",
            (root / "data").string(),
            "--listen",
            "127.0.0.1:0",
            "--tls-listen",
            "127.0.0.1:0",
            "--cert",
            (certs / "server.pem").string(),
            "--key",
            (certs / "server-key.pem").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The stand-in goes with the test, even when the test dies.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (pid_ < 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        // The pipe stays open: a later line must not kill the stand-in with SIGPIPE.
        output_ = ::fdopen(out[0], "r");
        char line[512] = {};
        if (!std::fgets(line, sizeof line, output_))
            throw std::runtime_error("kestrin-standin printed no address");
        std::string text = line;
        http_ = field(text, "http=");
        https_ = field(text, "https=");
        ::setenv("KESTRIN_API_HOST", http_.c_str(), 1);
        ::setenv("KESTRIN_UPLOAD_HOST", http_.c_str(), 1);
        ::setenv("KESTRIN_SECURE_API_HOST", https_.c_str(), 1);
        ::setenv("KESTRIN_CA_FILE", caFile_.c_str(), 1);
    }

    ~ServiceStandin() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_) std::fclose(output_);
    }

    const std::string& httpHost() const { return http_; }
    const std::string& httpsHost() const { return https_; }

    // A call of the control interface; its JSON answer.
    Value control(const std::string& method, const std::string& path, const Value& body = {}) {
        HttpRequest request("http://" + http_ + "/_standin/" + path);
        request.setHTTPMethod(method);
        if (!body.is_null()) {
            request.setValue("application/json", "Content-Type");
            request.setHTTPBody(HttpBody::fromBytes(body.dump()));
        }
        HttpResult result = URLConnection::sendSynchronousRequest(request);
        if (!result) throw std::runtime_error("control " + path + " failed");
        return Value::parse(result.body, nullptr, false);
    }
    // Installs a fault; e.g. {"match": "smugmug.albums.get", "stat": {"code": 5, "message": "m"}}.
    void fault(const Value& spec) { control("POST", "faults", spec); }
    void clearFaults() { control("DELETE", "faults"); }
    // An approved access token of the default account: {"oauth_token", "oauth_token_secret"}.
    Value newAccessToken() {
        return control("POST", "tokens",
                       {{"Account", "Kestrin Tester"}, {"Permissions", "Modify"}});
    }
    void revokeToken(const std::string& key) { control("DELETE", "tokens/" + key); }
    // The requests recorded since the given sequence number.
    Value requests(uint64_t since = 0) {
        return control("GET", "requests?since=" + std::to_string(since))["Requests"];
    }
    uint64_t lastSequence() {
        Value all = requests();
        return all.empty() ? 0 : all.back()["seq"].get<uint64_t>();
    }

  private:
    static std::string field(const std::string& line, const std::string& name) {
        size_t at = line.find(name);
        if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + line);
        at += name.size();
        size_t end = line.find_first_of(" \n", at);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    static void run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The helper scripts print the files they made; the caller knows them already.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot run " + args[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(args[0] + " failed");
    }

    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    std::string http_, https_, caFile_;
};

}  // namespace kestrin::test
