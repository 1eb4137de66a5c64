// Text output for Foundation code and everything above it. The sink itself lives with the
// dispatch library, whose main queue writes the render thread's lines through it; this header
// keeps the Foundation-level include that callers use.
#pragma once

#include "platform/dispatch/LineSink.h"
