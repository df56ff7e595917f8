#include "tests/support/PrivateBus.h"
#include "upload/VXKestrinGrowlDelegate.h"

#include <gtest/gtest.h>

#include <filesystem>

using kestrin::VXKestrinGrowlDelegate;

namespace {

std::string tempLog() {
    return (std::filesystem::temp_directory_path() /
            ("growl-test-" + std::to_string(::getpid()) + ".log"))
        .string();
}

TEST(VXKestrinGrowlDelegate, PostsAppNameTitleAndDescriptionInOrder) {
    kestrin::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    std::string log = tempLog();
    ASSERT_TRUE(
        bus.startTemplate("notification_daemon", "org.freedesktop.Notifications", false, log))
        << "python3-dbusmock notification daemon did not start";

    auto delegate = VXKestrinGrowlDelegate::defaultInstance();
    EXPECT_TRUE(delegate->growlReady());
    EXPECT_EQ(delegate, VXKestrinGrowlDelegate::defaultInstance());
    delegate->postGrowlNotification("Upload succeeded, 1 of 2", "IMG_0001", std::nullopt,
                                    VXKestrinGrowlDelegate::kImageExported);
    delegate->postGrowlNotification("Upload failed", "IMG_0002", std::nullopt,
                                    VXKestrinGrowlDelegate::kImageExportFailed);
    // cleanup() delivers what is still waiting before it lets the instance go.
    VXKestrinGrowlDelegate::cleanup();
    EXPECT_NE(VXKestrinGrowlDelegate::defaultInstance(), delegate);

    std::string calls = kestrin::test::PrivateBus::readFile(log);
    auto first = calls.find(
        "Notify \"KestrinProForAperture\" 0 \"\" \"Upload succeeded, 1 of 2\" \"IMG_0001\"");
    auto second =
        calls.find("Notify \"KestrinProForAperture\" 0 \"\" \"Upload failed\" \"IMG_0002\"");
    EXPECT_NE(first, std::string::npos) << calls;
    EXPECT_NE(second, std::string::npos) << calls;
    EXPECT_LT(first, second) << calls;
    VXKestrinGrowlDelegate::cleanup();
    std::filesystem::remove(log);
}

TEST(VXKestrinGrowlDelegate, SilentWithoutAService) {
    kestrin::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    auto delegate = VXKestrinGrowlDelegate::defaultInstance();
    delegate->postGrowlNotification("Upload is complete", "Uploaded 2 images", std::nullopt,
                                    VXKestrinGrowlDelegate::kImageExported);
    delegate->waitUntilDelivered();
    VXKestrinGrowlDelegate::cleanup();

    auto names = delegate->registrationDictionaryForGrowl();
    EXPECT_EQ(names["AllNotifications"],
              kestrin::Value({"Image Exported", "Image Too Large", "Image Export Failed",
                              "Image Export Complete"}));
    EXPECT_EQ(names["DefaultNotifications"], names["AllNotifications"]);
    EXPECT_EQ(delegate->applicationNameForGrowl(), "KestrinProForAperture");
}

}  // namespace
