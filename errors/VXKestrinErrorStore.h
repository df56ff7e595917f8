#pragma once

#include "errors/VXKestrinError.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin {

// The errors of one export: filled from the upload queue, read on the UI thread.
class VXKestrinErrorStore {
  public:
    VXKestrinErrorStore() { errors_.reserve(5); }

    void addError(std::shared_ptr<VXKestrinError> error);
    int64_t numberOfErrors() const;
    // A snapshot of the list, for display once the uploads have ended.
    std::vector<std::shared_ptr<VXKestrinError>> errors() const;
    // "ErrorStore: (<error>, <error>)".
    std::string description() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VXKestrinError>> errors_;
};

}  // namespace kestrin
