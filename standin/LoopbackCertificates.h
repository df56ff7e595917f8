// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace kestrin {

// A certificate authority of its own and a server certificate it signed for the loopback names
// (127.0.0.1, ::1, localhost), for --tls-listen where the user has nothing but the programs.
// The authority's key is thrown away once the server certificate is signed, so that trusting
// its certificate (KESTRIN_CA_FILE) trusts that one server and nothing else.
class LoopbackCertificates {
  public:
    static constexpr const char* kAuthorityFile = "ca.pem";
    static constexpr const char* kServerFile = "server.pem";
    static constexpr const char* kServerKeyFile = "server-key.pem";
    static constexpr int kValidDays = 365;

    // Writes the three files into `directory` (made when missing), the key with mode 0600.
    // Replaces nothing: false with the reason when a file is there already or writing fails,
    // and then leaves none of the three behind.
    static bool write(const std::filesystem::path& directory, std::string& message);
};

}  // namespace kestrin
