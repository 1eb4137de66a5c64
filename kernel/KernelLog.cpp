/*
 * Formats and writes the line logged when the unit receives a parameter value. The format step
 * writes into a fixed caller-supplied buffer, and the post step moves printing to the main queue.
 */
#include "kernel/KernelLog.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/LineSink.h"

#include <fmt/format.h>

namespace kernel_log {

std::string_view formatParameterReceived(char (&buffer)[kParameterLineCapacity], AUParameterAddress address,
                                         AUValue value) noexcept {
    // Same digits as printf's "%llu" and "%f" with the value widened to double.
    const auto result = fmt::format_to_n(buffer, kParameterLineCapacity,
                                         "unit received parameter : address:{}, value:{:.6f}\n",
                                         static_cast<unsigned long long>(address), static_cast<double>(value));
    // format_to_n reports the full untruncated length, so capping it keeps the view inside the
    // buffer when the line is longer than its capacity.
    return std::string_view(buffer, std::min<std::size_t>(result.size, kParameterLineCapacity));
}

void printParameterReceived(AUParameterAddress address, AUValue value) {
    char buffer[kParameterLineCapacity];
    writeOutput(formatParameterReceived(buffer, address, value));
}

void postParameterReceived(AUParameterAddress address, AUValue value) noexcept {
    // The address and value are captured by value, so the line is formatted and written later on
    // the main queue, not in the calling thread.
    DispatchQueue::main().postRealtime([address, value] { printParameterReceived(address, value); });
}

}  // namespace kernel_log
