/*
 * Implements the bus. Creation and format replacement use the same check: the format must be
 * present, report isStandard, and fit within a channel limit. A failed check changes nothing and
 * reports kAudioUnitErr_FormatNotSupported.
 */
#include "platform/audiotoolbox/AUAudioUnitBus.h"

#include <fmt/format.h>

const char* AUAudioUnitBusTypeName(AUAudioUnitBusType type) {
    return type == AUAudioUnitBusType::Input ? "input" : "output";
}

std::shared_ptr<AUAudioUnitBus> AUAudioUnitBus::create(AVAudioFormatPtr format, Error* error) {
    // Checked against kUnlimitedChannels because a new bus has no narrower maximum yet, so only a
    // null or non-standard format fails here.
    if (!supported(format, kUnlimitedChannels)) {
        if (error) *error = Error::osStatus(kAudioUnitErr_FormatNotSupported);
        return nullptr;
    }
    return std::make_shared<AUAudioUnitBus>(Key{}, std::move(format));
}

AUAudioUnitBus::AUAudioUnitBus(Key, AVAudioFormatPtr format) : format_(std::move(format)) {}

bool AUAudioUnitBus::supported(const AVAudioFormatPtr& format, AUAudioChannelCount maximumChannels) {
    return format && format->isStandard() && format->channelCount() <= maximumChannels;
}

bool AUAudioUnitBus::setFormat(AVAudioFormatPtr format, Error& error) {
    // Checked against the current maximum. With a maximum of 2, a 6-channel format is refused and
    // format_ keeps its old value, so format() is never null.
    if (!supported(format, maximumChannelCount_)) {
        error = Error::osStatus(kAudioUnitErr_FormatNotSupported);
        return false;
    }
    format_ = std::move(format);
    return true;
}

bool AUAudioUnitBus::setFormat(AVAudioFormatPtr format) {
    // Serves callers that only need the result; the error code is dropped.
    Error ignored;
    return setFormat(std::move(format), ignored);
}

std::string AUAudioUnitBus::description() const {
    // Dereferencing format_ without a null check relies on create and setFormat never storing a
    // null format.
    return fmt::format("<AUAudioUnitBus {} {}: {}, {}>", AUAudioUnitBusTypeName(busType_), index_,
                       format_->description(), isEnabled() ? "enabled" : "disabled");
}
