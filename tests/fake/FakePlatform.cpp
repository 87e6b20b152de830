// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fake/FakePlatform.hpp"

#include <sstream>

namespace mev::fake {

// Hands the controller the objects it asks for and keeps raw pointers to them, or shared tasks for
// HTTP, so that tests can inspect them. Those pointers are not cleared when the controller
// destroys an object, so they are valid only while it keeps it. The queue is attached to fakeFiles
// here because its initialiser passes only the log.
FakePlatform::FakePlatform() {
    fakeFiles.queue = &fakeQueue;
}

// The queue's own destructor drains too, but members are destroyed in reverse order, so by then
// the facilities declared after it would be gone.
FakePlatform::~FakePlatform() {
    // As on Linux: background work ends before the facilities it may use go.
    fakeQueue.drain();
}

std::unique_ptr<Window> FakePlatform::makeWindow(Size contentSize) {
    std::ostringstream entry;
    entry << "makeWindow " << contentSize.width << "x" << contentSize.height;
    log.add(entry.str());
    auto made = std::make_unique<FakeWindow>(log, contentSize);
    // A second window would replace this pointer; only the latest is kept.
    window = made.get();
    return made;
}

std::unique_ptr<WebView> FakePlatform::makeWebView(const WebViewConfiguration& configuration) {
    log.add("makeWebView");
    auto made = std::make_unique<FakeWebView>(log, configuration, &fakeQueue);
    made->holdStringPages = holdStringPages;
    web = made.get();
    return made;
}

std::unique_ptr<StatusItem> FakePlatform::makeStatusItem() {
    log.add("makeStatusItem");
    auto made = std::make_unique<FakeStatusItem>(log, statusItemHasButton);
    statusItem = made.get();
    return made;
}

std::shared_ptr<Menu> FakePlatform::makeMenu(const std::string& title) {
    return std::make_shared<FakeMenu>(title);
}

std::unique_ptr<HttpSession> FakePlatform::makeHttpSession(
    const HttpSessionConfiguration& configuration) {
    log.add("makeHttpSession");
    // The sessions add to one httpTasks list, so requests() also finds tasks whose session has
    // gone.
    auto made =
        std::make_unique<FakeHttpSession>(log, fakeQueue, fakeFiles, configuration, httpTasks);
    httpSessions.push_back(made.get());
    return made;
}

std::unique_ptr<PortRelay> FakePlatform::makePortRelay(const PortRelaySpec& spec) {
    log.add("makePortRelay");
    auto made = std::make_unique<FakePortRelay>(spec, port, log);
    relays.push_back(made.get());
    return made;
}

std::vector<std::shared_ptr<FakeHttpTask>> FakePlatform::requests(const std::string& prefix) const {
    std::vector<std::shared_ptr<FakeHttpTask>> out;
    for (const auto& task : httpTasks) {
        if (task->request.url.rfind(prefix, 0) == 0) out.push_back(task);
    }
    return out;
}

std::shared_ptr<FakeHttpTask> FakePlatform::openRequest(const std::string& prefix) const {
    std::shared_ptr<FakeHttpTask> found;
    for (const auto& task : requests(prefix)) {
        // The loop does not stop at the first match, so the latest unfinished request wins,
        // resumed or not; nullptr means there is none.
        if (!task->finished()) found = task;
    }
    return found;
}

}  // namespace mev::fake
