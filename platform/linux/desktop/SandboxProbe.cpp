// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/desktop/SandboxProbe.hpp"

#include <glib.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/system/GLibKit.hpp"

namespace mev::desktop {

namespace {

// Where the web engine looks for bubblewrap; it has no search path.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

bool userNamespacesAllowed() {
    if (geteuid() == 0) return true;  // root needs no user namespace
    std::ifstream limit("/proc/sys/user/max_user_namespaces");
    long value = 0;
    if (limit >> value && value == 0) return false;
    // Debian's own switch; absent on kernels without the patch.
    std::ifstream debian("/proc/sys/kernel/unprivileged_userns_clone");
    if (debian >> value && value == 0) return false;
    return true;
}

}  // namespace

SandboxSupport probeSandbox() {
    if (access(kBubblewrap, X_OK) != 0) return {false, "bubblewrap is not installed"};
    if (!userNamespacesAllowed()) return {false, "user namespaces are switched off"};

    // The same kinds of namespace and mounts the web process sandbox asks for; a container
    // that forbids mounting /proc or new namespaces fails here as it would there.
    const char* argv[] = {kBubblewrap,
                          "--unshare-user-try",
                          "--unshare-pid",
                          "--unshare-ipc",
                          "--unshare-uts",
                          "--unshare-net",
                          "--unshare-cgroup-try",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "--",
                          "/bin/true",
                          nullptr};
    int status = 0;
    GError* raw = nullptr;
    gboolean spawned = g_spawn_sync(
        nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, nullptr, nullptr, &status, &raw);
    glib::ErrorPtr error(raw);
    if (!spawned) return {false, std::string("bubblewrap could not be run: ") + error->message};
    if (!g_spawn_check_wait_status(status, nullptr)) {
        return {false, "bubblewrap cannot create the namespaces here"};
    }
    return {true, "bubblewrap with user, pid, ipc, uts and network namespaces"};
}

}  // namespace mev::desktop
