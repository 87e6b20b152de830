// SPDX-License-Identifier: GPL-3.0-or-later
// A small program that the integration tests run and then kill.
//
//   mev_integration_helper spawn-child PROGRAM [ARGUMENTS...]
//       starts PROGRAM through LinuxProcessLauncher, prints its pid, and waits forever.
//   mev_integration_helper save-defaults PATH
//       saves defaults to PATH over and over, printing "saving" after the first save.

#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

#include <nlohmann/json.hpp>

#include "core/DefaultsKeys.hpp"
#include "platform/linux/system/LinuxDefaults.hpp"
#include "platform/linux/system/LinuxProcessLauncher.hpp"

namespace {

int spawnChild(int argc, char** argv) {
    mev::ProcessSpec spec;
    spec.executable = argv[2];
    for (int i = 3; i < argc; ++i) spec.arguments.push_back(argv[i]);
    mev::LinuxProcessLauncher launcher;
    mev::PlatformError error;
    auto child = launcher.launch(spec, error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.description.c_str());
        return 2;
    }
    std::printf("%d\n", static_cast<mev::LinuxChildProcess*>(child.get())->pid());
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

int saveDefaults(const char* path) {
    mev::LinuxDefaults defaults(path);
    // Values of different sizes, so that a torn write could not pass for a whole one.
    for (unsigned round = 0;; ++round) {
        nlohmann::json value = nlohmann::json::object();
        value["round"] = round;
        value["text"] =
            std::string(1000 + (round % 7) * 20000, static_cast<char>('a' + round % 26));
        defaults.setObject(value, mev::kSettingsKey);
        if (round == 0) {
            std::printf("saving\n");
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "spawn-child" && argc > 2) return spawnChild(argc, argv);
    if (mode == "save-defaults" && argc > 2) return saveDefaults(argv[2]);
    std::fprintf(stderr,
                 "usage: mev_integration_helper spawn-child PROGRAM [ARGS...] | "
                 "save-defaults PATH\n");
    return 64;
}
