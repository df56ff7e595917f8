#pragma once

#include "exportapi/ApertureExportInterface.h"

#include <ostream>
#include <string>

namespace kestrin {

// The export's progress on a terminal: one line redrawn in place when the stream is a terminal,
// otherwise a line each time the message changes. Alerts are printed above the bar.
class TerminalProgressBar {
  public:
    TerminalProgressBar(std::ostream& out, bool interactive, int width = 30);

    void update(const ExportProgress& progress);
    // Prints a line of its own, keeping the bar below it.
    void alert(const std::string& text);
    // Ends the bar's line.
    void finish();

    // "[#########.....................]  30%  Uploading IMG_0001"; a moving block when the
    // progress is indeterminate or has no total.
    static std::string line(const ExportProgress& progress, int width);

  private:
    void clear();

    std::ostream& out_;
    bool interactive_;
    int width_;
    bool drawn_ = false;
    std::string lastLine_;
    std::string lastMessage_;
    unsigned tick_ = 0;
};

}  // namespace kestrin
