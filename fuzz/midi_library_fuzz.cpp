// Fuzz target: the MIDI library's readers of Standard MIDI Files, each fed the input as a file
// and each made to write what it read and read that again. A file that loads must save, and
// every first save is compared with
// what the platform read from the input, event by event (the by-design differences are listed
// once, in `Differences` below); later generations must then stay as they are:
// - a sequence loaded (both load flags) and imported into its tree, converted to render
//   events, exported from the tree, saved and loaded again: the saved file holds the events the
//   input held, and from the second generation on the render events stay the same while note
//   durations stay exact in the records' 32-bit floats;
// - the single-track pattern: loaded (its tracks merged into one) and saved, it holds the
//   input's events, each once, generation after generation;
// - the pattern-sequence loader: the first save holds the input's events (the grid's stamps
//   aside), or, when a channel prefix past 15 left events without a cell, refuses with the
//   left-out status until the loss is accepted; once a loaded file is saved and loaded again,
//   every further save writes the same bytes (with exact durations);
// - the live sequencer's file load, a few render cycles of what it loaded, and its save and
//   reload: the save holds the input's events, and from the second generation on the same
//   render events (with exact durations; those at one time in any order);
// - the player wrapper's parsed load (sequence model import, then the platform player).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/support/EventEntry.h"
#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "fuzz/support/SmfMutator.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDISequencer.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDIFileCheck.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/URL.h"
#include "tests/support/RecordingSequenceDelegate.h"

