/*
 * Reads MIDI sequences into in-memory tracks and plays them against a clock. `readTrack` flattens
 * each platform track into beat-stamped MIDI byte messages sorted by beat, and collects tempo
 * changes into an `AVTempoMap` that converts between beats and seconds. `load` builds all tracks
 * before committing, so a failure leaves the previous material in place. While playing, the
 * position is `position_` plus clock time since `startedAt_` scaled by `rate_`, taken through the
 * tempo map. Any change of clock, rate or position first folds the elapsed time into `position_`.
 * `pump` delivers the messages between `pumped_` and the current beat, then moves `pumped_`
 * forward.
 */
#include "platform/avfoundation/AVAudioSequencer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/avfoundation/AVAudioSequencerTesting.h"

namespace {

// Pending forced failures, set by the testing hooks at the end of this file and each consumed by
// one call.
std::atomic<int> failLoads{0};
std::atomic<int> failStarts{0};

bool takeFailure(std::atomic<int>& counter) {
    int n = counter.load();
    // `compare_exchange_weak` reloads `n` on failure, including spurious ones. Concurrent takers
    // therefore each consume at most one count, and the counter never drops below zero.
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void setError(Error* error, OSStatus status, std::string text) {
    if (error != nullptr) *error = Error::osStatus(status, std::move(text));
}

// Bytes of a channel message by its status (program change and channel pressure carry one).
std::size_t channelMessageSize(std::uint8_t status) {
    // Program change (0xC0) and channel pressure (0xD0) have one data byte, other channel messages
    // two. For example, 0xC3 gives 2 bytes.
    const std::uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

// Every message of a platform track, note events expanded to note-on and note-off; the tempo
// changes go to `tempo`. Returns the end of the last event or note in beats.
double readTrack(MusicTrack track, std::vector<AVMusicTrack::Message>& out, std::vector<AVTempoMap::Change>* tempo) {
    double end = 0.0;
    MusicEventIterator it = nullptr;
    // If no iterator can be made, `out` is left unchanged and the length is 0.
    if (NewMusicEventIterator(track, &it) != noErr) return end;
    Boolean has = 0;
    while (MusicEventIteratorHasCurrentEvent(it, &has) == noErr && has) {
        MusicTimeStamp time = 0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        if (MusicEventIteratorGetEventInfo(it, &time, &type, &data, &size) == noErr && data != nullptr) {
            end = std::max(end, time);
            switch (type) {
                case kMusicEventType_MIDINoteMessage: {
                    const auto* note = static_cast<const MIDINoteMessage*>(data);
                    const std::uint8_t channel = note->channel & 0x0F;
                    // A non-finite or negative duration becomes 0, putting the note-off at the
                    // note-on's beat.
                    const double length = std::isfinite(note->duration) ? std::max(0.0, double(note->duration)) : 0.0;
                    // The note-on is pushed before its note-off, and the stable sort keeps that
                    // order when both fall on the same beat.
                    out.push_back({time, {std::uint8_t(0x90 | channel), note->note, note->velocity}});
                    out.push_back({time + length, {std::uint8_t(0x80 | channel), note->note, note->releaseVelocity}});
                    end = std::max(end, time + length);
                    break;
                }
                case kMusicEventType_MIDIChannelMessage: {
                    const auto* m = static_cast<const MIDIChannelMessage*>(data);
                    // Only channel-voice statuses (0x80 to 0xEF) are kept; system messages are
                    // dropped.
                    if (m->status >= 0x80 && m->status < 0xF0) {
                        std::vector<std::uint8_t> bytes{m->status, m->data1, m->data2};
                        bytes.resize(channelMessageSize(m->status));
                        out.push_back({time, std::move(bytes)});
                    }
                    break;
                }
                case kMusicEventType_MIDIRawData: {
                    const auto* raw = static_cast<const MIDIRawData*>(data);
                    // The copied length is clamped to the bytes the event actually holds past the
                    // header, whatever `length` claims.
                    const std::size_t available = size > offsetof(MIDIRawData, data) ? size - offsetof(MIDIRawData, data) : 0;
                    const std::size_t n = std::min<std::size_t>(raw->length, available);
                    out.push_back({time, std::vector<std::uint8_t>(raw->data, raw->data + n)});
                    break;
                }
                case kMusicEventType_ExtendedTempo:
                    if (tempo != nullptr) tempo->push_back({time, static_cast<const ExtendedTempoEvent*>(data)->bpm});
                    break;
                default:
                    break;
            }
        }
        // The loop stops on an advance error so a failing iterator cannot loop forever.
        if (MusicEventIteratorNextEvent(it) != noErr) break;
    }
    DisposeMusicEventIterator(it);
    // Events may come out of order, and `pump` binary-searches by beat, so the messages are sorted
    // here.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.beat < b.beat; });
    return end;
}

}  // namespace

// ---- Tempo map ----------------------------------------------------------------------------------

AVTempoMap::AVTempoMap(std::vector<Change> changes) {
    // Changes with a non-finite or negative beat, or a non-finite or non-positive tempo, are
    // dropped.
    std::erase_if(changes, [](const Change& c) {
        return !std::isfinite(c.beat) || !std::isfinite(c.bpm) || c.bpm <= 0.0 || c.beat < 0.0;
    });
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.beat < b.beat; });
    for (const Change& c : changes) {
        Segment& last = segments_.back();
        // A change at the same beat as the last segment replaces its tempo. A change at beat 0
        // therefore replaces the default 120, and the last of several changes at one beat wins.
        if (c.beat == last.beat) {
            last.bpm = c.bpm;
            continue;
        }
        // Each segment's start time adds the previous segment's span at its tempo. Example: a
        // change to 60 bpm at beat 4 after the default 120 starts at 4 × 60 / 120 = 2 s.
        const double seconds = last.seconds + (c.beat - last.beat) * 60.0 / last.bpm;
        segments_.push_back({c.beat, c.bpm, seconds});
    }
}

