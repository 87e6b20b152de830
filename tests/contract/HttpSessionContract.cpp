// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP sessions: the fake's, scripted with the answers of the loopback server, and libsoup's
// against that server behave alike.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Worlds.hpp"

namespace mev::contract {
namespace {

// A completion that counts its calls.
template <class Result>
struct Completion {
    int calls = 0;
    // Stays empty until the first call, so a test must wait for the completion before it looks
    // inside.
    std::optional<Result> result;
    // The function returned holds a pointer to this object, so the Completion must stay alive, and
    // in its place, for as long as the task may still complete.
    std::function<void(Result)> fn() {
        return [this](Result r) {
            ++calls;
            result = std::move(r);
        };
    }
};
using DataCompletion = Completion<DataTaskResult>;
using DownloadCompletion = Completion<DownloadTaskResult>;

// Notes the status and the target of each redirection it is asked about, then gives the one answer
// chosen at construction: the proposed request to follow it, or nothing to refuse.
class RecordingDelegate : public HttpTransportDelegate {
public:
    explicit RecordingDelegate(bool follow) : follow_(follow) {}
    std::optional<HttpRequest> willPerformHTTPRedirection(const HttpResponse& response,
                                                          const HttpRequest& next) override {
        statuses.push_back(response.statusCode);
        targets.push_back(next.url);
        if (follow_) return next;
        return std::nullopt;
    }
    std::vector<int> statuses;
    std::vector<std::string> targets;

private:
    bool follow_;
};

// Each test gets its own world, which supplies the server's address, the sessions, the clock and
// the turning of the main loop. The helpers build requests, wait for completions and check the
// cancellation error.
template <class W>
class HttpSessionContract : public ::testing::Test {
protected:
    // Joins the path to the world's server address. The default limit of 30 seconds is longer than
    // the 20 that settle() waits, so the limit set here does not end a task within that wait.
    HttpRequest get(const std::string& path, double timeout = 30) {
        HttpRequest request;
        request.url = world.server() + path;
        request.timeoutSeconds = timeout;
        return request;
    }

    // Waits for the first call, then a little more for a second one that must not come.
    template <class C>
    void settle(C& completion) {
        ASSERT_TRUE(world.runUntil([&] { return completion.calls > 0; }, 20));
        world.runFor(0.2);
        EXPECT_EQ(completion.calls, 1) << "completed more than once";
    }

    // Domain and code together identify a cancellation. The ASSERT guards the two dereferences
    // after it.
    static void expectCancelled(const std::optional<PlatformError>& error) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kHttpErrorDomain);
        EXPECT_EQ(error->code, kHttpCancelledCode);
    }

    W world;
};

using Worlds = ::testing::Types<FakeWorld, LinuxWorld>;
TYPED_TEST_SUITE(HttpSessionContract, Worlds, WorldNames);

TYPED_TEST(HttpSessionContract, AnswersArriveOnALaterTurnWithStatusBodyAndLength) {
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    auto session = this->world.makeSession({});
    // A 404 is an answer like any other: it has a response and a body, and no error.
    for (const Case& c : {Case{"/ping", 200, "pong"}, Case{"/nowhere", 404, "missing"}}) {
        SCOPED_TRACE(c.path);
        DataCompletion done;
        // The task is not kept beyond this statement, so the session has to carry it to its
        // completion by itself.
        session->dataTask(this->get(c.path), done.fn())->resume();
        EXPECT_EQ(done.calls, 0) << "completed inside resume()";
        this->settle(done);
        ASSERT_FALSE(done.result->error) << done.result->error->description;
        ASSERT_TRUE(done.result->response);
        EXPECT_EQ(done.result->response->statusCode, c.status);
        // The announced length must equal the body's size, 4 for "pong" and 7 for "missing".
        EXPECT_EQ(done.result->response->expectedContentLength,
                  static_cast<std::int64_t>(std::string(c.body).size()));
        EXPECT_EQ(done.result->body, c.body);
    }
}

