// Checking and mending UTF-8 text read from files. Well-formed means the standard's table: no
// overlong forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF. [any-thread], no
// shared state.
#pragma once

#include <string>
#include <string_view>

// True when all of `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// `text` with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD (one replacement per byte).
std::string validUtf8(std::string_view text);
