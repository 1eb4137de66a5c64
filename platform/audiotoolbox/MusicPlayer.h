// The music player: plays a music sequence against a clock. There is no sound output behind
// it: "playing" is a flag plus the instant playback started, and the current time in beats
// follows the sequence's tempo track (120 BPM before its first tempo event). Tests replace the
// clock (MusicSequenceTesting.h). Handles are checked like those of MusicSequence.h; every
// call is [any-thread].
#pragma once

#include "platform/audiotoolbox/MusicSequence.h"

OSStatus NewMusicPlayer(MusicPlayer* outPlayer);
// Stops the player and lets go of its sequence.
OSStatus DisposeMusicPlayer(MusicPlayer player);
// A null sequence detaches the player (and stops it). A player keeps its sequence from being
// disposed (-10863) until it lets go of it.
OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence);
OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence);
// -10854 without a sequence.
OSStatus MusicPlayerPreroll(MusicPlayer player);
// -10854 without a sequence; starting a playing player changes nothing.
OSStatus MusicPlayerStart(MusicPlayer player);
OSStatus MusicPlayerStop(MusicPlayer player);
OSStatus MusicPlayerIsPlaying(MusicPlayer player, Boolean* outIsPlaying);
// The position in beats; finite and >= 0 to set.
OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time);
OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime);
