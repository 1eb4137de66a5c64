// The reading of a platform sequence straight into compact render events (importForPlayback):
// the import's own walk, with its platform calls, lines, channel assignments, patches and song
// length, but instead of filing a node per event into the tree it makes the event's render
// events at once, exactly as the playback conversion would make them from the node.
//
// The order is the conversion's: by time, then by key, and among equal ones in the order of
// making: the tempo events first, then the metas of the tree's tempo track (the conductor's
// names), then the events of tree track 0, 1, ... in the order the import filed them there (a
// note's note-off right after its note-on). Every event carries its key (its place, a note-off
// its note's end place; 0 for none), its run (0 for the tempo events, tree track + 1
// otherwise) and its place in the making of that run. The events of one platform track bound
// for one run come in (time, key, making) order, except the note-offs, which wait in a small
// heap until nothing made later can come before them; each stream then keys each time's events
// again as the conversion does (playback_conversion::keyTick: an event without a place after
// the one made before it), and the streams are merged by (time, key, run, making); last, a
// note struck where an earlier note of its key ends goes after that note's off, as in a save
// (playback_conversion::strikeAfterEnds over each time the merge makes). Streams and
// the result are held in chunks, and a stream's chunks are freed as the merge takes them, so
// the events are held about once at any time.
//
// Notes and channel messages of a known kind are read without a node; everything else is
// decoded into a node as the import does, converted at once without its lines, and, when its
// conversion prints anything, kept until the walk is over so its lines come where the
// conversion of a tree would print them.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/PlaybackConversion.h"
#include "midi/sequence/PlaybackList.h"
#include "midi/sequence/TrackEventDecoder.h"
#include "platform/audiotoolbox/MIDIChannelMessage.h"
#include "platform/audiotoolbox/MIDINoteMessage.h"

namespace {

using Event = PlaybackList::Event;
using playback_conversion::channelStatus;
using playback_conversion::noteOffTime;
using playback_conversion::timeOf;

// An event of a stream with its key: its place in the file's order (0: none).
struct Keyed {
    Event event;
    std::uint32_t key = 0;
};

// A note-off that carries its note's place in its duration's bits, with kBeganEarlier when the
// note began at an earlier time (the merge reads it and sets the duration back to 0).
Keyed offWithStart(Keyed off, AUEventSampleTime onTime, std::uint32_t startPlace) {
    off.event.payload = off.event.time > onTime ? startPlace | playback_conversion::kBeganEarlier : startPlace;
    return off;
}

// Marks a key that an event without a place took from the event before it (Stream::orderTimes).
constexpr std::uint32_t kDerived = 1u << 31;
constexpr std::uint32_t keyOf(std::uint32_t key) { return key & ~kDerived; }
// The place of an event with the key `key` (0: none).
constexpr std::uint32_t placeOf(std::uint32_t key) { return key & kDerived ? 0 : key; }

// Within one run: by time, then by key, then by the order of making.
bool before(const Keyed& a, const Keyed& b) {
    if (a.event.time != b.event.time) return a.event.time < b.event.time;
    if (a.key != b.key) return a.key < b.key;
    return a.event.order < b.event.order;
}

Event midiEvent(AUEventSampleTime time, double beats, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                std::uint16_t length, std::uint8_t cable) {
    Event e;
    e.time = time;
    e.beats = beats;
    e.type = AURenderEventType::MIDI;
    e.length = length;
    e.data[0] = b0;
    e.data[1] = length > 1 ? b1 : 0;
    e.data[2] = length > 2 ? b2 : 0;
    e.cable = cable;
    return e;
}

// The events of one platform track bound for one run, ascending by (time, key, order), in
// chunks (the keys beside the events, in chunks of their own).
class Stream {
public:
    explicit Stream(std::uint32_t run) : run_(run) {}
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&&) noexcept = default;

    std::uint32_t run() const { return run_; }
    std::size_t size() const { return size_; }

