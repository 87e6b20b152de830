// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <glib.h>

#include "platform/HttpSession.hpp"

// The errors both ways of sending a request end their tasks with.
namespace mev::httperror {

PlatformError make(int code, std::string description);
PlatformError cancelled();
PlatformError timedOut();
PlatformError badUrl();
PlatformError foreignListener();
// A failed connect, read or write.
PlatformError transport(const GError* error);
// An answer that is not one.
PlatformError malformed(const std::string& why);

bool isRedirection(int status);

}  // namespace mev::httperror
