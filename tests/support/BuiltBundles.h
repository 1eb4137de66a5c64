// Where the build puts the program's bundle and the plug-in's bundle inside it.
#pragma once

#include <string>

namespace testing_support {

inline std::string builtProgramBundle() { return QOV_CONTAINER_BUNDLE_DIR; }
inline std::string builtExtensionBundle() { return builtProgramBundle() + "/PlugIns/QOV Dudurod Extension.appex"; }

}  // namespace testing_support
