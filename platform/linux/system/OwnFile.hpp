// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <sys/types.h>

#include <glib.h>

namespace mev::ownfile {

// Files mev reads or replaces at paths it does not own (under the user's config and state
// folders, or chosen in a dialog): a FIFO there must not hang mev, a link must not lead the
// write into another file, and another user's file is not mev's to touch.

// Opens `path` with `flags` inside its folder, following a link at neither (the folder is
// opened first, so it cannot be swapped for a link in between). -1 with errno set on failure.
int openInFolder(const std::string& path, int flags, mode_t mode);

// Opens the file `path` names, following a link at neither the file nor its folder and
// without blocking on a FIFO; the descriptor returned blocks as usual. -1 with `code` (an errno
// value) unless it is a regular file of this user with no other name.
int open(const std::string& path, int flags, int& code);

// The whole of such a file, read by open() above; nothing with `code` set (ENOENT when there
// is none, EFBIG when it is longer than `maxBytes`).
std::optional<std::string> read(const std::string& path, std::size_t maxBytes, int& code);

// Whether a new file may take the place of what `path` names: nothing is there, or a regular
// file of this user with no other name. False with `code` otherwise (a link, a FIFO, a folder).
bool replaceable(const std::string& path, int& code);

// The errno value a GFileError stands for; EIO for anything else.
int errnoOf(const GError* error);

}  // namespace mev::ownfile
