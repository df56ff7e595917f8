#pragma once

namespace kestrin {

// Process-wide set-up of exiv2 and libvips, once, before any thread uses them: exiv2's XMP
// toolkit gets a lock (readers run in parallel), libvips keeps no cache of operations and its
// warnings are left to our own reports.
class ImageLibraries {
  public:
    static void initialize();
};

}  // namespace kestrin
