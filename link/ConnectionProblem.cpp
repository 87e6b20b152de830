// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ConnectionProblem.hpp"

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/Endpoint.hpp"
#include "link/SshFacts.hpp"

namespace mev {
namespace {

struct Sign {
    const char* pattern;  // matched at the end of the client's last line
    ConnectionProblem problem;
};

// OpenSSH's own last words before it exits with 255, as OpenSSH 9.2 writes them. A server's
// banner is shown on the same standard error, before authentication ends, and may say
// anything, even without a line ending: but whatever it says, ssh writes its own line after it.
// So only the end of the last line counts, never a line before it; host names hold no spaces.
const Sign kSigns[] = {
    {"Could not resolve hostname \\S+: (Name or service not known|Temporary failure in name "
     "resolution|No address associated with hostname)",
     ConnectionProblem::HostUnresolved},
    {"Host key verification failed\\.", ConnectionProblem::HostKey},
    {"Permission denied \\([^ ()]*\\)\\.", ConnectionProblem::KeyRefused},
    {"Could not request local forwarding\\.", ConnectionProblem::ForwardFailed},
    {"cannot listen to port: [0-9]+", ConnectionProblem::ForwardFailed},
    {"Address already in use", ConnectionProblem::ForwardFailed},
    {"port [0-9]+: (Connection refused|Connection timed out|No route to host|Network is "
     "unreachable)",
     ConnectionProblem::HostUnreachable},
    {"Connection (closed|reset) by \\S+ port [0-9]+", ConnectionProblem::HostUnreachable},
    {"Connection (closed|reset) by (remote host|peer)", ConnectionProblem::HostUnreachable},
    {"Connection to \\S+ closed by remote host\\.", ConnectionProblem::HostUnreachable},
    {"Timeout, server \\S+ not responding\\.", ConnectionProblem::HostUnreachable},
};

// ssh's own error exit; any other status says nothing of the connection.
constexpr int kSshErrorExit = 255;
// More than the longest of ssh's lines above: a banner without line endings makes the last line
// long, and only its end matters.
constexpr std::size_t kLongestLine = 512;
// Lines mev itself writes into the log begin so; the client's output left out at its bound
// ends with such a line, and then the client's own last line is not there to read.
constexpr std::string_view kOwnLinePrefix = "mev: ";

const std::vector<std::pair<std::regex, ConnectionProblem>>& signs() {
    static const auto compiled = [] {
        std::vector<std::pair<std::regex, ConnectionProblem>> all;
        for (const Sign& sign : kSigns) {
            all.emplace_back(std::regex(std::string(sign.pattern) + "$"), sign.problem);
        }
        return all;
    }();
    return compiled;
}

// The last line with anything on it, without its line ending.
std::string_view lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const std::size_t start = text.find_last_of('\n');
    std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

ConnectionProblem classifyTunnelExit(int exitCode, std::string_view logTail) {
    if (exitCode == 0) return ConnectionProblem::None;
    if (exitCode != kSshErrorExit) return ConnectionProblem::ClientFailed;
    std::string_view line = lastLine(logTail);
    if (line.starts_with(kOwnLinePrefix)) return ConnectionProblem::ClientFailed;
    if (line.size() > kLongestLine) line = line.substr(line.size() - kLongestLine);
    const std::string text(line);
    for (const auto& [pattern, problem] : signs()) {
        if (std::regex_search(text, pattern)) return problem;
    }
    return ConnectionProblem::ClientFailed;
}

std::string unresolvedHostName(std::string_view logTail) {
    constexpr std::string_view kSign = "Could not resolve hostname ";
    const std::size_t at = logTail.rfind(kSign);
    if (at == std::string_view::npos) return "";
    std::string_view rest = logTail.substr(at + kSign.size());
    const std::size_t end = rest.find_first_of(":\n");
    if (end == std::string_view::npos) return "";
    rest = rest.substr(0, end);
    return ssh::plainHostName(rest) ? std::string(rest) : std::string();
}

std::string hostOfDestination(std::string_view destination) {
    constexpr std::string_view kScheme = "ssh://";
    const bool uri = destination.substr(0, kScheme.size()) == kScheme;
    if (uri) destination.remove_prefix(kScheme.size());
    if (const std::size_t at = destination.rfind('@'); at != std::string_view::npos)
        destination.remove_prefix(at + 1);
    if (uri && !destination.empty() && destination.front() == '[') {
        const std::size_t close = destination.find(']');
        if (close != std::string_view::npos) destination = destination.substr(1, close - 1);
    } else if (uri) {
        if (const std::size_t colon = destination.rfind(':'); colon != std::string_view::npos)
            destination = destination.substr(0, colon);
    }
    return std::string(destination);
}

std::string describe(ConnectionProblem problem, std::string_view host) {
    const std::string port = std::to_string(endpoint::kLocalPort);
    switch (problem) {
        case ConnectionProblem::None:
            return "";
        case ConnectionProblem::NoDestination:
            return "Сервер не задан: укажите адрес SSH вашего сервера.";
        case ConnectionProblem::HostUnresolved:
            if (host.empty()) return "Имя сервера не найдено: проверьте адрес сервера и сеть.";
            return "Имя сервера " + std::string(host) +
                   " не найдено: проверьте адрес сервера и сеть.";
        case ConnectionProblem::HostUnreachable:
            return "Сервер недоступен: он не отвечает или отклоняет подключение.";
        case ConnectionProblem::HostKey:
            return "Ключ сервера неизвестен или изменился: проверьте known_hosts.";
        case ConnectionProblem::KeyRefused:
            return "Сервер не принял ваш ключ SSH.";
        case ConnectionProblem::ForwardFailed:
            return "Не удалось открыть туннель: сервер запретил переадресацию или она не "
                   "удалась.";
        case ConnectionProblem::PortTaken:
            return "Порт " + port + " занят чужой программой: mev ждёт, пока она его освободит.";
        case ConnectionProblem::ServerSilent:
            return "Сервер доступен, но мессенджер на нём не отвечает.";
        case ConnectionProblem::ClientFailed:
            return "Клиент SSH завершился с ошибкой: подробности в журнале.";
        case ConnectionProblem::NoAnswer:
            return "Сервер не отвечает: связь с ним прервалась.";
    }
    return "";
}

}  // namespace mev
