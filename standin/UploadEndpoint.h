#pragma once

#include "standin/FileReaper.h"
#include "standin/StandinContext.h"

namespace kestrin {

// PUT "/<file name>": a signed upload whose metadata travels in "X-Smug-" headers. The body is
// streamed to a temporary file while its MD5 is computed, checked against "Content-MD5" and
// only then becomes an image of the gallery; an upload that breaks off leaves nothing behind.
class UploadEndpoint {
  public:
    explicit UploadEndpoint(StandinContext& context);
    void handle(HttpExchange& exchange);

    // "jpeg", "png", "gif", "mp4", "mov", "avi" or "" from the first bytes of a file.
    static std::string formatOf(const std::string& head);

  private:
    void fail(HttpExchange& exchange, int status, int code, const std::string& message);

    StandinContext& context_;
    FileReaper replaced_;  // files of images that were replaced
};

}  // namespace kestrin
