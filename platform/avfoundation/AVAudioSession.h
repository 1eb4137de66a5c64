// AVAudioSession: the process's audio session. On this system nothing arbitrates audio between
// programs, so the session only records the category, mode and activity it was given; tests
// can make the next calls fail (AVAudioSessionTesting.h). [any-thread]; one mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

class AVAudioSession {
public:
    enum class Category { ambient, soloAmbient, playback, record, playAndRecord };
    enum class Mode { defaultMode, measurement, moviePlayback };
    using CategoryOptions = std::uint32_t;
    using SetActiveOptions = std::uint32_t;

    static AVAudioSession& sharedInstance();

    std::expected<void, Error> setCategory(Category category, Mode mode, CategoryOptions options);
    std::expected<void, Error> setActive(bool active, SetActiveOptions options);

    Category category() const;
    Mode mode() const;
    bool isActive() const;

private:
    friend void testingFailNextAudioSessionCalls(int count, Error error);

    std::optional<Error> takeFailure();

    mutable std::mutex mutex_;
    Category category_ = Category::soloAmbient;
    Mode mode_ = Mode::defaultMode;
    bool active_ = false;
    int failures_ = 0;
    Error failure_;
};