namespace {

namespace fs = std::filesystem;

// Counts the import's reports, so the reporting path runs as it does in the program.
using CountingDelegate = testing_support::CountingSequenceDelegate;

std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using EventText = std::vector<std::tuple<std::int64_t, std::uint8_t, std::vector<std::uint8_t>>>;

EventText textOf(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events) {
    EventText out;
    for (const auto& e : events) {
        const AUMIDIEvent h = e->event();
        out.emplace_back(h.eventSampleTime, std::uint8_t(h.eventType), e->array());
    }
    return out;
}

// For the developer who looks into a failing input: the events, one line each.
void printEvents(const char* title, const EventText& events) {
    std::fprintf(stderr, "%s: %zu events\n", title, events.size());
    for (const auto& [time, type, bytes] : events) {
        std::fprintf(stderr, "  %lld type %u:", static_cast<long long>(time), unsigned(type));
        for (const auto b : bytes) std::fprintf(stderr, " %02X", unsigned(b));
        std::fprintf(stderr, "\n");
    }
}

// True while every note's duration is exact in ticks through the record's 32-bit float (below
// 2^22 ticks at the writer's 480 a beat); longer notes lose ticks on every save, and same-key
// notes may then pair differently.
bool durationsExact(const PatternNode* node) {
    if (!node) return true;
    for (const auto& e : node->eventChildren()) {
        const auto* note = dynamic_cast<const MidiNoteEvent*>(e.get());
        if (note && !(double(note->duration) * 480.0 < 4194304.0)) return false;
    }
    return true;
}

bool durationsExact(const MIDISequence& s) {
    const auto tree = s.getSequenceNodeField();
    if (!tree) return true;
    if (!durationsExact(tree->getTempoTrack().get())) return false;
    for (const auto& track : tree->tracks()) {
        if (!durationsExact(track.get())) return false;
    }
    return true;
}

bool durationsExact(const MIDIPatternSequence& grid) {
    for (const auto& section : grid.getSections()) {
        for (const auto& pattern : section->getPatterns()) {
            if (!durationsExact(pattern.get())) return false;
        }
    }
    return durationsExact(static_cast<const MIDISequence&>(grid));
}

// ---- What a save keeps -----------------------------------------------------------------------

// What a first save changes by design, all of it in this one place. Everything else a file
// holds must be in the saved file, as many times as in the input:
// - ends of track are no events (a save writes its own); tracks are not compared (the load
//   flags split and the exports move events between tracks), nor their lengths;
// - a note is compared as its start and its end: the reader pairs note-offs with note-ons first
//   in, first out, so overlapping notes of one key may pair otherwise after a save, starts and
//   ends staying where they were; a note of 2^22 ticks or more is not exact in its record's
//   32-bit duration, and a file holding one is not compared;
// - the pattern grid writes its own stamps (channel prefix and sequence number) in place of the
//   file's, and drops, with a warning, what a channel prefix above 15 leaves without a cell (a
//   file with such a prefix is not compared);
// - the saves that write their content through the library's event writers (the sequence's
//   and the pattern's tree, the pattern grid) do not write a system-exclusive node without bytes
//   (the platform takes none; a line says so): an empty escape (F7 00) is read as one;
// - every file the reader takes is saved: a first save may be refused only as too large
//   (kMusicSequenceErr_FileTooLarge), when the fillers that bridge gaps wider than a delta
//   (which the byte limit does not count) would take the file past the byte limit.
struct Differences {
    bool writers = false;     // the save goes through the event writers
    bool gridStamps = false;  // the pattern grid's save
};


// One event as a file carries it (fuzzing::Entry), its kind one of these.
enum Kind : char { kNoteOn = 'n', kNoteOff = 'o', kMessage = 'm', kTempo = 't', kMeta = 'x', kRaw = 'r', kOther = '?' };
using fuzzing::Entry;
using fuzzing::textOf;

Entry entry(long long tick, Kind kind, const std::uint8_t* bytes = nullptr, std::size_t count = 0) {
    return fuzzing::makeEntry(tick, kind, bytes, count);
}

// A file as the platform read it: its events, sorted, and what the comparison needs to know
// of them besides.
struct Reading {
    bool read = false;
    std::vector<Entry> events;
    bool noteTooLong = false;        // a note not exact in its record's duration
    int highestChannel = -1;         // of its notes and channel messages
    bool wideChannelPrefix = false;  // a channel prefix above 15
    bool wideSequenceNumber = false;  // a sequence number (read low byte first) past a grid's last section
    UInt32 tracks = 0;
};

// Every event of `sequence` (ticks at its resolution, a note as its start and its end).
void readSequence(MusicSequence sequence, Reading& r) {
    MusicTrack tempo = nullptr;
    if (MusicSequenceGetTempoTrack(sequence, &tempo) != noErr) return;
    SInt16 resolution = 480;
    UInt32 size = sizeof resolution;
    MusicTrackGetProperty(tempo, kSequenceTrackProperty_TimeResolution, &resolution, &size);
    const double ppq = resolution > 0 ? resolution : 480;
    auto tickOf = [&](double beats) { return static_cast<long long>(std::llround(beats * ppq)); };
    auto walk = [&](MusicTrack track) {
        MusicEventIterator it = nullptr;
        if (NewMusicEventIterator(track, &it) != noErr) return;
        Boolean has = 0;
        while (MusicEventIteratorHasCurrentEvent(it, &has) == noErr && has) {
            MusicTimeStamp time = 0;
            MusicEventType type = 0;
            const void* data = nullptr;
            UInt32 n = 0;
            if (MusicEventIteratorGetEventInfo(it, &time, &type, &data, &n) != noErr) break;
            const auto* d = static_cast<const std::uint8_t*>(data);
            const long long tick = tickOf(time);
            switch (type) {
                case kMusicEventType_MIDINoteMessage: {
                    MIDINoteMessage note;
                    std::memcpy(&note, d, sizeof note);
                    const long long end = tickOf(time + double(note.duration));
                    if (end - tick >= (1LL << 22)) r.noteTooLong = true;
                    r.highestChannel = std::max(r.highestChannel, int(note.channel & 0x0F));
                    const std::uint8_t off[3] = {note.channel, note.note, note.releaseVelocity};
                    r.events.push_back(entry(tick, kNoteOn, d, 3));
                    r.events.push_back(entry(end, kNoteOff, off, 3));
                    break;
                }
                case kMusicEventType_ExtendedTempo: {
                    double bpm = 0;
                    std::memcpy(&bpm, d, sizeof bpm);
                    const long long us = std::llround(60'000'000.0 / bpm);
                    const std::uint8_t bytes[3] = {std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)};
                    r.events.push_back(entry(tick, kTempo, bytes, 3));
                    break;
                }
                case kMusicEventType_Meta: {
                    std::uint32_t length = 0;
                    std::memcpy(&length, d + 4, 4);
                    length = std::min<std::uint32_t>(length, n - 8);
                    if (d[0] == 0x20 && length > 0 && d[8] > 15) r.wideChannelPrefix = true;
                    if (d[0] == 0x00 && length >= 2 && d[8] + 256 * d[9] >= MIDIPatternSequence::maxImportedSections) {
                        r.wideSequenceNumber = true;
                    }
                    Entry e = entry(tick, kMeta, d, 1);
                    e.append(reinterpret_cast<const char*>(d + 8), length);
                    r.events.push_back(std::move(e));
                    break;
                }
                case kMusicEventType_MIDIChannelMessage:
                    if (d[0] < 0xF0) r.highestChannel = std::max(r.highestChannel, int(d[0] & 0x0F));
                    r.events.push_back(entry(tick, kMessage, d, 3));
                    break;
                case kMusicEventType_MIDIRawData: {
                    std::uint32_t length = 0;
                    std::memcpy(&length, d, 4);
                    r.events.push_back(entry(tick, kRaw, d + 4, std::min<std::uint32_t>(length, n - 4)));
                    break;
                }
                default: {
                    const auto t = static_cast<std::uint8_t>(type);
                    r.events.push_back(entry(tick, kOther, &t, 1));
                    break;
                }
            }
            if (MusicEventIteratorNextEvent(it) != noErr) break;
        }
        DisposeMusicEventIterator(it);
    };
    walk(tempo);
    MusicSequenceGetTrackCount(sequence, &r.tracks);
    for (UInt32 i = 0; i < r.tracks; ++i) {
        MusicTrack track = nullptr;
        if (MusicSequenceGetIndTrack(sequence, i, &track) == noErr) walk(track);
    }
    std::sort(r.events.begin(), r.events.end());
}