TYPED_TEST(HttpSessionContract, ADownloadLandsInAFileThatGoesWithItsLastReference) {
    struct Case {
        std::int64_t size;
        std::int64_t limit;
        std::int64_t kept;
    };
    auto session = this->world.makeSession({});
    // The first body fits its limit and is kept whole. The second, 3000 bytes with a limit of
    // 1000, is cut at 1001: the one byte over the limit tells a body that was too long from one
    // that just fits.
    for (const Case& c : {Case{1000, 5000, 1000}, Case{3000, 1000, 1001}}) {
        SCOPED_TRACE(c.size);
        std::string path;
        {
            // Lives in a block of its own because its result holds the reference to the file.
            // Leaving the block lets go of it, and only the path, declared outside, remains for
            // the last check.
            DownloadCompletion done;
            session
                ->downloadTask(this->get("/exact?size=" + std::to_string(c.size)), c.limit,
                               done.fn())
                ->resume();
            EXPECT_EQ(done.calls, 0) << "completed inside resume()";
            this->settle(done);
            ASSERT_FALSE(done.result->error) << done.result->error->description;
            ASSERT_TRUE(done.result->response);
            EXPECT_EQ(done.result->response->statusCode, 200);
            // The length is the one the server announced, even when less was kept: 3000 in the
            // second case, against 1001 bytes in the file.
            EXPECT_EQ(done.result->response->expectedContentLength, c.size);
            ASSERT_TRUE(done.result->file);
            path = done.result->file->path();
            PlatformError error;
            const auto body = this->world.files().readFile(path, error);
            ASSERT_TRUE(body) << error.description;
            EXPECT_EQ(static_cast<std::int64_t>(body->size()), c.kept);
            // The first 20 characters are the 16-character pattern and the start of its next
            // repetition, so the file must begin with the beginning of the body.
            EXPECT_EQ(body->substr(0, 20), "0123456789abcdef0123");
        }
        EXPECT_FALSE(this->world.files().fileExists(path)) << "temporary file left behind";
    }
}

TYPED_TEST(HttpSessionContract, NothingHappensBeforeResume) {
    auto session = this->world.makeSession({});
    DataCompletion data;
    DownloadCompletion file;
    // Time limits count from resume(): a short one would have ended the task by then.
    auto dataTask = session->dataTask(this->get("/ping", 0.5), data.fn());
    auto downloadTask = session->downloadTask(this->get("/ping", 0.5), 100, file.fn());
    this->world.runFor(0.8);
    EXPECT_EQ(data.calls, 0);
    EXPECT_EQ(file.calls, 0);

    dataTask->resume();
    downloadTask->resume();
    this->settle(data);
    this->settle(file);
    // A real answer, and not a timeout, shows that a task may sit unstarted for longer than its
    // limit and still be good for use.
    ASSERT_TRUE(data.result->response);
    EXPECT_EQ(data.result->response->statusCode, 200);
    ASSERT_TRUE(file.result->response);
    EXPECT_EQ(file.result->response->statusCode, 200);
}

