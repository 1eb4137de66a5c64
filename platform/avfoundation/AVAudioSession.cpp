/*
 * Keeps the process's one audio session as a function-local static and records the category, mode
 * and activity its setters receive, under one mutex. Each setter first spends any armed test
 * failure, so a failed call changes no state.
 */
#include "platform/avfoundation/AVAudioSession.h"
#include "platform/avfoundation/AVAudioSessionTesting.h"

AVAudioSession& AVAudioSession::sharedInstance() {
    static AVAudioSession session;
    return session;
}

// Runs with the mutex already held by the caller. Each call while failures_ is above zero spends
// one and answers the stored error, so a count of 2 fails the next two setter calls of either
// kind.
std::optional<Error> AVAudioSession::takeFailure() {
    if (failures_ <= 0) return std::nullopt;
    --failures_;
    return failure_;
}

std::expected<void, Error> AVAudioSession::setCategory(Category category, Mode mode, CategoryOptions) {
    std::lock_guard lock(mutex_);
    if (auto e = takeFailure()) return std::unexpected(*e);
    category_ = category;
    mode_ = mode;
    return {};
}

std::expected<void, Error> AVAudioSession::setActive(bool active, SetActiveOptions) {
    std::lock_guard lock(mutex_);
    if (auto e = takeFailure()) return std::unexpected(*e);
    active_ = active;
    return {};
}

AVAudioSession::Category AVAudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

AVAudioSession::Mode AVAudioSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

bool AVAudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

// Replaces any pending count and error instead of adding to them; a count of zero or below disarms
// failures.
void testingFailNextAudioSessionCalls(int count, Error error) {
    auto& session = AVAudioSession::sharedInstance();
    std::lock_guard lock(session.mutex_);
    session.failures_ = count;
    session.failure_ = std::move(error);
}
