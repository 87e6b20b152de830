// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace mev {

// The page shown until the server answers: three lines, the last without a line feed. The
// button posts "retry" on the control channel.
inline constexpr std::string_view kConnectionPage =
    "<!doctype html><html lang=\"ru\"><meta charset=\"utf-8\"><style>\n"
    "body{background:#fafbf7;color:#203b35;font:17px -apple-system,sans-serif;display:grid;"
    "place-content:center;height:90vh;margin:0}main{max-width:480px}h1{font-size:62px;"
    "letter-spacing:-3px}p{line-height:1.6;color:#62716b}button{font:inherit;background:#146957;"
    "color:white;border:0;border-radius:12px;padding:14px 22px;cursor:pointer}"
    "button:focus-visible{outline:3px solid #146957;outline-offset:4px}</style>\n"
    "<main><h1>mev<span style=\"color:#8da978\">.</span></h1><h2>Подключаемся</h2><p>Слова рядом. "
    "Файлы под рукой.<br>Если подключение затянулось, проверьте сеть и доступ к вашему "
    "серверу.</p><button onclick=\"window.webkit.messageHandlers.kalvoControl.postMessage('retry')"
    "\">Повторить подключение</button></main></html>";

}  // namespace mev
