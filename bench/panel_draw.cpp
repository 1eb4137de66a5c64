// Full draws of the plug-in's panel (plate, frame, 14 rows of the real parameter tree, scroll
// bar, texts) into a 512 x 512 and a 2048 x 2048 surface, reported as draws per second.
// Goal: at least 300 per second at 512 x 512 and 30 per second at 2048 x 2048, so a drag on
// the panel never lags behind the finger.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "interface/PanelPreview.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/ViewRenderer.h"

namespace {

void panelDraw(benchmark::State& state, double scale) {
    testing_support::CapturedOutput quiet;
    auto preview = PanelPreview::withUnitParameters();
    preview->setSize({512, 512});
    const int side = static_cast<int>(512 * scale);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    {
        CGContext context(cr);
        UIGraphicsPushContext(&context);
        float v = 0;
        for (auto _ : state) {
            // A drag: one value changes between draws.
            v = v >= 1 ? 0 : v + 0.01f;
            preview->setValue(3, v);
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_restore(cr);
            ViewRenderer::drawHierarchy(preview->plate());
            cairo_surface_flush(surface);
            benchmark::ClobberMemory();
        }
        UIGraphicsPopContext();
    }
    state.counters["draws_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    testing_support::drainMainQueue();
}

void BM_PanelDraw512(benchmark::State& state) { panelDraw(state, 1.0); }
void BM_PanelDraw2048(benchmark::State& state) { panelDraw(state, 4.0); }

}  // namespace

BENCHMARK(BM_PanelDraw512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelDraw2048)->Unit(benchmark::kMillisecond);
