// The flanger kernel's one log line, "unit received parameter : address:<n>, value:<v>", written
// for every parameter value it accepts. Off the render thread it is printed at once through the
// line sink; from the render thread only the two numbers travel, through the main queue's
// preallocated path, and the main thread formats and prints the line, so the render thread
// neither formats, allocates, locks nor writes.
#pragma once

#include "platform/audiotoolbox/CoreAudioTypes.h"

#include <cstddef>
#include <string_view>

namespace kernel_log {

// Room for the longest line (a 20-digit address and a value of up to 255 with six decimals).
inline constexpr std::size_t kParameterLineCapacity = 96;

// [any-thread] Formats the line, line feed included, into `buffer`; returns its text. No
// allocation.
std::string_view formatParameterReceived(char (&buffer)[kParameterLineCapacity], AUParameterAddress address,
                                         AUValue value) noexcept;

// [any-thread, not render] Prints the line now.
void printParameterReceived(AUParameterAddress address, AUValue value);

// [render-thread] Hands the address and the value to the main thread, which prints the line;
// dropped (and counted by the queue) when every preallocated record is in use.
void postParameterReceived(AUParameterAddress address, AUValue value) noexcept;

}  // namespace kernel_log
