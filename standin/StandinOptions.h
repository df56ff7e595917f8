#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The stand-in's command line.
struct StandinOptions {
    std::filesystem::path dataDirectory;
    std::string listenHost = "127.0.0.1";
    int listenPort = 0;
    bool tls = false;
    std::string tlsHost = "127.0.0.1";
    int tlsPort = 0;
    std::string certFile;
    std::string keyFile;
    std::optional<std::filesystem::path> seedFile;
    bool autoApprove = false;
    std::string consumerKey = "Hq3VbN8sKd2LxT6wRz0PmJ5cYf9GuA7e";
    std::string consumerSecret = "4b9e07c1f2a6d83e5c0a7b19e4f62d8c";
    uint64_t maxBody = uint64_t(2) << 30;
    int64_t timestampWindow = 300;
    int readTimeout = 10;
    int threads = 64;
    size_t recordLimit = 10000;
    std::optional<uint64_t> firstImageId;
    bool verbose = false;
    // --make-certificates: where to make the loopback certificates instead of serving.
    std::optional<std::filesystem::path> certificateDirectory;

    enum class Outcome { Run, Help, MakeCertificates, Error };
    // Fills `options` from the arguments; on Error `message` says what is wrong.
    static Outcome parse(const std::vector<std::string>& arguments, StandinOptions& options,
                         std::string& message);
    static std::string usage();
    // "127.0.0.1:8080" => host and port; "[::1]:0" for IPv6.
    static bool parseAddress(const std::string& text, std::string& host, int& port);
};

}  // namespace kestrin
