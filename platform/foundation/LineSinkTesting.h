// Test-only: transcript capture of the line sink (see platform/dispatch/LineSinkTesting.h).
#pragma once

#include "platform/dispatch/LineSinkTesting.h"
