// Registry of the bundled guest's translated functions.
#include "ps2_registry.h"
#include "ps2_runtime.h"

void sub_00100000_0x100000(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void registerAllFunctions(PS2Runtime& runtime) {
    runtime.registerFunction(0x100000u, &sub_00100000_0x100000);
    runtime.registerFunction(0x100008u, &sub_00100000_0x100000);
}
