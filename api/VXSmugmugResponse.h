#pragma once

#include "logging/Log.h"
#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// The envelope of one service answer: ok, failed (with the service's code) or neither.
class VXSmugmugResponse {
  public:
    L4_LOGGABLE_ROOT(VXSmugmugResponse)

    enum Stat : int32_t { StatNeither = 0, StatOk = 1, StatFail = 2 };

    // A null or non-dictionary value (unparseable text) gives a response that is neither.
    explicit VXSmugmugResponse(Value dictionary);
    // Parses the answer text; malformed JSON, or JSON nested deeper than kMaxValueDepth, gives a
    // response that is neither.
    static VXSmugmugResponse fromText(const std::string& text);

    bool isOk() const { return stat_ == StatOk; }
    std::optional<std::string> message() const;
    // The payload value under the key, or null.
    const Value& objectForKey(const std::string& key) const;
    int32_t integerForKey(const std::string& key) const;
    // Moves the payload value under the key out of the response (null stays behind), so that a
    // large list is not copied into its records.
    Value takeObjectForKey(const std::string& key);
    // The start of the answer (kExcerptBytes), for log lines.
    std::string description() const;

    // The user's text for a service error code; "%@" rows are filled with message().
    std::string errorMessageForCode(int32_t code) const;

    int32_t stat() const { return stat_; }
    void setStat(int32_t stat) { stat_ = stat; }
    int32_t errorCode() const { return errorCode_; }
    void setErrorCode(int32_t code) { errorCode_ = code; }
    const std::optional<std::string>& method() const { return method_; }
    void setMethod(std::optional<std::string> method) { method_ = std::move(method); }
    const Value& responseData() const { return responseData_; }
    void setResponseData(Value data) { responseData_ = std::move(data); }

  private:
    int32_t stat_ = StatNeither;
    int32_t errorCode_ = 0;
    std::optional<std::string> method_;
    Value responseData_;  // null when there was no dictionary
};

}  // namespace kestrin
