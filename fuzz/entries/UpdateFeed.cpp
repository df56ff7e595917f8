#include "fuzz/FuzzEntries.h"

#include "plugin/VXKestrinUpdateChecker.h"

namespace kestrin::fuzz {

void updateFeed(std::string_view data) {
    // Nothing is fetched: the address only has to exist.
    VXKestrinUpdateChecker checker("http://127.0.0.1:9/downloads/KestrinProVersion.xml");
    checker.setCurrentVersion("1.7.0");
    (void)checker.parseFeed(data);
    (void)checker.isUpdateAvailable();
    (void)checker.isBeta();
}

}  // namespace kestrin::fuzz