// The file at `path` as the platform reads it with `flags`.
Reading readFile(const fs::path& path, MusicSequenceLoadFlags flags) {
    Reading r;
    MusicSequence sequence = nullptr;
    if (NewMusicSequence(&sequence) != noErr) fuzzing::fail("no new music sequence");
    r.read = MusicSequenceFileLoad(sequence, URL::fileURL(path.string()), kMusicSequenceFile_MIDIType, flags) == noErr;
    if (r.read) readSequence(sequence, r);
    DisposeMusicSequence(sequence);
    return r;
}

// The input file of this run as the platform reads it with each load flag, read once.
struct InputReadings {
    fs::path path;
    std::map<MusicSequenceLoadFlags, Reading> byFlags;
    const Reading& get(MusicSequenceLoadFlags flags) {
        auto it = byFlags.find(flags);
        if (it == byFlags.end()) it = byFlags.emplace(flags, readFile(path, flags)).first;
        return it->second;
    }
};
InputReadings gInput;

// Fails when a first save of a file that loads (with `flags`) wrote nothing, but for the one
// refusal listed in Differences; `status` is what the save reported.
void expectSaved(MusicSequenceLoadFlags flags, bool saved, OSStatus status, const char* what) {
    if (saved || !gInput.get(flags).read || status == kMusicSequenceErr_FileTooLarge) return;
    fuzzing::fail(std::string(what) + ": a file that loads is not saved (status " + std::to_string(status) + ")");
}

