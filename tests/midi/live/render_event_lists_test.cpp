/*
 * Exercises the realtime render-event processors (the channel filter shared by all three, the
 * sorter, the splitter and the mixer) by handing them hand-built event chains and reading back the
 * chains they return. InputList builds the input as linked records in separately sized blocks, and
 * each test compares a snapshot taken before and after to show that no processor writes into it.
 * readChain walks a result the way a render cycle does, reading exactly the bytes each record's
 * length names, so with ASan and LeakSanitizer any read past a record or a leaked chain fails the
 * run. Warnings reach a captured output through the main queue, so tests drain that queue before
 * they start capturing and again before they read the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "midi/live/AUMIDIEventListMixer.h"
#include "midi/live/AUMIDIEventListSorter.h"
#include "midi/live/AUMIDIEventListSplitter.h"
#include "midi/live/ChannelFilter.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/MusicSequenceHelpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Record types used throughout. Only MIDI and SysEx records ever reach an output; Parameter
// records carrying a channel status are in the inputs to show that they are dropped.
constexpr auto kMIDI = AURenderEventType::MIDI;
constexpr auto kSysEx = AURenderEventType::MIDISysEx;
constexpr auto kParameter = AURenderEventType::Parameter;
// Nonzero, so readChain can tell a copied reserved byte from one that was rewritten: the sorter
// must pass 7 through, while the splitter and the mixer must produce 0.
constexpr std::uint8_t kInputReserved = 7;

// A render-event list as a host hands it over: records linked through next, the bytes past the
// inline three directly after each header. The records are never written by the code under test;
// fill() checks that.
class InputList {
public:
    // Appends a record whose length is the true byte count; addClaiming does the work and returns
    // the list so that calls can be chained.
    InputList& add(AUEventSampleTime time, Bytes bytes, AURenderEventType type = kMIDI, std::uint8_t cable = 0) {
        return addClaiming(time, bytes, std::uint16_t(bytes.size()), type, cable);
    }
    // A record that holds `bytes` (in a block just large enough for them) while its length field
    // says `claimed`: reading the claimed bytes would run past the block.
    InputList& addClaiming(AUEventSampleTime time, Bytes bytes, std::uint16_t claimed, AURenderEventType type = kMIDI,
                           std::uint8_t cable = 0) {
        // Block size in bytes is 24 plus the byte count (never counted below 3), rounded up to a
        // multiple of 8 so the block is whole uint64 words and aligned for the record's fields.
        // Three bytes give 27, which rounds up to 32; sysex(40) gives exactly 64.
        const std::size_t size = 8 * ((24 + std::max<std::size_t>(bytes.size(), 3) + 7) / 8);
        // make_unique of an array value-initialises it, so the block starts zeroed. That leaves
        // the last record's next null, and leaves zero bytes after short data, which is where the
        // {0xF8, 0, 0} in the bounds tests comes from.
        blocks_.push_back(std::make_unique<std::uint64_t[]>(size / 8));
        sizes_.push_back(size);
        auto* ev = reinterpret_cast<AURenderEvent*>(blocks_.back().get());
        ev->MIDI.eventSampleTime = time;
        ev->MIDI.eventType = type;
        ev->MIDI.reserved = kInputReserved;
        // The length field takes the claim, not bytes.size(), so a claim larger than the block is
        // written as given.
        ev->MIDI.length = claimed;
        ev->MIDI.cable = cable;
        std::memcpy(ev->MIDI.data, bytes.data(), bytes.size());
        // Links the previous record to this one, so the chain follows the order of the add calls
        // rather than time order.
        if (records_.size()) records_.back()->MIDI.next = ev;
        records_.push_back(ev);
        return *this;
    }
    // Null for an empty list; the processors are expected to return null for a null head.
    const AURenderEvent* head() const { return records_.empty() ? nullptr : records_.front(); }
    // Serialised contents, to check that nothing wrote into the input.
    std::string snapshot() const {
        std::string s;
        // Copies every whole block, header and next pointer included, so a write to any field of
        // any input record changes the string.
        for (std::size_t i = 0; i < records_.size(); ++i) s.append(reinterpret_cast<const char*>(records_[i]), sizes_[i]);
        return s;
    }

private:
    // Owns the blocks. The records point into them, so an InputList must outlive every chain read
    // from its head.
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::vector<std::size_t> sizes_;
    std::vector<AURenderEvent*> records_;
};

// One record as read back from a chain, in a form that can be compared and printed. The cable
// defaults to 0, which is what the splitter keeps from most inputs and what the mixer always
// writes.
struct Out {
    AUEventSampleTime time;
    AURenderEventType type;
    Bytes bytes;
    std::uint8_t cable = 0;
    bool operator==(const Out&) const = default;
};

// Lets gtest print a mismatched Out, with its bytes in hex.
std::ostream& operator<<(std::ostream& os, const Out& o) {
    os << "{t=" << o.time << " type=" << int(o.type) << " cable=" << int(o.cable) << " bytes=";
    for (auto b : o.bytes) os << std::hex << int(b) << ' ' << std::dec;
    return os << "}";
}

// Reads a chain the way a render cycle does: every byte its length names. The splitter and the
// mixer write reserved 0; the sorter copies the input's.
std::vector<Out> readChain(const AURenderEvent* head, std::uint8_t reserved = 0) {
    std::vector<Out> out;
    // Follows head.next until null, reaching each record through its MIDI view.
    for (auto* r = head; r; r = r->head.next) {
        EXPECT_EQ(r->MIDI.reserved, reserved);
        // The byte count comes from the record's own length field, so a processor that did not cut
        // a false claim would make this read run past the record.
        const std::size_t n = std::max<std::size_t>(r->MIDI.length, 0);
        out.push_back({r->MIDI.eventSampleTime, r->MIDI.eventType, Bytes(r->MIDI.data, r->MIDI.data + n), r->MIDI.cable});
    }
    return out;
}

// System-exclusive data of n bytes: F0 first, F7 last, and (i*7)&0x7F between them, so every byte
// is a data byte and any shift or loss shows up in a comparison. For n = 5 this gives F0 07 0E 15
// F7.
Bytes sysex(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i == 0 ? 0xF0 : (i == n - 1 ? 0xF7 : (i * 7) & 0x7F));
    return b;
}

// ---- Channel filter ------------------------------------------------------------------------

TEST(ChannelFilterTest, OperationSequencesGiveTheChannelList) {
    using Op = void (*)(ChannelFilter&);
    // Each case applies its operations in order to a new filter and names the channel list
    // expected after them.
    struct Case {
        const char* name;
        std::vector<Op> ops;
        Bytes channels;
    };
    // A new filter enables channels 0 to 15 in ascending order.
    const Bytes all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Taken together, the cases show that an unmuted channel is appended at the end of the list,
    // that repeated mutes and unmutes leave no duplicates, and that channels outside 0..15 (16,
    // 20, 255) are ignored by mute, unmute and solo alike.
    const std::vector<Case> cases = {
        {"new", {}, all},
        {"muteAll", {[](ChannelFilter& f) { f.muteAll(); }}, {}},
        {"muteAll unmuteAll", {[](ChannelFilter& f) { f.muteAll(); }, [](ChannelFilter& f) { f.unmuteAll(); }}, all},
        {"solo 3, solo 16, unmute 5",
         {[](ChannelFilter& f) { f.solo(3); }, [](ChannelFilter& f) { f.solo(16); }, [](ChannelFilter& f) { f.unmute(5); }},
         {3, 5}},
        {"mute 5 twice, unmute 5 twice",
         {[](ChannelFilter& f) { f.mute(5); }, [](ChannelFilter& f) { f.mute(5); }, [](ChannelFilter& f) { f.unmute(5); },
          [](ChannelFilter& f) { f.unmute(5); }},
         {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5}},
        {"mute 20, unmute 20", {[](ChannelFilter& f) { f.mute(20); }, [](ChannelFilter& f) { f.unmute(20); }}, all},
        {"mute 0, unmute 0",
         {[](ChannelFilter& f) { f.mute(0); }, [](ChannelFilter& f) { f.unmute(0); }},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}},
        {"solo 255 on new", {[](ChannelFilter& f) { f.solo(255); }}, all},
        {"muteAll, unmute 9, reset", {[](ChannelFilter& f) { f.muteAll(); }, [](ChannelFilter& f) { f.unmute(9); },
                                      [](ChannelFilter& f) { f.reset(); }}, all},
    };
    // A fresh filter for each case, so no state carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelFilter f;
        for (auto op : c.ops) op(f);
        EXPECT_EQ(f.channels(), c.channels);
        // Goes through every byte value, so the check also shows that filters() is true for every
        // channel from 16 to 255.
        for (int ch = 0; ch < 256; ++ch) {
            const bool enabled = std::find(c.channels.begin(), c.channels.end(), ch) != c.channels.end();
            EXPECT_EQ(f.filters(std::uint8_t(ch)), !enabled) << "channel " << ch;
        }
    }
}

// All three processors are ChannelFilters, and each starts with 16 channels enabled: channel 15
// passes, and 16 is filtered.
TEST(ChannelFilterTest, EveryProcessorStartsWithAllChannelsEnabled) {
    AUMIDIEventListSorter sorter;
    AUMIDIEventListSplitter splitter;
    AUMIDIEventListMixer mixer;
    for (const ChannelFilter* f : {static_cast<const ChannelFilter*>(&sorter), static_cast<const ChannelFilter*>(&splitter),
                                   static_cast<const ChannelFilter*>(&mixer)}) {
        EXPECT_EQ(f->channels().size(), 16u);
        EXPECT_FALSE(f->filters(15));
        EXPECT_TRUE(f->filters(16));
    }
}

// ---- Sorter --------------------------------------------------------------------------------

TEST(AUMIDIEventListSorterTest, SortsShiftsAndFilters) {
    // setup is null when the sorter is used as constructed.
    struct Case {
        const char* name;
        AUEventSampleTime offset;
        void (*setup)(AUMIDIEventListSorter&);
        std::vector<Out> expected;
    };
    // Input: 300 ch0 note-on, 100 ch5 note-on, 200 ch0 CC, 200 ch5 note-off (equal time, after CC),
    // SysEx, clock, parameter event holding a channel status, a data byte as status.
    InputList in;
    // Eight records. Only the four channel messages of type MIDI can come out; the SysEx, the
    // clock, the Parameter record and the 0x45 record, whose first byte is a data byte, are all
    // dropped.
    in.add(300, {0x90, 60, 100})
        .add(100, {0x95, 61, 90})
        .add(200, {0xB0, 7, 80})
        .add(200, {0x85, 61, 0})
        .add(150, sysex(8), kSysEx)
        .add(150, {0xF8}, kMIDI)
        .add(150, {0x90, 1, 1}, kParameter)
        .add(150, {0x45, 1, 1});
    // Taken before any case runs and compared only after all of them, so a write by any case shows
    // up.
    const std::string before = in.snapshot();
    // Sorted by time: on5 at 100, then cc0 and off5 both at 200, then on0 at 300. The two at 200
    // must keep their input order, which puts the CC first.
    const Out on0{300, kMIDI, {0x90, 60, 100}}, on5{100, kMIDI, {0x95, 61, 90}}, cc0{200, kMIDI, {0xB0, 7, 80}},
        off5{200, kMIDI, {0x85, 61, 0}};
    // Adds the offset to an Out's time without changing the original.
    auto shifted = [](Out o, AUEventSampleTime d) { o.time += d; return o; };
    const std::vector<Case> cases = {
        {"all channels", 0, nullptr, {on5, cc0, off5, on0}},
        {"offset 64", 64, nullptr, {shifted(on5, 64), shifted(cc0, 64), shifted(off5, 64), shifted(on0, 64)}},
        {"negative offset", -100, nullptr, {shifted(on5, -100), shifted(cc0, -100), shifted(off5, -100), shifted(on0, -100)}},
        {"mute 5", 0, [](AUMIDIEventListSorter& s) { s.mute(5); }, {cc0, on0}},
        {"solo 5", 0, [](AUMIDIEventListSorter& s) { s.solo(5); }, {on5, off5}},
        {"all muted", 0, [](AUMIDIEventListSorter& s) { s.muteAll(); }, {}},
    };
    // A fresh sorter for each case, so muting in one case cannot affect another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AUMIDIEventListSorter sorter;
        if (c.setup) c.setup(sorter);
        // The offset is added to each passing record's time. In the negative case on5 comes out at
        // 0.
        AURenderEvent* head = sorter.sortEvents(in.head(), c.offset);
        // lastResult() returns the chain built by the most recent call.
        EXPECT_EQ(head, sorter.lastResult());
        // The sorter copies the input's reserved byte, so the check expects 7 rather than 0.
        EXPECT_EQ(readChain(head, kInputReserved), c.expected);
        // tempListSort holds one copy of each passing record in sorted order, and each copy's next
        // stays null. The returned chain is therefore made of other records, not of these copies.
        ASSERT_EQ(sorter.tempListSort().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(sorter.tempListSort()[i].MIDI.eventSampleTime, c.expected[i].time);
            EXPECT_EQ(sorter.tempListSort()[i].MIDI.next, nullptr);
        }
    }
    EXPECT_EQ(in.snapshot(), before);
}

TEST(AUMIDIEventListSorterTest, ChainLifetime) {
    AUMIDIEventListSorter sorter;
    // A null list gives no chain and clears lastResult.
    EXPECT_EQ(sorter.sortEvents(nullptr), nullptr);
    EXPECT_EQ(sorter.lastResult(), nullptr);

    InputList a;
    a.add(5, {0x90, 1, 1}).add(3, {0x91, 2, 2});
    ASSERT_NE(sorter.sortEvents(a.head()), nullptr);
    // A list in which nothing passes: no chain, and the copies of the previous chain stay.
    InputList none;
    // A clock and a record led by a data byte: neither is a channel message, so nothing passes.
    none.add(1, {0xF8}).add(2, {0x20, 1, 1});
    EXPECT_EQ(sorter.sortEvents(none.head()), nullptr);
    EXPECT_EQ(sorter.lastResult(), nullptr);
    // The two sorted copies from list a are still there, because an empty result does not clear
    // tempListSort.
    EXPECT_EQ(sorter.tempListSort().size(), 2u);

    // Consecutive calls free the previous chain (LeakSanitizer checks), and so does destruction.
    for (int i = 0; i < 3; ++i) ASSERT_NE(sorter.sortEvents(a.head(), i), nullptr);
    // Freeing twice in a row must be harmless, and a later sort must still work afterwards.
    sorter.deallocateRealtimeEventListHead();
    EXPECT_EQ(sorter.lastResult(), nullptr);
    sorter.deallocateRealtimeEventListHead();
    EXPECT_NE(sorter.sortEvents(a.head()), nullptr);
}

// Adding the offset saturates at the limits of AUEventSampleTime instead of wrapping around.
TEST(AUMIDIEventListSorterTest, OffsetSaturatesAtTheLimitsOfTime) {
    constexpr auto kMax = std::numeric_limits<AUEventSampleTime>::max();
    constexpr auto kMin = std::numeric_limits<AUEventSampleTime>::min();
    InputList in;
    // One record just below the maximum time and one just above the minimum.
    in.add(kMax - 1, {0x90, 1, 1}).add(kMin + 1, {0x80, 1, 0});
    AUMIDIEventListSorter sorter;
    auto out = readChain(sorter.sortEvents(in.head(), 10), kInputReserved);
    ASSERT_EQ(out.size(), 2u);
    // With +10, kMax-1 clamps to kMax and kMin+1 becomes kMin+11; after sorting, kMin+11 comes
    // first.
    EXPECT_EQ(out[0].time, kMin + 11);
    EXPECT_EQ(out[1].time, kMax);
    out = readChain(sorter.sortEvents(in.head(), -10), kInputReserved);
    // With -10, kMin+1 clamps to kMin and kMax-1 becomes kMax-11.
    EXPECT_EQ(out[0].time, kMin);
    EXPECT_EQ(out[1].time, kMax - 11);
}

// A channel message has at most its three inline bytes: a record whose length claims more is
// copied with those three (and its length cut to 3), never read past its end, and a warning
// names the claim. Every processor, either record type, either mixer list.
TEST(RenderEventListBounds, ChannelMessageClaimingMoreBytesKeepsItsThree) {
    // One instance of each processor serves every round, so each round also replaces or frees the
    // previous round's chain.
    AUMIDIEventListSorter sorter;
    AUMIDIEventListSplitter splitter;
    AUMIDIEventListMixer mixer;
    struct Case {
        const char* name;
        // The prefix each processor puts on its warnings.
        const char* who;
        // The reserved value its output is expected to carry.
        std::uint8_t reserved;
        std::function<const AURenderEvent*(const AURenderEvent*)> run;
    };
    // The splitter takes instance 3 because every channel message in the input is on channel 3;
    // the mixer is fed through list 1 and through list 2 in turn, both with offset 0.
    const Case cases[] = {
        {"sorter", "AUMIDIEvents::sortEvents()", kInputReserved,
         [&](const AURenderEvent* in) { return sorter.sortEvents(in); }},
        {"splitter", "AUMIDIEvents::splitRealtimeEventListHead()", 0,
         [&](const AURenderEvent* in) { return splitter.splitRealtimeEventListHead(in, 3); }},
        {"mixer list 1", "AUMIDIEvents::mixEvents()", 0,
         [&](const AURenderEvent* in) { return mixer.mixEvents(in, nullptr, 0, 0); }},
        {"mixer list 2", "AUMIDIEvents::mixEvents()", 0,
         [&](const AURenderEvent* in) { return mixer.mixEvents(nullptr, in, 0, 0); }},
    };
    // Flushes warnings that earlier tests left on the main queue, so they do not land in this
    // capture.
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;
    for (const auto& c : cases) {
        // The record type does not change the rule: a channel status keeps three bytes even in a
        // SysEx record, and the type is passed through as it was.
        for (const AURenderEventType type : {kMIDI, kSysEx}) {
            SCOPED_TRACE(std::string(c.name) + (type == kMIDI ? " MIDI" : " SysEx"));
            InputList in;
            // Each block holds 32 bytes, so reading the claimed 200 bytes would run far past it.
            // The claim of 4 runs only one byte over.
            in.addClaiming(9, {0xB3, 7, 100}, 200, type).add(10, {0x93, 60, 90}).addClaiming(11, {0xE3, 1, 64}, 4, type);
            const std::string before = in.snapshot();
            // readChain reads each output record's length, so getting exactly three bytes back
            // shows the length was cut to 3.
            EXPECT_EQ(readChain(c.run(in.head()), c.reserved),
                      (std::vector<Out>{{9, type, {0xB3, 7, 100}}, {10, kMIDI, {0x93, 60, 90}}, {11, type, {0xE3, 1, 64}}}));
            EXPECT_EQ(in.snapshot(), before);
            // The warnings are posted to the main queue, so it has to be drained before the
            // captured text is read.
            testing_support::drainMainQueue();
            const std::string who = c.who;
            EXPECT_EQ(out.text(), who + " : WARNING: A channel message claims 200 data bytes; only its 3 are kept.\n" +
                                      who + " : WARNING: A channel message claims 4 data bytes; only its 3 are kept.\n");
            // Clears the capture, so each round checks only its own two warnings.
            out.clear();
            // The splitter keeps the chain for instance 3 until it is freed; this frees it before
            // the next round.
            splitter.deallocateRealtimeEventListHead(3);
        }
    }
}

// System-exclusive data keep every byte their length names, in the splitter's system chain and
// in what the mixer sets aside.
TEST(RenderEventListBounds, SystemExclusiveDataKeepEveryByte) {
    InputList in;
    in.add(9, sysex(40), kSysEx).add(10, {0x93, 60, 90});
    AUMIDIEventListSplitter splitter;
    // Instance -1 selects the system chain: the sysex record comes out with all 40 bytes and the
    // channel note is left out.
    EXPECT_EQ(readChain(splitter.splitRealtimeEventListHead(in.head(), -1)), (std::vector<Out>{{9, kSysEx, sysex(40)}}));
    AUMIDIEventListMixer mixer;
    // The mixer sets the sysex record aside in specialEvents, and array() holds all of its bytes.
    mixer.mixEvents(in.head(), nullptr, 0, 0);
    ASSERT_EQ(mixer.specialEvents.size(), 1u);
    EXPECT_EQ(mixer.specialEvents[0]->array(), sysex(40));
}

// A short MIDI record (type MIDI) never holds more than its three inline bytes, whatever its
// status: one whose length claims more is copied with those three, never read past its record,
// with a warning naming the claim. Only a record of type SysEx brings the bytes its length names
// (see SystemRecordsOfTypeSysExKeepEveryByte). Both paths that take system messages: the
// splitter's system chain and the mixer's set-aside list.
TEST(RenderEventListBounds, SystemMessageClaimingMoreBytesKeepsItsThree) {
    // Type MIDI records with system statuses. Each holds at most three real bytes in its block,
    // while its length claims 200 or 4.
    InputList in;
    in.addClaiming(9, {0xF0, 0x7E, 0x7F}, 200)
        .addClaiming(10, {0xF8}, 200)
        .addClaiming(11, {0xFD, 0x06}, 200)
        .addClaiming(12, {0xF2, 0x10, 0x20}, 4)
        .add(13, sysex(40), kSysEx);
    // The clock and the two-byte record come back padded to three bytes with the zeros of their
    // blocks, because the length is cut to exactly 3. The SysEx record keeps all 40 bytes.
    const std::vector<Out> expected = {{9, kMIDI, {0xF0, 0x7E, 0x7F}},
                                       {10, kMIDI, {0xF8, 0, 0}},
                                       {11, kMIDI, {0xFD, 0x06, 0}},
                                       {12, kMIDI, {0xF2, 0x10, 0x20}},
                                       {13, kSysEx, sysex(40)}};
    // Four warnings, one per record with a false claim, in input order and labelled as system
    // messages.
    const auto warnings = [](const std::string& who) {
        return who + " : WARNING: A system message claims 200 data bytes; only its 3 are kept.\n" + who +
               " : WARNING: A system message claims 200 data bytes; only its 3 are kept.\n" + who +
               " : WARNING: A system message claims 200 data bytes; only its 3 are kept.\n" + who +
               " : WARNING: A system message claims 4 data bytes; only its 3 are kept.\n";
    };
    const std::string before = in.snapshot();
    // Flushes earlier output so that only this test's warnings are captured.
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;

    AUMIDIEventListSplitter splitter;
    // The splitter puts every system record, of either type, on its system chain.
    EXPECT_EQ(readChain(splitter.splitRealtimeEventListHead(in.head(), -1)), expected);
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text(), warnings("AUMIDIEvents::splitRealtimeEventListHead()"));
    out.clear();

    for (const bool firstList : {true, false}) {
        SCOPED_TRACE(firstList ? "mixer list 1" : "mixer list 2");
        AUMIDIEventListMixer mixer;
        // No channel message passes, so the mixer returns no chain and sets all five records
        // aside.
        EXPECT_EQ(mixer.mixEvents(firstList ? in.head() : nullptr, firstList ? nullptr : in.head(), 0, 0), nullptr);
        std::vector<Out> aside;
        for (const auto& e : mixer.specialEvents) {
            // Each set-aside record's length matches the number of bytes it holds.
            EXPECT_EQ(e->event().length, e->array().size());
            aside.push_back({e->event().eventSampleTime, e->event().eventType, e->array()});
        }
        EXPECT_EQ(aside, expected);
        testing_support::drainMainQueue();
        EXPECT_EQ(out.text(), warnings("AUMIDIEvents::mixEvents()"));
        out.clear();
    }
    EXPECT_EQ(in.snapshot(), before);
}

// A record of type SysEx holds every byte its length names, after its header, whatever system
// status it carries: system exclusive, an F7-led continuation, the library's own meta records
// (status 0xFD: type, length, then the text; "Chorus 2" is 11 bytes) and other system statuses.
// The splitter's system chain and the mixer's set-aside list keep them whole, with no warning.
// Each input record is a block just large enough for its bytes, so a read past them shows
// under ASan.
TEST(RenderEventListBounds, SystemRecordsOfTypeSysExKeepEveryByte) {
    // Status, type and the length 8, then the eight characters: 11 bytes in all.
    const Bytes marker = {0xFD, 0x06, 8, 'C', 'h', 'o', 'r', 'u', 's', ' ', '2'};
    const Bytes text = {0xFD, 0x01, 40, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                        'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2',
                        '3', '4', '5', '6', '7', '8', '9', '.', ',', ';', ':', '!'};
    // A continuation led by F7 instead of F0.
    const Bytes continuation = {0xF7, 0x10, 0x20, 0x30, 0x40, 0xF7};
    const Bytes tempo = {0xFD, 0x51, 3, 0x07, 0xA1, 0x20};
    // The note on channel 3 is the only channel message, so it is the one record that stays off
    // the system paths.
    InputList in;
    in.add(1, marker, kSysEx)
        .add(2, {0x93, 60, 90})
        .add(3, continuation, kSysEx)
        .add(4, text, kSysEx)
        .add(5, sysex(5), kSysEx)
        .add(6, tempo, kSysEx)
        .add(7, {0xFD, 0x2F}, kSysEx);
    // Every SysEx record, in input order, byte for byte.
    const std::vector<Out> expected = {{1, kSysEx, marker},   {3, kSysEx, continuation}, {4, kSysEx, text},
                                       {5, kSysEx, sysex(5)}, {6, kSysEx, tempo},        {7, kSysEx, {0xFD, 0x2F}}};
    const std::string before = in.snapshot();
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;

    AUMIDIEventListSplitter splitter;
    // The splitter's system chain keeps every SysEx record whole.
    EXPECT_EQ(readChain(splitter.splitRealtimeEventListHead(in.head(), -1)), expected);
    for (const bool firstList : {true, false}) {
        SCOPED_TRACE(firstList ? "mixer list 1" : "mixer list 2");
        AUMIDIEventListMixer mixer;
        // The mixer's chain holds only the note; the rest are in specialEvents.
        const auto chain = readChain(mixer.mixEvents(firstList ? in.head() : nullptr, firstList ? nullptr : in.head(), 0, 0));
        EXPECT_EQ(chain, (std::vector<Out>{{2, kMIDI, {0x93, 60, 90}}}));
        std::vector<Out> aside;
        for (const auto& e : mixer.specialEvents) {
            EXPECT_EQ(e->event().length, e->array().size());
            aside.push_back({e->event().eventSampleTime, e->event().eventType, e->array()});
        }
        EXPECT_EQ(aside, expected);
    }
    testing_support::drainMainQueue();
    // Not one warning in the whole test: SysEx records never count as claiming more than they
    // hold.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(in.snapshot(), before);
}

// The library's own records, as nodesToAUMIDIEvent makes them from a sequence with a marker
// ("Chorus 2"), a text, a system-exclusive message and an F7-led one, chained as a render list:
// every system record reaches the splitter's system chain and the mixer's set-aside list with
// every byte it holds, and no warning.
TEST(RenderEventListBounds, TheLibrarysOwnSystemRecordsKeepEveryByte) {
    // A platform sequence with a note, two meta events and two raw system messages at beats 0 to
    // 2.5.
    seq_test::OwnedSequence platform;
    const MusicTrack t = platform.newTrack();
    ASSERT_EQ(seq_test::note(t, 0.0, 2, 60), noErr);
    ASSERT_EQ(seq_test::meta(t, 1.0, 0x06, {'C', 'h', 'o', 'r', 'u', 's', ' ', '2'}), noErr);
    ASSERT_EQ(seq_test::meta(t, 1.5, 0x01, Bytes(70, 'y')), noErr);
    ASSERT_EQ(seq_test::raw(t, 2.0, sysex(30)), noErr);
    ASSERT_EQ(seq_test::raw(t, 2.5, {0xF7, 0x01, 0x02, 0x03, 0xF7}), noErr);
    auto sequence = MIDISequence::make<MIDISequence16>();
    // Converts the platform sequence into the library's nodes and then into render records at
    // 48000 samples a second.
    sequence->setMusicSequence(platform);
    sequence->musicSequenceToSequenceNode();
    const auto records = sequence->nodesToAUMIDIEvent(48000.0);
    std::vector<Out> expected;
    for (std::size_t i = 0; i < records.size(); ++i) {
        AUMIDIEvent* e = records[i]->pEvent();
        // The records come back unlinked; this links each one to the next so that they form one
        // render chain.
        e->next = i + 1 < records.size() ? reinterpret_cast<AURenderEvent*>(records[i + 1]->pEvent()) : nullptr;
        // A first byte of 0xF0 or above marks a system record, and only those go to the system
        // paths. They are expected in chain order with the bytes array() holds.
        if (e->data[0] >= 0xF0) expected.push_back({e->eventSampleTime, e->eventType, records[i]->array()});
    }
    // The marker as the reader meets it: status 0xFD, type SysEx, 11 bytes.
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Out& o) {
        return o.type == kSysEx && o.bytes.size() == 11 && o.bytes[0] == 0xFD;
    }));
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Out& o) { return o.bytes == sysex(30); }));
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Out& o) { return o.bytes.front() == 0xF7; }));
    // The chain begins at the first record, whatever its kind.
    const auto* head = reinterpret_cast<const AURenderEvent*>(records.front()->pEvent());
    testing_support::drainMainQueue();
    testing_support::CapturedOutput out;

    AUMIDIEventListSplitter splitter;
    // Every system record reaches the system chain whole.
    EXPECT_EQ(readChain(splitter.splitRealtimeEventListHead(head, -1)), expected);
    AUMIDIEventListMixer mixer;
    mixer.mixEvents(head, nullptr, 0, 0);
    std::vector<Out> aside;
    // Collects what the mixer set aside, for comparison with the same expected list.
    for (const auto& e : mixer.specialEvents) aside.push_back({e->event().eventSampleTime, e->event().eventType, e->array()});
    EXPECT_EQ(aside, expected);
    testing_support::drainMainQueue();
    EXPECT_EQ(out.text(), "");
}

// ---- Splitter ------------------------------------------------------------------------------

TEST(AUMIDIEventListSplitterTest, ChainsPerInstance) {
    InputList in;
    // The first record is on cable 2. The records cover channels 0, 2 and 3, a sysex, a clock, a
    // Parameter record, a record led by a data byte and a system reset.
    in.add(10, {0x90, 60, 1}, kMIDI, 2)
        .add(20, {0x93, 61, 2})
        .add(5, sysex(12), kSysEx)
        .add(30, {0x83, 61, 0})
        .add(25, {0xF8})
        .add(40, {0x92, 62, 3}, kParameter)
        .add(45, {0x30, 1, 1})
        .add(50, {0xFF});
    // Compared after all cases have run, to show that no split wrote into the input.
    const std::string before = in.snapshot();
    struct Case {
        const char* name;
        // The channel to select, or -1 for the system chain.
        std::int64_t instance;
        void (*setup)(AUMIDIEventListSplitter&);
        std::vector<Out> expected;
    };
    // An instance selects one channel's messages in input order, without sorting. The Parameter
    // record on channel 2 is dropped, and the low nibbles of F8 and FF are not read as channels.
    const std::vector<Case> cases = {
        {"instance 3 keeps input order", 3, nullptr, {{20, kMIDI, {0x93, 61, 2}}, {30, kMIDI, {0x83, 61, 0}}}},
        {"instance 0 keeps the cable", 0, nullptr, {{10, kMIDI, {0x90, 60, 1}, 2}}},
        {"instance 2 drops the parameter event", 2, nullptr, {}},
        {"instance 3 muted", 3, [](AUMIDIEventListSplitter& s) { s.mute(3); }, {}},
        {"system events whole, in order", -1, nullptr, {{5, kSysEx, sysex(12)}, {25, kMIDI, {0xF8}}, {50, kMIDI, {0xFF}}}},
        {"system events ignore the filter", -1, [](AUMIDIEventListSplitter& s) { s.muteAll(); },
         {{5, kSysEx, sysex(12)}, {25, kMIDI, {0xF8}}, {50, kMIDI, {0xFF}}}},
        {"clock is not a channel-8 event", 8, nullptr, {}},
        {"system reset is not a channel-15 event", 15, nullptr, {}},
    };
    // A fresh splitter for each case, so only the selected instance's head is ever set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AUMIDIEventListSplitter splitter;
        if (c.setup) c.setup(splitter);
        AURenderEvent* head = splitter.splitRealtimeEventListHead(in.head(), c.instance);
        EXPECT_EQ(readChain(head), c.expected);
        // channelHeads holds 16 slots, one per channel. Only the slot of the instance just split
        // points to the chain; the system chain never occupies a slot.
        for (std::int64_t k = 0; k < 16; ++k) {
            EXPECT_EQ(splitter.channelHeads()[k], k == c.instance ? head : nullptr) << "instance " << k;
        }
        // tempListME holds one entry for each selected record.
        EXPECT_EQ(splitter.tempListME().size(), c.expected.size());
        if (!c.expected.empty()) {
            // tempListRE is checked only when the selection is nonempty.
            EXPECT_EQ(splitter.tempListRE().size(), c.expected.size());
        }
    }
    EXPECT_EQ(in.snapshot(), before);
}

// An instance outside -1..15 returns no chain and changes nothing; freeing such an instance does
// nothing either.
TEST(AUMIDIEventListSplitterTest, OutOfRangeInstancesChangeNothing) {
    InputList in;
    in.add(1, {0x90, 1, 1});
    AUMIDIEventListSplitter splitter;
    AURenderEvent* head0 = splitter.splitRealtimeEventListHead(in.head(), 0);
    ASSERT_NE(head0, nullptr);
    // Includes the int64 limits, so any index arithmetic on them would show up here.
    for (std::int64_t instance : std::vector<std::int64_t>{16, -2, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(instance);
        EXPECT_EQ(splitter.splitRealtimeEventListHead(in.head(), instance), nullptr);
        splitter.deallocateRealtimeEventListHead(instance);
        // Instance 0's chain and both temporary lists are untouched after every out-of-range call.
        EXPECT_EQ(splitter.channelHeads()[0], head0);
        EXPECT_EQ(splitter.tempListME().size(), 1u);
        EXPECT_EQ(splitter.tempListRE().size(), 1u);
    }
    // An instance whose selection is empty keeps what it holds.
    InputList other;
    // Channel 5 only, so a split for instance 0 selects nothing.
    other.add(1, {0x95, 1, 1});
    // An empty selection returns null but leaves the instance's previous chain in place.
    EXPECT_EQ(splitter.splitRealtimeEventListHead(other.head(), 0), nullptr);
    EXPECT_EQ(splitter.channelHeads()[0], head0);
}

TEST(AUMIDIEventListSplitterTest, ChainsAreFreedByTheirOwner) {
    InputList in;
    in.add(1, {0x93, 1, 1}).add(2, {0x93, 2, 2}).add(3, {0xF8});
    AUMIDIEventListSplitter splitter;
    // Re-splitting without freeing first: the old chain is freed (LeakSanitizer checks).
    for (int i = 0; i < 3; ++i) {
        // Each split for instance 3 frees the chain it replaces; the clock is never part of it.
        AURenderEvent* head = splitter.splitRealtimeEventListHead(in.head(), 3);
        EXPECT_EQ(readChain(head).size(), 2u);
        EXPECT_EQ(splitter.channelHeads()[3], head);
    }
    // The splitter may be fed its own previous chain.
    AURenderEvent* again = splitter.splitRealtimeEventListHead(splitter.channelHeads()[3], 3);
    EXPECT_EQ(readChain(again), (std::vector<Out>{{1, kMIDI, {0x93, 1, 1}}, {2, kMIDI, {0x93, 2, 2}}}));

    // Freeing clears the slot, and freeing an empty slot again is harmless.
    splitter.deallocateRealtimeEventListHead(3);
    EXPECT_EQ(splitter.channelHeads()[3], nullptr);
    splitter.deallocateRealtimeEventListHead(3);

    // The system chain stays valid after deallocating -1 and is replaced by the next split for -1.
    AURenderEvent* system = splitter.splitRealtimeEventListHead(in.head(), -1);
    splitter.deallocateRealtimeEventListHead(-1);
    // Still readable after deallocating -1.
    EXPECT_EQ(readChain(system), (std::vector<Out>{{3, kMIDI, {0xF8}}}));
    EXPECT_NE(splitter.splitRealtimeEventListHead(in.head(), -1), nullptr);
    // Chains still held (instances 3 and -1) are freed with the splitter.
    EXPECT_NE(splitter.splitRealtimeEventListHead(in.head(), 3), nullptr);
}

// ---- Mixer ---------------------------------------------------------------------------------

class AUMIDIEventListMixerTest : public ::testing::Test {
protected:
    // Drains the main queue and counts the lines already captured, so that logLines returns only
    // this test's lines.
    void SetUp() override {
        testing_support::drainMainQueue();  // lines earlier tests left on the main queue
        seen_ = out_.lines().size();
    }
    // Lines logged since the previous call.
    std::vector<std::string> logLines() {
        // Drains the queue first, because log lines arrive through it.
        testing_support::drainMainQueue();
        auto lines = out_.lines();
        // Drops the lines counted by earlier calls and advances the count, so that each call
        // returns only what is new.
        lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(seen_));
        seen_ += lines.size();
        return lines;
    }
    std::size_t seen_ = 0;
    testing_support::CapturedOutput out_;
    // Declared after out_, so it is destroyed before the capture it may log to.
    AUMIDIEventListMixer mixer_;
};

// Each list's offset is added to its own records' times before the merge.
TEST_F(AUMIDIEventListMixerTest, MergesByTimeWithOffsets) {
    InputList l1, l2;
    l1.add(140, {0x90, 60, 100});
    // On cable 3, which the mixer's output must not keep.
    l2.add(40, {0x80, 60, 0}, kMIDI, 3);
    const std::string before1 = l1.snapshot(), before2 = l2.snapshot();
    struct Case {
        AUEventSampleTime offset1, offset2;
        std::vector<Out> expected;
    };
    // With offsets 0 and 100 both records land at 140 and list 1 comes first. With 1 and 100 the
    // note-on moves to 141, after the note-off. With no offsets the note-off stays at 40.
    const std::vector<Case> cases = {
        {0, 100, {{140, kMIDI, {0x90, 60, 100}}, {140, kMIDI, {0x80, 60, 0}}}},
        {1, 100, {{140, kMIDI, {0x80, 60, 0}}, {141, kMIDI, {0x90, 60, 100}}}},
        {0, 0, {{40, kMIDI, {0x80, 60, 0}}, {140, kMIDI, {0x90, 60, 100}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset1);
        AURenderEvent* head = mixer_.mixEvents(l1.head(), l2.head(), c.offset1, c.offset2);
        // lastResult() returns the chain just built.
        EXPECT_EQ(head, mixer_.lastResult());
        EXPECT_EQ(readChain(head), c.expected);  // cable 0 throughout
        // tempListSort holds one entry for each record merged from the two lists.
        EXPECT_EQ(mixer_.tempListSort().size(), 2u);
    }
    EXPECT_EQ(l1.snapshot(), before1);
    EXPECT_EQ(l2.snapshot(), before2);

    // Two null lists give no chain and set nothing aside.
    EXPECT_EQ(mixer_.mixEvents(nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(mixer_.lastResult(), nullptr);
    EXPECT_TRUE(mixer_.specialEvents.empty());
}

TEST_F(AUMIDIEventListMixerTest, SystemEventsAreSetAsideWhole) {
    InputList l1, l2;
    // The record led by the data byte 0x45 is dropped outright; it is neither merged nor set
    // aside.
    l1.add(7, {0x45, 1, 1}).add(8, {0xF8}).add(9, sysex(20), kSysEx);
    l2.add(3, sysex(5), kSysEx).add(4, {0x91, 1, 1});
    AURenderEvent* head = mixer_.mixEvents(l1.head(), l2.head(), 1000, 2000);
    // Only the channel message is merged, at 4 + 2000.
    EXPECT_EQ(readChain(head), (std::vector<Out>{{2004, kMIDI, {0x91, 1, 1}}}));
    ASSERT_EQ(mixer_.specialEvents.size(), 3u);
    // The set-aside records keep their input times without the offsets (8, 9 and 3), list 1's
    // before list 2's.
    const std::vector<Out> expected = {{8, kMIDI, {0xF8}}, {9, kSysEx, sysex(20)}, {3, kSysEx, sysex(5)}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = *mixer_.specialEvents[i];
        EXPECT_EQ((Out{e.event().eventSampleTime, e.event().eventType, e.array()}), expected[i]);
        EXPECT_EQ(e.event().length, expected[i].bytes.size());
    }
    // They accumulate over calls.
    mixer_.mixEvents(l1.head(), nullptr, 0, 0);
    EXPECT_EQ(mixer_.specialEvents.size(), 5u);
}

TEST_F(AUMIDIEventListMixerTest, MutedChannels) {
    // Only channel 2 is muted, so the note on channel 3 passes through both lists.
    mixer_.mute(2);
    InputList in;
    in.add(1, {0xB2, 123, 0}).add(2, {0xB2, 121, 0}).add(3, {0xB2, 120, 0}).add(4, {0xB2, 7, 0}).add(5, {0x92, 60, 1})
        .add(6, {0x93, 60, 1});
    // Through list 1, controllers 123, 121 and 120 on the muted channel still pass, while
    // controller 7 and the note-on on channel 2 are dropped.
    const std::vector<Out> fromList1 = {{1, kMIDI, {0xB2, 123, 0}}, {2, kMIDI, {0xB2, 121, 0}}, {3, kMIDI, {0xB2, 120, 0}},
                                        {6, kMIDI, {0x93, 60, 1}}};
    EXPECT_EQ(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0)), fromList1);
    // Through list 2, nothing on the muted channel passes.
    EXPECT_EQ(readChain(mixer_.mixEvents(nullptr, in.head(), 0, 0)), (std::vector<Out>{{6, kMIDI, {0x93, 60, 1}}}));
}

// makeNoteFilter(step, index) keeps the notes from index to 127 in steps of step. The start is
// raised into range by whole steps, so -3 in steps of 5 starts at 2. An index above 127 gives no
// notes, and a step below 1 gives no notes plus one log line.
TEST_F(AUMIDIEventListMixerTest, NoteSets) {
    struct Case {
        std::int64_t step, index;
        Bytes notes;
    };
    Bytes every4;
    // 1, 5, 9 and so on up to 125.
    for (int n = 1; n <= 125; n += 4) every4.push_back(std::uint8_t(n));
    const std::vector<Case> cases = {
        {4, 1, every4},
        {16, 15, {15, 31, 47, 63, 79, 95, 111, 127}},
        {1, 120, {120, 121, 122, 123, 124, 125, 126, 127}},
        {1, 128, {}},
        {1, std::numeric_limits<std::int64_t>::max(), {}},
        {0, 0, {}},
        {-3, 0, {}},
        {5, -3, {2, 7, 12, 17, 22, 27, 32, 37, 42, 47, 52, 57, 62, 67, 72, 77, 82, 87, 92, 97, 102, 107, 112, 117, 122}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << "," << c.index);
        // Each case replaces the previous filter rather than combining with it.
        mixer_.makeNoteFilter(c.step, c.index);
        EXPECT_EQ(mixer_.notes, c.notes);
        const auto lines = logLines();
        // Exactly one log line when the step is 0 or negative, and none otherwise.
        EXPECT_EQ(lines.size(), c.step < 1 ? 1u : 0u);
    }
    // reset() restores the full set of 128 notes.
    mixer_.reset();
    EXPECT_EQ(mixer_.notes.size(), 128u);
}

TEST_F(AUMIDIEventListMixerTest, NoteSplitTestsOnlyNoteOnsAndOffs) {
    // Keeps notes 1, 5, ..., 125: note 1 and note 125 are in the set, note 2 is not.
    mixer_.makeNoteFilter(4, 1);
    InputList in;
    in.add(1, {0x90, 1, 9}).add(2, {0x80, 125, 0}).add(3, {0x90, 2, 9}).add(4, {0x80, 2, 0}).add(5, {0xB0, 2, 9})
        .add(6, {0xA0, 2, 9});
    const std::vector<Out> split = {{1, kMIDI, {0x90, 1, 9}}, {2, kMIDI, {0x80, 125, 0}}, {5, kMIDI, {0xB0, 2, 9}},
                                    {6, kMIDI, {0xA0, 2, 9}}};
    // With the split on, only note-ons and note-offs are tested against the set, so the CC and the
    // poly pressure carrying data byte 2 still pass.
    EXPECT_EQ(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0, true)), split);
    // With the split off, all six pass.
    EXPECT_EQ(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0, false)).size(), 6u);
    // Index 200 leaves the set empty, so every note-on and note-off is dropped.
    mixer_.makeNoteFilter(1, 200);
    EXPECT_EQ(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0, true)),
              (std::vector<Out>{{5, kMIDI, {0xB0, 2, 9}}, {6, kMIDI, {0xA0, 2, 9}}}));
}

TEST_F(AUMIDIEventListMixerTest, VelocityMap) {
    InputList in;
    // Note-on at 64, note-on at 0, note-off at 64, poly pressure at 64.
    in.add(1, {0x90, 60, 64}).add(2, {0x90, 61, 0}).add(3, {0x80, 62, 64}).add(4, {0xA0, 63, 64});
    auto velocities = [](const std::vector<Out>& chain) {
        Bytes v;
        for (const auto& o : chain) v.push_back(o.bytes[2]);
        return v;
    };
    // As the mixer is constructed, every velocity comes through unchanged.
    EXPECT_EQ(velocities(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0))), (Bytes{64, 0, 64, 64}));
    // Only note-ons with a nonzero velocity go through the map: velocity 0 stays 0 even though it
    // now maps to 99, and the note-off and the pressure keep 64.
    mixer_.velocities[64] = 0;
    mixer_.velocities[0] = 99;
    EXPECT_EQ(velocities(readChain(mixer_.mixEvents(nullptr, in.head(), 0, 0))), (Bytes{0, 0, 64, 64}));
    // Mapping a note-on to zero through list 2 logs nothing.
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(velocities(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0))), (Bytes{0, 0, 64, 64}));
    // The same mapping through list 1 logs one warning.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"AUMIDIEvents::mixEvents() : WARNING: An ON velocity was mapped to zero!"}));
    // The input is never rewritten by the map.
    EXPECT_EQ(in.head()->MIDI.data[2], 64);

    mixer_.velocities[64] = 100;
    EXPECT_EQ(velocities(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0))), (Bytes{100, 0, 64, 64}));
    // A short map written by the owner leaves velocities it lacks as they are.
    mixer_.velocities.assign(10, 1);
    EXPECT_EQ(velocities(readChain(mixer_.mixEvents(in.head(), nullptr, 0, 0))), (Bytes{64, 0, 64, 64}));
    // reset() restores a 128-entry map in which 0 maps to 1 and 127 to 127.
    mixer_.reset();
    EXPECT_EQ(mixer_.velocities.size(), 128u);
    EXPECT_EQ(mixer_.velocities[0], 1);
    EXPECT_EQ(mixer_.velocities[127], 127);
}

TEST_F(AUMIDIEventListMixerTest, DropsRecordsOfOtherTypesAndFreesChains) {
    InputList in;
    // Parameter and ParameterRamp records are dropped even though they carry channel statuses.
    in.add(1, {0x90, 1, 1}, kParameter).add(2, {0x90, 1, 1}, AURenderEventType::ParameterRamp).add(3, {0x91, 2, 2});
    for (int i = 0; i < 3; ++i) {
        // The same list given as both inputs: its only channel message comes out once at 3 and
        // again at 10 later. Repeating the call frees each previous chain, which LeakSanitizer
        // checks.
        EXPECT_EQ(readChain(mixer_.mixEvents(in.head(), in.head(), 0, 10)),
                  (std::vector<Out>{{3, kMIDI, {0x91, 2, 2}}, {13, kMIDI, {0x91, 2, 2}}}));
    }
    // reset() keeps the chain held; deallocating frees it; destruction frees the next one.
    mixer_.reset();
    // reset() clears the filters and maps but does not touch the chain.
    EXPECT_NE(mixer_.lastResult(), nullptr);
    mixer_.deallocateRealtimeEventListHead();
    EXPECT_EQ(mixer_.lastResult(), nullptr);
    // Freeing twice is harmless. The chain built next is left for the fixture's mixer to free when
    // it is destroyed.
    mixer_.deallocateRealtimeEventListHead();
    EXPECT_NE(mixer_.mixEvents(in.head(), nullptr, 0, 0), nullptr);
}

}  // namespace
