// The drawing operations the DSP blocks' graphs use, on top of the framework's drawing
// context. A graph receives an `effects::cairo_iface*`; when it is one of these, the graph
// sets the colour and line width of what it draws, otherwise it only fills in the data.
// Called by the graph code on the main thread.
#pragma once

#include "effects/audio_module.h"

namespace effects {

class graph_draw_context : public cairo_iface {
public:
    // [main-thread] Colour components 0 … 1.
    virtual void set_source_rgba(float r, float g, float b, float a) = 0;
    // [main-thread] Line width in pixels.
    virtual void set_line_width(float width) = 0;
};

}  // namespace effects
