// ConvertTempo: tempo in beats per minute <-> set-tempo number (microseconds per quarter
// note, truncated) <-> four big-endian bytes. Stateless; any number of threads may share one.
// The composite conversions go through the virtual basic ones.
#pragma once

#include <cstdint>
#include <vector>

class ConvertTempo {
public:
    virtual ~ConvertTempo() = default;

    // [any-thread] 60000000 / number; 0.0 for the number 0.
    virtual double numberToTempo(std::uint32_t number) const;
    // [any-thread] 60000000 / tempo, truncated, clamped to 1..0xFFFFFF (what the three
    // set-tempo bytes can hold). A tempo that is not finite or not above 0 gives 500000
    // (120 bpm); both cases log a warning.
    virtual std::uint32_t tempoToNumber(double tempo) const;
    // [any-thread] Bytes 0–3 big-endian; further bytes ignored; 0 for fewer than four bytes.
    virtual std::uint32_t bytesToNumber(const std::vector<std::uint8_t>& bytes) const;
    // [any-thread] Four bytes, big-endian.
    virtual std::vector<std::uint8_t> numberToBytes(std::uint32_t number) const;
    // [any-thread] numberToTempo(bytesToNumber(bytes)).
    virtual double bytesToTempo(const std::vector<std::uint8_t>& bytes) const;
    // [any-thread] numberToBytes(tempoToNumber(tempo)).
    virtual std::vector<std::uint8_t> tempoToBytes(double tempo) const;
};
