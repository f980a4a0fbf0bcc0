// GSRasterizer: draws the GS's primitives into local memory in software. It
// holds no state: GS::vertexKick hands it the GS each time a drawing kick
// completes a primitive, and it reads the primitive from vertex slots 0-2 and
// the drawing registers of the active context, addressing pixels through the
// layouts of gs_local_memory.h.
#pragma once

class GS;

class GSRasterizer {
public:
    // Draws the primitive that GS::prim.type and vertex slots 0-2 describe.
    void drawPrimitive(GS* gs);
};
