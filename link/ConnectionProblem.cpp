#include "link/ConnectionProblem.hpp"

#include <string>

#include "link/Endpoint.hpp"
#include "link/SshFacts.hpp"

namespace mev {
namespace {

struct Sign {
    const char* text;
    ConnectionProblem problem;
};

// OpenSSH's own messages, most specific first. The last matching line wins, so an old
// message earlier in the tail does not hide the newest one.
constexpr Sign kSigns[] = {
    {"Could not resolve hostname", ConnectionProblem::HostUnresolved},
    {"Name or service not known", ConnectionProblem::HostUnresolved},
    {"Temporary failure in name resolution", ConnectionProblem::HostUnresolved},
    {"REMOTE HOST IDENTIFICATION HAS CHANGED", ConnectionProblem::HostKey},
    {"Host key verification failed", ConnectionProblem::HostKey},
    {"host key is known for", ConnectionProblem::HostKey},
    {"Permission denied", ConnectionProblem::KeyRefused},
    {"Too many authentication failures", ConnectionProblem::KeyRefused},
    {"Address already in use", ConnectionProblem::ForwardFailed},
    {"cannot listen to port", ConnectionProblem::ForwardFailed},
    {"Could not request local forwarding", ConnectionProblem::ForwardFailed},
    {"remote port forwarding failed", ConnectionProblem::ForwardFailed},
    {"Connection refused", ConnectionProblem::HostUnreachable},
    {"Connection timed out", ConnectionProblem::HostUnreachable},
    {"No route to host", ConnectionProblem::HostUnreachable},
    {"Network is unreachable", ConnectionProblem::HostUnreachable},
    {"Connection closed by", ConnectionProblem::HostUnreachable},
    {"Connection reset by", ConnectionProblem::HostUnreachable},
    {"Timeout, server", ConnectionProblem::HostUnreachable},
};

ConnectionProblem classifyLine(std::string_view line) {
    for (const Sign& sign : kSigns) {
        if (line.find(sign.text) != std::string_view::npos) return sign.problem;
    }
    return ConnectionProblem::None;
}

}  // namespace

ConnectionProblem classifyTunnelExit(int exitCode, std::string_view logTail) {
    ConnectionProblem found = ConnectionProblem::None;
    std::size_t start = 0;
    while (start < logTail.size()) {
        std::size_t end = logTail.find('\n', start);
        if (end == std::string_view::npos) end = logTail.size();
        if (auto problem = classifyLine(logTail.substr(start, end - start));
            problem != ConnectionProblem::None) {
            found = problem;
        }
        start = end + 1;
    }
    if (found != ConnectionProblem::None) return found;
    return exitCode == 0 ? ConnectionProblem::None : ConnectionProblem::ClientFailed;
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
            return "Не удалось открыть туннель: порт " + port +
                   " занят или переадресация запрещена.";
        case ConnectionProblem::ForeignListener:
            return "Порт " + port + " занят чужой программой: mev не отправляет ей данные.";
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