// The events a save of this kind need not keep (Differences above).
std::vector<Entry> kept(const std::vector<Entry>& events, const Differences& differences) {
    std::vector<Entry> out;
    out.reserve(events.size());
    for (const auto& e : events) {
        if (differences.writers && e[8] == kRaw && e.size() == 9) continue;
        if (differences.gridStamps && e[8] == kMeta && (e[9] == 0x20 || e[9] == 0x00)) continue;
        out.push_back(e);
    }
    return out;
}

// Fails when the file `saved` (read with load flag 0) does not hold the events the input held as
// the platform read it with `flags`, but for the differences named.
void expectSameEvents(MusicSequenceLoadFlags flags, const fs::path& saved, const Differences& differences,
                      const char* what) {
    const Reading& input = gInput.get(flags);
    if (!input.read) return;
    const Reading output = readFile(saved, 0);
    if (!output.read) fuzzing::fail(std::string(what) + ": the first save of a file that loads does not load");
    if (input.noteTooLong) return;
    if (differences.gridStamps && input.wideChannelPrefix) return;
    const std::vector<Entry> before = kept(input.events, differences);
    const std::vector<Entry> after = kept(output.events, differences);
    if (after == before) return;
    std::fprintf(stderr, "%s:\n", what);
    std::vector<Entry> lost, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    for (const auto& e : lost) std::fprintf(stderr, "  lost:  %s\n", textOf(e).c_str());
    for (const auto& e : added) std::fprintf(stderr, "  added: %s\n", textOf(e).c_str());
    fuzzing::fail(std::string(what) + ": the first save does not hold the events of the file loaded");
}

// ---- The readers ------------------------------------------------------------------------------

// Loads `file` into a new sequence with `flags`, imports it and returns its render events.
std::shared_ptr<MIDISequence> importFile(const fs::path& file, MusicSequenceLoadFlags flags,
                                         const std::shared_ptr<CountingDelegate>& delegate, EventText& events) {
    auto s = MIDISequence::make();
    s->setLoadFlag(flags);
    s->setDelegate(delegate);
    s->loadFromFile(URL::fileURL(file.string()));
    s->musicSequenceToSequenceNode();
    events = textOf(s->nodesToAUMIDIEvent(48000.0, 1));
    return s;
}

void checkSequence(const fs::path& input, MusicSequenceLoadFlags flags) {
    const fs::path& dir = fuzzing::scratchFolder();
    auto delegate = std::make_shared<CountingDelegate>();
    EventText first;
    auto s = importFile(input, flags, delegate, first);
    s->sequenceNodeToMusicSequence();
    fs::remove(dir / "sequence1.mid");
    fs::remove(dir / "sequence2.mid");
    s->saveToFile(URL::fileURL((dir / "sequence1.mid").string()));
    expectSaved(flags, fs::exists(dir / "sequence1.mid"), s->getSaveStatus(), "sequence");
    if (!fs::exists(dir / "sequence1.mid")) return;
    expectSameEvents(flags, dir / "sequence1.mid", Differences{.writers = true}, "sequence");

    EventText second;
    auto t = importFile(dir / "sequence1.mid", 0, delegate, second);
    t->sequenceNodeToMusicSequence();
    t->saveToFile(URL::fileURL((dir / "sequence2.mid").string()));
    if (!fs::exists(dir / "sequence2.mid")) {
        fuzzing::fail("a sequence saved, loaded and exported cannot be saved again");
    }
    EventText third;
    importFile(dir / "sequence2.mid", 0, delegate, third);
    if (third != second && durationsExact(*t)) {
        printEvents("after the first save", second);
        printEvents("after the second save", third);
        fuzzing::fail("a sequence exported, saved and imported again changed its events");
    }
    fs::remove(dir / "sequence1.mid");
    fs::remove(dir / "sequence2.mid");
}

