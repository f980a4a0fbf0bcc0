// The System, RPC, Deci2 and TTY entries: fixed results, exit's stop
// request, and the reporters, each counting its calls under its own name.
#include <stdexcept>
#include <string>

#include "ps2_system.h"
#include "sdk_vu0font_fixture.h"

namespace {

using namespace sdk_vu0font_test;

using StubTableTest = Fixture;

// Pins the result of six handlers that do no visible work here: v0 takes the table's value
// whatever the arguments are, pc stays put and no stop is requested.
TEST_F(StubTableTest, FixedResults) {
    const struct {
        const char* name;
        GuestFunction handler;
        std::int32_t v0;
    } rows[] = {
        {"builtin_set_imask", ps2_stubs::builtin_set_imask, 0},
        {"sceIDC", ps2_stubs::sceIDC, 0},
        {"sceSDC", ps2_stubs::sceSDC, 0},
        {"getpid", ps2_stubs::getpid, 1},
        {"sceDevVif0Reset", ps2_stubs::sceDevVif0Reset, 0},
        {"sceDevVu0Reset", ps2_stubs::sceDevVu0Reset, 0},
    };
    for (const auto& row : rows) {
        // v0 starts as a pattern in both halves of its low 64 bits. A handler that left it alone,
        // or wrote just the low 32 bits, would fail the full 64-bit compare below.
        setReg(2, 0x7777'7777'7777'7777ull, 0x1111);
        ctx.pc = 0x0012'3450;
        call(row.handler, {0xFFFF'FFFF, 2, 3, 4});
        EXPECT_EQ(v0Full(), static_cast<std::uint64_t>(static_cast<std::int64_t>(row.v0))) << row.name;
        EXPECT_EQ(ctx.pc, 0x0012'3450u) << row.name;
    }
    EXPECT_FALSE(runtime.isStopRequested());
}

// Calls exit twice, without and with a runtime. Both calls must put 0 in v0, but the stop request
// needs a runtime to carry it.
TEST_F(StubTableTest, ExitRequestsAStopAndReturnsZero) {
    setReg(2, 5);
    // Called directly because call() always passes the fixture's runtime. A null runtime must be
    // tolerated, and the fixture's own runtime stays unstopped.
    ps2_stubs::exit(rdram, &ctx, nullptr);
    EXPECT_EQ(v0Full(), 0u);
    EXPECT_FALSE(runtime.isStopRequested());

    setReg(2, 5);
    ctx.pc = 0x0010'0040;
    // The guest's exit status 3 must not show up in v0, which is 0 again.
    call(ps2_stubs::exit, {3});
    EXPECT_EQ(v0Full(), 0u);
    EXPECT_EQ(ctx.pc, 0x0010'0040u);  // the guest goes on at the return address
    EXPECT_TRUE(runtime.isStopRequested());
}

// Eight throws with two warning lines each, a suppression line and -1 on the
// ninth, -1 in silence from the tenth; every name on its own counter, so a
// name's first call after another's eight still throws.
TEST_F(StubTableTest, ReportersCountEachNameOnItsOwn) {
    const std::pair<const char*, GuestFunction> reporters[] = {
        {"sceSetBrokenLink", ps2_stubs::sceSetBrokenLink},
        {"sceSetPtm", ps2_stubs::sceSetPtm},
        {"sceRpcFreePacket", ps2_stubs::sceRpcFreePacket},
        {"sceRpcGetFPacket", ps2_stubs::sceRpcGetFPacket},
        {"sceRpcGetFPacket2", ps2_stubs::sceRpcGetFPacket2},
        {"sceDeci2Open", ps2_stubs::sceDeci2Open},
        {"sceDeci2Close", ps2_stubs::sceDeci2Close},
        {"sceDeci2Poll", ps2_stubs::sceDeci2Poll},
        {"sceDeci2ReqSend", ps2_stubs::sceDeci2ReqSend},
        {"sceDeci2ExLock", ps2_stubs::sceDeci2ExLock},
        {"sceDeci2ExUnLock", ps2_stubs::sceDeci2ExUnLock},
        {"sceDeci2ExSend", ps2_stubs::sceDeci2ExSend},
        {"sceDeci2ExRecv", ps2_stubs::sceDeci2ExRecv},
        {"sceDeci2ExReqSend", ps2_stubs::sceDeci2ExReqSend},
        {"sceResetttyinit", ps2_stubs::sceResetttyinit},
        {"sceTtyInit", ps2_stubs::sceTtyInit},
        {"sceTtyHandler", ps2_stubs::sceTtyHandler},
        {"sceTtyWrite", ps2_stubs::sceTtyWrite},
        {"sceTtyRead", ps2_stubs::sceTtyRead},
    };
    // The loop finishes ten calls of one name before it starts the next, so a counter shared
    // between names would already be spent at the second row and its first call would not throw.
    for (const auto& [name, handler] : reporters) {
        for (int n = 1; n <= 10; ++n) {
            // Set again on every pass: the warning prints v0 as its stub number guess, and from
            // the ninth call on the handler overwrites it with -1.
            setReg(2, 0x42);
            ctx.pc = 0x0010'2000;
            setReg(31, 0x0010'3000);
            ::testing::internal::CaptureStderr();
            bool threw = false;
            try {
                call(handler, {0xA0, 0xA1, 0xA2, 0xA3});
            } catch (const std::runtime_error& e) {
                threw = true;
                EXPECT_EQ(std::string(e.what()), std::string("Unimplemented PS2 stub called: ") + name);
            }
            // Read on every pass, after the catch, so that the capture ends even when the handler
            // throws and the next pass can start a new one.
            const std::string err = ::testing::internal::GetCapturedStderr();
            if (n <= 8) {
                EXPECT_TRUE(threw) << name << " call " << n;
                // A throwing call leaves v0 as the guest had it; -1 is stored only once the
                // handler returns normally.
                EXPECT_EQ(v0(), 0x42) << name;
                EXPECT_EQ(err, std::string("Warning: Unimplemented PS2 stub called. name=") + name +
                                   " PC=0x102000, RA=0x103000, Stub# guess (from $v0)=0x42\n"
                                   "  Args: $a0=0xa0, $a1=0xa1, $a2=0xa2, $a3=0xa3\n")
                    << name << " call " << n;
            } else {
                EXPECT_FALSE(threw) << name << " call " << n;
                EXPECT_EQ(v0(), -1) << name << " call " << n;
                // The ninth call prints the suppression line alone, without the register lines;
                // the tenth must leave the captured text empty.
                EXPECT_EQ(err, n == 9 ? std::string("Warning: Further calls to PS2 stub '") + name +
                                            "' are suppressed after 8 warnings\n"
                                      : std::string())
                    << name << " call " << n;
            }
        }
    }
}

}  // namespace
