#pragma once

#include <string>

namespace kestrin {

// One name/value pair of a request's parameters.
class OARequestParameter {
  public:
    OARequestParameter() = default;
    OARequestParameter(std::string name, std::string value)
        : name_(std::move(name)), value_(std::move(value)) {}
    static OARequestParameter requestParameter(std::string name, std::string value) {
        return OARequestParameter(std::move(name), std::move(value));
    }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& value() const { return value_; }
    void setValue(std::string value) { value_ = std::move(value); }

    // Both through the RFC 5849 parameter encoding (section 3.6). Names are encoded as values
    // are, so that a name holding reserved characters still yields the RFC base string.
    std::string URLEncodedName() const;
    std::string URLEncodedValue() const;
    // URLEncodedName "=" URLEncodedValue
    std::string URLEncodedNameValuePair() const;

    bool operator==(const OARequestParameter& other) const {
        return name_ == other.name_ && value_ == other.value_;
    }

    std::string description() const { return name_ + "=" + value_; }

  private:
    std::string name_;
    std::string value_;
};

}  // namespace kestrin
