#pragma once

#include <string>

namespace kestrin {

// Breaks off one of this process's TCP connections without an answer, the way a crashed or
// overloaded server would. The HTTP library does not hand out its sockets, so the connection is
// found among the open descriptors by its two end points.
class ConnectionDropper {
  public:
    static bool drop(const std::string& localAddress, int localPort,
                     const std::string& remoteAddress, int remotePort);
};

}  // namespace kestrin
