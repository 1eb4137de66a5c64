// The short loops the build generates for the tests (tools/loopgen), and helpers that make
// damaged or hostile variants of them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

// Folder of the generated test loops: "stereo/1..3.m4a" (0.25 s, 44.1 kHz), "mono/1.m4a",
// "rate48k/1.m4a".
inline std::string audioFixtures() {
    const char* dir = std::getenv("QOV_AUDIO_FIXTURES");
    return dir && *dir ? dir : QOV_AUDIO_FIXTURES_DIR;
}
inline std::string audioFixture(const std::string& relative) { return audioFixtures() + "/" + relative; }

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace testing_support