TYPED_TEST(HttpSessionContract, CancelCompletesOnceWithTheCancellationError) {
    enum class When { BeforeResume, WhileRunning, AfterTheAnswer };
    struct Case {
        const char* name;
        When when;
        bool download;
    };
    const Case cases[] = {
        {"data task before resume", When::BeforeResume, false},
        {"data task while running", When::WhileRunning, false},
        {"download while running", When::WhileRunning, true},
        {"data task after its answer", When::AfterTheAnswer, false},
    };
    auto session = this->world.makeSession({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataCompletion data;
        DownloadCompletion file;
        // The slow path takes 5 seconds, far more than the 0.2 allowed below, so its task is still
        // unanswered when it is cancelled.
        const auto request = this->get(c.when == When::AfterTheAnswer ? "/ping" : "/slow?delay=5");
        auto task = c.download ? session->downloadTask(request, 100, file.fn())
                               : session->dataTask(request, data.fn());
        // Only one of the two completions is handed to a task in each case. The other stays at
        // zero, so the sum is the number of calls of the one in use.
        auto calls = [&] { return data.calls + file.calls; };
        if (c.when != When::BeforeResume) {
            task->resume();
            // For the slow requests this simply runs out after 0.2 seconds; for the ping it
            // returns as soon as the answer is in. The result is not needed here.
            this->world.runUntil([&] { return calls() > 0; }, 0.2);
        }
        // Cancelling twice and then resuming must add no second completion. A task that was never
        // resumed has to report its cancellation as well.
        task->cancel();
        task->cancel();
        task->resume();
        // After the answer the count is already 1, so the check for a call inside cancel() applies
        // only to the other cases.
        if (c.when != When::AfterTheAnswer) {
            EXPECT_EQ(calls(), 0) << "completed inside cancel()";
        }
        ASSERT_TRUE(this->world.runUntil([&] { return calls() > 0; }, 5));
        this->world.runFor(0.2);
        EXPECT_EQ(calls(), 1);
        if (c.when == When::AfterTheAnswer) {
            // Cancelling after completion is without effect: the result already delivered has no
            // error and stays as it is.
            EXPECT_FALSE(data.result->error) << "the answer was replaced";
        } else if (c.download) {
            this->expectCancelled(file.result->error);
            EXPECT_FALSE(file.result->file);
        } else {
            this->expectCancelled(data.result->error);
            EXPECT_FALSE(data.result->body);
        }
    }
}

TYPED_TEST(HttpSessionContract, InvalidateAndCancelEndsRunningTasksAndRefusesNewOnes) {
    auto session = this->world.makeSession({});
    DataCompletion data;
    DownloadCompletion file;
    session->dataTask(this->get("/slow?delay=5"), data.fn())->resume();
    session->downloadTask(this->get("/slow?delay=5"), 100, file.fn())->resume();
    // Gives both requests time to get going while the 5-second delay keeps them from being
    // answered.
    this->world.runFor(0.2);
    session->invalidateAndCancel();
    EXPECT_EQ(data.calls + file.calls, 0) << "completed inside invalidateAndCancel()";
    this->settle(data);
    this->settle(file);
    this->expectCancelled(data.result->error);
    this->expectCancelled(file.result->error);
    EXPECT_FALSE(file.result->file);

    DataCompletion late;
    // An invalidated session still hands out tasks. Such a task keeps to the usual order, silent
    // until resume() and then completed on a later turn, but it ends with the cancellation error
    // although the path would answer.
    auto task = session->dataTask(this->get("/ping"), late.fn());
    this->world.runFor(0.2);
    EXPECT_EQ(late.calls, 0) << "completed before resume()";
    task->resume();
    EXPECT_EQ(late.calls, 0) << "completed inside resume()";
    this->settle(late);
    this->expectCancelled(late.result->error);
}

TYPED_TEST(HttpSessionContract, ARedirectionIsTheAnswerUnlessTheDelegateReturnsTheRequest) {
    struct Case {
        const char* name;
        bool delegate;
        bool follow;
        int status;
        const char* body;
    };
    // Having no delegate and having one that refuses must come to the same thing: the 302 itself,
    // with its own body, is the answer and not an error.
    const Case cases[] = {
        {"no delegate", false, false, 302, "moved"},
        {"a refusing delegate", true, false, 302, "moved"},
        {"a following delegate", true, true, 200, "target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test keeps its own reference, so it can read the records after the task is done. In
        // the first case the delegate is made but not given to the session.
        auto delegate = std::make_shared<RecordingDelegate>(c.follow);
        HttpSessionConfiguration configuration;
        if (c.delegate) configuration.delegate = delegate;
        auto session = this->world.makeSession(configuration);
        DataCompletion done;
        session->dataTask(this->get("/redirect"), done.fn())->resume();
        this->settle(done);
        ASSERT_FALSE(done.result->error) << done.result->error->description;
        ASSERT_TRUE(done.result->response);
        EXPECT_EQ(done.result->response->statusCode, c.status);
        EXPECT_EQ(done.result->body, c.body);
        if (c.delegate) {
            // Exactly one redirection is reported, whether it is followed or not, and the target
            // arrives as a full address with the server in front.
            EXPECT_EQ(delegate->statuses, std::vector<int>{302});
            EXPECT_EQ(delegate->targets,
                      std::vector<std::string>{this->world.server() + "/target"});
        }
    }
}

TYPED_TEST(HttpSessionContract, TimeLimitsEndTheTaskWithTheTimedOutError) {
    struct Case {
        const char* name;
        double sessionRead;      // timeoutForRequest
        double sessionTransfer;  // timeoutForResource
        double request;
        double expected;
    };
    // In each case a different limit is the shortest, and it alone decides: 0.5 against 12 and
    // 180, then 1 against 12 and 60, then 1 against 60 and 180. All of them are below the server's
    // 5-second delay.
    const Case cases[] = {
        {"the request's deadline", 12, 180, 0.5, 0.5},
        {"the session's whole-transfer limit", 12, 1, 60, 1},
        {"the session's wait for data", 1, 180, 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpSessionConfiguration configuration;
        configuration.timeoutForRequest = c.sessionRead;
        configuration.timeoutForResource = c.sessionTransfer;
        auto session = this->world.makeSession(configuration);
        DataCompletion done;
        const double start = this->world.clock().now();
        session->dataTask(this->get("/slow?delay=5", c.request), done.fn())->resume();
        // Ten seconds outlast the server's delay, so a limit that was ignored shows up below as an
        // answer instead of an error.
        ASSERT_TRUE(this->world.runUntil([&] { return done.calls > 0; }, 10));
        const double elapsed = this->world.clock().now() - start;
        this->world.runFor(0.2);
        EXPECT_EQ(done.calls, 1);
        ASSERT_TRUE(done.result->error);
        EXPECT_EQ(done.result->error->domain, kHttpErrorDomain);
        EXPECT_EQ(done.result->error->code, kHttpTimedOutCode);
        EXPECT_FALSE(done.result->response);
        // The window is a little wide on both sides: a limit of 0.5 may end the task from 0.45 up
        // to just under 2 seconds, a limit of 1 from 0.95 up to just under 2.5. Both stay well
        // short of the delay of 5.
        EXPECT_GE(elapsed, c.expected - 0.05);
        EXPECT_LT(elapsed, c.expected + 1.5);
    }
}

TYPED_TEST(HttpSessionContract, TransportErrorsEndTheTaskWithoutAResponse) {
    struct Case {
        const char* name;
        std::string url;
        int code;
    };
    const Case cases[] = {
        {"a refused connection", this->world.refused() + "/api/health", kHttpCannotConnectCode},
        {"no HTTP address", "not a url", kHttpBadUrlCode},
    };
    auto session = this->world.makeSession({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        // Set directly, because get() would put the server's address in front.
        request.url = c.url;
        DataCompletion data;
        DownloadCompletion file;
        session->dataTask(request, data.fn())->resume();
        session->downloadTask(request, 100, file.fn())->resume();
        // Even an address that can be rejected at once has to be reported on a later turn, so
        // callers see one order of events for every failure.
        EXPECT_EQ(data.calls + file.calls, 0) << "completed inside resume()";
        this->settle(data);
        this->settle(file);
        // The loop goes over pointers to the two optionals, hence the double dereference. Both
        // kinds of task must report the same domain and code.
        for (const auto* error : {&data.result->error, &file.result->error}) {
            ASSERT_TRUE(*error);
            EXPECT_EQ((*error)->domain, kHttpErrorDomain);
            EXPECT_EQ((*error)->code, c.code);
            EXPECT_FALSE((*error)->description.empty());
        }
        EXPECT_FALSE(data.result->response);
        EXPECT_FALSE(data.result->body);
        EXPECT_FALSE(file.result->response);
        EXPECT_FALSE(file.result->file);
    }
}

TYPED_TEST(HttpSessionContract, ADestroyedSessionCompletesNothingMore) {
    // Declared before the session, so it outlives it: the completion given to the task points
    // here.
    DataCompletion done;
    auto session = this->world.makeSession({});
    session->dataTask(this->get("/slow?delay=1"), done.fn())->resume();
    this->world.runFor(0.1);
    session.reset();
    // Together with the 0.1 seconds before, this runs well past the server's delay of 1. Unlike
    // invalidateAndCancel(), destroying the session delivers no cancellation error; the completion
    // is simply not called.
    this->world.runFor(1.5);
    EXPECT_EQ(done.calls, 0);
}

}  // namespace
}  // namespace mev::contract
