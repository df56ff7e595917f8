#pragma once

#include <string>

namespace kestrin {

// Shows a web page in the user's browser: the first command of $BROWSER that starts (a
// colon-separated list; "%s" in a command stands for the address, otherwise the address is
// appended), else xdg-open. Commands run without a shell, so the address is never interpreted.
class WebBrowser {
  public:
    // False when the address is not http or https, or no command could be started. Returns once
    // the browser has been started, without waiting for it.
    static bool openURL(const std::string& url);
};

}  // namespace kestrin
