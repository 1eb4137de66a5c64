/*
 * Pins the values of the MIDI status, meta and controller constants, including the equalities
 * between differently named ones that other code may compare against.
 */
#include <gtest/gtest.h>

#include "common/MIDIConstants.h"

namespace {

// Distinct names share values: STATUS_META equals reserved 0xFD, four meta markers are all 0xFF
// and META_SYSEX equals STATUS_SYSEX, so a test on one name also matches the others.
TEST(MIDIConstants, AliasesAndCollisionsTheCodeRelyOn) {
    EXPECT_EQ(STATUS_META, 0xFD);
    EXPECT_EQ(STATUS_META, STATUS_RESERVED4);
    EXPECT_NE(STATUS_META, STATUS_RESET);
    for (std::uint8_t marker : {META_UNKNOWN, META_EXTENDEDNOTE, META_AUPARAMETER, META_AUPRESET}) {
        EXPECT_EQ(marker, 0xFF);
    }
    EXPECT_EQ(META_SYSEX, STATUS_SYSEX);
    EXPECT_EQ(CONTROLLER_BANKSELECT_MSB, 0);
    EXPECT_EQ(META_SEQUENCENUMBER, 0);
    EXPECT_EQ(CONTROLLER_SOUNDS_OFF, 120);
    EXPECT_EQ(CONTROLLER_RESET_CONTROLLERS, 121);
    EXPECT_EQ(CONTROLLER_NOTES_OFF, 123);
}

TEST(MIDIConstants, ChannelVoiceStatusesLeaveTheChannelBitsFree) {
    const std::uint8_t voice[] = {STATUS_NOTEOFF, STATUS_NOTEON, STATUS_PPRESSURE, STATUS_CONTROLLER,
                                  STATUS_PROGRAM, STATUS_CPRESSURE, STATUS_PITCHBEND};
    for (std::size_t i = 0; i < std::size(voice); ++i) {
        // Each kind steps by 0x10 in the high nibble, leaving the low four bits for a channel;
        // e.g. STATUS_CONTROLLER at index 3 gives 0xB0.
        EXPECT_EQ(voice[i], 0x80 + 0x10 * i);  // the seven kinds in MIDI 1.0 order
    }
    // System statuses count up from 0xF0 to 0xFF.
    const std::uint8_t system[] = {STATUS_SYSEX,       STATUS_TIMECODE,  STATUS_SONGPOSITION, STATUS_SONGSELECT,
                                   STATUS_RESERVED1,   STATUS_RESERVED2, STATUS_TUNEREQUEST,  STATUS_EOX,
                                   STATUS_TIMINGCLOCK, STATUS_RESERVED3, STATUS_START,        STATUS_CONTINUE,
                                   STATUS_STOP,        STATUS_RESERVED4, STATUS_ACTIVESENSING, STATUS_RESET};
    for (std::size_t i = 0; i < std::size(system); ++i) EXPECT_EQ(system[i], 0xF0 + i);
    // Numbered controllers equal their number.
    EXPECT_EQ(CONTROLLER_003 + CONTROLLER_008 + CONTROLLER_009, 20);
    EXPECT_EQ(CONTROLLER_016, 16);
    EXPECT_EQ(CONTROLLER_031, 31);
    EXPECT_EQ(CONTROLLER_102, 102);
    EXPECT_EQ(CONTROLLER_112, 112);
}

}  // namespace
