// SPDX-License-Identifier: GPL-3.0-or-later
// What the GUI test programs share: their platform options, a running count of checks, and waits
// that keep the GLib main loop going so that the platform under test can answer meanwhile.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.hpp"
#include "program/LinuxPlatform.hpp"

namespace mev::gui {

// Prints "ok: what" or "FAIL: what" at once (a hung test still shows how far it got) and counts.
void check(bool condition, const std::string& what);

// Runs the main loop until `done` holds or `seconds` have passed; returns `done()`.
bool waitFor(const std::function<bool()>& done, double seconds);

// Runs the main loop for `seconds`.
void settle(double seconds);

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// Runs a program while the main loop goes on (so that it may talk to this one); its output, or
// nothing when it could not run or failed.
std::optional<std::string> runTool(const std::vector<std::string>& arguments);

// The "key=value" lines of sni_tool props.
std::map<std::string, std::string> keyValues(const std::string& text);

// The first item a tray (sni_tool watch) wrote to its items file: its bus name and object path,
// or nothing while it has written none.
struct TrayItem {
    std::string name;
    std::string path;
};
std::optional<TrayItem> firstTrayItem(const std::string& itemsFile);

// The lines of sni_tool menu without their entry ids: "<type>|<enabled>|<label>".
std::vector<std::string> menuLines(const std::string& text);

// Prints the counts; the exit status: 0 only when at least one check ran and none failed.
int summary();

// A test program's platform: its own application id, and not unique, so that it runs beside
// any mev of the session.
LinuxPlatformOptions testOptions(const std::string& applicationId);

// Runs `application` with `test` as its delegate until the test quits it; then summary().
int runChecks(Application& application, ApplicationDelegate& test);

}  // namespace mev::gui
