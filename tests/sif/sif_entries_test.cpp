// The sceSif entries reached by name: their results as a table, the
// software registers, command buffers and handlers, the IOP heap calls, and
// sceSifGetOtherData's copy with its receive-data record.
#include "sif_test_support.h"

namespace {

using namespace sif_test;
namespace st = ps2_stubs;

// Each test drives guest-call handlers through the fixture's call, which loads a0..a3 into a new
// register context and answers v0. Nothing passes from one call to the next except guest RAM, the
// runtime and the process-wide SIF state. The calls within a test therefore depend on their order,
// while SetUp and TearDown reset the SIF state between tests.
class SifEntriesTest : public SifTest {};

TEST_F(SifEntriesTest, FixedResults) {
    struct Case {
        ps2_stubs::SifHandler handler;
        std::uint32_t a0, a1;
        std::uint32_t result;
        const char* name;
    };
    // The two address entries get different values in a0 and a1, so the result shows which
    // argument is handed back: a0 for GetIopAddr, a1 for SetIopAddr.
    const Case cases[] = {
        {&st::sceSifIsAliveIop, 0, 0, 1, "IsAliveIop"},    {&st::sceSifSyncIop, 0, 0, 1, "SyncIop"},
        {&st::sceSifResetIop, 0, 0, 1, "ResetIop"},        {&st::sceSifRebootIop, 0, 0, 1, "RebootIop"},
        {&st::sceSifInitCmd, 0, 0, 0, "InitCmd"},          {&st::sceSifRpcLoop, 0, 0, 0, "RpcLoop"},
        {&st::sceSifExecRequest, 0, 0, 0, "ExecRequest"},  {&st::sceSifLoadIopHeap, 0, 0, 0, "LoadIopHeap"},
        {&st::sceSifGetIopAddr, 0x1234, 9, 0x1234, "GetIopAddr"},
        {&st::sceSifSetIopAddr, 9, 0x5678, 0x5678, "SetIopAddr"},
        {&st::sceSifSetDChain, 0, 0, 0, "SetDChain"},
        {&st::sceSifDmaStat, 7, 0, 0xFFFF'FFFF, "DmaStat"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.handler, c.a0, c.a1), c.result) << c.name;
    }
}

TEST_F(SifEntriesTest, SoftwareRegistersBuffersAndHandlers) {
    EXPECT_EQ(call(&st::sceSifGetSreg, 3), 0u);
    // A set answers the value it replaces: 0 at first, then 0xAA when 0xBB goes in.
    EXPECT_EQ(call(&st::sceSifSetSreg, 3, 0xAA), 0u);
    EXPECT_EQ(call(&st::sceSifSetSreg, 3, 0xBB), 0xAAu);
    EXPECT_EQ(call(&st::sceSifGetSreg, 3), 0xBBu);
    EXPECT_EQ(call(&st::sceSifSetCmdBuffer, 0x1000), 0u);
    EXPECT_EQ(call(&st::sceSifSetCmdBuffer, 0x2000), 0x1000u);
    EXPECT_EQ(call(&st::sceSifGetDataTable), 0x2000u);
    // Answers 0, not 0x2000, so the system buffer is held apart from the command buffer set above.
    EXPECT_EQ(call(&st::sceSifSetSysCmdBuffer, 0x3000), 0u);
    EXPECT_EQ(call(&st::sceSifAddCmdHandler, 0x8000'0010, 0x10'8000), 0u);
    {
        // The inner scope drops this non-recursive mutex before the next handler runs.
        std::lock_guard<std::mutex> lock(st::g_sifCmdStateMutex);
        EXPECT_EQ(st::g_sifCmdHandlers.at(0x8000'0010), 0x10'8000u);
    }
    EXPECT_EQ(call(&st::sceSifRemoveCmdHandler, 0x8000'0010), 0u);
    // sceSifExitCmd seeds the state again.
    EXPECT_EQ(call(&st::sceSifExitCmd), 0u);
    EXPECT_EQ(call(&st::sceSifGetSreg, 3), 0u);
    EXPECT_EQ(call(&st::sceSifGetDataTable), 0u);
    EXPECT_EQ(call(&st::sceSifGetReg, 4), 0x2'0000u);
}

TEST_F(SifEntriesTest, IopHeapCalls) {
    const std::uint32_t a = call(&st::sceSifAllocIopHeap, 100);
    // The first block's 100 bytes take up 0x80 (128), which puts this one at 0x1A00080.
    const std::uint32_t b = call(&st::sceSifAllocSysMemory, 0, 100);  // the size is a1 here
    EXPECT_EQ(a, 0x1A0'0000u);
    EXPECT_EQ(b, 0x1A0'0080u);
    EXPECT_EQ(call(&st::sceSifFreeIopHeap, a), 0u);
    // The block was already freed through the other entry, so both work on one heap and a second
    // free answers -1.
    EXPECT_EQ(call(&st::sceSifFreeSysMemory, a), 0xFFFF'FFFFu);
    EXPECT_EQ(call(&st::sceSifInitIopHeap), 0u);  // empties the heap
    EXPECT_EQ(call(&st::sceSifAllocIopHeap, 64), 0x1A0'0000u);
}

TEST_F(SifEntriesTest, GetOtherDataCopiesAndFillsTheRecord) {
    for (std::uint32_t i = 0; i < 64; ++i) {
        rdram[0x1A0'0000 + i] = static_cast<std::uint8_t>(i + 1);
    }
    EXPECT_EQ(call(&st::sceSifGetOtherData, kRequest, 0x1A0'0000, kData, 64), 0u);
    EXPECT_EQ(std::memcmp(rdram + kData, rdram + 0x1A0'0000, 64), 0);
    EXPECT_EQ(guest.word(kRequest + 16), 0x1A0'0000u);
    EXPECT_EQ(guest.word(kRequest + 20), kData);
    EXPECT_EQ(guest.word(kRequest + 24), 64u);
    EXPECT_EQ(call(&st::sceSifGetOtherData, kRequest, 0x1A0'0000, kData, 0), 0u);
    testing::internal::CaptureStderr();
    // One byte more than the 32 MiB of main RAM, refused for its size alone.
    EXPECT_EQ(call(&st::sceSifGetOtherData, kRequest, 0x1A0'0000, kData, 0x200'0001), 0xFFFF'FFFFu);
    // The size is fine here, but only 16 of the 64 source bytes lie below the end of RAM at
    // 0x2000000.
    EXPECT_EQ(call(&st::sceSifGetOtherData, kRequest, 0x1FF'FFF0, kData, 64), 0xFFFF'FFFFu);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sceSifGetOtherData rejected oversized transfer size=0x2000001"), std::string::npos);
    EXPECT_NE(err.find("sceSifGetOtherData copy failed src=0x1fffff0 dst=0x200000 size=0x40"), std::string::npos);
}

// A bind packet the host does not serve goes out as data, with a trace line.
TEST_F(SifEntriesTest, UnservedBindIsTraced) {
    ASSERT_NE(sifInit(), 0u);
    testing::internal::CaptureStderr();
    guest.words(kPacket, bindPacket(ids(), 0x8000'1234));
    EXPECT_NE(setDma({{kPacket, kIopCommandArea, 64, kAttrCommand}}), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    // The traced request is the packet's RPC id, 0x22, not the address of the request record.
    EXPECT_NE(err.find("[sif:bind] service=0x80001234 client=0x106000 request=0x22"), std::string::npos) << err;
}

}  // namespace