double AVTempoMap::secondsForBeats(double beats) const {
    // Written as `!(beats > 0.0)` so NaN also gives 0. Beat 0 and below give 0 seconds.
    if (!(beats > 0.0)) return 0.0;
    auto it = std::upper_bound(segments_.begin(), segments_.end(), beats,
                               [](double b, const Segment& s) { return b < s.beat; });
    // `upper_bound` finds the first segment starting after `beats`; the one before it holds
    // `beats`. The first segment starts at 0 and `beats` is positive, so it always exists. Example
    // with the map above: beat 6 gives 2 + 2 × 60 / 60 = 4 s.
    const Segment& s = *std::prev(it);
    return s.seconds + (beats - s.beat) * 60.0 / s.bpm;
}

double AVTempoMap::beatsForSeconds(double seconds) const {
    if (!(seconds > 0.0)) return 0.0;
    auto it = std::upper_bound(segments_.begin(), segments_.end(), seconds,
                               [](double t, const Segment& s) { return t < s.seconds; });
    // The same search on segment start times. Example: 4 s lands in the segment starting at 2 s,
    // giving 4 + 2 × 60 / 60 = 6 beats.
    const Segment& s = *std::prev(it);
    return s.beat + (seconds - s.seconds) * s.bpm / 60.0;
}

// ---- Sequencer ----------------------------------------------------------------------------------

AVAudioSequencer::AVAudioSequencer(const std::shared_ptr<AVAudioEngine>& engine) : engine_(engine) {
    // The default clock counts seconds from the sequencer's construction.
    const auto origin = std::chrono::steady_clock::now();
    clock_ = [origin] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    };
    tempoTrack_->tempo_ = tempo_;
}

void AVAudioSequencer::setClock(Clock clock) {
    // The position is read on the old clock and then rebased on the new one, so switching clocks
    // does not move the position. An empty clock keeps the old clock but still rebases.
    const double position = currentPositionInBeats();
    if (clock) clock_ = std::move(clock);
    position_ = position;
    startedAt_ = now();
}

