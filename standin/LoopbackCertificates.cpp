// SPDX-License-Identifier: GPL-3.0-or-later
#include "standin/LoopbackCertificates.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrin {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Extensions = std::vector<std::pair<int, const char*>>;

// Takes the oldest queued OpenSSL error and clears the rest of the queue, so stale errors cannot
// attach to a later message; with an empty queue the message is just `what`.
std::string openSslProblem(const std::string& what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + ": " + text;
}

// Makes a P-256 elliptic-curve key; the result holds null when generation fails, and the caller
// checks for that.
Key newKey() {
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// A certificate for `key`, signed by `issuer` with `issuerKey`, or by itself when they are null.
Certificate newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                           const Extensions& extensions) {
    // The certificate is owned by `cert` from the start, so each early return below frees it.
    Certificate cert(X509_new(), &X509_free);
    if (!cert) return cert;
    X509* x = cert.get();
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    // The chain stops at the first failing call. The serial is 127 random bits, so it is never
    // negative and fits in 16 bytes. The certificate is valid from now for kValidDays * 86400
    // seconds, which is 31,536,000 seconds for 365 days. The subject is set before the issuer
    // name, because a self-signed certificate copies its own subject as issuer.
    bool ok =
        serial && X509_set_version(x, X509_VERSION_3) &&
        BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) &&
        X509_gmtime_adj(X509_getm_notBefore(x), 0) &&
        X509_gmtime_adj(X509_getm_notAfter(x),
                        long(LoopbackCertificates::kValidDays) * 24 * 60 * 60) &&
        X509_set_pubkey(x, key) &&
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) &&
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
    if (!ok) return Certificate(nullptr, &X509_free);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The issuer, or the certificate itself when self-signed, is given as context so that
    // "keyid:always" can find the issuer's subject key identifier. This is why the authority gets
    // a subject key identifier of its own.
    X509V3_set_ctx(&context, issuer ? issuer : x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // X509_add_ext stores a copy, so the extension made here is freed on success and on
        // failure alike.
        ok = extension && X509_add_ext(x, extension, -1);
        X509_EXTENSION_free(extension);
        if (!ok) return Certificate(nullptr, &X509_free);
    }
    // Signing comes last because the signature covers every field and extension added above. A
    // self-signed certificate is signed with its own key.
    if (!X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()))
        return Certificate(nullptr, &X509_free);
    return cert;
}

// Creates `path` (never through a link, never over a file) and fills it with `fill`.
bool writeNew(const std::filesystem::path& path, mode_t mode,
              const std::function<bool(FILE*)>& fill, std::string& message) {
    // O_EXCL refuses a file that already exists, and O_NOFOLLOW refuses a link in the last
    // component. The umask may narrow `mode`.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        message = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        message = "cannot write " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    bool filled = fill(file);
    // The file is synced so that success means the bytes are on disk. fclose runs in every case,
    // so the FILE is released even after a failed fill.
    bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    bool closed = std::fclose(file) == 0;
    if (!filled || !flushed || !closed) {
        // When `fill` succeeded, the failure came from the flush, sync or close, and errno
        // explains it. Otherwise the failure came from an OpenSSL PEM writer, whose reason waits
        // in the OpenSSL error queue.
        message = filled ? "cannot write " + path.string() + ": " + std::strerror(errno)
                         : openSslProblem("cannot write " + path.string());
        // Made here under O_EXCL, so it is ours to remove.
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// The steps run in this order: make the directory, refuse any existing file, make both keys and
// both certificates in memory, then write the files. Nothing is written until everything is ready.
bool LoopbackCertificates::write(const std::filesystem::path& directory, std::string& message) {
    const std::filesystem::path authorityPath = directory / kAuthorityFile;
    const std::filesystem::path serverPath = directory / kServerFile;
    const std::filesystem::path serverKeyPath = directory / kServerKeyFile;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        message = "cannot make " + directory.string() + ": " + error.message();
        return false;
    }
    // symlink_status does not follow links, so a dangling link counts as present. Any type other
    // than not_found, or a failure to look, stops the whole write.
    for (const auto& path : {authorityPath, serverPath, serverKeyPath}) {
        auto type = std::filesystem::symlink_status(path, error).type();
        if (type == std::filesystem::file_type::not_found) continue;
        message = error ? "cannot look at " + path.string() + ": " + error.message()
                        : path.string() + " is there already; remove it to make new certificates";
        return false;
    }

    Key authorityKey = newKey();
    Key serverKey = newKey();
    if (!authorityKey || !serverKey) {
        message = openSslProblem("cannot make a key");
        return false;
    }
    Certificate authority =
        newCertificate(authorityKey.get(), "Kestrin stand-in CA", nullptr, nullptr,
                       {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"}});
    if (!authority) {
        message = openSslProblem("cannot make the authority's certificate");
        return false;
    }
    Certificate server =
        newCertificate(serverKey.get(), "localhost", authority.get(), authorityKey.get(),
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature"},
                        {NID_ext_key_usage, "serverAuth"},
                        {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                        {NID_subject_key_identifier, "hash"},
                        {NID_authority_key_identifier, "keyid:always"}});
    if (!server) {
        message = openSslProblem("cannot make the server's certificate");
        return false;
    }

    // Holds the files created so far, so that a later failure can remove them.
    std::vector<std::filesystem::path> written;
    auto put = [&](const std::filesystem::path& path, mode_t mode,
                   const std::function<bool(FILE*)>& fill) {
        if (!writeNew(path, mode, fill, message)) return false;
        written.push_back(path);
        return true;
    };
    // The server key is written first and the authority last; the && chain stops at the first
    // failure, and writeNew has then set `message`. The authority's key is never written, and it
    // is freed when this function returns.
    bool ok =
        put(serverKeyPath, 0600,
            [&](FILE* f) {
                return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr) == 1;
            }) &&
        put(serverPath, 0644, [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; }) &&
        put(authorityPath, 0644, [&](FILE* f) { return PEM_write_X509(f, authority.get()) == 1; });
    if (!ok) {
        // The file that failed was already unlinked by writeNew. Passing the error code keeps the
        // cleanup from throwing.
        for (const auto& path : written) std::filesystem::remove(path, error);
    }
    return ok;
}

}  // namespace kestrin
