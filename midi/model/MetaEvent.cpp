/*
 * Builds, writes and reads the payloads of the meta-event kinds. Each make factory creates the
 * event through positioned, which sets its position, and then calls the kind's setter. Every
 * setter goes through replacePayload, which keeps length equal to the payload size. Getters first
 * check the payload size with hasBytes (or with readable for the time signature). On a short
 * payload they print the kind's message through safeprint and return 0, an empty string or a
 * default-constructed object instead of reading past the end.
 */
#include "midi/model/MetaEvent.h"

#include "common/Logging.h"
#include "midi/model/MIDIModelText.h"

namespace {

// Printed by hasBytes or readable when a getter meets a payload shorter than its kind needs; the
// time and key signatures share one message.
constexpr const char* kSequenceNumberMessage = "Fehler: Das Sequenznummer Event ist nicht initialisiert.";
constexpr const char* kPrefixMessage = "Fehler: Das Prefix Event ist nicht initialisiert.";
constexpr const char* kPortMessage = "Fehler: Das Port Event ist nicht initialisiert.";
constexpr const char* kTempoMessage = "Fehler: Das Tempo Event ist nicht initialisiert.";
constexpr const char* kOffsetMessage = "Fehler: Das SMTP Event ist nicht initialisiert.";
constexpr const char* kSignatureMessage = "Fehler: Das Signatur Event ist nicht initialisiert.";

// Only sets position; each factory writes the payload afterwards with its setter.
template <class T>
std::shared_ptr<T> positioned(double position) {
    auto e = std::make_shared<T>();
    e->position = position;
    return e;
}

}  // namespace

// Overwrites any earlier payload, so after the first setter call length is the actual byte count
// rather than the value the constructor gave.
void MetaEvent::replacePayload(const std::vector<std::uint8_t>& bytes) {
    data.clear();
    data.insert(data.end(), bytes.begin(), bytes.end());
    length = static_cast<std::uint32_t>(data.size());
}

bool MetaEvent::hasBytes(std::size_t count, const char* message) const {
    if (data.size() >= count) return true;
    safeprint(message);
    return false;
}

// One character per byte, so a multi-byte UTF-8 text comes back with each of its bytes as a
// separate Latin-1 character.
std::string MetaEvent::textPayload() const { return byteCharacters(data); }

// Sequence number

std::shared_ptr<MetaSequenceNumberEvent> MetaSequenceNumberEvent::make(double position, std::uint16_t number) {
    auto e = positioned<MetaSequenceNumberEvent>(position);
    e->setSequenceNumber(number);
    return e;
}

std::uint16_t MetaSequenceNumberEvent::getSequenceNumber() const {
    if (!hasBytes(2, kSequenceNumberMessage)) return 0;
    // Low byte first: 300 is stored as [44, 1] and read back as 44 + 256 × 1.
    return static_cast<std::uint16_t>(data[0] + 256 * data[1]);
}

void MetaSequenceNumberEvent::setSequenceNumber(std::uint16_t number) {
    replacePayload({static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)});
}

void MetaSequenceNumberEvent::dumpout() const {
    // The base lines come first; on a short payload the message is printed before the number line,
    // which then shows 0.
    UserEvent::dumpout();
    const auto number = getSequenceNumber();
    safeprint("\t\tnumber: " + std::to_string(number) + ".");
}

// One-byte kinds

std::shared_ptr<MetaChannelPrefixEvent> MetaChannelPrefixEvent::make(double position, std::uint8_t value) {
    auto e = positioned<MetaChannelPrefixEvent>(position);
    e->setPrefix(value);
    return e;
}

// 0 also stands for a short payload; only the printed message tells the two apart.
std::uint8_t MetaChannelPrefixEvent::getPrefix() const { return hasBytes(1, kPrefixMessage) ? data[0] : 0; }

std::shared_ptr<MetaMidiPortEvent> MetaMidiPortEvent::make(double position, std::uint8_t value) {
    auto e = positioned<MetaMidiPortEvent>(position);
    e->setPort(value);
    return e;
}

std::uint8_t MetaMidiPortEvent::getPort() const { return hasBytes(1, kPortMessage) ? data[0] : 0; }

std::shared_ptr<MetaEndOfTrackEvent> MetaEndOfTrackEvent::make(double position) {
    return positioned<MetaEndOfTrackEvent>(position);
}

// Tempo

std::shared_ptr<MetaSetTempoEvent> MetaSetTempoEvent::make(double position, std::uint8_t value1,
                                                           std::uint8_t value2, std::uint8_t value3) {
    auto e = positioned<MetaSetTempoEvent>(position);
    e->setTempo(value1, value2, value3);
    return e;
}

std::shared_ptr<Tempo> MetaSetTempoEvent::getTempo() const {
    auto t = std::make_shared<Tempo>();
    // Under 3 bytes the returned Tempo keeps its default fields.
    if (!hasBytes(3, kTempoMessage)) return t;
    t->b1 = data[0];
    t->b2 = data[1];
    t->b3 = data[2];
    return t;
}

