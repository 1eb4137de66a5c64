// The callback protocol through which the preset browser reports the user's requests to the
// controller that presented it: a chosen preset file, save, import, and export of one file.
// The browser holds its delegate strongly. [main-thread] throughout.
#pragma once

#include <string>

class FileViewControllerPresetsDelegate {
public:
    virtual ~FileViewControllerPresetsDelegate() = default;
    // A preset file row was chosen (the browser is still on screen and closes right after):
    // its row number and the file's full path.
    virtual void onPresetFileSelect(long index, const std::string& path) = 0;
    // Save was asked for; called after the browser has been dismissed.
    virtual void onPresetFileSave() = 0;
    // Import was asked for; called after the browser has been dismissed.
    virtual void onPresetFileImport() = 0;
    // Export of the preset file at `file` (full path) was asked for; called after the browser
    // has been dismissed.
    virtual void onPresetFileExport(const std::string& file) = 0;
};
