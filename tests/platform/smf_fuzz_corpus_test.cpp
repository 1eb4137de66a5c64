// Runs the Standard MIDI File fuzz target over its committed seeds and a fixed set of
// mutations of them, so every build (sanitizers included) exercises it without libFuzzer.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#define QOV_SMF_FUZZ_ENTRY_ONLY
#include "fuzz/smf_reader_fuzz.cpp"

namespace {

// Reads each file in the corpus directory as raw bytes, one vector per file, in whatever order the
// directory lists them.
std::vector<std::vector<std::uint8_t>> seeds() {
    std::vector<std::vector<std::uint8_t>> out;
    const char* fixtures = std::getenv("QOV_FIXTURES");
    // The corpus is found two levels above the fixtures directory, which comes from QOV_FIXTURES
    // or defaults to "tests/fixtures".
    const std::filesystem::path dir = std::filesystem::path(fixtures ? fixtures : "tests/fixtures") / "../../fuzz/corpus/smf_reader";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(SmfFuzzCorpus, SeedsAndTheirMutationsRunClean) {
    const auto corpus = seeds();
    ASSERT_GE(corpus.size(), 5u);
    // A fixed seed makes every run produce the same mutants, so a failing input recurs.
    std::mt19937_64 rng(20261212);
    for (const auto& seed : corpus) {
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
        for (int round = 0; round < 400; ++round) {
            std::vector<std::uint8_t> m = seed;
            // rng() % 4 gives 0 to 3, so each mutant gets one to four edits.
            const int edits = 1 + static_cast<int>(rng() % 4);
            // Edits stop once the vector is empty, because rng() % m.size() would then divide by
            // zero.
            for (int e = 0; e < edits && !m.empty(); ++e) {
                const std::size_t at = rng() % m.size();
                switch (rng() % 5) {
                    case 0: m[at] = static_cast<std::uint8_t>(rng()); break;
                    case 1: m[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                    // Truncation at position 0 leaves an empty input, which is still passed to the
                    // target.
                    case 2: m.resize(at); break;
                    case 3: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
                    case 4: m.erase(m.begin() + static_cast<std::ptrdiff_t>(at)); break;
                }
            }
            EXPECT_EQ(LLVMFuzzerTestOneInput(m.data(), m.size()), 0);
        }
    }
}

}  // namespace
