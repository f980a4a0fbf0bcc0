// The demo guest's translation is not generated yet: its registry is empty,
// so a dispatch reaches the runtime's default function.
#include "ps2_registry.h"

void registerAllFunctions(PS2Runtime&) {}
