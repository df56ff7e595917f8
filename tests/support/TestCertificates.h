#pragma once

// Throw-away certificate authorities and server certificates, made with the openssl command line.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kestrin::test {

class TestCertificates {
  public:
    explicit TestCertificates(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
    }

    // A self-signed CA; returns its certificate path.
    std::string makeAuthority(const std::string& name) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj '/CN=Kestrin test " +
            name + "' -keyout " + path(name + ".key") + " -out " + path(name + ".pem"));
        return path(name + ".pem");
    }

    // A server certificate for `altNames` (e.g. "DNS:localhost,IP:127.0.0.1") signed by the CA;
    // the key is next to it with the suffix ".key".
    std::string makeServer(const std::string& name, const std::string& authority,
                           const std::string& altNames) {
        std::ofstream(path(name + ".ext")) << "subjectAltName=" << altNames << "\n";
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
            name + "' -keyout " + path(name + ".key") + " -out " + path(name + ".csr"));
        run("openssl x509 -req -days 2 -in " + path(name + ".csr") + " -CA " +
            path(authority + ".pem") + " -CAkey " + path(authority + ".key") +
            " -CAcreateserial -extfile " + path(name + ".ext") + " -out " + path(name + ".pem"));
        return path(name + ".pem");
    }

    std::string path(const std::string& file) const { return (dir_ / file).string(); }

  private:
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    std::filesystem::path dir_;
};

}  // namespace kestrin::test
