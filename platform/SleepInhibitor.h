#pragma once

#include <string>

namespace kestrin {

// An idle-sleep block held through systemd-logind: the lock lasts as long as the descriptor
// logind hands out stays open.
class SleepInhibitor {
  public:
    // Takes the lock; answers the held descriptor (> 0), or 0 when logind is not there or refuses.
    static int acquire(const std::string& what, const std::string& who, const std::string& why,
                       const std::string& mode);
    // Releases a lock taken by acquire(); 0 is ignored.
    static void release(int handle);
};

}  // namespace kestrin
