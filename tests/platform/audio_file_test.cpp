#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/avfoundation/AVAudioFile.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

using testing_support::audioFixture;
using testing_support::readBytes;
using testing_support::TempFolder;
using testing_support::writeBytes;

namespace {

double rms(const std::vector<float>& v) {
    double sum = 0.0;
    for (float s : v) sum += double(s) * s;
    return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

struct GoodFile {
    const char* fixture;
    double rate;
    unsigned channels;
};

TEST(AudioFile, DecodesGeneratedLoopsWithTheirFormatAndLength) {
    for (const GoodFile& c : {GoodFile{"stereo/1.m4a", 44100, 2}, GoodFile{"stereo/3.m4a", 44100, 2},
                              GoodFile{"mono/1.m4a", 44100, 1}, GoodFile{"rate48k/1.m4a", 48000, 2}}) {
        SCOPED_TRACE(c.fixture);
        auto file = AVAudioFile::openForReading(URL::fileURL(audioFixture(c.fixture)));
        ASSERT_TRUE(file) << file.error().localizedDescription;
        const auto& f = **file;
        EXPECT_EQ(f.processingFormat()->sampleRate(), c.rate);
        EXPECT_EQ(f.processingFormat()->channelCount(), c.channels);
        EXPECT_TRUE(f.processingFormat()->isStandard());
        // 0.25 s, give or take the encoder's padding of one AAC frame.
        EXPECT_NEAR(double(f.length()), 0.25 * c.rate, 1024.0);
        ASSERT_EQ(f.samples()->channels.size(), c.channels);
        for (const auto& ch : f.samples()->channels) {
            EXPECT_EQ(ch.size(), std::size_t(f.length()));
            EXPECT_GT(rms(ch), 0.01);
        }
    }
}

TEST(AudioFile, ReadsInBlocksUpToTheEndAndRefusesAnotherFormat) {
    auto file = AVAudioFile::openForReading(URL::fileURL(audioFixture("stereo/2.m4a")));
    ASSERT_TRUE(file);
    auto& f = **file;
    auto buffer = AVAudioPCMBuffer::create(f.processingFormat(), 1000);
    Error error;
    std::vector<float> left;
    while (true) {
        ASSERT_TRUE(f.read(*buffer, 1000, error)) << error.localizedDescription;
        if (buffer->frameLength() == 0) break;
        left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
    }
    EXPECT_EQ(f.framePosition(), f.length());
    EXPECT_EQ(left, f.samples()->channels[0]);

    f.setFramePosition(-5);
    EXPECT_EQ(f.framePosition(), 0);
    auto mono = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(44100, 1), 64);
    EXPECT_FALSE(f.read(*mono, 64, error));
    EXPECT_EQ(error.domain, AVAudioFile::ErrorDomain);
    EXPECT_EQ(error.code, AVAudioFile::badBuffer);
    EXPECT_EQ(f.framePosition(), 0);
}

// Rewrites a generated stereo m4a so that its sample description claims `channels` channels
// and its decoder configuration leaves the count to it.
std::string withChannelCount(std::string bytes, std::uint16_t channels, std::uint8_t configuration = 0) {
    const auto entry = bytes.find("mp4a");
    if (entry == std::string::npos) return {};
    // After the type: 6 reserved, 2 data reference index, 8 version/revision/vendor.
    const std::size_t count = entry + 4 + 16;
    bytes[count] = char(channels >> 8);
    bytes[count + 1] = char(channels & 0xFF);
    // The AAC configuration (tag 5 in the esds box): object type 5 bits, rate index 4 bits,
    // channel configuration 4 bits. Configuration 0 defers to the sample description.
    // Our muxer writes descriptor lengths in the padded four-byte form.
    const auto tag = bytes.find(std::string("\x05\x80\x80\x80", 4), bytes.find("esds", entry));
    if (tag == std::string::npos || tag + 6 >= bytes.size()) return {};
    const std::size_t asc = tag + 5;
    bytes[asc + 1] = char((std::uint8_t(bytes[asc + 1]) & 0x87) | ((configuration & 0x0F) << 3));
    return bytes;
    return {};
}

TEST(AudioFile, HostileFilesGiveAnErrorNeverACrash) {
    TempFolder tmp;
    const std::string good = readBytes(audioFixture("stereo/1.m4a"));
    ASSERT_GT(good.size(), 1000u);
    const std::string wide = withChannelCount(good, 32);
    ASSERT_FALSE(wide.empty());
    // Channel configuration 13 is the 24-channel (22.2) layout.
    const std::string layout24 = withChannelCount(good, 24, 13);

    struct Case {
        const char* name;
        std::string bytes;
        AVAudioFile::ErrorCode code;
    };
    const Case cases[] = {
        {"text", "This is not audio at all, just a note.\n", AVAudioFile::unsupportedFormat},
        {"empty", "", AVAudioFile::unsupportedFormat},
        {"truncated", good.substr(0, good.size() / 3), AVAudioFile::damaged},
        {"header only", good.substr(0, 40), AVAudioFile::unsupportedFormat},
        // The sample description claims 32 channels, the decoder configuration names none.
        {"32 channels", wide, AVAudioFile::unsupportedFormat},
        {"24 channels", layout24, AVAudioFile::beyondLimits},
        {"playlist", "#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:10,\nfile:///etc/passwd\nhttp://127.0.0.1:9/x.aac\n",
         AVAudioFile::unsupportedFormat},
        {"concat list", "ffconcat version 1.0\nfile '/etc/passwd'\n", AVAudioFile::unsupportedFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / "5.m4a";
        writeBytes(path, c.bytes);
        auto file = AVAudioFile::openForReading(URL::fileURL(path));
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().domain, AVAudioFile::ErrorDomain);
        // "truncated" may fail while demuxing or while decoding, both are damage.
        if (std::string(c.name) != "truncated") {
            EXPECT_EQ(file.error().code, c.code) << file.error().localizedDescription;
        }
        EXPECT_NE(file.error().localizedDescription.find("5.m4a"), std::string::npos) << file.error().localizedDescription;
    }
}

// Under a memory limit (ulimit -v) decoding a loop runs out of memory somewhere: in the
// decoder's own allocations or in growing the samples. Either way the file is refused with an
// error; the process is never ended by an exception nobody catches. Each limit is tried in a
// fresh run of this test program (with no memory that earlier tests left to the allocator), a
// little above what it holds at the start; it keeps decoded loops until one is refused. (The
// sanitizers' builds reserve far more address space than any such limit allows.)
TEST(AudioFile, DecodingUnderAMemoryLimitFailsWithAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' builds cannot run under an address-space limit";
#else
    const std::string loop = audioFixture("stereo/1.m4a");
    if (const char* margin = std::getenv("QOV_TEST_DECODE_MARGIN")) {
        // The fresh run: the address space held now, and the limit above it.
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        const rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                               static_cast<rlim_t>(std::atol(margin)),
                           RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        std::vector<std::shared_ptr<AVAudioFile>> kept;
        try {
            for (int i = 0; i < 400; ++i) {
                auto file = AVAudioFile::openForReading(URL::fileURL(loop));
                if (!file) ::_exit(file.error().domain == AVAudioFile::ErrorDomain ? 1 : 2);
                kept.push_back(*file);
            }
        } catch (...) {
            ::_exit(3);  // in the program, nobody catches it: std::terminate
        }
        ::_exit(0);
    }
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (long margin = 0; margin <= (2L << 20); margin += 256L << 10) {
        SCOPED_TRACE(margin);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("QOV_TEST_DECODE_MARGIN", std::to_string(margin).c_str(), 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::execl(self, self, "--gtest_filter=AudioFile.DecodingUnderAMemoryLimitFailsWithAnErrorNotAnAbort",
                    static_cast<char*>(nullptr));
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        ASSERT_NE(WEXITSTATUS(status), 3) << "an exception escaped";
        EXPECT_EQ(WEXITSTATUS(status), 1) << "2: an error of another kind; 0: the limit did not matter";
    }
#endif
}

TEST(AudioFile, RefusesWhatIsNotARegularLocalFile) {
    TempFolder tmp;
    std::filesystem::create_directory(tmp / "folder.m4a");
    ASSERT_EQ(::mkfifo((tmp / "pipe.m4a").c_str(), 0600), 0);
    for (const URL& url : {URL::fileURL(tmp / "missing.m4a"), URL::fileURL(tmp / "folder.m4a"),
                           URL::fileURL(tmp / "pipe.m4a"), *URL::parse("http://127.0.0.1:9/1.m4a")}) {
        SCOPED_TRACE(url.absoluteString());
        auto file = AVAudioFile::openForReading(url);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().code, AVAudioFile::unreadable);
        EXPECT_FALSE(file.error().localizedDescription.empty());
    }
}

}  // namespace
