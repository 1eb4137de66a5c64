// Mutation fuzz loop for the property-list reader and the preset loader, without coverage
// guidance (the project compiler has no libFuzzer). Build it by hand against the sanitizer
// build's libraries and let it run; any bad memory access or undefined behaviour stops it:
//
//   g++ -std=c++2b -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -I. \
//       fuzz/preset_reader_mutation_fuzz.cpp -Wl,--start-group build-asan/libqov_presets.a \
//       build-asan/libqov_common.a build-asan/libqov_platform.a -Wl,--end-group \
//       -lfmt -lcurl -lplist-2.0 -lpthread -o /tmp/preset-fuzz
//   /tmp/preset-fuzz 240 tests/fixtures/presets/*.plist tests/fixtures/presets/*.aupreset
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/QOVPreset.h"

namespace {

class CountingSink final : public QOVPresetDelegate {
public:
    void onFoundParameter(std::int64_t, const std::string&, AUParameterAddress, AUValue) override { ++count; }
    std::size_t count = 0;
};

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void mutate(std::string& s, std::mt19937_64& rng, const std::vector<std::string>& seeds) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    static const std::uint64_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
                                                 0x7FFFFFFFFFFFFFFF, ~0ull};
    for (int e = 0; e < edits; ++e) {
        if (s.empty()) s = seeds[rng() % seeds.size()];
        const std::size_t at = rng() % s.size();
        switch (rng() % 8) {
            case 0: s[at] = static_cast<char>(rng()); break;
            case 1: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
            case 2: s.resize(at); break;
            case 3: s.insert(at, 1, static_cast<char>(rng())); break;
            case 4: s.erase(at, 1 + rng() % 16); break;
            case 5: {  // splice from another seed
                const auto& o = seeds[rng() % seeds.size()];
                const std::size_t from = rng() % o.size();
                s.insert(at, o.substr(from, 1 + rng() % 64));
                break;
            }
            case 6: {  // an interesting big-endian number, often into the binary trailer
                const std::uint64_t v = interesting[rng() % std::size(interesting)];
                const unsigned width = 1u << (rng() % 4);
                std::size_t pos = (rng() % 2 && s.size() > 32) ? s.size() - 32 + rng() % 32 : at;
                for (unsigned b = 0; b < width && pos + b < s.size(); ++b) {
                    s[pos + b] = static_cast<char>(v >> (8 * (width - 1 - b)));
                }
                break;
            }
            case 7: {  // duplicate a chunk
                const std::size_t len = 1 + rng() % 32;
                s.insert(at, s.substr(at, len));
                break;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <seconds> <seed files...>\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    std::vector<std::string> seeds;
    for (int i = 2; i < argc; ++i) seeds.push_back(slurp(argv[i]));
    std::mt19937_64 rng(static_cast<std::uint64_t>(::getpid()) * 7919u + 17u);
    char dir[] = "/tmp/preset-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) return 2;
    const std::string file = std::string(dir) + "/case.aupreset";

    // The readers log every refusal through the main queue: drop the lines, drain the queue.
    setLineSink([](OutputStream, std::string_view) {});

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0, parsed = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string input = seeds[rng() % seeds.size()];
        mutate(input, rng, seeds);
        ++runs;
        auto r = PropertyListSerialization::propertyList(std::string_view(input));
        if (r) {
            ++parsed;
            (void)PropertyListSerialization::data(*r);
            if (const auto* d = r->dictionary()) {
                QOVPreset preset;
                CountingSink sink;
                preset.makeFrom(d, &sink);
                (void)preset.getDictionary();
            }
        }
        if (runs % 64 == 0) testing_support::drainMainQueue();
        if (runs % 16 == 0) {  // the file path of the loader, too
            std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
            QOVPreset preset;
            CountingSink sink;
            if (preset.load(std::filesystem::path(file), &sink)) (void)preset.save(std::filesystem::path(file + ".out"));
        }
    }
    std::printf("%llu inputs, %llu parsed, no fault\n", static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(parsed));
    std::remove(file.c_str());
    std::remove((file + ".out").c_str());
    ::rmdir(dir);
    return 0;
}
