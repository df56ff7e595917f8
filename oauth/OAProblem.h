#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// One of the OAuth problem codes a service reports as "oauth_problem=...".
class OAProblem {
  public:
    // The known problems; a problem's code is its index here.
    static const std::vector<std::string>& problems();

    // None unless the name is one of the known problems.
    static std::optional<OAProblem> initWithProblem(const std::string& problem);
    // "oauth_problem=token_expired&x=y" => token_expired; none without a known problem.
    static std::optional<OAProblem> initWithResponseBody(const std::string& body);
    static std::optional<OAProblem> problemWithResponseBody(const std::string& body) {
        return initWithResponseBody(body);
    }

    static OAProblem SignatureMethodRejected() { return OAProblem(0); }
    static OAProblem ParameterAbsent() { return OAProblem(1); }
    static OAProblem VersionRejected() { return OAProblem(2); }
    static OAProblem ConsumerKeyUnknown() { return OAProblem(3); }
    static OAProblem TokenRejected() { return OAProblem(4); }
    static OAProblem SignatureInvalid() { return OAProblem(5); }
    static OAProblem NonceUsed() { return OAProblem(6); }
    static OAProblem TimestampRefused() { return OAProblem(7); }
    static OAProblem TokenExpired() { return OAProblem(8); }
    static OAProblem TokenNotRenewable() { return OAProblem(9); }

    const std::string& problem() const { return problems()[static_cast<size_t>(code_)]; }
    int code() const { return code_; }

    bool isEqualToProblem(const OAProblem& other) const { return code_ == other.code_; }
    bool isEqualToString(const std::string& problem) const { return this->problem() == problem; }
    bool isEqualTo(const OAProblem& other) const { return isEqualToProblem(other); }
    bool isEqualTo(const std::string& problem) const { return isEqualToString(problem); }
    bool operator==(const OAProblem& other) const { return isEqualToProblem(other); }

    // "OAuth Problem: token_expired"
    std::string description() const;

  private:
    explicit OAProblem(int code) : code_(code) {}
    int code_;
};

}  // namespace kestrin