    // An event made now: whatever waits and comes before it goes first.
    void add(const Keyed& e) {
        while (!held_.empty() && before(held_.front(), e)) takeHeld();
        put(e);
    }
    // A note-off: it waits until nothing made later can come before it.
    void hold(const Keyed& e) {
        held_.push_back(e);
        std::push_heap(held_.begin(), held_.end(), later);
    }
    // At the end of the track: every waiting event, in order.
    void flush() {
        while (!held_.empty()) takeHeld();
        held_ = {};
    }
    // Each sample time's events as a save writes a tick (playback_conversion::keyTick): its
    // events taken in the order of making, keyed again and put in the order of their keys. A
    // key an event without a place takes from the one before it carries kDerived, so that the
    // merge knows each event's place (keyOf masks it).
    void orderTimes() {
        sortIfNeeded();
        // Only a time with an event without a place is keyed again.
        if (!unplaced_) return;
        std::vector<Keyed> group;
        std::vector<playback_conversion::TickEvent> tick;
        for (std::size_t i = 0; i < size_;) {
            std::size_t j = i + 1;
            bool unplaced = keyAt(i) == 0;
            for (; j < size_ && at(j).time == at(i).time; ++j) unplaced = unplaced || keyAt(j) == 0;
            // Events that all have places are in the order of their keys already.
            if (j - i > 1 && unplaced) {
                group.clear();
                for (std::size_t k = i; k < j; ++k) group.push_back({at(k), keyAt(k)});
                std::sort(group.begin(), group.end(),
                          [](const Keyed& a, const Keyed& b) { return a.event.order < b.event.order; });
                tick.clear();
                for (const Keyed& e : group) {
                    playback_conversion::TickEvent t;
                    t.place = e.key;
                    tick.push_back(t);
                }
                playback_conversion::keyTick(tick);
                for (std::size_t k = 0; k < group.size(); ++k)
                    group[k].key = tick[k].key | (tick[k].place == 0 ? kDerived : 0);
                std::stable_sort(group.begin(), group.end(),
                                 [](const Keyed& a, const Keyed& b) { return keyOf(a.key) < keyOf(b.key); });
                for (std::size_t k = i; k < j; ++k) {
                    at(k) = group[k - i].event;
                    keyAt(k) = group[k - i].key;
                }
            }
            i = j;
        }
    }

    // Times that went backwards (a negative sample rate, a note that ends before it starts)
    // break the order; such a stream is sorted as a whole.
    void sortIfNeeded() {
        if (sorted_) return;
        std::vector<Keyed> all;
        all.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) all.push_back({at(i), keyAt(i)});
        std::sort(all.begin(), all.end(), before);
        for (std::size_t i = 0; i < size_; ++i) {
            at(i) = all[i].event;
            keyAt(i) = all[i].key;
        }
        sorted_ = true;
    }

    // Reading, front first; a chunk is freed once it has been read.
    bool done() const { return read_ == size_; }
    const Event& front() const { return at(read_); }
    std::uint32_t frontKey() const { return keyAt(read_); }
    void pop() {
        ++read_;
        if ((read_ & (PlaybackList::kChunkSize - 1)) == 0 || read_ == size_) {
            chunks_[(read_ - 1) >> PlaybackList::kChunkShift].reset();
            keys_[(read_ - 1) >> PlaybackList::kChunkShift].reset();
        }
    }

