// The table of 197 capital-city names (UTF-8, precomposed accents), in a fixed order.
// Read by the audio unit when it makes named random presets. Built lazily, exactly once,
// safe against concurrent first reads. [any-thread]
#pragma once

#include <string>
#include <vector>

// [any-thread] The whole table; the same object on every call.
const std::vector<std::string>& capitals();
