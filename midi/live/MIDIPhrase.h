// MIDIPhrase: a short pattern (at most 16 beats) read from a Standard MIDI File into one flat,
// beat-ordered list of phrase events: note starts and ends and controller changes. The file is
// read through a 16-track sequence model whose import reports each event to the phrase. The
// chord phrases derive from it and the arranger keeps one as its drum track.
//
// Hold phrases in a shared_ptr: while loading, the phrase is its model's delegate, which the
// model holds weakly. Every call is [caller's thread]; one thread at a time. Messages are
// printed straight to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "midi/sequence/MIDISequence16.h"
#include "midi/live/PhraseEvent.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/foundation/URL.h"

class MIDIPhrase : public SequenceFoundDelegate, public std::enable_shared_from_this<MIDIPhrase> {
public:
    MIDIPhrase() = default;
    ~MIDIPhrase() override = default;
    MIDIPhrase(const MIDIPhrase&) = delete;
    MIDIPhrase& operator=(const MIDIPhrase&) = delete;

    // Beat limit: later events are dropped, note ends clipped to it.
    static constexpr std::int64_t MAXBEATLENGTH = 16;

    // The model of the last load (also of a load the model could not read).
    std::shared_ptr<MIDISequence16> sequence;
    // The events, ordered by position after a load.
    std::vector<PhraseEventPtr> events;
    // The file of the last load.
    std::optional<URL> currentURL;
    // Phrase length in whole beats, at most MAXBEATLENGTH.
    std::int64_t currentLength = 0;
    // Next id to hand out.
    std::int64_t currentID = 0;
    // Note number of the C that anchors generated chord notes.
    std::uint8_t baseC = 60;
    // Whether chord positions snap to a grid of `quantizePrecision` steps per beat.
    bool quantizeEvents = true;
    double quantizePrecision = 8.0;

    // The channel (0–15) every recorded note takes.
    std::int64_t getChannel() const { return channel_; }
    // [caller's thread] Refuses (with a line, keeping the old value) a channel outside 0–15:
    // it is stored into the status byte of every note.
    bool setChannel(std::int64_t channel);

    // [caller's thread] Replaces the content with the notes and controller changes of the file.
    // A missing file changes nothing. A file the model cannot read is refused too (the
    // previous content stays), with the model's error line and one of ours.
    virtual void loadPhrase(const URL& url);
    // [caller's thread] Writes the model (the file as loaded) to `url`; nothing without one.
    virtual void savePhrase(const URL& url);

    // Import callbacks: notes, controller changes and markers are used; the rest do nothing.
#define QOV_PHRASE_FOUND(name, Class) void name(const std::shared_ptr<Class>& event) override;
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_PHRASE_FOUND)
#undef QOV_PHRASE_FOUND

protected:
    // True when the file was read; `sequence` then holds the new model and `events` its events.
    bool loadEvents(const URL& url);

private:
    std::int64_t channel_ = 0;
};
