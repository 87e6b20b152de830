#include "fuzz/FuzzController.hpp"

#include <cstdio>
#include <cstdlib>

#include "tests/fake/Harness.hpp"

namespace mev::fuzz {

void fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

nlohmann::json jsonFrom(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return nullptr;
    return value;
}

FuzzController::FuzzController() {
    platform.fakeDefaults.values.emplace(AppDelegate::kDestinationKey, fake::kSshDestination);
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

void answer(fake::FakeHttpTask& task, FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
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
