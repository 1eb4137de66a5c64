/*
 * Simulates a music player with no audio output: a player is a registry handle to a PlayerObject
 * holding the attached sequence, a playing flag and the start instant and beat. Every call takes
 * the service lock, runs the test failure hook, then resolves the handle. The position in beats is
 * worked out only when it is asked for: from the start beat, the seconds elapsed on a clock that
 * tests can replace, and the sequence's tempo track. Attaching a sequence raises that sequence's
 * player count, and releasing it lowers the count, which blocks disposing a sequence that a player
 * still holds.
 */
#include "platform/audiotoolbox/MusicPlayer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/audiotoolbox/MusicSequenceRegistry.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"

using namespace music_sequence_registry;

namespace {

// While playing, the position is `advance(startBeat, now - startSeconds)`; while stopped,
// startBeat alone is the position and startSeconds is not read.
struct PlayerObject {
    std::uintptr_t handle = 0;
    std::uintptr_t sequence = 0;  // handle of the held sequence, 0 for none
    bool playing = false;
    double startSeconds = 0.0;      // clock reading when playback started
    MusicTimeStamp startBeat = 0.0;  // position at that instant, or the position while stopped
};

// An empty function means the steady clock is used. setPlayerClock assigns it under the service
// lock.
std::function<double()>& clockOverride() {
    static std::function<double()> clock;
    return clock;
}

// Only differences between two readings are used, so the epoch of the steady clock does not
// matter.
double nowSeconds() {
    if (auto& clock = clockOverride()) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PlayerObject* findPlayerObject(MusicPlayer p) { return static_cast<PlayerObject*>(findPlayer(p)); }

// Reads the tempo in BPM as a double from the first 8 bytes of a tempo event's record, which is
// how MusicTrackNewExtendedTempoEvent stores it.
double bpmOf(const music_sequence_store::Event& e) {
    double bpm;
    std::memcpy(&bpm, e.data(), sizeof bpm);
    return bpm;
}

// The beat reached `seconds` after `fromBeat`, following the tempo track.
MusicTimeStamp advance(const SequenceObject* seq, MusicTimeStamp fromBeat, double seconds) {
    double bpm = 120.0;
    std::vector<std::pair<double, double>> changes;  // (beat, bpm) after fromBeat
    if (seq != nullptr) {
        for (const auto& e : seq->tempo->events) {
            if (e.type() != kMusicEventType_ExtendedTempo) continue;
            // The track is in time order, so the last tempo event at or before fromBeat sets the
            // starting tempo. With no such event the default of 120 stays.
            if (e.time() <= fromBeat) bpm = bpmOf(e);
            else changes.emplace_back(e.time(), bpmOf(e));
        }
    }
    double beat = fromBeat;
    double left = seconds;
    for (const auto& [at, next] : changes) {
        const double needed = (at - beat) * 60.0 / bpm;
        // The next change lies beyond the remaining time, so the remaining seconds are spent at
        // the current tempo.
        if (needed > left) break;
        left -= needed;
        beat = at;
        bpm = next;
    }
    return beat + left * bpm / 60.0;
}

MusicTimeStamp currentBeat(const PlayerObject& p) {
    if (!p.playing) return p.startBeat;
    // Clamped so that a clock reading earlier than the start, such as a replaced test clock, never
    // moves the position backwards.
    const double elapsed = std::max(0.0, nowSeconds() - p.startSeconds);
    // With no sequence (handle 0) findSequence yields null, and the position advances at the
    // default 120 BPM.
    return advance(findSequence(reinterpret_cast<const void*>(p.sequence)), p.startBeat, elapsed);
}

// Lowers the player count that DisposeMusicSequence checks, and stops the player. startBeat is
// left unchanged.
void release(PlayerObject& p) {
    if (SequenceObject* seq = findSequence(reinterpret_cast<const void*>(p.sequence))) --seq->players;
    p.sequence = 0;
    p.playing = false;
}

// Placed before the argument checks, so a test can make any call fail whatever its arguments are.
#define QOV_INJECTED(name)                                          \
    if (OSStatus injected_ = injectedFailure(name); injected_ != noErr) \
    return injected_

}  // namespace

OSStatus NewMusicPlayer(MusicPlayer* outPlayer) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("NewMusicPlayer");
    if (outPlayer == nullptr) return -50;
    auto* p = new PlayerObject;
    p->handle = enrollPlayer(p);
    *outPlayer = reinterpret_cast<MusicPlayer>(p->handle);
    return noErr;
}

OSStatus DisposeMusicPlayer(MusicPlayer player) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("DisposeMusicPlayer");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr) return -50;
    release(*p);
    // The handle is retired before the object is deleted, so a later lookup of it yields null and
    // never the freed object.
    retire(p->handle);
    delete p;
    return noErr;
}

OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerSetSequence");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr) return -50;
    SequenceObject* seq = nullptr;
    if (sequence != nullptr) {
        seq = findSequence(sequence);
        // An unknown handle is rejected before the current sequence is released, so a failed call
        // leaves the player as it was.
        if (seq == nullptr) return -50;
    }
    release(*p);
    // The position goes back to beat 0 even when the same sequence is attached again.
    p->startBeat = 0.0;
    if (seq != nullptr) {
        ++seq->players;
        p->sequence = seq->handle;
    }
    return noErr;
}

OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerGetSequence");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr || outSequence == nullptr) return -50;
    if (p->sequence == 0) return kAudioToolboxErr_NoSequence;
    *outSequence = reinterpret_cast<MusicSequence>(p->sequence);
    return noErr;
}

OSStatus MusicPlayerPreroll(MusicPlayer player) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerPreroll");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr) return -50;
    return p->sequence == 0 ? kAudioToolboxErr_NoSequence : noErr;
}

OSStatus MusicPlayerStart(MusicPlayer player) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerStart");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr) return -50;
    if (p->sequence == 0) return kAudioToolboxErr_NoSequence;
    // Starting a player that is already playing keeps the first start instant, so its position
    // does not jump.
    if (!p->playing) {
        p->playing = true;
        p->startSeconds = nowSeconds();
    }
    return noErr;
}

OSStatus MusicPlayerStop(MusicPlayer player) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerStop");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr) return -50;
    if (p->playing) {
        // The position is frozen before the flag is cleared, because currentBeat reads the flag to
        // choose between the two cases.
        p->startBeat = currentBeat(*p);
        p->playing = false;
    }
    return noErr;
}

OSStatus MusicPlayerIsPlaying(MusicPlayer player, Boolean* outIsPlaying) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerIsPlaying");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr || outIsPlaying == nullptr) return -50;
    *outIsPlaying = p->playing ? 1 : 0;
    return noErr;
}

OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerSetTime");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr || !std::isfinite(time) || time < 0.0) return -50;
    p->startBeat = time;
    // While playing, timing restarts at the new beat from this instant. While stopped,
    // MusicPlayerStart overwrites startSeconds anyway.
    p->startSeconds = nowSeconds();
    return noErr;
}

OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime) {
    std::lock_guard lock(serviceLock());
    QOV_INJECTED("MusicPlayerGetTime");
    PlayerObject* p = findPlayerObject(player);
    if (p == nullptr || outTime == nullptr) return -50;
    *outTime = currentBeat(*p);
    return noErr;
}

namespace music_sequence_testing {

// Passing an empty function restores the steady clock.
void setPlayerClock(std::function<double()> secondsNow) {
    std::lock_guard lock(serviceLock());
    clockOverride() = std::move(secondsNow);
}

}  // namespace music_sequence_testing
