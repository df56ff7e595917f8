/*
 * Checks that a notification center delivers a post only to observers registered under the same
 * name, passes each observer the posted object and user-info map, and stops delivery once the
 * observer's token is destroyed or reset. The three tests cover removal when the token goes out of
 * scope, an observer resetting its own token from inside its handler, and a reset on another
 * thread while a handler is running.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kestrin::Notification;
using kestrin::NotificationCenter;

TEST(NotificationCenter, DeliversByNameUntilTheTokenGoes) {
    NotificationCenter center;
    int logins = 0;
    std::string seen;
    {
        // The token lives only inside this block, so leaving the block removes the observer, and
        // the post after the block leaves the count at one.
        auto token = center.addObserver("KestrinLoginNotification", [&](const Notification& n) {
            ++logins;
            seen = n.userInfo.value("who", "");
        });
        auto other = center.addObserver("KestrinLogoutNotification", [&](const Notification&) {
            FAIL() << "wrong event delivered";
        });
        center.post("KestrinLoginNotification", {}, {{"who", "ann"}});
        EXPECT_EQ(logins, 1);
        EXPECT_EQ(seen, "ann");
    }
    center.post("KestrinLoginNotification");
    EXPECT_EQ(logins, 1);
}

TEST(NotificationCenter, CarriesTheObjectAndAllowsSelfRemoval) {
    NotificationCenter center;
    kestrin::ObserverToken token;
    int calls = 0;
    token = center.addObserver("AlbumAddedNotification", [&](const Notification& n) {
        ++calls;
        EXPECT_EQ(*std::any_cast<std::shared_ptr<int>>(n.object), 7);
        // Resetting the token from inside its own handler must neither deadlock nor crash; the
        // second post then finds no observer, so calls stays at one.
        token.reset();
    });
    center.post("AlbumAddedNotification", std::make_shared<int>(7));
    center.post("AlbumAddedNotification", std::make_shared<int>(7));
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallInProgress) {
    NotificationCenter center;
    std::atomic<bool> inside{false}, finished{false};
    auto token = std::make_unique<kestrin::ObserverToken>(
        center.addObserver("ImageDataSentNotification", [&](const Notification&) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }));
    // The post runs on its own thread so that this thread can reset the token while the handler
    // sleeps; the spin on inside makes the reset begin only after the handler has started.
    std::thread poster([&] { center.post("ImageDataSentNotification"); });
    while (!inside) std::this_thread::yield();
    token.reset();  // must not return while the handler still runs
    EXPECT_TRUE(finished);
    poster.join();
}
