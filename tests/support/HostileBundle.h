// The program's own bundle laid out in a temp folder with the hostile test module
// (fixtures/modules/hostile.cpp) as its flanger: the module passes its trial and then crashes
// the program the way QOV_TEST_HOSTILE names. Returns the environment a run needs: the bundle,
// data, system and cache folders of its own, the module's faults one second after its unit is
// made (those of the audio thread come at its 40th render), and no leak report from the
// sanitizers' builds, which end at the crash.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace testing_support {

// The same bundle with the test module `module` (a file of the test modules' folder) as its
// flanger and the files `besides` (of the same folder) beside it.
inline std::map<std::string, std::string> bundleWithModule(const TempFolder& temp, const std::string& module,
                                                           const std::vector<std::string>& besides = {}) {
    const std::string appex = "bundle/PlugIns/QOV Dudurod Extension.appex";
    const std::string bundle = QOV_CONTAINER_BUNDLE_DIR;
    std::filesystem::create_directories(temp / appex);
    std::filesystem::create_directory_symlink(bundle + "/Resources", temp / "bundle/Resources");
    std::filesystem::copy_file(bundle + "/PlugIns/QOV Dudurod Extension.appex/Info.plist", temp / (appex + "/Info.plist"));
    const std::string modules = QOV_TEST_MODULES_DIR;
    std::filesystem::copy_file(modules + "/" + module, temp / (appex + "/QOV Dudurod Extension.so"));
    for (const std::string& file : besides) std::filesystem::copy_file(modules + "/" + file, temp / (appex + "/" + file));
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"QOV_BUNDLE_DIR", temp / "bundle"},
            {"XDG_DATA_HOME", temp / "data"},
            {"XDG_DATA_DIRS", temp / "system"},
            {"XDG_CACHE_HOME", temp / "cache"},
            {"QOV_TEST_FAULT_SECONDS", "1"},
            {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}};
}

inline std::map<std::string, std::string> hostileBundle(const TempFolder& temp) {
    return bundleWithModule(temp, "qov_test_module_hostile.so", {"libqov_hostile_helper.so"});
}

}  // namespace testing_support
