// Runs a fuzz target without libFuzzer: the fallback when no clang with libFuzzer is at hand,
// and the corpus replay the test suite runs in every build. It reads every file of the given
// corpus files and folders and feeds each to the target once; then, for the given number of
// seconds, it mutates corpus inputs (with the target's structure-aware mutator when it has one)
// and feeds those. A failing input is written to "<target>-crash" in the working folder first.
//
//   <target>_mutation <seconds> <corpus file or folder>...
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz/support/FuzzSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define QOV_HAS_SANITIZER_CALLBACK 1
#endif

extern "C" {
int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
__attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
__attribute__((weak)) std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                                          unsigned seed);
}

namespace {

std::mt19937_64 gRng;
const std::vector<std::string>* gCorpus = nullptr;

// The input being run, kept where a signal or sanitizer handler can write it out.
std::vector<std::uint8_t> gCurrent;
char gCrashPath[4096] = "crash";

void saveCurrentInput() {
    const int fd = ::open(gCrashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < gCurrent.size()) {
        const ssize_t n = ::write(fd, gCurrent.data() + done, gCurrent.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    ::close(fd);
    static const char note[] = "mutation runner: the failing input was written next to the run\n";
    (void)!::write(2, note, sizeof note - 1);
}

void onFatalSignal(int sig) {
    saveCurrentInput();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::vector<std::string> readCorpus(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (e.is_regular_file()) files.push_back(e.path());
            }
        } else {
            files.push_back(p);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> corpus;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

void run(const std::uint8_t* data, std::size_t size) {
    gCurrent.assign(data, data + size);
    LLVMFuzzerTestOneInput(gCurrent.data(), gCurrent.size());
}

}  // namespace

// Byte-level mutation for targets without a structure-aware mutator, and for the share of
// mutations the structure-aware ones leave to plain bytes.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize) {
    std::string s(reinterpret_cast<const char*>(data), size);
    static const std::uint64_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
                                                 0x7FFFFFFFFFFFFFFF, ~0ull};
    auto& rng = gRng;
    if (s.empty() && gCorpus && !gCorpus->empty()) s = (*gCorpus)[rng() % gCorpus->size()];
    if (s.empty()) s.push_back(char(rng()));
    const std::size_t at = rng() % s.size();
    switch (rng() % 8) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
        case 2: s.resize(at); break;
        case 3: s.insert(at, 1, static_cast<char>(rng())); break;
        case 4: s.erase(at, 1 + rng() % 16); break;
        case 5:  // splice from another corpus input
            if (gCorpus && !gCorpus->empty()) {
                const auto& o = (*gCorpus)[rng() % gCorpus->size()];
                if (!o.empty()) s.insert(at, o.substr(rng() % o.size(), 1 + rng() % 64));
            }
            break;
        case 6: {  // an interesting big-endian number, often into a binary list's trailer
            const std::uint64_t v = interesting[rng() % std::size(interesting)];
            const unsigned width = 1u << (rng() % 4);
            const std::size_t pos = (rng() % 2 && s.size() > 32) ? s.size() - 32 + rng() % 32 : at;
            for (unsigned b = 0; b < width && pos + b < s.size(); ++b) {
                s[pos + b] = static_cast<char>(v >> (8 * (width - 1 - b)));
            }
            break;
        }
        default:  // duplicate a chunk
            s.insert(at, s.substr(at, 1 + rng() % 32));
            break;
    }
    const std::size_t n = std::min(s.size(), maxSize);
    std::memcpy(data, s.data(), n);
    return n;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <seconds> <corpus file or folder>...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    std::snprintf(gCrashPath, sizeof gCrashPath, "%s-crash", name.c_str());
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    const std::vector<std::string> corpus = readCorpus(argc - 2, argv + 2);
    if (corpus.empty()) {
        std::fprintf(stderr, "%s: the corpus is empty\n", name.c_str());
        return 2;
    }
    gCorpus = &corpus;
    gRng.seed(std::random_device{}());
    std::signal(SIGABRT, onFatalSignal);
    std::signal(SIGSEGV, onFatalSignal);
    std::signal(SIGFPE, onFatalSignal);
#ifdef QOV_HAS_SANITIZER_CALLBACK
    __sanitizer_set_death_callback(saveCurrentInput);
#endif

    for (const auto& input : corpus) run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    std::printf("%s: %zu corpus inputs replayed, %llu parsed\n", name.c_str(), corpus.size(),
                static_cast<unsigned long long>(fuzzing::parsedCount()));
    if (seconds <= 0) return 0;

    const std::uint64_t parsedBefore = fuzzing::parsedCount();
    constexpr std::size_t kMaxSize = 64 * 1024;
    std::vector<std::uint8_t> buffer(kMaxSize);
    std::uint64_t runs = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const auto& seed = corpus[gRng() % corpus.size()];
        std::size_t size = std::min(seed.size(), kMaxSize);
        std::memcpy(buffer.data(), seed.data(), size);
        const int rounds = gRng() % 4 == 0 ? 2 : 1;
        for (int r = 0; r < rounds; ++r) {
            size = LLVMFuzzerCustomMutator ? LLVMFuzzerCustomMutator(buffer.data(), size, kMaxSize, unsigned(gRng()))
                                           : LLVMFuzzerMutate(buffer.data(), size, kMaxSize);
        }
        run(buffer.data(), size);
        ++runs;
    }
    const std::uint64_t parsed = fuzzing::parsedCount() - parsedBefore;
    std::printf("%s: %llu mutated inputs in %.0f s, %llu parsed (%.0f%%), no fault\n", name.c_str(),
                static_cast<unsigned long long>(runs), seconds, static_cast<unsigned long long>(parsed),
                runs ? 100.0 * double(parsed) / double(runs) : 0.0);
    return 0;
}
