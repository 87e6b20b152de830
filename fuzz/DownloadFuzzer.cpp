// SPDX-License-Identifier: GPL-3.0-or-later
// Download requests with arbitrary bodies, the save dialog answered, the download answered with
// arbitrary statuses, bodies and announced lengths, in any order. Nothing may crash, and every
// file afterwards is as it was, or is a chosen destination holding exactly the body of a
// download to it that arrived whole.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzController.hpp"

namespace mev::fuzz {
namespace {

constexpr std::size_t kLargestFile = 20'971'520;
constexpr const char* kFolder = "/home/user/Downloads";
constexpr const char* kExisting = "/home/user/Downloads/existing.bin";
constexpr const char* kLocked = "/home/user/Downloads/locked.bin";

struct Download {
    std::optional<std::string> destination;  // the answer of its save dialog
    std::shared_ptr<fake::FakeHttpTask> task;
    bool answered = false;
    bool arrivedWhole = false;  // status 200, no error, a body of the announced length
    std::string body;
};

std::optional<std::string> chooseDestination(FuzzedDataProvider& data, std::size_t index) {
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            return std::string(kExisting);
        case 1:
            return std::string(kFolder) + "/new-" + std::to_string(index) + ".bin";
        case 2:
            return "/home/user/missing/file-" + std::to_string(index) + ".bin";
        case 3:
            return std::string(kLocked);
        default:
            return std::nullopt;
    }
}

nlohmann::json request(FuzzedDataProvider& data) {
    if (data.ConsumeBool()) return jsonFrom(data.ConsumeRandomLengthString(1024));
    // A well-formed request whose members the input may still spoil.
    nlohmann::json body = {{"fileId", "f_1"}, {"token", "tok_0123456789abcdef"}, {"name", "a.txt"}};
    if (data.ConsumeBool()) body["fileId"] = jsonFrom(data.ConsumeRandomLengthString(160));
    if (data.ConsumeBool()) body["token"] = jsonFrom(data.ConsumeRandomLengthString(240));
    if (data.ConsumeBool()) body["name"] = data.ConsumeRandomLengthString(400);
    return body;
}

void answerDownload(Download& download, FuzzedDataProvider& data) {
    download.answered = true;
    fake::FakeHttpTask& task = *download.task;
    if (data.ConsumeIntegralInRange<int>(0, 3) == 0) {
        if (data.ConsumeBool()) {
            task.fail();
        } else {
            task.respondWithoutBody(data.ConsumeBool() ? 200 : 404);
        }
        return;
    }
    static constexpr int kStatuses[] = {200, 200, 200, 206, 304, 401, 404, 500};
    const int status = data.PickValueInArray(kStatuses);
    std::string body;
    // Now and then the largest file that is stored, or one byte more; rarely, as each costs
    // tens of milliseconds.
    if (data.ConsumeIntegralInRange<int>(0, 63) == 0) {
        body.assign(kLargestFile + data.ConsumeIntegralInRange<std::size_t>(0, 1), 'x');
    } else {
        body = data.ConsumeRandomLengthString(4096);
    }
    std::int64_t announced = -1;
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            break;
        case 1:
        case 2:
            announced = static_cast<std::int64_t>(body.size());
            break;
        default:
            announced = data.ConsumeIntegral<std::int64_t>();
            break;
    }
    download.arrivedWhole = status == 200 && body.size() <= kLargestFile &&
                            (announced < 0 || announced == static_cast<std::int64_t>(body.size()));
    download.body = body;
    task.respond(status, std::move(body), announced);
}

}  // namespace
}  // namespace mev::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace mev::fuzz;
    FuzzedDataProvider data(bytes, size);
    FuzzController c;
    c.becomeReady();
    auto& files = c.platform.fakeFiles;
    files.directories.insert(kFolder);
    files.files[kExisting] = "original";
    files.files[kLocked] = "locked";
    files.unwritable.insert(kLocked);
    const auto filesBefore = files.files;

    // Up to three downloads, their dialogs and answers interleaved as the input says.
    std::vector<Download> downloads;
    std::size_t panelsAnswered = 0;
    const int count = data.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < count; ++i) {
        const int panelsBefore = c.platform.fakePanels.savePanelsShown;
        c.app->download(request(data));
        c.runUntilIdle();
        check(c.platform.fakePanels.savePanelsShown - panelsBefore <= 1, "one dialog per request");
    }

    for (int step = 0; step < 12 && data.remaining_bytes() > 0; ++step) {
        auto& panels = c.platform.fakePanels;
        if (data.ConsumeBool() && !panels.savePanels.empty()) {
            const auto tasksBefore = c.platform.httpTasks.size();
            const bool confirmed = data.ConsumeBool();
            auto destination = chooseDestination(data, panelsAnswered++);
            panels.answerSave(confirmed, destination);
            c.runUntilIdle();
            if (c.platform.httpTasks.size() > tasksBefore) {
                check(confirmed && destination, "a download only after a confirmed choice");
                check(c.platform.httpTasks.size() == tasksBefore + 1, "one request per download");
                Download started;
                started.destination = destination;
                started.task = c.platform.httpTasks.back();
                downloads.push_back(std::move(started));
            }
        } else {
            std::vector<Download*> open;
            for (auto& d : downloads) {
                if (!d.answered) open.push_back(&d);
            }
            if (open.empty()) continue;
            const auto index = data.ConsumeIntegralInRange<std::size_t>(0, open.size() - 1);
            answerDownload(*open[index], data);
            c.runUntilIdle();
        }
    }
    // Whatever the input left open is answered now, so every download ends.
    while (!c.platform.fakePanels.savePanels.empty()) {
        c.platform.fakePanels.answerSave(false, std::nullopt);
        c.runUntilIdle();
    }
    for (auto& d : downloads) {
        if (d.answered || d.task->finished()) continue;
        d.answered = true;
        d.task->fail();
        c.runUntilIdle();
    }

    // Every file is as before, or a destination holding the whole body of a download to it.
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto& d : downloads) {
        if (d.arrivedWhole) allowed[*d.destination].insert(d.body);
        const auto& request = d.task->request;
        check(request.url.rfind("http://127.0.0.1:18787/api/files/", 0) == 0, "download URL");
    }
    for (const auto& [path, content] : files.files) {
        const auto before = filesBefore.find(path);
        if (before != filesBefore.end() && before->second == content) continue;
        check(path.rfind("/tmp/download-", 0) != 0, "the temporary file is released");
        const auto it = allowed.find(path);
        check(it != allowed.end() && it->second.contains(content),
              "a file changed only to the whole body of a download to it");
    }
    for (const auto& [path, content] : filesBefore) {
        check(files.files.contains(path), "no file removed");
    }

    // Each answered download ends in exactly one result: the page's event or an alert.
    const auto results = c.platform.web->events("kalvo-download-result").size();
    check(results + c.platform.fakePanels.alerts.size() == downloads.size(),
          "one result per download");
    std::size_t whole = 0;
    for (const auto& d : downloads) {
        if (d.arrivedWhole && *d.destination != kLocked &&
            d.destination->rfind("/home/user/missing/", 0) != 0) {
            ++whole;
        }
    }
    check(results == whole, "success exactly for whole bodies written to a writable place");
    return 0;
}
