#pragma once

#include "platform/KError.h"
#include "plugin/AlertPresenter.h"

namespace kestrin {

// The alert that tells the user about an error: the plug-in's own errors by their alert wording,
// others by their description, with the service's message (when it sent one) under the title.
class ErrorAlert {
  public:
    static AlertRequest alertFor(const KError& error);
};

}  // namespace kestrin
