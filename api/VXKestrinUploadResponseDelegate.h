#pragma once

#include "api/VXSmugmugResponse.h"
#include "platform/KError.h"

namespace kestrin {

// Receives the outcome of an asynchronous request (an upload): exactly one of the two, on the
// thread whose run loop carries the connection.
class VXKestrinUploadResponseDelegate {
  public:
    virtual ~VXKestrinUploadResponseDelegate() = default;
    // The parsed answer of a 2xx status; it may still be a refusal ("stat" "fail") or neither.
    virtual void uploadComplete(const VXSmugmugResponse& response) = 0;
    // A connection failure, an HTTP failure status (code 61) or an end without an answer.
    virtual void updateFailed(const KError& error) = 0;
};

}  // namespace kestrin
