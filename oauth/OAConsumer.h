#pragma once

#include <string>

namespace kestrin {

// The application's OAuth key and secret.
class OAConsumer {
  public:
    OAConsumer() = default;
    OAConsumer(std::string key, std::string secret)
        : key_(std::move(key)), secret_(std::move(secret)) {}

    const std::string& key() const { return key_; }
    void setKey(std::string key) { key_ = std::move(key); }
    const std::string& secret() const { return secret_; }
    void setSecret(std::string secret) { secret_ = std::move(secret); }

    bool isEqualToConsumer(const OAConsumer& other) const {
        return key_ == other.key_ && secret_ == other.secret_;
    }
    bool operator==(const OAConsumer& other) const { return isEqualToConsumer(other); }

    // Shows the key only: the secret never reaches a log line.
    std::string description() const { return "<OAConsumer key: " + key_ + ">"; }

  private:
    std::string key_;
    std::string secret_;
};

}  // namespace kestrin
