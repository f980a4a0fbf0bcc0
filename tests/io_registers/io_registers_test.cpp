// The EE I/O register file: routing order, hooks, computed registers, timer 0
// with an injected bus clock, the GS privileged block and the VIF1 block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ee_io_registers.h"
#include "gs_registers.h"
#include "ps2_memory.h"
#include "guest_pointers.h"
#include "ps2_timer0.h"

namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Fixture for the register tests: one memory whose bus clock is the plain variable tick, so time
// stands still until a test adds to it.
class IoRegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads tick through this each time it is called, so a later change to tick is
        // seen without setting the source again.
        memory.setBusTickSource([this] { return tick; });
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on memory
        // that was not set up. The size is 32 MiB.
        ASSERT_TRUE(memory.initialize(0x200'0000));
    }

    // Sends the writes in list order through the normal entry point, side effects included. Order
    // matters: a quadword count has to be in place before the CHCR write that starts its channel.
    void apply(const Writes& writes) {
        for (const auto& [address, value] : writes) {
            memory.writeIORegister(address, value);
        }
    }

    // Starts far from zero, so a timer that measured from tick 0 instead of from its enabling
    // write would show a wrong count. It is declared before memory, so it outlives the object
    // whose clock source reads it.
    std::uint64_t tick = 1'000'000;
    PS2Memory memory;
};

// ---- routing ------------------------------------------------------------------

struct ReadCase {
    const char* what;
    // Applied in order before the single read; an empty list tests a register nobody has written.
    Writes writes;
    std::uint32_t address;
    std::uint32_t expected;
};

