// Small additions to platform types that the other subsystems call as if they were members:
// the text of a four-character code, colour components, a layout call that makes a view fill
// its parent, and unique names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIView.h"

// [any-thread] The four bytes of a four-character code, most significant first, decoded as
// Mac OS Roman (every byte has a character, so the text always has four; a zero byte becomes
// NUL). 'aumf' reads "aumf", 0x80000000 starts with "Ä".
std::string stringValue(std::uint32_t code);

// [any-thread] Components of a colour, read through a fresh CIColor each time, 0 to 1.
double redValue(const UIColor& color);
double greenValue(const UIColor& color);
double blueValue(const UIColor& color);
double alphaValue(const UIColor& color);

// [main-thread] Makes the view fill its superview: switches off autoresizing translation and
// activates four equality constraints (top, leading, bottom, trailing; constant 0). Without a
// superview it does nothing. Earlier constraints stay; a second call adds four more.
void pinToSuperviewEdges(UIView& view);

// [any-thread] `prefix` + "-" + a globally unique string, or the unique string alone when the
// prefix is absent. Different on every call.
std::string uniqueName(std::optional<std::string_view> withPrefix);
