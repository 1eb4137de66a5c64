// Fuzz target: the MIDI library's readers of Standard MIDI Files, each fed the input as a file
// and each made to write what it read and read that again:
// - a sequence loaded (both load flags) and imported into its tree, converted to render
//   events, exported from the tree, saved and loaded again: from the second generation on,
//   the render events stay the same (the first export is where the library normalises) while
//   note durations stay exact in the records' 32-bit floats;
// - the pattern-sequence loader: once a loaded file is saved and loaded again, every further
//   save writes the same bytes (with exact durations);
// - the live sequencer's file load, a few render cycles of what it loaded, and its save and
//   reload: from the second generation on, the same render events (with exact durations;
//   those at one time in any order);
// - the player wrapper's parsed load (sequence model import, then the platform player).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "fuzz/support/SmfMutator.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDISequencer.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDIFileCheck.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/URL.h"

namespace {

namespace fs = std::filesystem;

// Counts the import's reports, so the reporting path runs as it does in the program.
class CountingDelegate final : public SequenceFoundDelegate {
public:
#define QOV_COUNT_FOUND(name, Class) \
    void name(const std::shared_ptr<Class>&) override { ++reports; }
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_COUNT_FOUND)
#undef QOV_COUNT_FOUND
    std::size_t reports = 0;
};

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
    if (!fs::exists(dir / "sequence1.mid")) return;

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
    auto second = saveAndLoad(*grid, dir / "grid1.mid");
    if (!second) return;
    // The first saves of a foreign file normalise it: events the writer does not carry (meta
    // types it does not know) are left out, and a pattern left with nothing but its stamps goes
    // at the next save. From then on a save writes what the load read.
    auto third = saveAndLoad(*second, dir / "grid2.mid");
    if (!third || !saveAndLoad(*third, dir / "grid3.mid")) {
        fuzzing::fail("a pattern sequence saved and loaded cannot be saved again");
    }
    if (readAll(dir / "grid3.mid") != readAll(dir / "grid2.mid") && durationsExact(*third)) {
        fuzzing::fail("a pattern sequence saved, loaded and saved again wrote other bytes");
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
    if (!saveAndLoad(sequencer, second, dir / "live1.mid")) return;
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
    if (checkMIDIFile(URL::fileURL(input.string())) == noErr) fuzzing::noteParsed();
    checkSequence(input, 0);
    checkSequence(input, kMusicSequenceLoadSMF_ChannelsToTracks);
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
