// Parameter-object forms of the kernel adapter's address-based parameter access, as the
// parameter tree's callbacks and the audio unit use them. [any-thread, a host's audio thread
// included: the kernel stores an atomic and posts its line from a thread marked real time]
#pragma once

#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/audiotoolbox/AUParameters.h"

// Stores `value` in the kernel slot of the parameter's address (ignored for other addresses).
inline void setKernelParameter(QOV_Dudurod_ExtensionDSPKernelAdapter& adapter, const AUParameter& param,
                               AUValue value) {
    adapter.setParameter(param.address(), value);
}

// The kernel's value for the parameter's address; 0 for addresses the kernel does not hold.
inline AUValue kernelValueForParameter(const QOV_Dudurod_ExtensionDSPKernelAdapter& adapter,
                                       const AUParameter& param) {
    return adapter.valueForParameter(param.address());
}
