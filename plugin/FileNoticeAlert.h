#pragma once

#include "plugin/AlertPresenter.h"

#include <string>
#include <vector>

namespace kestrin {

// Tells the user, in one alert, what FileNotices holds: damaged files set aside, a credentials
// file refused. Each text is shown once per run.
class FileNoticeAlert {
  public:
    // The alert for these texts; nothing to show when there are none.
    static AlertRequest alertFor(const std::vector<std::string>& texts);
    // Takes the pending texts and shows them; false when there were none. UI thread only.
    static bool showPending(AlertPresenter& presenter);
};

}  // namespace kestrin