// Saves `grid` to `file` (removed first) and loads that into a new grid; null when the save
// wrote nothing.
std::shared_ptr<MIDIPatternSequence> saveAndLoad(MIDIPatternSequence& grid, const fs::path& file) {
    fs::remove(file);
    grid.saveToFile(URL::fileURL(file.string()));
    if (!fs::exists(file)) return nullptr;
    auto loaded = MIDISequence::make<MIDIPatternSequence>();
    loaded->loadFromFile(URL::fileURL(file.string()));
    return loaded;
}

void checkPatternSequence(const fs::path& input) {
    const fs::path& dir = fuzzing::scratchFolder();
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->loadFromFile(URL::fileURL(input.string()));
    // A channel prefix past 15 and the events after it have no cell, nor has a sequence number
    // past the grid's last section: the grid's song lacks them, so its save refuses and writes
    // nothing until the loss is accepted; the checks below go on from there.
    if (const auto tree = grid->getSequenceNode(); tree != nullptr && tree->lackedEvents != 0) {
        if (!gInput.get(0).wideChannelPrefix && !gInput.get(0).wideSequenceNumber) {
            fuzzing::fail("pattern sequence: a file without a channel prefix past 15 or a sequence number past the "
                          "grid left events out of the grid");
        }
        fs::remove(dir / "grid0.mid");
        grid->saveToFile(URL::fileURL((dir / "grid0.mid").string()));
        if (grid->getSaveStatus() != kMusicSequenceErr_EventsLeftOut || fs::exists(dir / "grid0.mid")) {
            fuzzing::fail("pattern sequence: the save of a grid that lacks events of its file did not refuse");
        }
        tree->lackedEvents = 0;
    }
    auto second = saveAndLoad(*grid, dir / "grid1.mid");
    if (grid->getLoadStatus() == noErr) expectSaved(0, second != nullptr, grid->getSaveStatus(), "pattern sequence");
    if (!second) return;
    expectSameEvents(0, dir / "grid1.mid", Differences{.writers = true, .gridStamps = true}, "pattern sequence");
    // The first saves of a foreign file put every pattern on a track of its own behind its
    // stamps, and a pattern left with nothing but its stamps goes at the next save. From then on
    // a save writes what the load read.
    auto third = saveAndLoad(*second, dir / "grid2.mid");
    if (!third || !saveAndLoad(*third, dir / "grid3.mid")) {
        fuzzing::fail("a pattern sequence saved and loaded cannot be saved again");
    }
    if (readAll(dir / "grid3.mid") != readAll(dir / "grid2.mid") && durationsExact(*third)) {
        fuzzing::fail("a pattern sequence saved, loaded and saved again wrote other bytes");
    }
}

// The single-track pattern: its first save, and the save of that save loaded again, hold the
// input's events once each.
void checkPattern(const fs::path& input) {
    const fs::path& dir = fuzzing::scratchFolder();
    fs::path from = input;
    for (int generation = 1; generation <= 2; ++generation) {
        auto pattern = MIDISequence::make<MIDIPattern>();
        pattern->loadFromFile(URL::fileURL(from.string()));
        if (pattern->getLoadStatus() != noErr) return;
        const fs::path saved = dir / ("pattern" + std::to_string(generation) + ".mid");
        fs::remove(saved);
        pattern->saveToFile(URL::fileURL(saved.string()));
        if (!fs::exists(saved)) {
            if (generation == 1) {
                expectSaved(0, false, pattern->getSaveStatus(), "pattern");
                return;
            }
            fuzzing::fail("a pattern saved and loaded cannot be saved again");
        }
        expectSameEvents(0, saved, Differences{.writers = true}, "pattern");
        from = saved;
    }
}

// Saves what `from` holds to `file` (removed first) and loads that into `into`, by force;
// false when the save wrote nothing (what the file format cannot hold is refused).
bool saveAndLoad(AUMIDISequencer& from, AUMIDISequencer& into, const fs::path& file) {
    fs::remove(file);
    from.saveMIDIFile(URL::fileURL(file.string()));
    if (!fs::exists(file)) return false;
    if (!into.loadMIDIFile(URL::fileURL(file.string()), true)) {
        fuzzing::fail("the file the live sequencer saved does not load");
    }
    into.process(0, 512);
    into.deallocateRealtimeEventListHead();
    return true;
}

