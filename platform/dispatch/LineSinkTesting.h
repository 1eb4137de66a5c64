// Test-only helper: captures everything written through the line sink while it lives, so a
// test can compare exact transcripts. Product code never includes this header.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/LineSink.h"

namespace testing_support {

class CapturedOutput {
public:
    CapturedOutput() {
        previous_ = setLineSink([this](OutputStream stream, std::string_view text) {
            std::lock_guard lock(mutex_);
            (stream == OutputStream::standardError ? err_ : out_).append(text);
        });
    }
    ~CapturedOutput() { setLineSink(std::move(previous_)); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Raw text written to standard output so far.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string errorText() const {
        std::lock_guard lock(mutex_);
        return err_;
    }
    // The standard-output text cut into lines at each line feed; an unterminated tail counts
    // as a last line.
    std::vector<std::string> lines() const { return split(text()); }
    std::vector<std::string> errorLines() const { return split(errorText()); }
    void clear() {
        std::lock_guard lock(mutex_);
        out_.clear();
        err_.clear();
    }

    static std::vector<std::string> split(const std::string& s) {
        std::vector<std::string> result;
        std::string::size_type start = 0;
        while (start < s.size()) {
            auto nl = s.find('\n', start);
            if (nl == std::string::npos) {
                result.push_back(s.substr(start));
                break;
            }
            result.push_back(s.substr(start, nl - start));
            start = nl + 1;
        }
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
    LineSinkFunction previous_;
};

}  // namespace testing_support
