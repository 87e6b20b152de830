#include "link/ConnectionProblem.hpp"

#include <string>

#include "link/Endpoint.hpp"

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

std::string describe(ConnectionProblem problem) {
    const std::string port = std::to_string(endpoint::kLocalPort);
    switch (problem) {
        case ConnectionProblem::None:
            return "";
        case ConnectionProblem::NoDestination:
            return "Сервер не задан: укажите адрес SSH вашего сервера.";
        case ConnectionProblem::HostUnresolved:
            return "Имя сервера не найдено: проверьте адрес сервера и сеть.";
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
    }
    return "";
}

}  // namespace mev
