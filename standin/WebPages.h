#pragma once

#include "standin/StandinContext.h"

namespace kestrin {

// The web pages behind the addresses the service hands out: the home page, a gallery, one image
// and the image file itself. Plain HTML, enough for a browser or a test to follow a link.
class WebPages {
  public:
    explicit WebPages(StandinContext& context);
    // False when the path is none of the pages.
    bool handle(HttpExchange& exchange);

  private:
    StandinContext& context_;
};

}  // namespace kestrin
