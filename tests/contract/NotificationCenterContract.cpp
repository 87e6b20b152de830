// SPDX-License-Identifier: GPL-3.0-or-later
// The notification centre: with a notification service and without one, the fake's and the
// Linux one answer alike, each answer on a turn of its own, and a click reaches the delegate
// with what was posted.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Worlds.hpp"

namespace mev::contract {
namespace {

// Checks what a NotificationCenter answers about permission, about posting and about clicks, for
// the fake world and the Linux one, each with a service and without. The fixture's helpers turn
// the callback calls into plain results: they make the call, check that nothing was answered
// inside it, then turn the world's loop until the answer is in. This delegate completes both of
// its callbacks at once and keeps the responses, which the click test reads after the loop has
// turned.
class Responses : public NotificationCenterDelegate {
public:
    void userNotificationCenterWillPresent(
        const Notification&, std::function<void(PresentationOptions)> completion) override {
        completion(PresentationOptions::BannerAndList);
    }
    void userNotificationCenterDidReceive(const NotificationResponse& response,
                                          std::function<void()> completion) override {
        received.push_back(response);
        completion();
    }
    std::vector<NotificationResponse> received;
};

template <class W>
class NotificationCenterContract : public ::testing::Test {
protected:
    // When no answer comes within 10 seconds the result stays empty, and the caller's comparison
    // with an expected status then fails.
    std::optional<AuthorizationStatus> status(NotificationCenter& center) {
        std::optional<AuthorizationStatus> answer;
        center.getAuthorizationStatus([&](AuthorizationStatus s) { answer = s; });
        EXPECT_FALSE(answer) << "answered inside the call";
        world.runUntil([&] { return answer.has_value(); }, 10);
        return answer;
    }

    // Empty means that nothing was answered, which differs from a refusal: a caller that expects
    // false is not satisfied by a timeout.
    std::optional<bool> request(NotificationCenter& center) {
        std::optional<bool> granted;
        center.requestAuthorization(kAuthorizationAlert | kAuthorizationSound,
                                    [&](bool g, std::optional<PlatformError>) { granted = g; });
        // Tests whether the optional holds anything, not the value in it, so an early refusal is
        // caught as well as an early grant.
        EXPECT_FALSE(granted) << "answered inside the call";
        world.runUntil([&] { return granted.has_value(); }, 10);
        return granted;
    }

    // The error of posting `request`, nothing when it was shown; a timeout fails the test.
    std::optional<PlatformError> post(NotificationCenter& center,
                                      const NotificationRequest& request) {
        // Kept apart from the error, because an empty error means success and could not show
        // whether the completion had been called.
        bool done = false;
        std::optional<PlatformError> error;
        center.add(request, [&](std::optional<PlatformError> e) {
            done = true;
            error = std::move(e);
        });
        EXPECT_FALSE(done) << "completed inside add()";
        EXPECT_TRUE(world.runUntil([&] { return done; }, 10)) << "add() never completed";
        return error;
    }

    // The identifier is repeated in userInfo, so two messages differ in both places and a mix-up
    // between them shows. The text is not ASCII, so the calls must also accept UTF-8.
    static NotificationRequest message(const std::string& id) {
        NotificationRequest request;
        request.identifier = id;
        request.title = "Анна";
        request.body = "Привет";
        request.userInfo = {{"room", "r1"}, {"event", id}};
        return request;
    }

    W world;
};

using Worlds = ::testing::Types<FakeWorld, LinuxWorld>;
TYPED_TEST_SUITE(NotificationCenterContract, Worlds, WorldNames);

TYPED_TEST(NotificationCenterContract, WithAServiceNotificationsAreAllowedAndShown) {
    NotificationCenter& center = this->world.notifications(true);
    EXPECT_EQ(this->status(center), AuthorizationStatus::Authorized);
    EXPECT_EQ(this->request(center), true);
    const auto error = this->post(center, this->message("e1"));
    // The description is read only when the check fails, that is, when there is an error to read
    // it from.
    EXPECT_FALSE(error) << error->description;
}

TYPED_TEST(NotificationCenterContract, WithoutAServiceNotificationsAreDeniedAndPostingFails) {
    NotificationCenter& center = this->world.notifications(false);
    EXPECT_EQ(this->status(center), AuthorizationStatus::Denied);
    // Being refused permission is a normal answer, not a missing one; it is the posting below that
    // fails with an error.
    EXPECT_EQ(this->request(center), false);
    const auto error = this->post(center, this->message("e1"));
    ASSERT_TRUE(error) << "posted with no one to show it";
    EXPECT_FALSE(error->domain.empty());
}

TYPED_TEST(NotificationCenterContract, AClickIsTheDefaultActionWithTheIdentifierAndUserInfo) {
    NotificationCenter& center = this->world.notifications(true);
    Responses responses;
    // The delegate is a local object passed by address. It is unset again further down, before it
    // goes out of scope.
    center.setDelegate(&responses);
    ASSERT_FALSE(this->post(center, this->message("e1")));
    // Two are posted so that the click has something to choose between: the response must carry
    // e2, the later one.
    ASSERT_FALSE(this->post(center, this->message("e2")));
    // The service may be told of the newest on a later turn.
    this->world.runFor(0.3);

    this->world.clickNewest();
    ASSERT_TRUE(this->world.runUntil([&] { return !responses.received.empty(); }, 10));
    // Time for a second response to the same click, which the size check below would catch.
    this->world.runFor(0.2);
    ASSERT_EQ(responses.received.size(), 1u);
    const NotificationResponse& response = responses.received.front();
    EXPECT_EQ(response.actionIdentifier, kDefaultActionIdentifier);
    EXPECT_EQ(response.notification.identifier, "e2");
    // Compared as a whole, so a lost, changed or added key fails the test.
    EXPECT_EQ(response.notification.userInfo, (nlohmann::json{{"room", "r1"}, {"event", "e2"}}));

    // Without a delegate a click goes nowhere.
    center.setDelegate(nullptr);
    this->world.clickNewest();
    this->world.runFor(0.3);
    // Still the one response from the first click: the second must not reach the delegate that was
    // removed.
    EXPECT_EQ(responses.received.size(), 1u);
}

}  // namespace
}  // namespace mev::contract
