// The host loop. Not built yet.
#include "ps2_runtime.h"

#include "capped_log.h"

void PS2Runtime::run() {
    static vantorra::CappedLine cap(1);
    vantorra::reportNotBuilt(cap, "PS2Runtime::run");
}
