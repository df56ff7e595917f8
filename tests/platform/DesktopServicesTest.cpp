/*
 * Checks DesktopNotifier and SleepInhibitor against a private D-Bus started by PrivateBus, and
 * skips when no dbus-daemon can start. When no one owns the service names, both calls fail
 * quietly. With python3-dbusmock templates for the notification daemon and logind, the mocks' call
 * logs are read back to check the exact arguments sent. logind's ListInhibitors is also queried to
 * see the inhibitor held and then released.
 */
#include "platform/DesktopNotifier.h"
#include "platform/SleepInhibitor.h"
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>

namespace {

// Returns -1 when the system bus cannot be opened or the call fails, otherwise the number of
// inhibitors login1 lists.
int countInhibitors() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return -1;
    sd_bus_message* reply = nullptr;
    int count = -1;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply,
                           "") >= 0) {
        count = 0;
        // Each entry is a struct of four strings and two uint32 values (what, who, why, mode, uid,
        // pid); the read returns 0 at the end of the array, which ends the loop.
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            ++count;
    }
    // When the call failed, reply is still null, and sd-bus unref functions accept null.
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return count;
}

std::string tempPath(const char* name) {
    // The process id prefix keeps test processes that run in parallel from sharing a log file.
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + name)).string();
}

}  // namespace

TEST(DesktopServices, SilentWithoutAnyService) {
    kestrin::test::PrivateBus bus;  // an empty bus: nobody owns the names
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    EXPECT_FALSE(kestrin::DesktopNotifier::notify("KestrinProForAperture", "t", "d"));
    // A handle of 0 means nothing was acquired, and releasing it must be harmless.
    EXPECT_EQ(kestrin::SleepInhibitor::acquire("idle", "Kestrin", "why", "block"), 0);
    kestrin::SleepInhibitor::release(0);
}

TEST(DesktopServices, NotificationCarriesAppNameSummaryAndBody) {
    kestrin::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    std::string log = tempPath("-notify.log");
    ASSERT_TRUE(
        bus.startTemplate("notification_daemon", "org.freedesktop.Notifications", false, log))
        << "python3-dbusmock notification daemon did not start";
    EXPECT_TRUE(kestrin::DesktopNotifier::notify("KestrinProForAperture", "Upload failed",
                                                 "IMG_0001 \xff"));
    std::string calls = kestrin::test::PrivateBus::readFile(log);
    // Notify's arguments are app name, replaces id 0, an empty icon, summary and body; the match
    // stops at the start of the body, so the way the mock logs the body's last byte does not
    // matter.
    EXPECT_NE(calls.find("Notify \"KestrinProForAperture\" 0 \"\" \"Upload failed\" \"IMG_0001"),
              std::string::npos)
        << calls;
    std::filesystem::remove(log);
}

TEST(DesktopServices, IdleInhibitorIsHeldUntilReleased) {
    kestrin::test::PrivateBus bus;
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    std::string log = tempPath("-logind.log");
    ASSERT_TRUE(bus.startTemplate("logind", "org.freedesktop.login1", true, log))
        << "python3-dbusmock logind did not start";
    int handle =
        kestrin::SleepInhibitor::acquire("idle", "Kestrin", "Exporting images to SmugMug", "block");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(countInhibitors(), 1);
    EXPECT_NE(kestrin::test::PrivateBus::readFile(log).find(
                  "Inhibit \"idle\" \"Kestrin\" \"Exporting images to SmugMug\" \"block\""),
              std::string::npos);
    kestrin::SleepInhibitor::release(handle);
    // Release may take effect after a delay, so the count is polled up to 100 times at 20ms each,
    // 2 seconds in all.
    for (int i = 0; i < 100 && countInhibitors() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countInhibitors(), 0);
    std::filesystem::remove(log);
}
