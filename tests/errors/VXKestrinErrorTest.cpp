/*
 * Checks how errors are worded and collected. getLocalisedMessage and alertMessage choose a
 * sentence from an error's domain and code, VXKestrinError ties an error to the image it concerns,
 * and VXKestrinErrorStore gathers records added from several threads. A local
 * VXSmugMugImageObject, derived from VXKestrinErrorImage, supplies only a caption as the image
 * title, and that caption is what a record's description prints. domainError builds
 * KestrinErrorDomain errors with an optional userInfo dictionary.
 */
#include "errors/KestrinErrorDomain.h"
#include "errors/VXKestrinError.h"
#include "errors/VXKestrinErrorStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrin {
// Stands in for the export record of the upload layer, which this test does not link.
class VXSmugMugImageObject : public VXKestrinErrorImage {
  public:
    // The caption given here is returned unchanged as the image title.
    explicit VXSmugMugImageObject(std::string caption) : caption_(std::move(caption)) {}
    std::optional<std::string> imageTitle() const override { return caption_; }

  private:
    std::string caption_;
};
}  // namespace kestrin

using namespace kestrin;

namespace {
// userInfo defaults to an empty dictionary, which carries no description and no service message.
KError domainError(int code, Value userInfo = Value::object()) {
    return KError(KestrinErrorDomain, code, std::move(userInfo));
}
}  // namespace

// For codes 50, 3, 62 and 80 both texts use the code's fixed sentence, and the record adds the
// service message in parentheses when userInfo has one, e.g. "(Invalid album)" for code 50. Codes
// 81, 91, 1001 and 77 get no alert; their record is the error's description plus any message.
// Errors from another domain use their description alone.
TEST(VXKestrinError, WordingTable) {
    const Value described = {{kLocalizedDescriptionKey, "Own words."}};
    const Value withMessage = {{kLocalizedDescriptionKey, "Own words."},
                               {KestrinSmugMugErrorMessage, "Invalid album"}};
    struct Case {
        KError error;
        std::optional<std::string> record;
        std::optional<std::string> alert;
    } cases[] = {
        {domainError(50, withMessage), "SmugMug request to get galleries failed. (Invalid album)",
         "SmugMug request to get galleries failed."},
        {domainError(3), "SmugMug request to check access token failed.",
         "SmugMug request to check access token failed."},
        {domainError(62), "SmugMug request to update caption/keywords failed.",
         "SmugMug request to update caption/keywords failed."},
        {domainError(80), "The destination album details were not found.",
         "The destination album details were not found."},
        // 99: the alert has its own sentence, the record keeps the error's description.
        {domainError(99, described), "Own words.", "SmugMug request failed."},
        {domainError(99, withMessage), "Own words. (Invalid album)", "SmugMug request failed."},
        {domainError(81, described), "Own words.", std::nullopt},
        {domainError(91, withMessage), "Own words. (Invalid album)", std::nullopt},
        {domainError(1001, described), "Own words.", std::nullopt},
        {domainError(77, described), "Own words.", std::nullopt},
        // Another domain: its own description only, even with a service message.
        {KError("NSURLErrorDomain", 50, withMessage), "Own words.", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VXKestrinError::getLocalisedMessage(c.error), c.record) << describe(c.error);
        EXPECT_EQ(VXKestrinError::alertMessage(c.error), c.alert) << describe(c.error);
    }
    // No error gives no message.
    EXPECT_EQ(VXKestrinError::getLocalisedMessage(std::nullopt), std::nullopt);
    // Without a description the platform's generic sentence stands in.
    EXPECT_EQ(VXKestrinError::getLocalisedMessage(KError("D", 4)),
              "The operation couldn't be completed. (D error 4.)");
}

// A record builds its message from the error unless a message is passed in. The description joins
// "Error", the image title, the message and the error's own description, with "(null)" standing in
// for a missing image.
TEST(VXKestrinError, RecordTiesTheErrorToItsImage) {
    auto image = std::make_shared<VXSmugMugImageObject>("Sunset");
    KError error = domainError(61, {{KestrinSmugMugErrorMessage, "Too big"}});
    VXKestrinError record(error, image);
    EXPECT_EQ(record.errorMessage(), "SmugMug request to upload an image failed. (Too big)");
    EXPECT_EQ(record.imageDetails(), image);
    EXPECT_EQ(record.error().code, 61);
    EXPECT_EQ(
        record.description(),
        "Error Sunset SmugMug request to upload an image failed. (Too big) " + error.description());

    VXKestrinError given(error, "As given", image);
    EXPECT_EQ(given.errorMessage(), "As given");
    VXKestrinError noImage(error, nullptr);
    EXPECT_EQ(noImage.imageDetails(), nullptr);
    EXPECT_EQ(noImage.description().rfind("Error (null) ", 0), 0u);
}

// Four threads each add 250 records to one store, and the count must come to exactly 1000, so
// concurrent addError calls must lose no entries.
TEST(VXKestrinErrorStore, CollectsFromManyThreads) {
    VXKestrinErrorStore store;
    auto image = std::make_shared<VXSmugMugImageObject>("a");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                store.addError(std::make_shared<VXKestrinError>(domainError(61), image));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(store.numberOfErrors(), 1000);
    EXPECT_EQ(store.errors().size(), 1000u);

    VXKestrinErrorStore small;
    // An empty store prints empty parentheses, and a single record prints its description inside
    // them.
    EXPECT_EQ(small.description(), "ErrorStore: ()");
    small.addError(std::make_shared<VXKestrinError>(domainError(80), "gone", image));
    EXPECT_EQ(small.description(),
              "ErrorStore: (Error a gone " + domainError(80).description() + ")");
}
