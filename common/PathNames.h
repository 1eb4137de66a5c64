// Names that come from outside (typed by the user, picked in a dialog, given by a host) used
// as file names: such a name must be exactly one path component, so it can never reach
// outside the folder it is meant for. Used by preset saving, import and renaming.
// [any-thread], no shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"

// True when `name` is one path component: not empty, not "." or "..", and free of "/", NUL
// and other control characters (U+0000-U+001F, U+007F).
bool isSafePathComponent(std::string_view name);

// `folder` joined with `name` when the name is safe and the result stays directly inside the
// folder; nullopt otherwise.
std::optional<URL> itemURL(const URL& folder, std::string_view name);

// `text` with the ASCII letters made capitals and every other byte as it was, so file names
// and extensions compare without regard to case ("aupreset", "AUPreset" -> "AUPRESET").
std::string uppercased(std::string_view text);

// `name` as it may appear in a log line: control characters (U+0000-U+001F, U+007F) written
// as \xNN, everything else as it is.
std::string printableName(std::string_view name);
