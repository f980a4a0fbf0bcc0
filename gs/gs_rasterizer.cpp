// The software rasterizer. Until it is built, a completed primitive is
// reported once per call site and nothing is drawn.
#include "gs_rasterizer.h"

#include "capped_log.h"
#include "gs.h"

void GSRasterizer::drawPrimitive(GS*) {
    static vantorra::CappedLine cap(4);
    vantorra::reportNotBuilt(cap, "GSRasterizer::drawPrimitive");
}