private:
    // The heap's order (a type of its own, so that the heap's steps inline it).
    struct Later {
        bool operator()(const Keyed& a, const Keyed& b) const { return before(b, a); }
    };
    static constexpr Later later{};
    void takeHeld() {
        std::pop_heap(held_.begin(), held_.end(), later);
        put(held_.back());
        held_.pop_back();
    }
    void put(const Keyed& e) {
        if (size_ > 0 && sorted_) {
            const Event& last = at(size_ - 1);
            const std::uint32_t lastKey = keyAt(size_ - 1);
            if (e.event.time != last.time ? e.event.time < last.time
                                          : e.key != lastKey ? e.key < lastKey : e.event.order < last.order)
                sorted_ = false;
        }
        if (e.key == 0) unplaced_ = true;
        if ((size_ & (PlaybackList::kChunkSize - 1)) == 0) {
            chunks_.push_back(std::make_unique_for_overwrite<Event[]>(PlaybackList::kChunkSize));
            keys_.push_back(std::make_unique_for_overwrite<std::uint32_t[]>(PlaybackList::kChunkSize));
        }
        at(size_) = e.event;
        keyAt(size_++) = e.key;
    }
    Event& at(std::size_t i) { return chunks_[i >> PlaybackList::kChunkShift][i & (PlaybackList::kChunkSize - 1)]; }
    const Event& at(std::size_t i) const {
        return chunks_[i >> PlaybackList::kChunkShift][i & (PlaybackList::kChunkSize - 1)];
    }
    std::uint32_t& keyAt(std::size_t i) { return keys_[i >> PlaybackList::kChunkShift][i & (PlaybackList::kChunkSize - 1)]; }
    std::uint32_t keyAt(std::size_t i) const {
        return keys_[i >> PlaybackList::kChunkShift][i & (PlaybackList::kChunkSize - 1)];
    }

    std::uint32_t run_;
    std::vector<std::unique_ptr<Event[]>> chunks_;
    std::vector<std::unique_ptr<std::uint32_t[]>> keys_;
    std::size_t size_ = 0;
    std::size_t read_ = 0;
    std::vector<Keyed> held_;
    bool sorted_ = true;
    bool unplaced_ = false;  // an event without a place was put
};

// The merge's last step, one sample time at a time as the merge makes it: each note struck
// where an earlier note of its key ends goes after that note's off
// (playback_conversion::strikeAfterEnds), as a save writes the tick; then the time's events go
// into the result. Reads each event's place from its `order` (the merge puts it there) and a
// note-off's note's place from its duration's bits (offWithStart), and sets both back. The
// scratch is kept from one time to the next.
class TimePlacer {
public:
    explicit TimePlacer(PlaybackList& out) : out_(out) {}

    // The merge's next event; a later time first places the time before it.
    void add(const Event& e) {
        if (!group_.empty() && group_.front().time != e.time) flush();
        group_.push_back(e);
    }
    // The last time.
    void flush() {
        if (group_.size() > 1 && struck()) reorder();
        for (Event& e : group_) {
            bool off = false;
            if (noteOf(e, off) >= 0 && off) e.duration = 0.0f;
            e.order = 0;
            out_.appendSlot(e);
        }
        group_.clear();
    }

private:
    static std::int32_t noteOf(const Event& e, bool& off) {
        off = false;
        return e.type == AURenderEventType::MIDI && e.length <= 3 ? playback_conversion::noteOf(e.data, e.length, off)
                                                                  : -1;
    }
    // Whether a note-on comes before a note-off of an earlier note of its key (from the end:
    // the keys of such note-offs seen so far).
    // A key is marked for the time being looked at when its mark is that time's number.
    bool struck() {
        if (++mark_ == 0) {
            ending_.fill(0);
            mark_ = 1;
        }
        for (std::size_t k = group_.size(); k-- > 0;) {
            bool off = false;
            const std::int32_t note = noteOf(group_[k], off);
            if (note < 0) continue;
            std::uint32_t& ending = ending_[static_cast<std::size_t>(note)];
            if (!off) {
                if (ending == mark_) return true;
            } else if ((group_[k].payload & playback_conversion::kBeganEarlier) != 0) {
                ending = mark_;
            }
        }
        return false;
    }
    void reorder() {
        tick_.clear();
        for (const Event& e : group_) {
            playback_conversion::TickEvent t;
            t.place = e.order;
            t.note = noteOf(e, t.off);
            if (t.note >= 0 && t.off) {
                t.startPlace = e.payload & ~playback_conversion::kBeganEarlier;
                t.earlier = (e.payload & playback_conversion::kBeganEarlier) != 0;
            }
            tick_.push_back(t);
        }
        if (!playback_conversion::strikeAfterEnds(tick_, order_, scratch_)) return;
        moved_.assign(group_.begin(), group_.end());
        for (std::size_t k = 0; k < group_.size(); ++k) group_[k] = moved_[order_[k]];
    }

