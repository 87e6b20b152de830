// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the web process extension and the UI process agree on. Plain constants only: the
// extension is built without the rest of mev.
namespace mev::webext {

// The user message that carries one postMessage() call to the UI process.
inline constexpr const char* kScriptMessageName = "mev.script-message";
// Its parameters: channel, body as JSON text, posted by the main frame, the frame's origin.
inline constexpr const char* kScriptMessageType = "(ssbs)";

// The user message that carries a script from the UI process to the page's main frame, where
// the extension evaluates it in the page's own world. Nothing is sent back.
inline constexpr const char* kEvaluateName = "mev.evaluate";
// Its parameters: the script's text.
inline constexpr const char* kEvaluateType = "s";

// The extension's initialisation data: the channel names to define in every frame.
inline constexpr const char* kInitializationType = "as";

}  // namespace mev::webext