// Each row writes through the register file and reads one address back, which shows which rule
// answers: a computed value, a fixed constant, a masked value or plain storage. For example, 0x185
// written to the SIF0 CHCR reads back as 0x85, because the read drops the start bit 0x100.
TEST_F(IoRegisterTest, ReadsFollowTheRoutingLadder) {
    const std::vector<ReadCase> cases = {
        {"never-stored address reads 0", {}, 0x1000'F010, 0},
        {"plain storage: INTC I_MASK", {{0x1000'F010, 0x1234}}, 0x1000'F010, 0x1234},
        {"timer hold register reads 0", {{ee_io::kTimer0Hold, 0xFFFF}}, ee_io::kTimer0Hold, 0},
        {"rest of the timer-0 block at 16-byte steps reads 0", {{0x1000'0040, 7}}, 0x1000'0040, 0},
        {"timer-0 block off the 16-byte grid is storage", {{0x1000'0034, 7}}, 0x1000'0034, 7},
        {"timer 1 is plain storage", {{0x1000'0800, 0x55}}, 0x1000'0800, 0x55},
        {"0x10000200 block reads 0", {{0x1000'0210, 9}}, 0x1000'0210, 0},
        {"SIF constant at 0x1000F230", {{0x1000'F230, 0x1234}}, 0x1000'F230, 0x0006'0000},
        {"SIF constant at 0x1000F240", {{0x1000'F240, 0}}, 0x1000'F240, 0xF000'0002},
        {"other SIF registers read 0", {{0x1000'F220, 0x99}}, 0x1000'F220, 0},
        {"GIF_STAT reads what the guest wrote", {{0x1000'3020, 0x42}}, 0x1000'3020, 0x42},
        {"GIF_STAT reads 0 unwritten", {}, 0x1000'3020, 0},
        {"VIF1 STAT reads the map, not the block", {{0x1000'3C00, 0x1F}}, 0x1000'3C00, 0x1F},
        {"D_CTRL loses bit 8 on read", {{ee_io::dmacControl, 0x101}}, ee_io::dmacControl, 0x1},
        {"SIF0 CHCR started reads finished", {{0x1000'C000, 0x185}}, 0x1000'C000, 0x85},
        {"VIF0 CHCR started reads finished", {{0x1000'8000, 0x100}}, 0x1000'8000, 0},
        {"non-CHCR channel word keeps bit 8", {{0x1000'C010, 0x100}}, 0x1000'C010, 0x100},
        // More quadwords than the IPU input FIFO holds, so the channel stays busy.
        {"IPU input CHCR keeps bit 8", {{ee_io::ipuInputQwc, 16}, {ee_io::ipuInputChcr, 0x100}}, ee_io::ipuInputChcr,
         0x100},
        {"IPU output CHCR keeps bit 8", {{ee_io::ipuOutputChcr, 0x100}}, ee_io::ipuOutputChcr, 0x100},
        {"D_ENABLEW also lands in D_ENABLER", {{ee_io::dmacEnableWrite, 0x1'0000}}, ee_io::dmacEnableRead, 0x1'0000},
        {"IPU_BP writes are ignored", {{ee_io::ipuBitPointer, 0x7F}}, ee_io::ipuBitPointer, 0},
        {"IPU_TOP writes are ignored", {{ee_io::ipuTop, 0x1234}}, ee_io::ipuTop, 0},
        {"IPU_CTRL drops bits 30-31 of a write", {{ee_io::ipuControl, 0xC000'00F0}}, ee_io::ipuControl, 0xF0},
        {"IPU_CTRL stores the rest, bits 0-3 from the FIFO", {{ee_io::ipuControl, 0x0012'345F}}, ee_io::ipuControl,
         0x0012'3450},
        {"IPU_CMD stores an unassigned command", {{ee_io::ipuCommand, 0x1000'0042}}, ee_io::ipuCommand, 0x1000'0042},
        {"BDEC without the intra flag sets the error bit", {{ee_io::ipuCommand, 0x2000'0000}}, ee_io::ipuControl,
         1u << 14},
        {"an IPU_CMD write clears the error and start-code bits",
         {{ee_io::ipuControl, 0x0000'C000}, {ee_io::ipuCommand, 0x1000'0000}}, ee_io::ipuControl, 0},
        {"an address outside the window is storage", {{0x2000'0000, 5}}, 0x2000'0000, 5},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets freshly initialized memory. Otherwise the 0x42 written to GIF_STAT by one
        // row would still be there for the next, which expects 0 from the unwritten register.
        ASSERT_TRUE(memory.initialize(0x200'0000));
        apply(c.writes);
        // Read just once, because a read can change state: reading a started CHCR also stores the
        // cleared start bit.
        EXPECT_EQ(memory.readIORegister(c.address), c.expected);
    }
}

// storedIORegister looks at the stored value without the read rules, so it shows that the write
// was kept even though the normal read answers with the constant.
TEST_F(IoRegisterTest, SifConstantAddressesStoreButNeverReadBack) {
    memory.writeIORegister(0x1000'F230, 0x1234);
    EXPECT_EQ(memory.storedIORegister(0x1000'F230), 0x1234u);
    EXPECT_EQ(memory.readIORegister(0x1000'F230), 0x0006'0000u);
}

TEST_F(IoRegisterTest, ChcrReadStoresTheClearedStartBitBack) {
    memory.writeIORegister(0x1000'C400, 0x105);
    // This has to come before the read. It shows that the write keeps bit 8 and that the clearing
    // is the work of the read.
    EXPECT_EQ(memory.storedIORegister(0x1000'C400), 0x105u);
    EXPECT_EQ(memory.readIORegister(0x1000'C400), 0x5u);
    // The read changed the stored word too: 0x105 without 0x100 is 0x5.
    EXPECT_EQ(memory.storedIORegister(0x1000'C400), 0x5u);
}

// Reading D_CTRL before the guest wrote it must not make it "written with
// DMA disabled".
TEST_F(IoRegisterTest, ReadingUnwrittenDCtrlKeepsDmaEnabled) {
    // The read under test: it must return 0 without leaving a stored 0 behind, since a stored 0
    // would count as the guest having switched DMA off.
    EXPECT_EQ(memory.readIORegister(ee_io::dmacControl), 0u);
    memory.writeIORegister(0x1000'9020, 1);  // VIF1 QWC
    memory.writeIORegister(0x1000'9000, 0x100);
    // Bit 1 of the DMAC status belongs to channel 1, VIF1. It gets set here because the
    // one-quadword transfer ran, which is the visible proof that DMA was still enabled.
    EXPECT_EQ(memory.storedIORegister(ee_io::dmacStatus) & 0x2, 0x2u);
}

// The read hook is asked before the register file. A value it returns is the result of the read,
// even for the computed timer count and the SIF constant; an empty optional hands the read on to
// the normal rules.
TEST_F(IoRegisterTest, ReadHookAnswerWinsAndSeesTheStoredValue) {
    memory.writeIORegister(0x1000'F010, 0x77);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    // The lambda holds a reference to the local vector seen, so it must not be called once this
    // test body has ended.
    memory.setEeMmioHooks(
        [&](std::uint32_t address, std::uint32_t stored) -> std::optional<std::uint32_t> {
            seen.emplace_back(address, stored);
            if (address == 0x1000'F010 || address == ee_io::kTimer0Count || address == 0x1000'F230) {
                return 0xABCD;
            }
            return std::nullopt;
        },
        {});
    EXPECT_EQ(memory.readIORegister(0x1000'F010), 0xABCDu);
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 0xABCDu);
    EXPECT_EQ(memory.readIORegister(0x1000'F230), 0xABCDu);
    // No answer: the register file decides.
    EXPECT_EQ(memory.readIORegister(0x1000'F240), 0xF000'0002u);
    // One call for each of the four reads so far, including the one the hook declined.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], std::make_pair(0x1000'F010u, 0x77u));
    // The second read was the timer 0 count. Its value lives in the timer and not in the stored
    // registers, so the hook is given 0.
    EXPECT_EQ(seen[1].second, 0u);
    // Empty functions take both hooks out; the next read then finds the stored 0x77 again, so the
    // hook's answer was not written over it.
    memory.setEeMmioHooks({}, {});
    EXPECT_EQ(memory.readIORegister(0x1000'F010), 0x77u);
}

// A write hook that returns true takes the write over completely: the value is not stored and no
// side effect follows. This one claims the VIF1 channel registers and lets other addresses
// through.
TEST_F(IoRegisterTest, ClaimingWriteHookStoresNothingAndStartsNothing) {
    memory.setEeMmioHooks({}, [](std::uint32_t address, std::uint32_t) {
        return ee_io::inRange(address, 0x1000'9000, 0x1000'9030);
    });
    memory.writeIORegister(0x1000'9020, 4);
    // With the quadword count above, this would start a VIF1 transfer if the hook did not claim
    // it.
    memory.writeIORegister(0x1000'9000, 0x100);
    memory.writeIORegister(0x1000'F010, 3);  // not claimed
    EXPECT_EQ(memory.storedIORegister(0x1000'9000), 0u);
    EXPECT_EQ(memory.storedIORegister(0x1000'9020), 0u);
    // No completion bit in the DMAC status means that no transfer ran; the unclaimed sequence in
    // ReadingUnwrittenDCtrlKeepsDmaEnabled does set one.
    EXPECT_EQ(memory.storedIORegister(ee_io::dmacStatus), 0u);
    EXPECT_EQ(memory.readIORegister(0x1000'F010), 3u);
}

TEST_F(IoRegisterTest, ClaimedTimerWriteDoesNotReachTheTimer) {
    // Claims every address, so the mode write below must stop at the hook before it gets to the
    // timer device.
    memory.setEeMmioHooks({}, [](std::uint32_t, std::uint32_t) { return true; });
    memory.writeIORegister(ee_io::kTimer0Mode, 0x80);
    memory.setEeMmioHooks({}, {});
    // Would read 0x80 if the claimed write had got through to the timer.
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Mode), 0u);
}

// ---- timer 0 ------------------------------------------------------------------

struct TimerCase {
    const char* what;
    // As the rows use it: bits 0-1 choose the clock, 0x4 is gate enable, 0x40 zero return, 0x80
    // count enable, 0x100 compare enable and 0x200 overflow enable.
    std::uint32_t mode;
    std::uint32_t compare;
    std::uint32_t count;
    std::uint64_t advance;  // bus ticks
    std::uint32_t expectedCount;
    // Combined with mode to give the full expected MODE value: 0x400 is the equal flag and 0x800
    // the overflow flag.
    std::uint32_t expectedFlags;  // MODE bits 10-11
};

// Take the last row: from 200 the count needs 65336 ticks to wrap to 0, which sets the overflow
// flag. Of the 65535 ticks 199 are left; 100 of them reach COMP, set the equal flag and return the
// count to 0, and the last 99 give the expected count.
TEST_F(IoRegisterTest, Timer0CountsFromTheBusClock) {
    const std::vector<TimerCase> cases = {
        {"bus clock", 0x80, 0, 0, 1000, 1000, 0},
        {"bus / 16", 0x81, 0, 0, 1600, 100, 0},
        {"bus / 256", 0x82, 0, 0, 256 * 5 + 255, 5, 0},
        {"external clock never counts", 0x83, 0, 0, 100000, 0, 0},
        {"count enable clear", 0x00, 0, 0, 100000, 0, 0},
        {"gate enable stops the count", 0x84, 0, 0, 100000, 0, 0},
        {"counts on from a written COUNT", 0x80, 0, 0x100, 0x10, 0x110, 0},
        {"wraps at 16 bits", 0x80, 0, 0xFFF0, 0x20, 0x10, 0},
        {"compare reached sets the equal flag", 0x180, 100, 0, 100, 100, 0x400},
        {"compare not reached", 0x180, 100, 0, 99, 99, 0},
        {"compare without compare enable", 0x80, 100, 0, 200, 200, 0},
        {"COMP equal to COUNT needs a full turn", 0x180, 5, 5, 0xFFFF, 4, 0},
        {"COMP equal to COUNT after a full turn", 0x180, 5, 5, 0x1'0000, 5, 0x400},
        {"overflow flag", 0x280, 0, 0, 0x1'0000, 0, 0x800},
        {"no overflow short of the wrap", 0x280, 0, 0, 0xFFFF, 0xFFFF, 0},
        {"overflow without overflow enable", 0x80, 0, 0, 0x1'0000, 0, 0},
        {"zero return at COMP", 0x1C0, 100, 0, 150, 50, 0x400},
        {"zero return without compare enable wraps at 16 bits", 0xC0, 100, 0, 150, 150, 0},
        {"zero return with COMP 0 never returns", 0x1C0, 0, 0, 70000, 70000 & 0xFFFF, 0x400},
        {"zero return: COUNT at or past COMP counts as overflow", 0x3C0, 100, 200, 0xFFFF, 99, 0xC00},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The same timer serves all rows, and flags are cleared by writing ones. Without this
        // write, flags raised by one row would survive the later mode write and turn up in the
        // next row's result.
        memory.writeIORegister(ee_io::kTimer0Mode, 0xC00);  // stop, clear flags
        memory.writeIORegister(ee_io::kTimer0Compare, c.compare);
        memory.writeIORegister(ee_io::kTimer0Count, c.count);
        // Written last because it starts the count, with COMP and COUNT already in place.
        memory.writeIORegister(ee_io::kTimer0Mode, c.mode);
        tick += c.advance;
        EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), c.expectedCount);
        // Checked after COUNT has been read, so this also shows that reading the count does not
        // clear the flags.
        EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Mode), c.mode | c.expectedFlags);
        EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Compare), c.compare);
    }
}

// Reads that fall between two count steps must not lose ticks. At bus / 16 the running totals are
// 15, 16, 47 and 48 ticks, which give 0, 1, 2 and 3. If a read dropped the remainder, the second
// read would still give 0.
TEST_F(IoRegisterTest, Timer0CarriesTheRemainderToTheNextRead) {
    memory.writeIORegister(ee_io::kTimer0Mode, 0x81);  // bus / 16
    tick += 15;
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 0u);
    tick += 1;
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 1u);
    tick += 31;
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 2u);
    tick += 1;
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 3u);
}

TEST_F(IoRegisterTest, Timer0ModeWritesClearFlagsByOneAndDropHighBits) {
    memory.writeIORegister(ee_io::kTimer0Mode, 0x380);  // compare and overflow enabled
    // A full 16-bit turn from 0 with COMP 0 both wraps and comes back to COMP, so both flags rise:
    // 0x380 plus 0xC00 is 0xF80.
    tick += 0x1'0000;
    ASSERT_EQ(memory.readIORegister(ee_io::kTimer0Mode), 0xF80u);
    memory.writeIORegister(ee_io::kTimer0Mode, 0x380);  // zeros keep the flags
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Mode), 0xF80u);
    // 0x780 is 0x380 with bit 10 set. The one clears the equal flag, the zero in bit 11 leaves the
    // overflow flag, and 0x380 plus 0x800 gives 0xB80.
    memory.writeIORegister(ee_io::kTimer0Mode, 0x780);  // clears the equal flag only
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Mode), 0xB80u);
    memory.writeIORegister(ee_io::kTimer0Mode, 0xFFFF'F000);  // bits 12-31 are dropped, flags kept
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Mode), 0x800u);
    memory.writeIORegister(ee_io::kTimer0Mode, 0xFFFF'FC00);  // clears the overflow flag, stops the count
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Mode), 0u);
    // COUNT and COMP keep 16 bits, so 0x12345 becomes 0x2345. The timer was stopped just above, so
    // the value stays put until it is read.
    memory.writeIORegister(ee_io::kTimer0Count, 0x1'2345);
    memory.writeIORegister(ee_io::kTimer0Compare, 0xFFFF'0010);
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 0x2345u);
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Compare), 0x10u);
    EXPECT_EQ(memory.storedIORegister(ee_io::kTimer0Count), 0u);  // nothing in the map
}

// A MODE write that enables the timer starts the count at that write, not at
// the last update.
TEST_F(IoRegisterTest, Timer0EnableStartsCountingAtTheWrite) {
    // Time that passes while the timer is stopped. If counting began at the last update instead of
    // at the enabling write, the read below would give 5010.
    tick += 5000;
    memory.writeIORegister(ee_io::kTimer0Mode, 0x80);
    tick += 10;
    EXPECT_EQ(memory.readIORegister(ee_io::kTimer0Count), 10u);
}

// Drives the device directly with hand-picked ticks. An older tick must leave both the count and
// the last tick alone; an unsigned 500 - 1000 would otherwise become a huge number of elapsed
// ticks.
TEST(Timer0Device, ABusTickBeforeTheLastOneChangesNothing) {
    Timer0 timer;
    timer.reset(1000);
    timer.writeMode(0x80, 1000);
    timer.update(500);
    EXPECT_EQ(timer.count(), 0u);
    EXPECT_EQ(timer.lastTick(), 1000u);
    // 100 ticks after 1000. Had the update at 500 moved the last tick back, this would count 600.
    timer.update(1100);
    EXPECT_EQ(timer.count(), 100u);
}

// Without an injected source the timer counts from the host bus clock.
TEST(Timer0HostClock, CountsFromTheHostBusClock) {
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(0x200'0000));
    const std::uint64_t before = hostBusTick();
    const std::uint64_t tick = memory.currentBusTick();
    EXPECT_LE(before, tick);
    EXPECT_LE(tick, hostBusTick());
}

// ---- GS privileged registers ------------------------------------------------

TEST_F(IoRegisterTest, GsRegistersTakeEitherHalfAtTheirAddresses) {
    for (const GsPrivRegisterInfo& reg : kGsPrivRegisters) {
        SCOPED_TRACE(std::string(reg.name));
        // CSR is left out because a write to its low word clears bits instead of storing them;
        // GsCsrLowWordWritesClearBitsZeroAndOneByOne covers it.
        if (reg.address == kGsCsrAddress) {
            continue;
        }
        memory.writeIORegister(reg.address, 0x1111'2222);
        memory.writeIORegister(reg.address + 4, 0x3333'4444);
        // The table row names its field through a member pointer, so this checks that the address
        // and the field belong together and that the two halves land in the right order.
        EXPECT_EQ(memory.gs().*reg.member, 0x3333'4444'1111'2222ull);
        EXPECT_EQ(memory.readIORegister(reg.address), 0x1111'2222u);
        EXPECT_EQ(memory.readIORegister(reg.address + 4), 0x3333'4444u);
        // A second write to the high half must leave the low 0x11112222 as it was.
        memory.writeIORegister(reg.address + 4, 0x5);
        EXPECT_EQ(memory.gs().*reg.member, 0x0000'0005'1111'2222ull);
    }
}

// The display size is held as size minus one: 0x27F is 639 and 0x1BF is 447, hence 640 by 448. In
// 0x1400 the buffer width field, from bit 9, holds 10 units of 64 pixels, which is 640.
TEST_F(IoRegisterTest, GsInitialDisplayIs640By448) {
    EXPECT_EQ(memory.gs().dispfb1, 0x1400u);
    EXPECT_EQ(memory.gs().dispfb2, 0x1400u);
    EXPECT_EQ(memory.gs().display1, 0x1BF27F00000000ull);
    EXPECT_EQ(memory.gs().display2, 0x1BF27F00000000ull);
    EXPECT_EQ(memory.gs().pmode, 0u);
}

TEST_F(IoRegisterTest, GsWindowWithoutARegisterReadsZeroAndKeepsTheBlock) {
    // A full copy of the block, so that a stray write into any register shows up in the comparison
    // below.
    const GSRegisters before = memory.gs();
    for (std::uint32_t address : {0x1200'0008u, 0x1200'00F0u, 0x1200'0FF8u, 0x1200'1020u, 0x1200'1FFCu}) {
        memory.writeIORegister(address, 0xFFFF'FFFF);
        EXPECT_EQ(memory.readIORegister(address), 0u) << std::hex << address;
    }
    EXPECT_EQ(std::memcmp(&before, &memory.gs(), sizeof(GSRegisters)), 0);
    // The five writes hit no register but still count: the counter goes by the address window, not
    // by whether something was stored.
    EXPECT_EQ(memory.gsWriteCount(), 5u);
}

// before is put straight into the register, value is written to one 32-bit half at address, and
// after is the whole 64-bit result.
struct CsrCase {
    const char* what;
    std::uint64_t before;
    std::uint32_t address;
    std::uint32_t value;
    std::uint64_t after;
};

// Example with 0x3 stored and 0x101 written: the one in bit 0 clears that bit, the zero in bit 1
// keeps it, and bits 2-31 are taken from the value, giving 0x100 | 0x2.
TEST_F(IoRegisterTest, GsCsrLowWordWritesClearBitsZeroAndOneByOne) {
    const std::vector<CsrCase> cases = {
        {"writing 3 clears bits 0-1 and zeroes bits 2-31", 0xAAAA'AAAA'FFFF'FFFFull, 0x1200'1000, 0x3,
         0xAAAA'AAAA'0000'0000ull},
        {"writing 0 keeps bits 0-1, replaces bits 2-31", 0x0000'0000'FFFF'FFFFull, 0x1200'1000, 0x0,
         0x0000'0000'0000'0003ull},
        {"writing bit 0 only clears bit 0", 0x3, 0x1200'1000, 0x0000'0101, 0x0000'0100 | 0x2},
        {"the high word is replaced whole", 0x1234'5678'0000'0003ull, 0x1200'1004, 0xFFFF'FFFF,
         0xFFFF'FFFF'0000'0003ull},
    };
    for (const CsrCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Set directly, since a register write would itself go through the rule under test.
        memory.gs().csr = c.before;
        memory.writeIORegister(c.address, c.value);
        EXPECT_EQ(memory.gs().csr, c.after);
    }
}

// FIELD is bit 13 of CSR. The typed reads work it out at the time of the read, while
// readIORegister returns the bit as it is stored.
TEST_F(IoRegisterTest, GsFieldRuleAppliesToTypedCsrReadsOnly) {
    memory.gs().csr = 0;
    // Progressive: FIELD reads 1.
    EXPECT_EQ(memory.readGsCsr(), 1ull << 13);
    EXPECT_EQ(memory.readIORegister(0x1200'1000), 0u);
    // Interlaced: FIELD follows the vertical-blank field.
    memory.gs().smode2 = 1;
    memory.setGsVblankField(false);
    EXPECT_EQ(memory.readGsCsr(), 0u);
    memory.setGsVblankField(true);
    EXPECT_EQ(memory.readGsCsr(), 1ull << 13);
    // The stored bit is replaced, not merged.
    memory.gs().csr = (1ull << 13) | 0x8;
    memory.setGsVblankField(false);
    EXPECT_EQ(memory.readGsCsr(), 0x8u);
    // The stored bit 13 is still set, so the typed read worked on a copy and did not write its
    // result back.
    EXPECT_EQ(memory.readIORegister(0x1200'1000), (1u << 13) | 0x8u);
    // The typed 32-bit read goes through the FIELD rule; the register file
    // entry point does not.
    EXPECT_EQ(memory.read32(0x1200'1000), 0x8u);
    EXPECT_EQ(memory.read64(0x1200'1000), 0x8u);
}

// Each half of a 64-bit register counts as a write of its own, and so does CSR; the INTC and VIF1
// writes do not. That makes three of the five.
TEST_F(IoRegisterTest, GsWriteCountCountsPrivilegedWritesOnly) {
    EXPECT_EQ(memory.gsWriteCount(), 0u);
    memory.writeIORegister(0x1200'0000, 1);
    memory.writeIORegister(0x1200'0004, 1);
    memory.writeIORegister(0x1200'1000, 1);
    memory.writeIORegister(0x1000'F010, 1);
    memory.writeIORegister(0x1000'3C40, 1);
    EXPECT_EQ(memory.gsWriteCount(), 3u);
    ASSERT_TRUE(memory.initialize(0x200'0000));
    EXPECT_EQ(memory.gsWriteCount(), 0u);
}

// The table order has to match the field order of GSRegisters, because slot i is taken to be the
// i-th 64-bit word of the block. Reordering one without the other breaks this.
TEST(GsRegisterTable, SlotsMatchTheBlockLayout) {
    GSRegisters regs{};
    for (std::size_t i = 0; i < kGsPrivRegisters.size(); ++i) {
        const std::uint32_t address = kGsPrivRegisters[i].address;
        EXPECT_EQ(gsPrivSlot(address), static_cast<int>(i));
        // The last byte of a register still belongs to its slot, so both 32-bit halves find it.
        EXPECT_EQ(gsPrivSlot(address + 7), static_cast<int>(i));
        EXPECT_EQ(gsRegPtr(regs, address), reinterpret_cast<std::uint64_t*>(&regs) + i);
    }
    EXPECT_EQ(gsRegPtr(regs, 0x1200'0008), nullptr);
    EXPECT_EQ(gsRegPtr(regs, 0x1200'2000), nullptr);
    EXPECT_EQ(gsRegPtr(regs, 0x11FF'FFF8), nullptr);
    // Same low 29 bits as the CSR address but in another segment: the lookup does not fold such
    // aliases, so a caller has to pass the physical address.
    EXPECT_EQ(gsRegPtr(regs, 0xB200'1000), nullptr);
}

// ---- VIF registers --------------------------------------------------------------

struct Vif1Case {
    const char* what;
    Writes writes;
    ee_io::Vif1Reg slot;
    std::uint32_t expected;
};

// A VIF1 write goes to two places: the map keeps the full word, and the block keeps the bits that
// the register has. So 0xFF written to MODE is 0x3 in the block and still 0xFF when read back.
TEST_F(IoRegisterTest, Vif1WritesUpdateTheBlockThroughTheirMasks) {
    using ee_io::Vif1Reg;
    const std::vector<Vif1Case> cases = {
        {"CYCLE", {{0x1000'3C40, 0xFFFF'FFFF}}, Vif1Reg::Cycle, 0xFFFF},
        {"MODE", {{0x1000'3C50, 0xFF}}, Vif1Reg::Mode, 0x3},
        {"NUM", {{0x1000'3C60, 0x1FF}}, Vif1Reg::Num, 0xFF},
        {"MASK", {{0x1000'3C70, 0xDEAD'BEEF}}, Vif1Reg::Mask, 0xDEAD'BEEF},
        {"CODE", {{0x1000'3C80, 0x1234'5678}}, Vif1Reg::Code, 0x1234'5678},
        {"ITOPS", {{0x1000'3C90, 0xFFFF}}, Vif1Reg::Itops, 0x3FF},
        {"BASE", {{0x1000'3CA0, 0xFFFF}}, Vif1Reg::Base, 0x3FF},
        {"OFST", {{0x1000'3CB0, 0xFFFF}}, Vif1Reg::Ofst, 0x3FF},
        {"TOPS", {{0x1000'3CC0, 0xFFFF}}, Vif1Reg::Tops, 0x3FF},
        {"ITOP", {{0x1000'3CD0, 0xFFFF}}, Vif1Reg::Itop, 0x3FF},
        {"TOP", {{0x1000'3CE0, 0xFFFF}}, Vif1Reg::Top, 0x3FF},
        {"MARK", {{0x1000'3C30, 0x12'3456}}, Vif1Reg::Mark, 0x3456},
        {"STAT writes leave the block", {{0x1000'3C00, 0xFFFF'FFFF}}, Vif1Reg::Stat, 0},
        {"ROW writes leave the block", {{0x1000'3D00, 0xFFFF'FFFF}}, Vif1Reg::Row0, 0},
        {"FBRST reset clears the block", {{0x1000'3C40, 0x55}, {0x1000'3C10, 1}}, Vif1Reg::Cycle, 0},
        {"unaligned words leave the block", {{0x1000'3C44, 0x55}}, Vif1Reg::Cycle, 0},
    };
    for (const Vif1Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the block and the map between rows, so a slot expected to be 0 cannot hold an
        // earlier row's value.
        ASSERT_TRUE(memory.initialize(0x200'0000));
        apply(c.writes);
        EXPECT_EQ(memory.vif1Registers()[static_cast<std::size_t>(c.slot)], c.expected);
        // The map always holds the value written.
        EXPECT_EQ(memory.readIORegister(c.writes.back().first), c.writes.back().second);
    }
}

TEST_F(IoRegisterTest, Vif1ResetAndMarkTouchStatBits) {
    // A reference into the block, so the checks below see what later register writes do to it.
    auto& stat = memory.vif1Registers()[static_cast<std::size_t>(ee_io::Vif1Reg::Stat)];
    // All ones make every cleared bit visible. It is set here directly because a STAT register
    // write does not reach the block.
    stat = 0xFFFF'FFFF;
    memory.writeIORegister(0x1000'3C30, 1);  // MARK clears bit 6
    EXPECT_EQ(stat, 0xFFFF'FFBFu);
    memory.writeIORegister(0x1000'3C10, 8);  // FBRST bit 3 clears bits 8-13
    EXPECT_EQ(stat, 0xFFFF'C0BFu);
    memory.writeIORegister(0x1000'3C10, 6);  // other bits do nothing
    EXPECT_EQ(stat, 0xFFFF'C0BFu);
}

// Both windows are tested at their first and last word, 0x10003800 to 0x100039FC and 0x10003C00 to
// 0x10003DFC. The two addresses just past them are not counted, which leaves four of six.
TEST_F(IoRegisterTest, VifWriteCountCountsBothVifWindows) {
    memory.writeIORegister(0x1000'3800, 1);
    memory.writeIORegister(0x1000'39FC, 1);
    memory.writeIORegister(0x1000'3C00, 1);
    memory.writeIORegister(0x1000'3DFC, 1);
    memory.writeIORegister(0x1000'3A00, 1);  // between the windows
    memory.writeIORegister(0x1000'3E00, 1);
    EXPECT_EQ(memory.vifWriteCount(), 4u);
}

// Counts the table rows for each slot: a 0 would be a slot that no address reaches, a 2 a slot
// claimed twice.
TEST(Vif1RegisterTable, EverySlotHasExactlyOneRow) {
    std::array<int, ee_io::kVif1RegisterCount> rows{};
    for (const ee_io::Vif1RegisterInfo& reg : ee_io::kVif1Registers) {
        ++rows[static_cast<std::size_t>(reg.slot)];
        // Compares pointers, so the search must return this very row; an earlier row with the same
        // address would fail here.
        EXPECT_EQ(ee_io::findVif1Register(reg.address), &reg);
    }
    for (int count : rows) {
        EXPECT_EQ(count, 1);
    }
    // An address with no register inside the VIF1 window and the start of the other VIF window:
    // both must give a null pointer, which callers have to expect.
    EXPECT_EQ(ee_io::findVif1Register(0x1000'3CF0), nullptr);
    EXPECT_EQ(ee_io::findVif1Register(0x1000'3800), nullptr);
}

}  // namespace