bool AVAudioSequencer::loadFromURL(const URL& url, AVMusicSequenceLoadOptions, Error* error) {
    // A forced failure is reported before anything is read, and the loaded tracks are kept.
    if (takeFailure(failLoads)) {
        setError(error, kAudioToolboxErr_InvalidSequenceType, "The file could not be loaded (forced failure).");
        return false;
    }
    MusicSequence sequence = nullptr;
    OSStatus status = NewMusicSequence(&sequence);
    if (status == noErr) {
        status = MusicSequenceFileLoad(sequence, url, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_ChannelsToTracks);
    }
    if (status != noErr) {
        // On failure `load` is never reached, so the previous tracks, position and state stay as
        // they were.
        if (sequence != nullptr) DisposeMusicSequence(sequence);
        const std::string reason = MusicSequenceFileErrorReason(status);
        setError(error, status,
                 "The MIDI file \xE2\x80\x9C" + url.path() + "\xE2\x80\x9D could not be read (status " +
                     std::to_string(status) + (reason.empty() ? "" : ": " + reason) + ").");
        return false;
    }
    // `load` copies everything it needs out of the platform sequence, so the sequence is disposed
    // of in either case.
    const bool ok = load(sequence, error);
    DisposeMusicSequence(sequence);
    return ok;
}

bool AVAudioSequencer::loadFromData(const std::vector<std::uint8_t>& data, AVMusicSequenceLoadOptions, Error* error) {
    if (takeFailure(failLoads)) {
        setError(error, kAudioToolboxErr_InvalidSequenceType, "The data could not be loaded (forced failure).");
        return false;
    }
    MusicSequence sequence = nullptr;
    OSStatus status = NewMusicSequence(&sequence);
    if (status == noErr) {
        status = MusicSequenceFileLoadData(sequence, data, kMusicSequenceFile_MIDIType,
                                           kMusicSequenceLoadSMF_ChannelsToTracks);
    }
    if (status != noErr) {
        if (sequence != nullptr) DisposeMusicSequence(sequence);
        const std::string reason = MusicSequenceFileErrorReason(status);
        setError(error, status,
                 "The MIDI data could not be read (status " + std::to_string(status) +
                     (reason.empty() ? "" : ": " + reason) + ").");
        return false;
    }
    const bool ok = load(sequence, error);
    DisposeMusicSequence(sequence);
    return ok;
}

bool AVAudioSequencer::load(MusicSequence sequence, Error* error) {
    std::vector<AVTempoMap::Change> changes;
    auto tempoTrack = std::make_shared<AVMusicTrack>();
    MusicTrack platformTempo = nullptr;
    if (MusicSequenceGetTempoTrack(sequence, &platformTempo) == noErr) {
        // Tempo changes come only from the tempo track. They build one map shared by the sequencer
        // and every track.
        tempoTrack->lengthInBeats_ = readTrack(platformTempo, tempoTrack->messages_, &changes);
    }
    auto tempo = std::make_shared<const AVTempoMap>(std::move(changes));
    UInt32 count = 0;
    // This failure returns before the commit below, so the previous material stays.
    if (MusicSequenceGetTrackCount(sequence, &count) != noErr) {
        setError(error, kAudioToolboxErr_NoSequence, "The sequence has no tracks.");
        return false;
    }
    std::vector<std::shared_ptr<AVMusicTrack>> tracks;
    for (UInt32 i = 0; i < count; ++i) {
        MusicTrack platformTrack = nullptr;
        if (MusicSequenceGetIndTrack(sequence, i, &platformTrack) != noErr) continue;
        auto track = std::make_shared<AVMusicTrack>();
        double end = readTrack(platformTrack, track->messages_, nullptr);
        Float64 length = 0.0;
        UInt32 size = sizeof length;
        // The track length is the later of its last event's end and the track's length property,
        // when that property is finite.
        if (MusicTrackGetProperty(platformTrack, kSequenceTrackProperty_TrackLength, &length, &size) == noErr &&
            std::isfinite(length)) {
            end = std::max(end, length);
        }
        track->lengthInBeats_ = end;
        track->tempo_ = tempo;
        tracks.push_back(std::move(track));
    }
    // Commit: stop, rewind and swap in the new material.
    playing_ = false;
    // Everything below runs only after every track was read; a load never leaves half-replaced
    // state.
    position_ = 0.0;
    pumped_ = 0.0;
    tempo_ = tempo;
    tempoTrack->tempo_ = tempo;
    tempoTrack_ = std::move(tempoTrack);
    tracks_ = std::move(tracks);
    userInfo_.clear();
    loaded_ = true;
    return true;
}

