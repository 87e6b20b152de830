// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace mev::desktop {

// Starting mev at login, as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<id>.desktop,
// which starts mev with --hidden. No entry, no start at login.
class LoginItem {
public:
    // `applicationId` names the entry; `program` is what the entry runs ("mev" when that is
    // this program on the PATH, else its full path).
    LoginItem(const std::string& applicationId, std::string program);
    // The entry at `path` instead.
    static LoginItem atPath(std::string path, std::string program);

    const std::string& path() const { return path_; }
    // The entry is there and not switched off by the desktop's own settings.
    bool isEnabled() const;
    // Writes the entry whole, or removes it. False when the file system said no.
    bool setEnabled(bool enabled);

    // The entry's text for `program`.
    static std::string entryText(const std::string& program);
    // The program as an autostart entry should name it: `name` if the PATH finds this very
    // program under it, else the program's own path.
    static std::string thisProgram(const std::string& name);

private:
    LoginItem() = default;

    std::string path_;
    std::string program_;
};

}  // namespace mev::desktop
