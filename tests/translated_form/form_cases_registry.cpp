// The registry of the hand translation: every function start in ascending
// order, then the resume labels grouped by function, one straight-line
// registration each.
#include "form_cases.h"
#include "ps2_registry.h"

// Fills a runtime's address table so that the dispatch loop can enter translated code at a
// function's start or partway through it. A function's start and its resume labels share one host
// pointer, so the table tells only which function to call, and the function picks its entry point
// from ctx->pc. The tests compare the table with the disassembly in both directions, so a moved,
// missing or extra address here fails them: 19 starts and 22 labels make 41 entries.
void registerAllFunctions(PS2Runtime& runtime) {
    runtime.registerFunction(0x100000u, &sub_00100000_0x100000);
    runtime.registerFunction(0x1000ccu, &sub_001000CC_0x1000cc);
    runtime.registerFunction(0x1000d4u, &sub_001000D4_0x1000d4);
    runtime.registerFunction(0x1000dcu, &sub_001000DC_0x1000dc);
    runtime.registerFunction(0x100108u, &sub_00100108_0x100108);
    runtime.registerFunction(0x100148u, &sub_00100148_0x100148);
    runtime.registerFunction(0x100150u, &sub_00100150_0x100150);
    runtime.registerFunction(0x1001ccu, &sub_001001CC_0x1001cc);
    runtime.registerFunction(0x100208u, &sub_00100208_0x100208);
    runtime.registerFunction(0x100228u, &sub_00100228_0x100228);
    runtime.registerFunction(0x10022cu, &sub_0010022C_0x10022c);
    runtime.registerFunction(0x100238u, &sub_00100238_0x100238);
    runtime.registerFunction(0x100270u, &sub_00100270_0x100270);
    runtime.registerFunction(0x1002a0u, &sub_001002A0_0x1002a0);
    runtime.registerFunction(0x1002c0u, &sub_001002C0_0x1002c0);
    runtime.registerFunction(0x1002d0u, &sub_001002D0_0x1002d0);
    runtime.registerFunction(0x100308u, &sub_00100308_0x100308);
    runtime.registerFunction(0x100320u, &sub_00100320_0x100320);
    runtime.registerFunction(0x100328u, &sub_00100328_0x100328);

    // Labels that follow a call lie 8 bytes past it, beyond the call and its delay slot: a call at
    // 0x10000c returns to 0x100014. Without the entry, the dispatch loop could not go back into
    // main once the host call that main made has ended elsewhere.
    runtime.registerFunction(0x100014u, &sub_00100000_0x100000);
    runtime.registerFunction(0x100020u, &sub_00100000_0x100000);
    runtime.registerFunction(0x10002cu, &sub_00100000_0x100000);
    runtime.registerFunction(0x100038u, &sub_00100000_0x100000);
    runtime.registerFunction(0x100044u, &sub_00100000_0x100000);
    runtime.registerFunction(0x100050u, &sub_00100000_0x100000);
    runtime.registerFunction(0x10005cu, &sub_00100000_0x100000);
    runtime.registerFunction(0x100068u, &sub_00100000_0x100000);
    runtime.registerFunction(0x100074u, &sub_00100000_0x100000);
    runtime.registerFunction(0x100080u, &sub_00100000_0x100000);
    runtime.registerFunction(0x10008cu, &sub_00100000_0x100000);
    runtime.registerFunction(0x100098u, &sub_00100000_0x100000);
    runtime.registerFunction(0x1000a4u, &sub_00100000_0x100000);
    runtime.registerFunction(0x1000b0u, &sub_00100000_0x100000);
    runtime.registerFunction(0x1000bcu, &sub_00100000_0x100000);
    // This label is a loop head, not a return address. A preempted loop leaves pc here, and
    // re-entry must not run the code before the loop again.
    runtime.registerFunction(0x1000f0u, &sub_001000DC_0x1000dc);
    runtime.registerFunction(0x100134u, &sub_00100108_0x100108);
    runtime.registerFunction(0x100184u, &sub_00100150_0x100150);
    runtime.registerFunction(0x1001a4u, &sub_00100150_0x100150);
    runtime.registerFunction(0x1001c0u, &sub_00100150_0x100150);
    runtime.registerFunction(0x1002b0u, &sub_001002A0_0x1002a0);
    runtime.registerFunction(0x1002e4u, &sub_001002D0_0x1002d0);
}