bool AVAudioSequencer::startAndReturnError(Error* error) {
    if (takeFailure(failStarts)) {
        setError(error, kAudioToolboxErr_CannotDoInCurrentContext, "The sequencer could not start (forced failure).");
        return false;
    }
    const auto engine = engine_.lock();
    // The engine is held weakly, so a destroyed engine fails like a stopped one.
    if (!engine || !engine->isRunning()) {
        setError(error, kAudioToolboxErr_InvalidPlayerState, "The audio engine is not running.");
        return false;
    }
    if (!loaded_) {
        setError(error, kAudioToolboxErr_NoSequence, "No MIDI file is loaded.");
        return false;
    }
    // A second start keeps the running transport without rebasing it.
    if (playing_) return true;
    startedAt_ = now();
    // Delivery starts at the current position, so messages before it are not replayed.
    pumped_ = position_;
    playing_ = true;
    return true;
}

void AVAudioSequencer::stop() {
    if (!playing_) return;
    // Freezes the position at the moment of stopping.
    position_ = currentPositionInBeats();
    playing_ = false;
}

double AVAudioSequencer::currentPositionInBeats() const {
    if (!playing_) return position_;
    // NaN, infinite and non-positive rates give speed 0, holding the position still.
    const double speed = (std::isfinite(rate_) && rate_ > 0.0f) ? double(rate_) : 0.0;
    const double elapsed = std::max(0.0, now() - startedAt_) * speed;
    // Converts through seconds so tempo changes crossed while playing are honoured. Example: at
    // beat 2 (1 s at 120 bpm), 1.5 s elapsed at rate 2 reaches 4 s, which is 4 + 2 × 60 / 60 = 6
    // beats on the map above.
    return tempo_->beatsForSeconds(tempo_->secondsForBeats(position_) + elapsed);
}

void AVAudioSequencer::setCurrentPositionInBeats(double beats) {
    // Non-finite values become 0 and negatives clamp to 0.
    position_ = std::isfinite(beats) ? std::max(0.0, beats) : 0.0;
    startedAt_ = now();
    // Resetting `pumped_` means a jump forward skips the messages in between, and a jump back
    // plays them again.
    pumped_ = position_;
}

double AVAudioSequencer::currentPositionInSeconds() const { return tempo_->secondsForBeats(currentPositionInBeats()); }

void AVAudioSequencer::setRate(float rate) {
    if (playing_) {
        // Time already elapsed at the old rate is folded into `position_` before the rate changes;
        // otherwise it would be rescaled.
        position_ = currentPositionInBeats();
        startedAt_ = now();
    }
    rate_ = rate;
}

std::size_t AVAudioSequencer::pump() {
    // Not playing delivers nothing, and `pumped_` does not move.
    if (!playing_) return 0;
    const double until = currentPositionInBeats();
    std::size_t delivered = 0;
    for (const auto& track : tracks_) {
        const auto destination = track->destinationAudioUnit();
        const auto unit = destination ? destination->auAudioUnit() : nullptr;
        const auto input = unit ? unit->scheduleMIDIEventBlock() : nullptr;
        // A track without a destination, unit or MIDI input is skipped, but `pumped_` still
        // advances past its messages.
        if (!input || !*input) continue;
        // The messages are in time order: start at the first one not yet due before.
        const auto& messages = track->messages_;
        // Delivers the half-open range from `pumped_` up to but not including `until`. A message
        // exactly on the boundary goes out once, on the next pump.
        auto m = std::lower_bound(messages.begin(), messages.end(), pumped_,
                                  [](const AVMusicTrack::Message& message, double beat) { return message.beat < beat; });
        // The block is the unit's: each message is a call into its module.
        module_calls::ModuleCall call(module_calls::ownerOfCallable(*input), module_calls::CallKind::property);
        for (; m != messages.end() && m->beat < until; ++m) {
            (*input)(AUEventSampleTimeImmediate, 0, static_cast<NSInteger>(m->bytes.size()), m->bytes.data());
            ++delivered;
        }
    }
    // Advances even when nothing was due, so the next pump starts where this one ended.
    pumped_ = until;
    return delivered;
}

namespace testing_support {

// Each count makes one later load fail, consumed by `takeFailure`.
void failNextSequencerLoads(int count) { failLoads.store(count); }
void failNextSequencerStarts(int count) { failStarts.store(count); }
void clearSequencerFailures() {
    // Zeroing both counters cancels any forced failures still pending.
    failLoads.store(0);
    failStarts.store(0);
}

}  // namespace testing_support
