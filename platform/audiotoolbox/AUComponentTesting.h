// Test hook for AudioUnitSetParameter: records every call (handle, id, scope, element, value,
// offset) while a recorder lives, in call order. Product code never includes this header.
#pragma once

#include <vector>

#include "platform/audiotoolbox/AUComponent.h"

namespace testing_support {

struct ParameterWrite {
    AudioUnit unit;
    AudioUnitParameterID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterValue value;
    std::uint32_t bufferOffsetInFrames;
};

// One recorder at a time; [main-thread] to create, read and destroy.
class ParameterWriteRecorder {
public:
    ParameterWriteRecorder();
    ~ParameterWriteRecorder();
    ParameterWriteRecorder(const ParameterWriteRecorder&) = delete;
    ParameterWriteRecorder& operator=(const ParameterWriteRecorder&) = delete;

    std::vector<ParameterWrite> writes() const;
    void clear();
};

}  // namespace testing_support