    PlaybackList& out_;
    std::vector<Event> group_;
    std::vector<Event> moved_;
    std::vector<playback_conversion::TickEvent> tick_;
    std::vector<std::uint32_t> order_;
    playback_conversion::StrikeScratch scratch_;
    std::array<std::uint32_t, 16 * 128> ending_{};  // by channel and key
    std::uint32_t mark_ = 0;
};

// Takes a node's render events (payloads go into the result at once) and notes whether its
// conversion prints anything; prints nothing itself.
struct CollectingSink {
    PlaybackList& out;
    std::uint8_t cable;
    Event made[2];
    int count = 0;
    bool printed = false;

    void midi(AUEventSampleTime time, double beats, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
              std::uint32_t length, double duration) {
        Event e = midiEvent(time, beats, b0, b1, b2, static_cast<std::uint16_t>(length), cable);
        e.duration = static_cast<float>(duration);
        if (count < 2) made[count++] = e;
    }
    void bytes(AURenderEventType type, const std::uint8_t* data, std::uint32_t n, AUEventSampleTime time,
               double beats, std::uint8_t meta) {
        Event e;
        e.time = time;
        e.beats = beats;
        e.type = type;
        e.length = static_cast<std::uint16_t>(n);
        std::memcpy(e.data, data, std::min<std::uint32_t>(n, 3));
        e.cable = cable;
        if (n > 3) e.payload = out.addPayload(data, n, meta, 0.0);
        if (count < 2) made[count++] = e;
    }
    void print(std::string_view) { printed = true; }
    void dump(const UserEvent&) { printed = true; }
};

// Prints what a node's conversion prints; makes nothing.
struct LineSink {
    void midi(AUEventSampleTime, double, std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t, double) {}
    void bytes(AURenderEventType, const std::uint8_t*, std::uint32_t, AUEventSampleTime, double, std::uint8_t) {}
    void print(std::string_view text) { safeprint(text); }
    void dump(const UserEvent& node) { node.dumpout(); }
};

// The slot of a record made elsewhere (its payload, when it has one, stored in `out`).
Event slotOf(const AUMIDIEventEx& record, PlaybackList& out) {
    const AUMIDIEvent header = record.event();
    Event e;
    e.time = header.eventSampleTime;
    e.beats = record.beats;
    e.type = header.eventType;
    e.reserved = header.reserved;
    e.length = header.length;
    std::memcpy(e.data, header.data, sizeof e.data);
    e.cable = header.cable;
    if (e.length > 3) e.payload = out.addPayload(record.data(), record.length(), record.meta, record.duration);
    else e.duration = static_cast<float>(record.duration);
    return e;
}

}  // namespace

PlaybackList MIDISequence::compactEvents(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events) {
    PlaybackList list;
    for (const auto& record : events) {
        if (record) list.appendSlot(slotOf(*record, list));
    }
    list.shrink();
    return list;
}

