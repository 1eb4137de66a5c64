// Records an audio unit exchanges with hosts about presets and views: a preset (name and
// number; factory presets have numbers from 0, user presets negative ones) and a view
// configuration a host offers. Made and read on the main thread.
#pragma once

#include <string>

#include "platform/audiotoolbox/CoreAudioTypes.h"

// A reference type on the platform: shared, its fields changeable by whoever holds it.
class AUAudioUnitPreset {
public:
    AUAudioUnitPreset() = default;
    AUAudioUnitPreset(std::string presetName, NSInteger presetNumber)
        : name(std::move(presetName)), number(presetNumber) {}

    std::string name;
    NSInteger number = 0;
};

struct AUAudioUnitViewConfiguration {
    double width = 0;
    double height = 0;
    bool hostHasController = false;
};