std::string MetaSetTempoEvent::getTempoV() const {
    if (!hasBytes(3, kTempoMessage)) return {};
    return std::to_string(data[0]) + ", " + std::to_string(data[1]) + ", " + std::to_string(data[2]);
}

// SMPTE offset

std::shared_ptr<MetaSMTPOffsetEvent> MetaSMTPOffsetEvent::make(double position, std::uint8_t hours,
                                                               std::uint8_t minutes, std::uint8_t seconds,
                                                               std::uint8_t frames, std::uint8_t fract) {
    auto e = positioned<MetaSMTPOffsetEvent>(position);
    e->setOffset(hours, minutes, seconds, frames, fract);
    return e;
}

std::shared_ptr<SMTPOffset> MetaSMTPOffsetEvent::getOffset() const {
    auto o = std::make_shared<SMTPOffset>();
    if (!hasBytes(5, kOffsetMessage)) return o;
    o->hours = data[0];
    o->minutes = data[1];
    o->seconds = data[2];
    o->frames = data[3];
    o->fract = data[4];
    return o;
}

std::string MetaSMTPOffsetEvent::getOffsetV() const {
    if (!hasBytes(5, kOffsetMessage)) return {};
    std::string out;
    // Joins the five stored bytes in order with ':', hours first.
    for (int i = 0; i < 5; ++i) {
        if (i > 0) out.push_back(':');
        out.append(std::to_string(data[static_cast<std::size_t>(i)]));
    }
    return out;
}

// Time signature

std::shared_ptr<MetaTimeSignatureEvent> MetaTimeSignatureEvent::make(double position, std::uint8_t numerator,
                                                                     std::uint8_t denumerator, std::uint8_t _8th,
                                                                     std::uint8_t _32nd) {
    auto e = positioned<MetaTimeSignatureEvent>(position);
    e->setSignature(numerator, denumerator, _8th, _32nd);
    return e;
}

// A stored power of 8 or more has no 8-bit denominator: treated like a short payload.
bool MetaTimeSignatureEvent::readable() const {
    // 1u << 8 is 256, which the uint8_t cast in getSignature would turn into 0, so a power of 8 or
    // more is refused. The size test comes first so that data[1] is read only when it exists.
    if (data.size() >= 4 && data[1] >= 8) {
        safeprint(kSignatureMessage);
        return false;
    }
    return hasBytes(4, kSignatureMessage);
}

std::shared_ptr<TimeSignature> MetaTimeSignatureEvent::getSignature() const {
    auto s = std::make_shared<TimeSignature>();
    if (!readable()) return s;
    s->numerator = data[0];
    // Byte 1 is an exponent: [6, 3, 24, 8] gives 1 << 3 = 8, so the signature is 6/8.
    s->denumerator = static_cast<std::uint8_t>(1u << data[1]);
    s->_8th = data[2];
    s->_32nd = data[3];
    return s;
}

std::string MetaTimeSignatureEvent::getSignatureV() const {
    if (!readable()) return {};
    // Here the power is printed as an unsigned value, without the uint8_t cast used in
    // getSignature.
    return std::to_string(data[0]) + "/" + std::to_string(1u << data[1]) + ", " + std::to_string(data[2]) + ", " +
           std::to_string(data[3]);
}

// Key signature

std::shared_ptr<MetaKeySignatureEvent> MetaKeySignatureEvent::make(double position, std::uint8_t sf,
                                                                   std::uint8_t mi) {
    auto e = positioned<MetaKeySignatureEvent>(position);
    e->setSignature(sf, mi);
    return e;
}

std::shared_ptr<KeySignature> MetaKeySignatureEvent::getSignature() const {
    auto k = std::make_shared<KeySignature>();
    if (!hasBytes(2, kSignatureMessage)) return k;
    k->sf = data[0];
    k->mi = data[1];
    return k;
}

std::string MetaKeySignatureEvent::getSignatureV() const {
    if (!hasBytes(2, kSignatureMessage)) return {};
    return std::to_string(data[1]) + ", " + std::to_string(data[0]);
}

// Raw payload kinds

std::shared_ptr<MetaSequencerSpecificEvent> MetaSequencerSpecificEvent::make(double position, std::uint32_t length,
                                                                             const std::vector<std::uint8_t>& data) {
    auto e = positioned<MetaSequencerSpecificEvent>(position);
    // Follows the same pattern as the other factories, but the length and the bytes arrive
    // together through setData.
    e->setData(length, data);
    return e;
}

std::shared_ptr<MetaUnknownEvent> MetaUnknownEvent::make(double position, std::uint32_t length,
                                                         const std::vector<std::uint8_t>& data) {
    auto e = positioned<MetaUnknownEvent>(position);
    e->setData(length, data);
    return e;
}
