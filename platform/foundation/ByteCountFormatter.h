// Byte counts as text in fixed English forms, in the manner of the platform's byte-count
// formatter: "Zero KB", "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB". File and decimal
// styles count in multiples of 1000, memory and binary styles in multiples of 1024.
// Used by the file nodes for their size text. [any-thread]
#pragma once

#include <cstdint>
#include <string>

class ByteCountFormatter {
public:
    enum class CountStyle { file, memory, decimal, binary };

    // [any-thread] Bytes below one kilobyte are counted in bytes; larger counts take the largest
    // unit they reach, KB with no decimals, MB with one, GB and above with two (trailing zeros
    // dropped). A negative count is written with a leading "-".
    static std::string string(std::int64_t byteCount, CountStyle style = CountStyle::file);
};
