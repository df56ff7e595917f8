/*
 * Tests the notification delegate against a private D-Bus session and skips each test when
 * dbus-daemon cannot start. The first test runs a python3-dbusmock notification daemon that logs
 * every call, posts two notifications, and checks that both arrive in posting order with the
 * application name, title and description. The second test runs a service that takes the
 * notification name but never replies, and checks that the backlog stays within kMaxBacklog and
 * that cleanup returns quickly. The last test posts with no service at all and checks the
 * registration names. In each test, defaultInstance is expected to hand back one shared object
 * until cleanup, after which it builds a new one.
 */
#include "tests/support/PrivateBus.h"
#include "upload/VXKestrinGrowlDelegate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

using kestrin::VXKestrinGrowlDelegate;

namespace {

// The process id in the name keeps test processes that run at the same time from writing to one
// log.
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
    // A second call must return the very same shared object, not a copy.
    EXPECT_EQ(delegate, VXKestrinGrowlDelegate::defaultInstance());
    delegate->postGrowlNotification("Upload succeeded, 1 of 2", "IMG_0001",
                                    kestrin::ExportThumbnail(),
                                    VXKestrinGrowlDelegate::kImageExported);
    delegate->postGrowlNotification("Upload failed", "IMG_0002", kestrin::ExportThumbnail(),
                                    VXKestrinGrowlDelegate::kImageExportFailed);
    // The test waits for both posts to reach the daemon before cleanup, otherwise the log read
    // below could miss them.
    delegate->waitUntilDelivered();
    VXKestrinGrowlDelegate::cleanup();
    // This call builds a fresh instance, which the second cleanup at the end of the test drops
    // again.
    EXPECT_NE(VXKestrinGrowlDelegate::defaultInstance(), delegate);

    std::string calls = kestrin::test::PrivateBus::readFile(log);
    // The mock logs Notify's arguments in their standard order: the app name, a replaces-id of 0,
    // an empty icon, then the summary and the body. The later arguments are not matched.
    auto first = calls.find(
        "Notify \"KestrinProForAperture\" 0 \"\" \"Upload succeeded, 1 of 2\" \"IMG_0001\"");
    auto second =
        calls.find("Notify \"KestrinProForAperture\" 0 \"\" \"Upload failed\" \"IMG_0002\"");
    EXPECT_NE(first, std::string::npos) << calls;
    EXPECT_NE(second, std::string::npos) << calls;
    // The first post's entry must come before the second's, so delivery keeps posting order.
    EXPECT_LT(first, second) << calls;
    VXKestrinGrowlDelegate::cleanup();
    std::filesystem::remove(log);
}

// A notification service that takes its name and never answers: each call waits for its
// time-out (seconds), so neither the backlog nor the tidy-up may depend on delivery.
TEST(VXKestrinGrowlDelegate, AHungServiceNeitherGrowsTheBacklogNorHoldsUpTheTidyUp) {
    kestrin::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    // The script owns the well-known name but exports no methods and sleeps for 300 s, so every
    // Notify call sent to it waits until the D-Bus call times out.
    const char* script =
        "import dbus, time\n"
        "bus = dbus.SessionBus()\n"
        "bus.request_name('org.freedesktop.Notifications')\n"
        "time.sleep(300)\n";
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"),
                               const_cast<char*>(script), nullptr};
    pid_t service = 0;
    // The child gets this process's environ, so dbus.SessionBus() in the script uses the same
    // session bus address as the delegate.
    ASSERT_EQ(::posix_spawn(&service, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The destructor kills and reaps the service on every way out of the test, including an ASSERT
    // that returns early.
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{service};
    // The posts start only after the name has an owner, so the first call is stuck at the hung
    // service rather than failing at once for lack of an owner.
    ASSERT_TRUE(bus.waitForName("org.freedesktop.Notifications"));

    auto delegate = VXKestrinGrowlDelegate::defaultInstance();
    // All 501 posts are made while the first call is still waiting, so the check below shows the
    // queue stays within kMaxBacklog however many posts arrive.
    for (int i = 0; i < 500; ++i)
        delegate->postGrowlNotification("Skipping " + std::to_string(i), "IMG",
                                        kestrin::ExportThumbnail(),
                                        VXKestrinGrowlDelegate::kImageExported);
    delegate->postGrowlNotification("Upload is complete", "Uploaded 0 images",
                                    kestrin::ExportThumbnail(),
                                    VXKestrinGrowlDelegate::kImageExported);
    EXPECT_LE(delegate->backlog(), VXKestrinGrowlDelegate::kMaxBacklog);
    const auto before = std::chrono::steady_clock::now();
    // Cleanup is timed, because it must not wait on the call that is stuck at the silent service.
    VXKestrinGrowlDelegate::cleanup();
    // Less than the one call now waiting for the service.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Only the summary is left to go out.
    EXPECT_LE(delegate->backlog(), 1u);
}

TEST(VXKestrinGrowlDelegate, SilentWithoutAService) {
    kestrin::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    // No process owns the notification name here, so the test only expects posting, waiting and
    // cleanup to return.
    auto delegate = VXKestrinGrowlDelegate::defaultInstance();
    delegate->postGrowlNotification("Upload is complete", "Uploaded 2 images",
                                    kestrin::ExportThumbnail(),
                                    VXKestrinGrowlDelegate::kImageExported);
    delegate->waitUntilDelivered();
    VXKestrinGrowlDelegate::cleanup();

    // The delegate is still alive through the local shared_ptr after cleanup, so its registration
    // data can be read.
    auto names = delegate->registrationDictionaryForGrowl();
    EXPECT_EQ(names["AllNotifications"],
              kestrin::Value({"Image Exported", "Image Too Large", "Image Export Failed",
                              "Image Export Complete"}));
    // The default list equals the full list, so every notification type is on by default.
    EXPECT_EQ(names["DefaultNotifications"], names["AllNotifications"]);
    EXPECT_EQ(delegate->applicationNameForGrowl(), "KestrinProForAperture");
}

}  // namespace
