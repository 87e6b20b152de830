// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/HostKeys.hpp"

#include <utility>

#include "core/Text.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/FileSystem.hpp"

namespace mev {
namespace {

constexpr std::size_t kMaxShownLineBytes = 600;
constexpr std::size_t kMaxShownOldLines = 4;

}  // namespace

// The state of one check. Between steps running_ alone owns it and the pending callbacks hold it
// weakly, so replacing or resetting running_ ends the run.
struct HostKeys::Run {
    std::function<void(HostKeyReport)> done;
    HostKeyReport report;
    bool hash = false;
    std::vector<std::string> filesToLook;
    std::size_t nextFile = 0;
    // Kept until ssh-keygen has printed a fingerprint for each; only then do their lines go into
    // the report.
    std::vector<ssh::ScannedKey> scanned;
};

HostKeys::HostKeys(ProcessLauncher& processes, FileSystem& files)
    : processes_(processes), files_(files) {}

HostKeys::~HostKeys() {
    *alive_ = false;
}

// Wraps a member function as a process callback that does nothing once this object is gone or
// another run has taken over.
std::function<void(CommandResult)> HostKeys::step(
    const std::shared_ptr<Run>& run,
    void (HostKeys::*next)(const std::shared_ptr<Run>&, const CommandResult&)) {
    return [this, alive = std::weak_ptr<bool>(alive_), weakRun = std::weak_ptr<Run>(run),
            next](CommandResult result) {
        if (!alive.lock()) return;
        auto run = weakRun.lock();
        // A newer check() has replaced running_: the older run stops here, and its `done` is not
        // called.
        if (!run || run != running_) return;
        (this->*next)(run, result);
    };
}

// Runs a chain of processes, each started from the answer of the one before: ssh's configuration,
// a lookup in each known_hosts file, a key scan, then the fingerprints. Each path through a
// current run ends in finish(), which calls `done` once. A second check() before that drops the
// first one silently.
void HostKeys::check(const std::string& destination, std::function<void(HostKeyReport)> done) {
    auto run = std::make_shared<Run>();
    run->done = std::move(done);
    run->report.destination = destination;
    running_ = run;
    CommandSpec spec;
    spec.executable = ssh::kSsh;
    spec.arguments = ssh::configArguments(destination);
    processes_.run(spec, step(run, &HostKeys::configRead));
}

void HostKeys::configRead(const std::shared_ptr<Run>& run, const CommandResult& result) {
    auto& report = run->report;
    // Truncated output counts as a failure: a missing line could be the very one that names a
    // proxy or an alias.
    auto config =
        result.exitCode == 0 && !result.truncated ? ssh::parseConfig(result.output) : std::nullopt;
    if (!config || config->userKnownHostsFiles.empty()) {
        report.why = HostKeyReport::Why::NoConfig;
        finish(run);
        return;
    }
    report.host = config->hostname;
    report.port = config->port;
    // trust() will write to this first user file, while the lookup below reads all the user and
    // global files.
    report.knownHostsFile = config->userKnownHostsFiles.front();
    // Both cases stop before the scan: behind a proxy, a direct scan may not reach the machine ssh
    // would, and with an alias ssh looks the key up under a name other than the host's. When both
    // are set, the proxy is the reason given.
    if (config->proxied || config->hostKeyAlias) {
        report.why = config->proxied ? HostKeyReport::Why::Proxied : HostKeyReport::Why::Alias;
        finish(run);
        return;
    }
    run->hash = config->hashKnownHosts;
    for (const auto* files : {&config->userKnownHostsFiles, &config->globalKnownHostsFiles}) {
        for (const auto& file : *files) {
            if (files_.fileExists(file)) run->filesToLook.push_back(file);
        }
    }
    lookNextFile(run);
}

// Takes one file per call and is called again from the process's answer, so lookups run one after
// another and oldLines keeps the order of the files, user files first. With no file left, or none
// at all, the scan begins.
void HostKeys::lookNextFile(const std::shared_ptr<Run>& run) {
    if (run->nextFile == run->filesToLook.size()) {
        scan(run);
        return;
    }
    // The index moves on before the process starts, so a failed lookup is not repeated. The name
    // is copied because the callback needs it for the lines it finds, which is also why step()
    // does not serve here.
    const std::string file = run->filesToLook[run->nextFile++];
    CommandSpec spec;
    spec.executable = ssh::kKeygen;
    spec.arguments = {"-F", ssh::knownHostsName(run->report.host, run->report.port), "-f", file};
    processes_.run(spec, [this, alive = std::weak_ptr<bool>(alive_),
                          weakRun = std::weak_ptr<Run>(run), file](CommandResult result) {
        if (!alive.lock()) return;
        auto run = weakRun.lock();
        if (!run || run != running_) return;
        // 1 is "not found"; anything else that prints nothing found nothing either.
        if (result.exitCode == 0 && !result.truncated) {
            for (auto& line : ssh::parseFoundLines(result.output, file))
                run->report.oldLines.push_back(std::move(line));
        }
        lookNextFile(run);
    });
}

void HostKeys::scan(const std::shared_ptr<Run>& run) {
    CommandSpec spec;
    spec.executable = ssh::kKeyscan;
    spec.arguments = {"-T", std::to_string(kScanTimeoutSeconds), "-p",
                      std::to_string(run->report.port)};
    // Asks keyscan to hash the host names it writes, so the new lines match a known_hosts file
    // that keeps its names hashed.
    if (run->hash) spec.arguments.push_back("-H");
    // Ends the options, so that a host name beginning with "-" is not read as one.
    spec.arguments.push_back("--");
    spec.arguments.push_back(run->report.host);
    // The -T limit applies to single connection attempts; this one bounds the whole process and
    // leaves room for several.
    spec.timeoutSeconds = kScanTimeoutSeconds * 3;
    processes_.run(spec, step(run, &HostKeys::scanned));
}

void HostKeys::scanned(const std::shared_ptr<Run>& run, const CommandResult& result) {
    auto& report = run->report;
    const std::string name = ssh::knownHostsName(report.host, report.port);
    run->scanned.clear();
    if (!result.truncated) {
        for (auto& key : ssh::parseKeyscan(result.output)) {
            // Written under the very name ssh looks up (hashed when ssh hashes): keyscan's
            // own name for the host is not taken on trust.
            const std::size_t space = key.line.find(' ');
            const std::string field = key.line.substr(0, space);
            // A hashed name carries a random salt and cannot be compared as text, so only its
            // "|1|" mark is checked. A plain name must equal the looked-up name exactly, or the
            // key is dropped.
            if (run->hash ? field.rfind("|1|", 0) != 0 : field != name) continue;
            run->scanned.push_back(std::move(key));
        }
    }
    if (run->scanned.empty()) {
        report.why = HostKeyReport::Why::ScanFailed;
        // A host already on record stays Changed even when its present keys could not be had; the
        // dialog then says that no new key was obtained.
        if (!report.oldLines.empty()) report.verdict = HostKeyReport::Verdict::Changed;
        finish(run);
        return;
    }
    CommandSpec spec;
    spec.executable = ssh::kKeygen;
    spec.arguments = {"-l", "-f", "-"};
    // The keys go in through standard input, one per line, and one fingerprint is expected back
    // for each. No temporary file is needed.
    for (const auto& key : run->scanned) spec.input += key.line + "\n";
    processes_.run(spec, step(run, &HostKeys::fingerprinted));
}

void HostKeys::fingerprinted(const std::shared_ptr<Run>& run, const CommandResult& result) {
    auto& report = run->report;
    auto prints = result.exitCode == 0 && !result.truncated ? ssh::parseFingerprints(result.output)
                                                            : std::vector<ssh::Fingerprint>{};
    // Each key shown is a key written, and the other way round.
    if (prints.size() != run->scanned.size()) {
        // With three keys scanned and two fingerprints printed, one key would be written without
        // being shown, so none is offered.
        report.why = HostKeyReport::Why::ScanFailed;
        if (!report.oldLines.empty()) report.verdict = HostKeyReport::Verdict::Changed;
        finish(run);
        return;
    }
    report.keys = std::move(prints);
    for (const auto& key : run->scanned) report.lines.push_back(key.line);
    report.why = HostKeyReport::Why::None;
    // Any line found earlier makes the verdict Changed; the old and the new keys are not compared
    // here.
    report.verdict =
        report.oldLines.empty() ? HostKeyReport::Verdict::Unknown : HostKeyReport::Verdict::Changed;
    finish(run);
}

// The single end of a run. The callers hold their own pointer to it, so it outlives the reset of
// running_.
void HostKeys::finish(const std::shared_ptr<Run>& run) {
    // Reset before `done` is called, so that `done` may start another check() without having it
    // cleared afterwards.
    running_.reset();
    // Only an Unknown host leaves with lines to write; trust() refuses a report without them.
    if (run->report.verdict != HostKeyReport::Verdict::Unknown) run->report.lines.clear();
    if (run->done) run->done(std::move(run->report));
}

// Adds the report's lines to the user's known_hosts. A report that is not Unknown, or lacks lines
// or a file, returns false with `error` untouched. Calling it twice with one report adds the lines
// twice.
bool HostKeys::trust(const HostKeyReport& report, PlatformError& error) {
    if (report.verdict != HostKeyReport::Verdict::Unknown || report.lines.empty() ||
        report.knownHostsFile.empty())
        return false;
    const std::string& file = report.knownHostsFile;
    files_.createDirectory(ssh::folderOf(file), /*withIntermediates=*/true);
    std::string contents;
    if (files_.fileExists(file)) {
        auto existing = files_.readFile(file, error);
        // What cannot be read cannot be kept: nothing is written.
        if (!existing) return false;
        contents = std::move(*existing);
        // Without this line feed the first new entry would join the last old one, and both would
        // be unreadable to ssh.
        if (!contents.empty() && contents.back() != '\n') contents += '\n';
    }
    for (const auto& line : report.lines) contents += line + "\n";
    // The old contents go back together with the new lines, since the file is replaced as a whole
    // and not appended to.
    return files_.writeAtomically(file, contents, error);
}

namespace {

DialogBlock prose(std::string value) {
    return DialogBlock{std::move(value), false, ""};
}

DialogBlock literal(std::string value, std::string copyTitle = "") {
    return DialogBlock{std::move(value), true, std::move(copyTitle)};
}

// One key per line, as type, two spaces and fingerprint, without a final line feed; no keys give
// an empty string.
std::string fingerprintList(const std::vector<ssh::Fingerprint>& keys) {
    std::string list;
    for (const auto& key : keys) {
        if (!list.empty()) list += "\n";
        list += key.type + "  " + key.fingerprint;
    }
    return list;
}

std::string serverOf(const HostKeyReport& report) {
    return "Сервер " + text::bounded(report.host, ssh::kMaxHostBytes) + ", порт " +
           std::to_string(report.port);
}

}  // namespace

// Builds the dialog for a finished check. Unknown and Changed return from inside the first switch;
// TerminalOnly leaves it, and `why` then picks the explanation. Only the Unknown branch sets
// trustButton.
HostKeyDialog hostKeyDialog(const HostKeyReport& report) {
    HostKeyDialog out;
    ExplainDialog& dialog = out.dialog;
    dialog.title = "Ключ сервера";
    // The destination as the user gave it, not the resolved host, so that ssh in the terminal
    // applies the same configuration.
    const std::string terminalCommand = "ssh " + report.destination;
    switch (report.verdict) {
        case HostKeyReport::Verdict::Unknown:
            dialog.heading = "Новый сервер: сверьте его ключ";
            dialog.blocks.push_back(prose(serverOf(report) + ", ещё не знаком ssh. Его ключи:"));
            dialog.blocks.push_back(literal(fingerprintList(report.keys)));
            dialog.blocks.push_back(
                prose("Попросите у администратора сервера отпечаток его ключа (он выводится "
                      "командой ssh-keygen -lf для файла ключа на сервере) и сравните его со "
                      "строкой того же типа выше, знак за знаком. Доверяйте серверу, только если "
                      "они совпадают: иначе вы можете подключиться к чужому компьютеру."));
            dialog.buttons = {"Отмена", "Доверять этому серверу"};
            // Both numbers are indexes into `buttons` and must change with its order: 0 is the
            // cancelling button, 1 the trusting one. The default is to cancel, so trust takes a
            // deliberate choice.
            dialog.defaultButton = 0;
            out.trustButton = 1;
            return out;
        case HostKeyReport::Verdict::Changed: {
            dialog.warning = true;
            dialog.heading = "Ключ сервера изменился";
            dialog.blocks.push_back(
                prose(serverOf(report) +
                      ", предъявил не тот ключ, что записан для него в known_hosts. Так бывает "
                      "после переустановки сервера, но это может быть и атака: кто-то между вами "
                      "и сервером выдаёт себя за него. mev к нему не подключается."));
            // Empty when the scan failed or its fingerprints did not match the keys in number.
            if (!report.keys.empty()) {
                dialog.blocks.push_back(prose("Ключ, который сервер показывает сейчас:"));
                dialog.blocks.push_back(literal(fingerprintList(report.keys)));
            } else {
                dialog.blocks.push_back(prose("Новый ключ сервера mev получить не смог."));
            }
            std::size_t shown = 0;
            for (const auto& line : report.oldLines) {
                // Of six old lines the first four are shown: the fifth finds `shown` at 4 and ends
                // the loop.
                if (shown++ == kMaxShownOldLines) break;
                dialog.blocks.push_back(prose("Прежний ключ записан в " +
                                              text::bounded(line.file, ssh::kMaxPathBytes) +
                                              ", строка " + std::to_string(line.number) + ":"));
                dialog.blocks.push_back(literal(text::bounded(line.text, kMaxShownLineBytes)));
            }
            dialog.blocks.push_back(
                prose("Спросите администратора сервера, менял ли он ключ. mev не меняет и не "
                      "удаляет записи known_hosts: если ключ действительно новый, удалите прежнюю "
                      "строку сами и подключитесь снова."));
            dialog.buttons = {"Закрыть"};
            return out;
        }
        case HostKeyReport::Verdict::TerminalOnly:
            break;
    }
    dialog.heading = "Ключ сервера неизвестен";
    switch (report.why) {
        case HostKeyReport::Why::Proxied:
            dialog.blocks.push_back(prose(
                "ssh подключается к серверу " + text::bounded(report.host, ssh::kMaxHostBytes) +
                " через другой узел (ProxyJump или ProxyCommand), и mev не может сам "
                "получить его ключ."));
            break;
        case HostKeyReport::Why::Alias:
            dialog.blocks.push_back(
                prose("Ключ этого сервера ssh ищет под другим именем (HostKeyAlias), и mev не "
                      "может сам записать его."));
            break;
        case HostKeyReport::Why::ScanFailed:
            dialog.blocks.push_back(prose(serverOf(report) + ", не отдал mev свой ключ."));
            break;
        case HostKeyReport::Why::NoConfig:
        // Shares the text above, so that a report without a reason still gets an explanation.
        case HostKeyReport::Why::None:
            dialog.blocks.push_back(prose("mev не смог узнать у ssh, куда он подключается."));
            break;
    }
    // Common to all the reasons: ssh itself, run once in a terminal, asks about the key and
    // records it.
    dialog.blocks.push_back(
        prose("Подключитесь к нему один раз в терминале, сверьте отпечаток ключа с тем, что даёт "
              "администратор сервера, и ответьте yes:"));
    dialog.blocks.push_back(literal(terminalCommand, "Копировать"));
    dialog.blocks.push_back(prose("Потом нажмите «Повторить»."));
    dialog.buttons = {"Закрыть"};
    return out;
}

}  // namespace mev
