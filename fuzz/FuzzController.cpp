// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/FuzzController.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/fake/Harness.hpp"

namespace mev::fuzz {

nlohmann::json jsonFrom(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nullptr;
    return value;
}

FuzzController::FuzzController() {
    platform.fakeDefaults.values.emplace(kDestinationKey, fake::kSshDestination);
    app = AppDelegate::create(platform);
    platform.application().setDelegate(app.get());
    platform.app.finishLaunching();
    runUntilIdle();
}

FuzzController::~FuzzController() {
    // Replaying one input with MEV_FUZZ_TRACE set shows what the controller asked of the
    // platform, in order.
    if (std::getenv("MEV_FUZZ_TRACE")) {
        for (const auto& entry : platform.log.entries())
            std::fprintf(stderr, "  %s\n", entry.c_str());
    }
    // The controller goes before the platform it refers to.
    app.reset();
}

void FuzzController::becomeReady() {
    if (auto probe = platform.openRequest(fake::kHealthUrl)) {
        probe->respond(200, R"({"ok": true})");
        runUntilIdle();
    }
    if (platform.web && platform.web->navigation) {
        platform.web->finishLoading();
        runUntilIdle();
    }
}

void FuzzController::signIn(const std::string& token, const std::string& user) {
    app->setSession(token, user);
    runUntilIdle();
}

namespace {

// A body the server could have sent for this request: a healthy probe, or a feed page that
// keeps the feed's contract for the position asked from, with events of other users and of the
// signed-in one. Most random bodies are refused early; these reach what follows a good answer.
std::string plausibleBody(const std::string& url, FuzzedDataProvider& data) {
    if (url.find("/api/health") != std::string::npos) return R"({"ok": true})";
    const auto query = url.find("after=");
    if (query == std::string::npos) return data.ConsumeRandomLengthString(256);
    const std::int64_t after = std::strtoll(url.c_str() + query + 6, nullptr, 10);

    static constexpr const char* kRooms[] = {"r1", "r2", "room_with-dash"};
    static constexpr const char* kUsers[] = {kFuzzUser, "boris", "vera"};
    nlohmann::json page = {{"events", nlohmann::json::array()}, {"has_more", false}};
    std::int64_t next = after;
    if (after > 0) {
        const int count = data.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < count; ++i) {
            nlohmann::json event = {
                {"id", next},
                {"room_id", data.PickValueInArray(kRooms)},
                {"user_id", data.PickValueInArray(kUsers)},
                {"name", data.ConsumeRandomLengthString(40)},
                {"text", data.ConsumeRandomLengthString(80)},
            };
            if (data.ConsumeBool()) event["file"] = {{"name", data.ConsumeRandomLengthString(40)}};
            page["events"].push_back(std::move(event));
            next += 1 + data.ConsumeIntegralInRange<int>(0, 2);
        }
        page["has_more"] = count > 0 && data.ConsumeBool();
    }
    page["cursor"] = std::max<std::int64_t>(next, 1) + data.ConsumeIntegralInRange<int>(0, 3);
    // Bytes that are not UTF-8 become U+FFFD, as a server's JSON encoder would have them.
    return page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void answer(fake::FakeHttpTask& task, FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 4:
            task.respond(200, plausibleBody(task.request.url, data));
            break;
        case 0: {
            static constexpr int kStatuses[] = {200, 200, 401, 404, 500, 302};
            int status = data.PickValueInArray(kStatuses);
            if (data.ConsumeBool()) status = data.ConsumeIntegralInRange<int>(-1, 999);
            std::string body = data.ConsumeRandomLengthString(4096);
            std::int64_t length = -1;
            switch (data.ConsumeIntegralInRange<int>(0, 2)) {
                case 0:
                    break;
                case 1:
                    length = static_cast<std::int64_t>(body.size());
                    break;
                default:
                    length = data.ConsumeIntegral<std::int64_t>();
                    break;
            }
            task.respond(status, std::move(body), length);
            break;
        }
        case 1:
            task.respondWithoutBody(data.ConsumeIntegralInRange<int>(100, 599));
            break;
        case 2:
            task.fail(PlatformError{kHttpErrorDomain, kHttpCancelledCode, "cancelled"});
            break;
        default:
            task.fail();
            break;
    }
}

void FuzzController::answerOpenRequests(FuzzedDataProvider& data) {
    for (int round = 0; round < 4 && data.remaining_bytes() > 0; ++round) {
        bool answered = false;
        // Answering may start new requests and so grow the list; iterate by index.
        for (std::size_t i = 0; i < platform.httpTasks.size(); ++i) {
            auto task = platform.httpTasks[i];
            if (task->finished()) continue;
            answer(*task, data);
            answered = true;
            runUntilIdle();
        }
        if (!answered) break;
    }
}

void FuzzController::terminate() {
    platform.app.terminate();
    runUntilIdle();
}

}  // namespace mev::fuzz
