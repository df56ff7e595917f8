#pragma once

#include "logging/L4WriterAppender.h"

namespace kestrin::logging {

// Writes to standard output or standard error (never closing either).
class L4ConsoleAppender : public L4WriterAppender {
  public:
    L4ConsoleAppender(bool standardOut, std::shared_ptr<L4Layout> layout);
    // "LogToStandardOut": "true" in any case for standard output, else standard error; standard
    // output when missing.
    explicit L4ConsoleAppender(const L4Properties& properties);

    static std::shared_ptr<L4ConsoleAppender> standardOutWithLayout(
        std::shared_ptr<L4Layout> layout) {
        return std::make_shared<L4ConsoleAppender>(true, std::move(layout));
    }
    static std::shared_ptr<L4ConsoleAppender> standardErrWithLayout(
        std::shared_ptr<L4Layout> layout) {
        return std::make_shared<L4ConsoleAppender>(false, std::move(layout));
    }

    bool isStandardOut() const;
    void setStandardOut();
    void setStandardErr();
};

}  // namespace kestrin::logging
