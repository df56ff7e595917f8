#pragma once

#include <optional>
#include <string>

namespace kestrin {

// What an error record needs to know about the image it concerns. The export image record
// (VXSmugMugImageObject, a higher layer) implements it, so errors/ includes nothing above itself.
class VXKestrinErrorImage {
  public:
    virtual ~VXKestrinErrorImage() = default;
    // The caption shown for the image.
    virtual std::optional<std::string> imageTitle() const = 0;
};

}  // namespace kestrin
