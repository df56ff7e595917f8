#pragma once

#include "errors/VXKestrinErrorImage.h"
#include "platform/KError.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace kestrin {

class VXSmugMugImageObject;

// A failure that the user should hear about, tied to the image it concerns.
//
// The image is held as the export record itself; the record must derive from VXKestrinErrorImage.
// The constructors and setImageDetails are templates so that the conversion to that base happens
// where the record's class is complete (the upload layer), never here.
class VXKestrinError {
  public:
    template <typename Image>
    VXKestrinError(const KError& error, const std::shared_ptr<Image>& imageDetails)
        : error_(error) {
        setImageDetails(imageDetails);
        errorMessage_ = getLocalisedMessage(error).value_or(std::string());
    }
    template <typename Image>
    VXKestrinError(const KError& error, std::string message,
                   const std::shared_ptr<Image>& imageDetails)
        : errorMessage_(std::move(message)), error_(error) {
        setImageDetails(imageDetails);
    }
    VXKestrinError(const KError& error, std::nullptr_t)
        : errorMessage_(getLocalisedMessage(error).value_or(std::string())), error_(error) {}
    VXKestrinError(const KError& error, std::string message, std::nullptr_t)
        : errorMessage_(std::move(message)), error_(error) {}

    // The text a user reads for the error: the code's sentence of the plug-in's domain, with the
    // service's message in parentheses when it sent one; the error's own description otherwise.
    static std::optional<std::string> getLocalisedMessage(const std::optional<KError>& error);
    // The headline of an alert for the error, when its code has one (the alert wording differs
    // from the record wording for code 99); absent means "use the error's own description".
    static std::optional<std::string> alertMessage(const KError& error);

    std::string errorMessage() const;
    void setErrorMessage(std::string message);
    std::shared_ptr<VXSmugMugImageObject> imageDetails() const;
    template <typename Image>
    void setImageDetails(const std::shared_ptr<Image>& image) {
        static_assert(std::is_base_of_v<VXKestrinErrorImage, Image>,
                      "the image record must implement VXKestrinErrorImage");
        std::lock_guard lock(mutex_);
        imageDetails_ = image;
        imageTitleSource_ = image;
    }
    KError error() const;
    void setError(const KError& error);

    // "Error <image title> <message> <error>".
    std::string description() const;

  private:
    mutable std::mutex mutex_;
    std::string errorMessage_;
    std::shared_ptr<VXSmugMugImageObject> imageDetails_;
    std::shared_ptr<const VXKestrinErrorImage> imageTitleSource_;  // the same object as above
    KError error_;
};

}  // namespace kestrin
