// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/system/LinuxHttpErrors.hpp"

#include <gio/gio.h>

#include <utility>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::httperror {

// Builds the errors that HTTP requests end with, each in one shared domain with a numeric code and
// a Russian text for the user. Fixed failures have a function of their own, while transport()
// sorts a GLib error into one of those or into a connect or transfer failure. All of them go
// through make(), so the domain is set in one place.
PlatformError make(int code, std::string description) {
    return PlatformError{kHttpErrorDomain, code, std::move(description)};
}

PlatformError cancelled() {
    return make(kHttpCancelledCode, "Запрос отменён.");
}

PlatformError timedOut() {
    return make(kHttpTimedOutCode, "Сервер не ответил вовремя.");
}

PlatformError badUrl() {
    return make(kHttpBadUrlCode, "Неверный адрес запроса.");
}

PlatformError foreignListener() {
    return make(kHttpForeignListenerCode, "Порт занят другой программой.");
}

// Timeouts and cancellations keep codes of their own. A null error matches none of the tests and
// ends as a transfer failure.
PlatformError transport(const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return timedOut();
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return cancelled();
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
        (error && error->domain == G_RESOLVER_ERROR)) {
        return make(kHttpCannotConnectCode, "Не удалось подключиться к серверу.");
    }
    return make(kHttpTransferFailedCode,
                "Сбой при обмене данными с сервером: " + glib::messageOf(error, "ошибка"));
}

PlatformError malformed(const std::string& why) {
    return make(kHttpTransferFailedCode, "Сбой при обмене данными с сервером: " + why);
}

// 300 and 304 are not counted, so they are handled as ordinary answers.
bool isRedirection(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace mev::httperror
