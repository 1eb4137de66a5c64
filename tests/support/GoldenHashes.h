// Bit-exact output pinning for the signal path: a 64-bit FNV-1a hash over the bits of every
// float a case renders, checked against a committed table of named hashes
// (tests/fixtures/golden/<file>, one "<hash> <case name>" per line).
//
// The table records what the code rendered when the behaviour was accepted. With
// QOV_REGENERATE_GOLDEN=1 in the environment the test writes the table afresh instead of
// checking it; that is done once, before a change that must keep the output, never to make a
// failing check pass. Every case the test renders must be in the table and every line of the
// table must be rendered, so a case cannot silently drop out.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace qovtest {

// FNV-1a (64 bits) over the little-endian bytes of each float's bit pattern.
class FloatBitsHash {
public:
    void add(const float* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[i]);
            for (int k = 0; k < 4; ++k) {
                hash_ ^= (bits >> (8 * k)) & 0xFFu;
                hash_ *= 1099511628211ull;
            }
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 1469598103934665603ull;
};

class GoldenTable {
public:
    explicit GoldenTable(const std::string& fileName) {
        const char* fixtures = std::getenv("QOV_FIXTURES");
        path_ = std::filesystem::path(fixtures ? fixtures : "tests/fixtures") / "golden" / fileName;
        const char* regenerate = std::getenv("QOV_REGENERATE_GOLDEN");
        regenerating_ = regenerate && std::string(regenerate) == "1";
        if (regenerating_) return;
        std::ifstream in(path_);
        EXPECT_TRUE(in.good()) << "missing golden table " << path_;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::istringstream fields(line);
            std::string hash;
            fields >> hash;
            std::string name;
            std::getline(fields >> std::ws, name);
            expected_[name] = std::stoull(hash, nullptr, 16);
        }
    }
    GoldenTable(const GoldenTable&) = delete;
    GoldenTable& operator=(const GoldenTable&) = delete;

    // Checks (or records) the hash of one case; names must be unique.
    void check(const std::string& name, std::uint64_t hash) {
        EXPECT_TRUE(seen_.insert(name).second) << "case rendered twice: " << name;
        if (regenerating_) {
            recorded_[name] = hash;
            return;
        }
        const auto found = expected_.find(name);
        if (found == expected_.end()) {
            ADD_FAILURE() << "case not in the golden table: " << name;
            return;
        }
        EXPECT_EQ(hash, found->second) << "output changed: " << name;
    }

    // Writes the table when regenerating; otherwise every line of it must have been checked.
    void finish() {
        if (regenerating_) {
            std::filesystem::create_directories(path_.parent_path());
            std::ofstream out(path_, std::ios::trunc);
            for (const auto& [name, hash] : recorded_) {
                char text[17];
                std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
                out << text << ' ' << name << '\n';
            }
            EXPECT_TRUE(out.good()) << "could not write " << path_;
            return;
        }
        for (const auto& [name, hash] : expected_) {
            EXPECT_TRUE(seen_.count(name)) << "golden case no longer rendered: " << name;
        }
    }

private:
    std::filesystem::path path_;
    bool regenerating_ = false;
    std::map<std::string, std::uint64_t> expected_;
    std::map<std::string, std::uint64_t> recorded_;
    std::set<std::string> seen_;
};

}  // namespace qovtest