PlaybackList MIDISequence::importForPlayback(double samplerate, std::uint8_t cable) {
    const auto tree = getSequenceNodeField();
    if (getDelegate() || getMusicSequenceField() == nullptr || !tree) {
        musicSequenceToSequenceNode();
        return compactEvents(nodesToAUMIDIEvent(samplerate, cable));
    }
    const double beatLength = samplerate / 2.0;
    const double resolution = fileResolution();
    PlaybackList out;

    // Runs: 0 the tempo events, t + 1 the events of tree track t. The import adds a channel's
    // track to the tree when it first files an event there (never past getMaxTracks()), so
    // the runs of the tracks added are known from then on.
    std::uint32_t trackCount = 0;
    std::unordered_map<const PatternNode*, std::uint32_t> runOf;
    const auto knowNewTracks = [&] {
        const auto treeTracks = tree->tracks();
        for (auto t = trackCount; t < treeTracks.size(); ++t) {
            if (treeTracks[t]) runOf.emplace(treeTracks[t].get(), t + 1);
        }
        trackCount = static_cast<std::uint32_t>(treeTracks.size());
    };
    knowNewTracks();
    // Whether the tree has (or, as the import would, now adds) the track of `channel`.
    const auto haveChannelTrack = [&](std::uint8_t channel) {
        if (channel >= trackCount && channel < getMaxTracks()) {
            tree->growTo(static_cast<std::uint16_t>(channel + 1));
            knowNewTracks();
        }
        return channel < trackCount;
    };
    const std::uint32_t runCount = std::max<std::uint32_t>(trackCount, getMaxTracks()) + 1;
    // The place of each event in the making: one count over every run (places are compared
    // only within a run, where it gives the order of making as a count per run would).
    std::uint32_t nextOrder = 0;
    std::vector<std::vector<std::shared_ptr<EventNode>>> withLines(runCount);
    // The conductor's metas filed on the tree's tempo track: made after the tempo events (run 0).
    std::vector<std::shared_ptr<EventNode>> conductorMetas;
    std::vector<Stream> streams;
    std::size_t invalid = 0;

    const TrackEventDecoder decoder([](std::string_view line) { safeprint(line); }, "MIDISequence::", *this);
    auto& patches = modifyPatches();

    walkSequence([&](MusicTrack track, std::int64_t index) {
        const auto assignment = beginTrackRead(track, index);
        if (!assignment) return;
        TrackReading reading{track, index};
        // This track's stream for each run it reaches.
        const std::size_t firstStream = streams.size();
        std::vector<std::int32_t> streamOfRun(runCount, -1);
        auto streamFor = [&](std::uint32_t run) -> Stream& {
            if (streamOfRun[run] < 0) {
                streamOfRun[run] = static_cast<std::int32_t>(streams.size());
                streams.emplace_back(run);
            }
            return streams[static_cast<std::size_t>(streamOfRun[run])];
        };
        // A node the import would have filed takes its uid all the same, so the uids of the
        // nodes that are made come out as the import gives them.
        auto takeUid = [] { SequenceNode::takeCounter(); };
        auto numbered = [&](Event e, std::uint32_t key) {
            e.order = nextOrder++;
            return Keyed{e, key};
        };
        // Files a decoded node where the import files it and makes its render events.
        auto fileDecoded = [&](const DecodedEvent& event) {
            const auto container = placeInTree(tree.get(), event, reading);
            if (!container) return;
            if (tree->getTrackCount() != trackCount) knowNewTracks();
            // The links and uid filing gives the node (its conversion's dump prints them).
            if (auto track = std::dynamic_pointer_cast<TrackNode>(container)) event.node->track = track;
            else event.node->pattern = container;
            event.node->uid = SequenceNode::takeCounter();
            const auto found = runOf.find(container.get());
            if (found == runOf.end()) {
                // The tempo track's nodes: its metas play after the tempo events, as the
                // conversion of a tree makes them; its tempos are the tempo events.
                if (container == tree->getTempoTrack() && playback_conversion::isConductorMeta(*event.node)) {
                    conductorMetas.push_back(event.node);
                }
                return;
            }
            const std::uint32_t run = found->second;
            CollectingSink sink{out, cable, {}, 0, false};
            playback_conversion::convertNode(*event.node, beatLength, resolution, sink);
            // A node the conversion leaves out says why in a line and makes no event.
            if (sink.count == 0 && sink.printed) out.addSkipped();
            Stream& stream = streamFor(run);
            const auto* note = dynamic_cast<const MidiNoteEvent*>(event.node.get());
            for (int i = 0; i < sink.count; ++i) {
                if (sink.made[i].data[0] == 0) ++invalid;
                // A note's second event is its note-off, at the place of the note's end.
                const EventPlace place = i == 1 && note ? note->endPlace : event.node->place;
                const Keyed e = numbered(sink.made[i], place.value());
                if (i == 1 && note) stream.hold(offWithStart(e, sink.made[0].time, note->place.value()));
                else if (i == 1) stream.hold(e);
                else stream.add(e);
            }
            if (sink.printed) withLines[run].push_back(event.node);
        };

        walkTrack(track, index, [&](MusicTimeStamp time, MusicEventType type, const void* payload, UInt32 size,
                                    const MusicEventPlace& place) {
            ensureSongLength(time);
            // Notes and the channel messages of the five voice kinds: no node needed.
            if (type == kMusicEventType_MIDINoteMessage && payload != nullptr && size >= sizeof(MIDINoteMessage)) {
                MIDINoteMessage m;
                std::memcpy(&m, payload, sizeof m);
                const std::uint8_t channel = m.channel & 0x0F;
                if (haveChannelTrack(channel)) {
                    assignment->channel = channel;
                    const std::uint32_t run = channel + 1u;
                    Stream& stream = streamFor(run);
                    const AUEventSampleTime on = timeOf(time, beatLength);
                    Keyed start = numbered(midiEvent(on, time, channelStatus(STATUS_NOTEON, channel), m.note,
                                                     m.velocity, 3, cable),
                                           place.place);
                    start.event.duration = m.duration;
                    // The note's end, with its release velocity, at the place of its note-off.
                    const Keyed end = numbered(midiEvent(noteOffTime(on, time, m.duration, beatLength,
                                                                     place.endPlace != kMusicEventPlace_None,
                                                                     resolution),
                                                         time + static_cast<double>(m.duration),
                                                         channelStatus(STATUS_NOTEOFF, channel), m.note,
                                                         m.releaseVelocity, 3, cable),
                                               place.endPlace);
                    stream.add(start);
                    stream.hold(offWithStart(end, on, place.place));
                    takeUid();
                    return;
                }
            } else if (type == kMusicEventType_MIDIChannelMessage && payload != nullptr &&
                       size >= sizeof(MIDIChannelMessage)) {
                MIDIChannelMessage m;
                std::memcpy(&m, payload, sizeof m);
                const std::uint8_t kind = m.status & 0xF0;
                const std::uint8_t channel = m.status & 0x0F;
                const bool voice = kind == STATUS_PPRESSURE || kind == STATUS_CONTROLLER || kind == STATUS_PROGRAM ||
                                   kind == STATUS_CPRESSURE || kind == STATUS_PITCHBEND;
                if (voice && haveChannelTrack(channel)) {
                    assignment->channel = channel;
                    if (kind == STATUS_PROGRAM && channel < patches.size()) patches[channel] = m.data1;
                    const bool oneByte = kind == STATUS_PROGRAM || kind == STATUS_CPRESSURE;
                    const std::uint32_t run = channel + 1u;
                    streamFor(run).add(numbered(midiEvent(timeOf(time, beatLength), time, channelStatus(kind, channel),
                                                          m.data1, oneByte ? 0 : m.data2, oneByte ? 2 : 3, cable),
                                                place.place));
                    takeUid();
                    return;
                }
            }
            // Everything else as the import reads it: a node, filed where the import files it.
            const DecodedEvent event = decoder.decode(time, type, payload, size, place);
            if (!event.node) {
                // An extended note has no MIDI form to play: named and counted, as every event
                // the load cannot play.
                if (event.noNodeKind) {
                    safeprint("warning: " + noNodeEventName(index, time) + " has no MIDI form; it is not played.");
                    out.addSkipped();
                }
                return;
            }
            if (event.channelVoice) assignment->channel = event.node->channel;
            if (event.programChange && event.node->channel < patches.size()) {
                patches[event.node->channel] = static_cast<const MidiProgramChangeEvent&>(*event.node).value;
            }
            // A name goes on the track of the one channel the whole track uses, as the import
            // files it: the platform says which channels the track uses.
            if (waitsForTrackChannel(event, reading)) reading.learnChannels(voiceChannels(track));
            fileDecoded(event);
        }, true);
        for (std::size_t s = firstStream; s < streams.size(); ++s) streams[s].flush();
    });

    // The conversion: the tempo events first, then the lines of the tree tracks' nodes in
    // track order, then one line per event without a status byte.
    {
        Stream tempo(0);
        if (MusicTrack tempoTrack = getTempoTrack()) {
            for (const auto& record : getTempoEvents(tempoTrack, samplerate)) {
                Event e = slotOf(*record, out);
                e.order = nextOrder++;
                tempo.add({e, 0});
            }
        }
        for (const auto& node : conductorMetas) {
            CollectingSink sink{out, cable, {}, 0, false};
            playback_conversion::convertNode(*node, beatLength, resolution, sink);
            if (sink.count == 0 && sink.printed) out.addSkipped();
            for (int i = 0; i < sink.count; ++i) {
                if (sink.made[i].data[0] == 0) ++invalid;
                Event e = sink.made[i];
                e.order = nextOrder++;
                tempo.add({e, node->place.value()});
            }
            if (sink.printed) withLines[0].push_back(node);
        }
        conductorMetas.clear();
        if (tempo.size() > 0) streams.push_back(std::move(tempo));
    }
    LineSink lines;
    for (const auto& nodes : withLines) {
        for (const auto& node : nodes) playback_conversion::convertNode(*node, beatLength, resolution, lines);
    }
    withLines.clear();
    for (std::size_t i = 0; i < invalid; ++i) safeprint(playback_conversion::kInvalidEvent);

    // Merge the streams by (time, key, run, order). The heap holds each stream's first event's
    // key, so that ordering the heap reads no event.
    for (auto& stream : streams) stream.orderTimes();
    struct Head {
        AUEventSampleTime time;
        std::uint32_t key;
        std::uint32_t run;
        std::uint32_t order;
        std::size_t stream;
    };
    const auto headOf = [&](std::size_t s) {
        const Event& e = streams[s].front();
        return Head{e.time, keyOf(streams[s].frontKey()), streams[s].run(), e.order, s};
    };
    const auto after = [](const Head& x, const Head& y) {
        if (x.time != y.time) return x.time > y.time;
        if (x.key != y.key) return x.key > y.key;
        if (x.run != y.run) return x.run > y.run;
        return x.order > y.order;
    };
    std::vector<Head> heap;
    for (std::size_t s = 0; s < streams.size(); ++s) {
        if (!streams[s].done()) heap.push_back(headOf(s));
    }
    std::make_heap(heap.begin(), heap.end(), after);
    TimePlacer placer(out);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        const std::size_t s = heap.back().stream;
        heap.pop_back();
        Stream& stream = streams[s];
        // Take from this stream while it stays first.
        for (;;) {
            Event e = stream.front();
            e.order = placeOf(stream.frontKey());  // for the placer
            placer.add(e);
            stream.pop();
            if (stream.done()) break;
            const Head next = headOf(s);
            if (!heap.empty() && after(next, heap.front())) {
                heap.push_back(next);
                std::push_heap(heap.begin(), heap.end(), after);
                break;
            }
        }
    }
    placer.flush();
    out.shrink();
    return out;
}