// The events in order of time, those at one time in a fixed order.
EventText sortedEvents(AUMIDISequencer& sequencer) {
    EventText events = textOf(sequencer.getEventList());
    std::sort(events.begin(), events.end());
    return events;
}

void checkLiveSequencer(const fs::path& input) {
    const fs::path& dir = fuzzing::scratchFolder();
    // Made once (they set up their render-side pools) and reset for every input.
    static AUMIDISequencer sequencer;
    static AUMIDISequencer second;
    static AUMIDISequencer third;
    for (AUMIDISequencer* s : {&sequencer, &second, &third}) {
        s->reset();
        s->process(0, 512);  // the render side takes the reset off the queue
        s->deallocateRealtimeEventListHead();
    }
    if (!sequencer.loadMIDIFile(URL::fileURL(input.string()), true)) return;
    // A few cycles of the loaded material, looping, as a host plays it.
    sequencer.isLooping = true;
    sequencer.start(0);
    for (AUEventSampleTime t = 0; t < 8 * 4096; t += 4096) {
        sequencer.process(t, 4096);
        sequencer.deallocateRealtimeEventListHead();
    }
    sequencer.stop();
    sequencer.process(8 * 4096, 512);
    sequencer.deallocateRealtimeEventListHead();

    // The first save normalises (the writer's resolution, note ends before starts at one
    // time); from then on a save and a load keep the events. Events at one time are compared
    // as a set.
    if (!saveAndLoad(sequencer, second, dir / "live1.mid")) {
        const auto loaded = sequencer.getSequence();
        expectSaved(kMusicSequenceLoadSMF_ChannelsToTracks, false, loaded ? loaded->getSaveStatus() : noErr,
                    "live sequencer");
        return;
    }
    expectSameEvents(kMusicSequenceLoadSMF_ChannelsToTracks, dir / "live1.mid", Differences{}, "live sequencer");
    if (!saveAndLoad(second, third, dir / "live2.mid")) {
        fuzzing::fail("the file the live sequencer saved and loaded cannot be saved again");
    }
    const EventText before = sortedEvents(second);
    const EventText after = sortedEvents(third);
    if (after != before && durationsExact(*second.getSequence())) {
        printEvents("saved and loaded", before);
        printEvents("saved and loaded again", after);
        fuzzing::fail("the file the live sequencer saved loads other events");
    }
}

void checkPlayerWrapper(const fs::path& input) {
    struct Rig {
        std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
        std::shared_ptr<MIDISequencer> wrapper = std::make_shared<MIDISequencer>();
        Rig() {
            if (!engine->enableManualRenderingMode(AVAudioFormat::standardFormat(48000.0, 2), 512)) {
                fuzzing::fail("the engine's manual rendering cannot be set up");
            }
            wrapper->connect(engine);
        }
    };
    static Rig rig;
    rig.wrapper->loadMIDIFileAndParse(URL::fileURL(input.string()));
    rig.wrapper->getLength();
    rig.wrapper->getPatches();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    const fs::path input = fuzzing::scratchFolder() / "input.mid";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    gInput = InputReadings{input, {}};
    if (checkMIDIFile(URL::fileURL(input.string())) == noErr) fuzzing::noteParsed();
    checkSequence(input, 0);
    checkSequence(input, kMusicSequenceLoadSMF_ChannelsToTracks);
    checkPattern(input);
    checkPatternSequence(input);
    checkLiveSequencer(input);
    checkPlayerWrapper(input);
    testing_support::drainMainQueue();  // the library logs through the main queue
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return fuzzing::mutateStandardMidiFile(data, size, maxSize, seed);
}
