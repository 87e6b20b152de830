// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/KeySetup.hpp"

#include <utility>

#include "core/Text.hpp"
#include "link/SshFacts.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"
#include "platform/MainQueue.hpp"

namespace mev {
namespace {

// Matched against the end of a path, so the home folder need not be known. The leading slash makes
// it a whole file name: "/home/a/.ssh/id_ed25519" fits, "/home/a/.ssh/my_id_ed25519" does not.
constexpr const char* kDefaultKeyName = "/id_ed25519";
constexpr std::size_t kMaxShownFiles = 8;

// The size test must come first: the sizes are unsigned, so with a shorter `text` the subtraction
// would wrap round and compare() would throw.
bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

KeySetup::KeySetup(ProcessLauncher& processes, FileSystem& files, MainQueue& queue)
    : processes_(processes), files_(files), queue_(queue) {}

// Commands still running hold only a weak pointer to `alive_`. Once the object is gone their
// lock() fails, and the completion returns without touching a member or calling `done`.
KeySetup::~KeySetup() {
    *alive_ = false;
}

KeyReport KeySetup::reportFrom(const std::string& destination, const CommandResult& result) const {
    KeyReport report;
    report.destination = destination;
    // Output that was cut off counts as a failure even with exit code 0: a missing identity file
    // could make it look as if the user had no key. The report then keeps only the destination,
    // with `known` false.
    auto config =
        result.exitCode == 0 && !result.truncated ? ssh::parseConfig(result.output) : std::nullopt;
    if (!config) return report;
    report.known = true;
    report.user = config->user;
    report.host = config->hostname;
    report.identityFiles = config->identityFiles;
    for (const auto& path : config->identityFiles) {
        if (!files_.fileExists(path)) continue;
        KeyReport::Offered offered{path, ""};
        PlatformError error;
        // A key whose public half is missing, unreadable or malformed is still listed with an
        // empty `publicKey`, since ssh can offer it all the same.
        if (files_.fileExists(path + ".pub")) {
            if (auto text = files_.readFile(path + ".pub", error)) {
                offered.publicKey = ssh::parsePublicKey(*text).value_or("");
            }
        }
        report.keys.push_back(std::move(offered));
    }
    if (report.keys.empty()) {
        for (const auto& path : config->identityFiles) {
            // A lone .pub file rules the path out as well, because ssh-keygen writes both files
            // and would replace it. The path is taken from ssh's own list, so a key made there is
            // one ssh will try.
            if (endsWith(path, kDefaultKeyName) && !files_.fileExists(path + ".pub")) {
                report.newKeyPath = path;
                break;
            }
        }
    }
    return report;
}

void KeySetup::inspect(const std::string& destination, std::function<void(KeyReport)> done) {
    CommandSpec spec;
    spec.executable = ssh::kSsh;
    spec.arguments = ssh::configArguments(destination);
    processes_.run(spec, [this, alive = std::weak_ptr<bool>(alive_), destination,
                          done = std::move(done)](CommandResult result) {
        if (!alive.lock()) return;
        done(reportFrom(destination, result));
    });
}

// Works on the path that inspect() put in the report. The files are looked at again here because
// time may have passed while the user read the dialog.
void KeySetup::create(const KeyReport& report, std::function<void(bool, KeyReport)> done) {
    const std::string& path = report.newKeyPath;
    // Never over a key (or anything else) that is there, also one made since the report.
    if (path.empty() || path.front() != '/' || files_.fileExists(path) ||
        files_.fileExists(path + ".pub")) {
        // Queued instead of called here, so the caller does not get its answer while still inside
        // create(). The lambda copies the report and uses no member, so it needs no `alive_`
        // check.
        queue_.async([done = std::move(done), report] { done(false, report); });
        return;
    }
    // If the folder cannot be made, ssh-keygen cannot write its file either, and its exit code
    // leads to the failure answer below.
    files_.createDirectory(ssh::folderOf(path), /*withIntermediates=*/true);
    CommandSpec spec;
    spec.executable = ssh::kKeygen;
    // Standard input is closed at once: were the file there after all, its question whether
    // to overwrite gets no answer, and ssh-keygen gives up.
    spec.arguments = {"-q", "-t", "ed25519", "-N", "", "-f", path};
    // The report is captured by copy: `path` refers into the caller's object, which may be gone
    // when the command ends.
    processes_.run(spec, [this, alive = std::weak_ptr<bool>(alive_), report,
                          done = std::move(done)](CommandResult result) {
        if (!alive.lock()) return;
        if (result.exitCode != 0) {
            done(false, report);
            return;
        }
        // A zero exit code alone is not taken as success. ssh's settings and the files are read
        // afresh, so `made` means that a key is found where ssh looks for it.
        inspect(report.destination, [done](KeyReport now) {
            // Worked out before `now` is moved away, as the move may leave its list of keys empty.
            const bool made = !now.keys.empty();
            done(made, std::move(now));
        });
    });
}

namespace {

DialogBlock prose(std::string value) {
    return DialogBlock{std::move(value), false, ""};
}

DialogBlock literal(std::string value, std::string copyTitle = "") {
    return DialogBlock{std::move(value), true, std::move(copyTitle)};
}

std::string fileList(const std::vector<std::string>& files) {
    std::string list;
    std::size_t shown = 0;
    for (const auto& file : files) {
        // With nine files the counter goes from 0 to 7 for the first eight, and the ninth meets 8
        // and becomes "…". Exactly eight files are listed without it.
        if (shown++ == kMaxShownFiles) {
            list += "\n…";
            break;
        }
        if (!list.empty()) list += "\n";
        list += text::bounded(file, ssh::kMaxPathBytes);
    }
    return list;
}

}  // namespace

KeyDialog keyDialog(const KeyReport& report) {
    KeyDialog out;
    ExplainDialog& dialog = out.dialog;
    dialog.title = "Ключ SSH";
    // Has to come first: in a report that is not `known` the user, host and file lists are empty,
    // and the texts below would be built from nothing.
    if (!report.known) {
        dialog.heading = "Не удалось узнать настройки ssh";
        dialog.blocks.push_back(
            prose("mev не смог узнать у ssh, с каким именем и ключом он "
                  "подключается к серверу. Проверьте адрес сервера и "
                  "~/.ssh/config."));
        dialog.buttons = {"Закрыть"};
        return out;
    }
    const std::string user = text::bounded(report.user, ssh::kMaxHostBytes);
    const std::string host = text::bounded(report.host, ssh::kMaxHostBytes);
    const std::string who = "На сервер " + host + " ssh входит как пользователь " + user;
    if (report.keys.empty()) {
        dialog.heading = "Ключа SSH пока нет";
        dialog.blocks.push_back(prose(who + " и ищет ключ в файлах:"));
        dialog.blocks.push_back(literal(fileList(report.identityFiles)));
        dialog.blocks.push_back(prose("Ни одного из них нет."));
        if (!report.newKeyPath.empty()) {
            dialog.blocks.push_back(
                prose("mev может создать ключ ed25519 в " +
                      text::bounded(report.newKeyPath, ssh::kMaxPathBytes) +
                      ". Он будет без пароля: mev подключается без вопросов, а читать файл сможете "
                      "только вы. Открытый ключ затем нужно добавить на сервер."));
            dialog.buttons = {"Отмена", "Создать ключ"};
            dialog.defaultButton = 1;
            // The index of "Создать ключ" in `buttons` above, so it has to change along with their
            // order. In the other dialogs it stays unset, and no button there makes a key.
            out.createButton = 1;
        } else {
            dialog.blocks.push_back(
                prose("Создайте ключ командой ssh-keygen в одном из этих "
                      "файлов и добавьте открытый ключ на сервер."));
            dialog.buttons = {"Закрыть"};
        }
        return out;
    }
    dialog.heading = "Добавьте ключ на сервер";
    std::vector<std::string> paths;
    for (const auto& key : report.keys) paths.push_back(key.path);
    dialog.blocks.push_back(prose(who + " и предлагает ему ключи из файлов:"));
    dialog.blocks.push_back(literal(fileList(paths)));
    // Points into `report.keys`, which outlives this function's use of it. The first key with a
    // readable public half wins: if the first file has no .pub and the second has one, the second
    // is shown.
    const KeyReport::Offered* shown = nullptr;
    for (const auto& key : report.keys) {
        if (!key.publicKey.empty()) {
            shown = &key;
            break;
        }
    }
    if (!shown) {
        dialog.blocks.push_back(
            prose("Открытого ключа (файла .pub) рядом с ними нет: его "
                  "выводит команда ssh-keygen -y -f и имя файла ключа."));
        dialog.buttons = {"Закрыть"};
        return out;
    }
    dialog.blocks.push_back(
        prose("Открытый ключ из " + text::bounded(shown->path, ssh::kMaxPathBytes) + ".pub:"));
    dialog.blocks.push_back(literal(shown->publicKey, "Копировать"));
    dialog.blocks.push_back(
        prose("Добавьте на сервере в файл ~/.ssh/authorized_keys "
              "пользователя " +
              user +
              " эту строку (ключ сможет только открыть туннель mev) или "
              "попросите об этом администратора:"));
    // A `publicKey` filled by reportFrom() has passed parsePublicKey(), so it is a single line and
    // the text to copy makes one entry in authorized_keys.
    dialog.blocks.push_back(literal(ssh::authorizedKeysLine(shown->publicKey), "Копировать"));
    dialog.blocks.push_back(prose("Как только сервер примет ключ, mev подключится сам."));
    dialog.buttons = {"Закрыть"};
    return out;
}

}  // namespace mev
