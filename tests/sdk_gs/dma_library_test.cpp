// DMA channel library: channel resolution, addresses and sizes, sends in
// chain and normal mode that reach the GS, the poll answers owed after a
// send, and the controller environment.
#include <stdexcept>
#include <string>

#include "sdk/ps2_dma_library.h"
#include "sdk/sdk_guest_records.h"
#include "sdk_gs_fixture.h"

namespace {

using namespace ps2_stubs;
using sdk_gs_test::kArena;
using sdk_gs_test::SdkGsFixture;

// Drives the DMA calls through guest registers and guest memory, then checks what comes back in
// v0, in the GS contexts and in the controller's registers. Packets and records are laid out from
// kArena up, so a test must write them before the call that reads them. The owed poll answers and
// the current environment are reached without naming a runtime, so they outlive a fixture. That is
// why resetDmaStubState runs on both sides of every test, inside the lifetime of the base fixture.
class DmaLibraryTest : public SdkGsFixture {
public:
    void SetUp() override {
        SdkGsFixture::SetUp();
        resetDmaStubState();
    }
    void TearDown() override {
        resetDmaStubState();
        SdkGsFixture::TearDown();
    }
    // A quadword of four words at address.
    void quad(std::uint32_t address, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
        put32(address, w0);
        put32(address + 4, w1);
        put32(address + 8, w2);
        put32(address + 12, w3);
    }
    // An A+D packet at address: FRAME_1 = (fbp, fbw 10), SCISSOR_1 = w x h; 3 quadwords.
    void framePacket(std::uint32_t address, std::uint32_t fbp, std::uint32_t w, std::uint32_t h) {
        // The GIF tag: NLOOP 2 with EOP in word 0, NREG 1 in bit 60, and register descriptor 0xE
        // (A+D). NLOOP must match the two quadwords that follow.
        quad(address, 2 | 0x8000, 0x1000'0000, 0xE, 0);
        quad(address + 16, fbp | 10u << 16, 0, 0x4C, 0);
        // Scissor bounds are inclusive, so a width of 320 is stored as 319.
        quad(address + 32, (w - 1) << 16, (h - 1) << 16, 0x40, 0);
    }
};

TEST_F(DmaLibraryTest, ChannelArgumentsResolveToTheirBase) {
    put32(kArena, 0x1000'A000);      // an SDK channel record: its base first
    put32(kArena + 0x20 + 4, 0x1000'9000);  // or second
    struct Case {
        const char* why;
        std::uint32_t argument, base;
    };
    // Indexes run from 0 to 9, and base 0 means no channel. The last pointer case reads kArena +
    // 0x40, which this test leaves unwritten.
    const Case cases[] = {
        {"index", 2, 0x1000'A000},
        {"base", 0x1000'A000, 0x1000'A000},
        {"register inside the block", 0x1000'A010, 0x1000'A000},
        {"pointer to a word holding the base", kArena, 0x1000'A000},
        {"pointer to a record whose second word is the base", kArena + 0x20, 0x1000'9000},
        {"last index", 9, 0x1000'D400},
        {"nothing", kArena + 0x40, 0},
        {"index out of range", 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveDmaChannelBase(rdram, c.argument), c.base) << c.why;
        call(&sceDmaGetChan, {c.argument});
        EXPECT_EQ(static_cast<std::uint32_t>(v0()), c.base) << c.why;
    }
}

TEST_F(DmaLibraryTest, AddressesAndSizes) {
    struct Phys {
        std::uint32_t in, out;
    };
    // The rows fit one rule: with bit 31 set just that bit goes, so 0xF000'3FF0 stays a scratchpad
    // address; otherwise the top three bits go, so 0x7000'0010 becomes 0x1000'0010.
    for (const Phys& p : {Phys{0x8000'0000 + 0x7000'0000 + 0x3FF0, 0x7000'3FF0}, Phys{0x8012'3450, 0x0012'3450},
                          Phys{0x7000'0010, 0x1000'0010}, Phys{0x2010'0000, 0x0010'0000}}) {
        EXPECT_EQ(toDmaPhys(p.in), p.out) << std::hex << p.in;
    }
    struct Qwc {
        std::uint32_t in, out;
    };
    // Up to 0xFFFF the argument counts quadwords. Above that it counts bytes, rounded up to
    // quadwords and capped: 0x10001 gives 0x1001, and 0xFFFF1 would give 0x10000 but stops at
    // 0xFFFF. The last row also shows that the rounding must not wrap in 32 bits.
    for (const Qwc& q : {Qwc{0, 0}, Qwc{1, 1}, Qwc{0x8000, 0x8000}, Qwc{0xFFFF, 0xFFFF}, Qwc{0x10000, 0x1000},
                         Qwc{0x10001, 0x1001}, Qwc{0xFFFF0, 0xFFFF}, Qwc{0xFFFF1, 0xFFFF}, Qwc{0xFFFF'FFFF, 0xFFFF}}) {
        EXPECT_EQ(normalizeQwcFromArg(q.in), q.out) << std::hex << q.in;
    }
}

TEST_F(DmaLibraryTest, ChainAndNormalSendsReachTheGs) {
    // Chain: CNT with the packet, then END.
    quad(kArena, 0x1000'0003, 0, 0, 0);
    // A CNT tag's data follows it directly. Its count of 3 quadwords is 48 bytes, so the next tag
    // is read at 16 + 48 = 64.
    framePacket(kArena + 16, 40, 320, 200);
    quad(kArena + 64, 0x7000'0000, 0, 0, 0);
    // The send has to drop bit 31 of the chain address to find the tags.
    call(&sceDmaSend, {2, 0x8000'0000 | kArena});
    EXPECT_EQ(v0(), 0);
    EXPECT_EQ(runtime.gs().contexts[0].frame.fbp, 40u);
    EXPECT_EQ(runtime.gs().contexts[0].scissor.scax1, 319u);

    // Normal mode, size in quadwords.
    framePacket(kArena + 0x100, 70, 64, 32);
    // Normal mode reads no DMA tag, so the address is that of the GIF tag itself. The channel is
    // given by base here and by index above.
    call(&sceDmaSendN, {0x1000'A000, kArena + 0x100, 3});
    EXPECT_EQ(v0(), 0);
    EXPECT_EQ(runtime.gs().contexts[0].frame.fbp, 70u);
    EXPECT_EQ(runtime.gs().contexts[0].scissor.scay1, 31u);

    // The word at kArena + 0x40 is now the END tag, 0x7000'0000, which is no channel base.
    call(&sceDmaSend, {kArena + 0x40, kArena});  // no channel there
    EXPECT_EQ(v0(), -1);
    call(&sceDmaSync, {77, 0});
    EXPECT_EQ(v0(), -1);
}

TEST_F(DmaLibraryTest, PollsAfterASendAnswerBusyOnce) {
    quad(kArena, 0x7000'0000, 0, 0, 0);  // an empty END chain
    struct Step {
        GuestFunction f;
        std::uint32_t mode;
        std::int32_t v0;  // -2: a send, not checked
    };
    struct Case {
        const char* why;
        std::vector<Step> steps;
    };
    // The debt is a flag for the channel, not a count, so a second send adds nothing to it.
    const Case cases[] = {
        {"send, poll, poll", {{&sceDmaSend, 0, 0}, {&sceDmaSync, 1, 1}, {&sceDmaSync, 1, 0}}},
        {"two sends owe one answer", {{&sceDmaSend, 0, 0}, {&sceDmaSendI, 0, 0}, {&sceDmaSyncN, 1, 1},
                                      {&sceDmaSync, 1, 0}}},
        {"a blocking sync cancels it", {{&sceDmaSendM, 0, 0}, {&sceDmaSync, 0, 0}, {&sceDmaSync, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const Step& s : c.steps) {
            // Syncs take the mode as second argument, sends take the chain address. Index 2 is the
            // channel whose debt is read by base below.
            call(s.f, {2, s.f == &sceDmaSync || s.f == &sceDmaSyncN ? s.mode : kArena});
            EXPECT_EQ(v0(), s.v0);
        }
        // The cases share one channel without a reset between them, so each has to end with its
        // debt paid.
        EXPECT_EQ(pendingDmaPolls(0x1000'A000), 0u);
    }
}

TEST_F(DmaLibraryTest, EnvironmentGoesIntoTheController) {
    call(&sceDmaReset, {});
    EXPECT_EQ(runtime.memory().readIORegister(kDCtrl), 1u);
    // Channel numbers 8, 6 and 2 become the register's own codes 2, 3 and 3. Together with DMAE
    // and RELE, D_CTRL comes to 0xEF.
    const DmaEnvMem env{8, 6, 2, 1, 0x0000'0004, 0x0001'0002, 0x0020'0000, 0x0000'FFF0};
    writeGuestRecord(rdram, kArena, env);
    call(&sceDmaPutEnv, {kArena});
    EXPECT_EQ(v0(), 0);
    // STS 2 (from scratchpad), STD 3 (SIF1), MFD 3 (GIF), RELE on, RCYC 0, DMAE kept.
    EXPECT_EQ(runtime.memory().readIORegister(kDCtrl), 1u | 2u | 3u << 2 | 2u << 4 | 3u << 6);
    EXPECT_EQ(runtime.memory().readIORegister(kDPcr), 4u);
    EXPECT_EQ(runtime.memory().readIORegister(kDSqwc), 0x0001'0002u);
    EXPECT_EQ(runtime.memory().readIORegister(kDRbor), 0x0020'0000u);
    EXPECT_EQ(runtime.memory().readIORegister(kDRbsr), 0x0000'FFF0u);

    // The values written, seen by a write hook that lets them through (the
    // machine's D_CTRL read clears bit 8, so a read-back would not show RCYC).
    std::vector<std::uint32_t> dctrlWrites;
    // The hook refers to a local vector, so it has to be taken out before the test returns.
    runtime.memory().setEeMmioHooks({}, [&](std::uint32_t address, std::uint32_t value) {
        if (address == kDCtrl) {
            dctrlWrites.push_back(value);
        }
        return false;
    });
    for (const std::uint8_t cycle : {6, 2}) {
        DmaEnvMem e = env;
        e.releaseCycle = cycle;
        writeGuestRecord(rdram, kArena, e);
        call(&sceDmaPutEnv, {kArena});
        ASSERT_FALSE(dctrlWrites.empty());
        // RCYC holds the release cycle less one, in bits 8 to 10: 6 is written as 5 and 2 as 1.
        EXPECT_EQ((dctrlWrites.back() >> 8) & 7, cycle - 1u);
        EXPECT_EQ(dctrlWrites.back() & 2, 2u);
    }
    runtime.memory().setEeMmioHooks({}, {});
    call(&sceDmaGetEnv, {kArena + 0x40});
    EXPECT_EQ(static_cast<std::uint32_t>(v0()), kArena + 0x40);
    // This is the last environment put. A D_CTRL read could not give it back, as an RCYC of 1 is
    // bit 8 alone.
    EXPECT_EQ(getRecord<DmaEnvMem>(kArena + 0x40).releaseCycle, 2u);

    // Out of range: an error per field, nothing written.
    const std::uint32_t before = runtime.memory().readIORegister(kDCtrl);
    struct Bad {
        std::uint32_t byte;
        std::uint8_t value;
        std::int32_t result;
    };
    // The byte offset is also the field's number, and the error is minus that number less one:
    // offset 2 gives -3.
    for (const Bad& b : {Bad{0, 10, -1}, Bad{1, 10, -2}, Bad{2, 12, -3}, Bad{3, 7, -4}}) {
        // The good record is written again each round, so a single field is wrong at a time.
        writeGuestRecord(rdram, kArena, env);
        rdram[kArena + b.byte] = b.value;
        call(&sceDmaPutEnv, {kArena});
        EXPECT_EQ(v0(), b.result);
        EXPECT_EQ(runtime.memory().readIORegister(kDCtrl), before);
    }
    call(&sceDmaReset, {});
    EXPECT_EQ(currentDmaEnv().pcr, 0u);
    EXPECT_EQ(runtime.memory().readIORegister(kDPcr), 0u);
}

TEST_F(DmaLibraryTest, StallAddressAndUnimplementedCalls) {
    // The call answers the address held before it, hence 0 here. The third call shows that the
    // 0xFFFF'FFFF call left the address unchanged.
    call(&sceDmaPutStallAddr, {0x0012'3450});
    EXPECT_EQ(v0(), 0);
    call(&sceDmaPutStallAddr, {0xFFFF'FFFF});  // only reads
    EXPECT_EQ(static_cast<std::uint32_t>(v0()), 0x0012'3450u);
    call(&sceDmaPutStallAddr, {0});
    EXPECT_EQ(static_cast<std::uint32_t>(v0()), 0x0012'3450u);

    // The argument register has to come out as it went in.
    call(&DmaAddr, {0x1234});
    EXPECT_EQ(_mm_cvtsi128_si32(ctx.r[4]), 0x1234);

    // The reporter either throws (its first calls) or answers -1.
    try {
        call(&sceDmaPause, {});
        EXPECT_EQ(v0(), -1);
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("sceDmaPause"), std::string::npos);
    }
}

}  // namespace
