// The EE-side RPC client: binding, registering, the call's reply and end
// function, the argument-set choice, queues and the module stop.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "rpc_test_support.h"

namespace {

using namespace rpc_test;
namespace ks = ps2_syscalls;

constexpr std::uint32_t kClientA = 0x0020'0000;
constexpr std::uint32_t kClientB = 0x0020'0100;
constexpr std::uint32_t kServer = 0x0020'0200;
constexpr std::uint32_t kSend = 0x0021'0000;
constexpr std::uint32_t kRecv = 0x0022'0000;
constexpr std::uint32_t kEnd = 0x0030'0000;
constexpr std::uint32_t kQueue = 0x0023'0000;

int g_endRuns = 0;
std::uint32_t g_endArg = 0;
void endFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++g_endRuns;
    g_endArg = getRegU32(ctx, 4);
    kernel_test::guestReturn(ctx);
}

class ClientTest : public RpcTest {
protected:
    void SetUp() override {
        RpcTest::SetUp();
        g_endRuns = 0;
        g_endArg = 0;
        for (std::uint32_t i = 0; i < 64; ++i) {
            rdram[kSend + i] = static_cast<std::uint8_t>(0x40 + i);
        }
        fill(kRecv, 0xEE, 64);
    }
};

// A never-bound client has server id 0 and no server record: nobody answers,
// the send data is echoed into the receive buffer, cut to the receive size.
TEST_F(ClientTest, NeverBoundClientEchoesMinOfSendAndReceive) {
    fill(kClientA, 0, 40);
    EXPECT_EQ(callRpc(kClientA, 1, 0, kSend, 64, kRecv, 16), 0);
    EXPECT_EQ(bytes(kRecv, 16), bytes(kSend, 16));
    EXPECT_EQ(rdram[kRecv + 16], 0xEE);  // nothing past the receive size
    EXPECT_EQ(call(&ks::SifCheckStatRpc, {kClientA}), 0);
    EXPECT_EQ(readWord(rdram, kClientA + 16), 1u);  // function number recorded

    // Receive larger than send: only the send size is copied.
    fill(kRecv, 0xEE, 64);
    EXPECT_EQ(callRpc(kClientA, 1, 0, kSend, 8, kRecv, 32), 0);
    EXPECT_EQ(bytes(kRecv, 8), bytes(kSend, 8));
    EXPECT_EQ(rdram[kRecv + 8], 0xEE);

    // No send data: the receive buffer is zeroed.
    EXPECT_EQ(callRpc(kClientA, 1, 0, 0, 0, kRecv, 32), 0);
    EXPECT_EQ(bytes(kRecv, 32), std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(call(&ks::SifCheckStatRpc, {0x0012'3400}), 0);  // never seen at all
}

TEST_F(ClientTest, BindTwiceMakesOnePlaceholderThatRegisterRepoints) {
    ASSERT_EQ(bind(kClientA, 7), 0);
    const std::uint32_t placeholder = readWord(rdram, kClientA + 36);
    ASSERT_NE(placeholder, 0u);
    EXPECT_EQ(readWord(rdram, placeholder), 7u);
    EXPECT_EQ(readWord(rdram, kClientA + 8), 0xFFFF'FFFFu);
    ASSERT_EQ(bind(kClientB, 7), 0);
    EXPECT_EQ(readWord(rdram, kClientB + 36), placeholder);
    EXPECT_EQ(ks::g_rpc_server_index, 1u);  // one slot taken
    EXPECT_EQ(readWord(rdram, kClientB + 4), readWord(rdram, kClientA + 4) + 1);  // serials count up

    writeWord(rdram, kSp + 16, 0x0031'0000);  // callback function
    writeWord(rdram, kSp + 20, 0x0032'0000);  // callback buffer
    writeWord(rdram, kSp + 24, 0);            // no queue
    ASSERT_EQ(call(&ks::SifRegisterRpc, {kServer, 7, 0x0033'0000, 0x0034'0000}), 0);
    for (std::uint32_t client : {kClientA, kClientB}) {
        EXPECT_EQ(readWord(rdram, client + 36), kServer);
        EXPECT_EQ(readWord(rdram, client + 20), 0x0034'0000u);
        EXPECT_EQ(readWord(rdram, client + 24), 0x0032'0000u);
    }
    // A client bound afterwards finds the registered record.
    ASSERT_EQ(bind(0x0020'0300, 7), 0);
    EXPECT_EQ(readWord(rdram, 0x0020'0300 + 36), kServer);
}

// A registered guest server function answers; its zero result means "the
// reply lies in my buffer", which the send data was copied into.
TEST_F(ClientTest, GuestServerFunctionAnswersFromItsBuffer) {
    static std::uint32_t seenFunction = 0;
    runtime.registerFunction(0x0033'0000, [](std::uint8_t* ram, R5900Context* c, PS2Runtime*) {
        seenFunction = getRegU32(c, 4);
        ram[getRegU32(c, 5)] ^= 0xFF;  // work on the buffer
        ks::setRegU32(c, 2, 0);
        kernel_test::guestReturn(c);
    });
    writeWord(rdram, kSp + 16, 0);
    writeWord(rdram, kSp + 20, 0);
    writeWord(rdram, kSp + 24, 0);
    ASSERT_EQ(call(&ks::SifRegisterRpc, {kServer, 9, 0x0033'0000, 0x0034'0000}), 0);
    ASSERT_EQ(bind(kClientA, 9), 0);
    EXPECT_EQ(callRpc(kClientA, 5, 0, kSend, 16, kRecv, 16), 0);
    EXPECT_EQ(seenFunction, 5u);
    EXPECT_EQ(rdram[kRecv], static_cast<std::uint8_t>(rdram[kSend] ^ 0xFF));
    EXPECT_EQ(bytes(kRecv + 1, 15), bytes(kSend + 1, 15));
    EXPECT_EQ(readWord(rdram, kServer + 28), kClientA);
    EXPECT_EQ(readWord(rdram, kServer + 12), 16u);
}

struct ChoiceCase {
    const char* why;
    bool dtxConfigured;
    std::uint32_t serverId;
    std::uint32_t function;
    std::uint32_t t3;
    bool registerPlausible;
    bool stackPlausible;
    bool registerDtxShape;
    bool stackDtxShape;
    std::uint32_t stackEnd;
    bool expectStack;
};

TEST(RpcArgumentSetChoice, Table) {
    const ChoiceCase cases[] = {
        {"both plausible: registers", false, 1, 1, 0, true, true, false, false, 0, false},
        {"registers implausible, stack plausible", false, 1, 1, 0, false, true, false, false, 0, true},
        {"both implausible: registers", false, 1, 1, 0, false, false, false, false, 0, false},
        {"t3 an address, stack end 0: registers", false, 1, 1, 0x0010'0000, false, true, false, false, 0, false},
        {"t3 an address, stack end an address", false, 1, 1, 0x0010'0000, false, true, false, false, 0x0010'0000,
         true},
        {"t3 implausible counts as no address", false, 1, 1, 0x0000'8000, false, true, false, false, 0, true},
        {"DTX create shape on the stack", true, 0x7D00'0000, 1058, 0, true, true, false, true, 0, true},
        {"DTX shape in both: registers", true, 0x7D00'0000, 1058, 0, true, true, true, true, 0, false},
        {"DTX shape, other function", true, 0x7D00'0000, 1057, 0, true, true, false, true, 0, false},
        {"DTX shape, other server", true, 0x7D00'0001, 1058, 0, true, true, false, true, 0, false},
        {"DTX shape, no layout", false, 0x7D00'0000, 1058, 0, true, true, false, true, 0, false},
        {"DTX shape, stack implausible", true, 0x7D00'0000, 1058, 0, true, false, false, true, 0, false},
    };
    for (const ChoiceCase& c : cases) {
        PS2DtxCompatLayout dtx;
        dtx.rpcServerId = c.dtxConfigured ? 0x7D00'0000 : 0;
        EXPECT_EQ(ks::rpcChooseStackArgSet(dtx, c.serverId, c.function, c.t3, c.registerPlausible, c.stackPlausible,
                                           c.registerDtxShape, c.stackDtxShape, c.stackEnd),
                  c.expectStack)
            << c.why;
    }
}

// t0 = 0x3000000 is no size: the call takes its sizes, buffers and end data
// from sp+16..sp+32.
TEST_F(ClientTest, ImplausibleSendSizeTakesTheStackSet) {
    runtime.registerFunction(kEnd, &endFunction);
    fill(kClientA, 0, 40);
    writeWord(rdram, kSp + 16, 8);      // send size
    writeWord(rdram, kSp + 20, kRecv);  // receive address
    writeWord(rdram, kSp + 24, 8);      // receive size
    writeWord(rdram, kSp + 28, kEnd);   // end function
    writeWord(rdram, kSp + 32, 0x55);   // end parameter
    EXPECT_EQ(call(&ks::SifCallRpc, {kClientA, 1, 0, kSend, 0x300'0000, 0x0040'0000, 0x300'0000, 0}), 0);
    EXPECT_EQ(bytes(kRecv, 8), bytes(kSend, 8));
    EXPECT_EQ(rdram[kRecv + 8], 0xEE);
    EXPECT_EQ(g_endRuns, 1);
    EXPECT_EQ(g_endArg, 0x55u);
    EXPECT_EQ(readWord(rdram, kClientA + 28), kEnd);
    EXPECT_EQ(readWord(rdram, kClientA + 32), 0x55u);

    // With t3 a plausible address and no stack end function the registers stay.
    g_endRuns = 0;
    writeWord(rdram, kSp + 28, 0);
    writeWord(rdram, kSp, 0x66);
    call(&ks::SifCallRpc, {kClientA, 1, 0, kSend, 0x300'0000, kRecv, 8, kEnd});
    EXPECT_EQ(g_endRuns, 1);
    EXPECT_EQ(g_endArg, 0x66u);
}

// An end function without a translation at its address, but with one
// 0x10000 lower, runs the lower one and prints nothing.
TEST_F(ClientTest, EndFunctionFallsBackToTheLowerAddress) {
    runtime.registerFunction(kEnd - 0x10000, &endFunction);
    auto sema = makeSema(4, 0, 1);
    fill(kClientA, 0, 40);
    testing::internal::CaptureStderr();
    callRpc(kClientA, 1, 0, kSend, 4, kRecv, 4, kEnd, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_endRuns, 1);
    EXPECT_EQ(g_endArg, 4u);
    EXPECT_EQ(err.find("unresolved end callback"), std::string::npos) << err;
    EXPECT_EQ(sema->count, 0);  // resolved: no fallback signal
}

// No end function runs: the completion semaphore is signalled instead and a
// capped line says so (first 32 per process).
TEST_F(ClientTest, UnresolvedEndCallbackSignalsAndReportsCapped) {
    auto sema = makeSema(5, 0, 100);
    fill(kClientA, 0, 40);
    testing::internal::CaptureStderr();
    callRpc(kClientA, 1, 0, kSend, 4, kRecv, 4, 0x0050'0000, 5);  // client word 8 is 0: end parameter
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SifCallRpc] unresolved end callback endFunc=0x500000 semaId=0x5 fallbackSignal=1\n");
    EXPECT_EQ(sema->count, 1);

    // Full semaphore: no signal, and the line says so.
    auto full = makeSema(6, 1, 1);
    testing::internal::CaptureStderr();
    callRpc(kClientA, 1, 0, kSend, 4, kRecv, 4, 0x0050'0000, 6);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SifCallRpc] unresolved end callback endFunc=0x500000 semaId=0x6 fallbackSignal=0\n");

    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        callRpc(kClientA, 1, 0, kSend, 4, kRecv, 4, 0x0050'0000, 5);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kernel_test::countOccurrences(err, "[SifCallRpc] unresolved end callback"), 30u);  // 32 in all
    EXPECT_EQ(sema->count, 41);
}

// A thread that finds the call lock taken waits for it with the guest lock
// given up: here the first call's server function needs the guest lock back
// while the second thread waits, which would never finish otherwise.
TEST_F(ClientTest, WaitingForTheCallLockGivesTheGuestLockUp) {
    static PS2Runtime* s_runtime = nullptr;
    static std::atomic<bool> s_inside{false};
    static std::atomic<bool> s_secondStarted{false};
    s_runtime = &runtime;
    s_inside = false;
    s_secondStarted = false;
    runtime.registerFunction(0x0033'0000, [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
        {
            PS2Runtime::GuestExecutionReleaseScope released(s_runtime);  // a blocking wait of the server
            s_inside = true;
            while (!s_secondStarted) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ks::setRegU32(c, 2, 0);
        kernel_test::guestReturn(c);
    });
    writeWord(rdram, kSp + 16, 0);
    writeWord(rdram, kSp + 20, 0);
    writeWord(rdram, kSp + 24, 0);
    ASSERT_EQ(call(&ks::SifRegisterRpc, {kServer, 9, 0x0033'0000, 0x0034'0000}), 0);
    ASSERT_EQ(bind(kClientA, 9), 0);
    fill(kClientB, 0, 40);

    std::promise<std::int32_t> secondDone;
    std::thread second([&] {
        while (!s_inside) {
            std::this_thread::yield();
        }
        R5900Context other = ctx;
        runtime.enterGuestExecution();
        s_secondStarted = true;
        for (int n = 4; n < 12; ++n) {
            ks::setRegU32(&other, n, std::array<std::uint32_t, 8>{kClientB, 1, 0, kSend, 4, kRecv + 32, 4, 0}[n - 4]);
        }
        ks::SifCallRpc(rdram, &other, &runtime);
        runtime.leaveGuestExecution();
        secondDone.set_value(static_cast<std::int32_t>(getRegU32(&other, 2)));
    });
    auto future = secondDone.get_future();
    runtime.enterGuestExecution();
    EXPECT_EQ(callRpc(kClientA, 5, 0, kSend, 16, kRecv, 16), 0);
    runtime.leaveGuestExecution();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the waiting call never finished";
        std::_Exit(1);
    }
    EXPECT_EQ(future.get(), 0);
    second.join();
}

// A server function that makes a call of its own: the inner server runs on
// a guest stack of its own, not on the one the outer function still uses.
TEST_F(ClientTest, NestedCallsGetTheirOwnGuestStack) {
    if (!heapAvailable()) {
        GTEST_SKIP() << "no guest heap";
    }
    static std::uint32_t outerSp = 0;
    static std::uint32_t innerSp = 0;
    static std::uint8_t* s_ram = nullptr;
    static PS2Runtime* s_runtime = nullptr;
    s_ram = rdram;
    s_runtime = &runtime;
    outerSp = innerSp = 0;
    runtime.registerFunction(0x0033'1000, [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
        innerSp = getRegU32(c, 29);
        ks::setRegU32(c, 2, 0);
        kernel_test::guestReturn(c);
    });
    runtime.registerFunction(0x0033'0000, [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
        outerSp = getRegU32(c, 29);
        R5900Context inner = *c;
        const std::array<std::uint32_t, 8> args{kClientB, 2, 0, kSend, 4, kRecv + 32, 4, 0};
        for (int n = 4; n < 12; ++n) {
            ks::setRegU32(&inner, n, args[n - 4]);
        }
        ks::SifCallRpc(s_ram, &inner, s_runtime);
        ks::setRegU32(c, 2, 0);
        kernel_test::guestReturn(c);
    });
    writeWord(rdram, kSp + 16, 0);
    writeWord(rdram, kSp + 20, 0);
    writeWord(rdram, kSp + 24, 0);
    ASSERT_EQ(call(&ks::SifRegisterRpc, {kServer, 9, 0x0033'0000, 0x0034'0000}), 0);
    ASSERT_EQ(call(&ks::SifRegisterRpc, {kServer + 0x80, 10, 0x0033'1000, 0x0034'1000}), 0);
    ASSERT_EQ(bind(kClientA, 9), 0);
    ASSERT_EQ(bind(kClientB, 10), 0);
    // On a thread of its own: the invocation stacks are cached per host
    // thread and runtime address, and this fixture's runtime may sit where an
    // earlier test's did.
    std::thread([&] { EXPECT_EQ(callRpc(kClientA, 1, 0, kSend, 4, kRecv, 4), 0); }).join();
    ASSERT_NE(outerSp, 0u);
    ASSERT_NE(innerSp, 0u);
    const bool innerInsideOuterStack = innerSp <= outerSp && innerSp + ks::kRpcStackSize > outerSp;
    EXPECT_FALSE(innerInsideOuterStack) << std::hex << outerSp << " " << innerSp;
    EXPECT_EQ(call(&ks::SifCheckStatRpc, {kClientA}), 0);
}

TEST_F(ClientTest, UnmappedClientRecordsAnswerMinusOne) {
    const std::uint32_t beyond = 0x01FF'FFF0;  // the record would run past main RAM
    EXPECT_EQ(bind(beyond, 3), -1);
    EXPECT_EQ(callRpc(beyond, 1, 0, kSend, 4, kRecv, 4), -1);
    EXPECT_EQ(call(&ks::SifRegisterRpc, {0x01FF'FFE0, 3, 0, 0}), -1);
    EXPECT_EQ(call(&ks::SifSetRpcQueue, {0x01FF'FFF0, 1}), -1);
    EXPECT_EQ(rdram[kRecv], 0xEE);
}

// The queue walks stop after 1,024 records, so a chain that loops ends.
TEST_F(ClientTest, QueueChainOperationsAndTheirWalkLimit) {
    const std::uint32_t q1 = kQueue;
    const std::uint32_t q2 = kQueue + 0x20;
    const std::uint32_t q3 = kQueue + 0x40;
    // The active chain is process-wide: take q1 out of whatever it holds.
    while (call(&ks::SifRemoveRpcQueue, {q1}) != 0) {
    }
    ASSERT_EQ(call(&ks::SifSetRpcQueue, {q1, 11}), 0);
    EXPECT_EQ(readWord(rdram, q1), 11u);
    ASSERT_EQ(call(&ks::SifSetRpcQueue, {q2, 12}), 0);
    EXPECT_EQ(readWord(rdram, q1 + 20), q2);
    ASSERT_EQ(call(&ks::SifSetRpcQueue, {q3, 13}), 0);
    EXPECT_EQ(readWord(rdram, q2 + 20), q3);

    EXPECT_EQ(static_cast<std::uint32_t>(call(&ks::SifRemoveRpcQueue, {q2})), q2);
    EXPECT_EQ(readWord(rdram, q1 + 20), q3);
    EXPECT_EQ(call(&ks::SifRemoveRpcQueue, {q2}), 0);
    EXPECT_EQ(call(&ks::SifRemoveRpcQueue, {0}), 0);

    // A loop q1 -> q3 -> q1 without the record asked for.
    writeWord(rdram, q3 + 20, q1);
    EXPECT_EQ(call(&ks::SifRemoveRpcQueue, {kQueue + 0x80}), 0);

    // Servers on a queue: register links them, remove unlinks them.
    const std::uint32_t s1 = kServer;
    const std::uint32_t s2 = kServer + 0x80;
    fill(q2, 0, 24);
    for (std::uint32_t s : {s1, s2}) {
        writeWord(rdram, kSp + 16, 0);
        writeWord(rdram, kSp + 20, 0);
        writeWord(rdram, kSp + 24, q2);
        ASSERT_EQ(call(&ks::SifRegisterRpc, {s, s == s1 ? 21u : 22u, 0, 0}), 0);
    }
    EXPECT_EQ(readWord(rdram, q2 + 8), s1);
    EXPECT_EQ(readWord(rdram, s1 + 56), s2);
    EXPECT_EQ(static_cast<std::uint32_t>(call(&ks::SifRemoveRpc, {s2, q2})), s2);
    EXPECT_EQ(readWord(rdram, s1 + 56), 0u);
    EXPECT_EQ(call(&ks::SifRemoveRpc, {s2, q2}), 0);
    // A server chain that loops back on itself.
    writeWord(rdram, s1 + 56, s1);
    EXPECT_EQ(call(&ks::SifRemoveRpc, {s2, q2}), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(call(&ks::SifRemoveRpc, {s1, q2})), s1);
    EXPECT_EQ(readWord(rdram, q2 + 8), s1);  // its own link was s1
}

TEST_F(ClientTest, SendCmdCopiesOnlyTheExtraData) {
    writeWord(rdram, kSp + 16, kRecv);
    writeWord(rdram, kSp + 20, 12);
    EXPECT_EQ(call(&ks::sceSifSendCmd, {0x8000'0010, 0x0024'0000, 16, kSend}), 1);
    EXPECT_EQ(bytes(kRecv, 12), bytes(kSend, 12));
    EXPECT_EQ(rdram[kRecv + 12], 0xEE);
    EXPECT_EQ(static_cast<std::uint32_t>(call(&ks::sceRpcGetPacket, {0x0012'3450})), 0x0012'3450u);
}

TEST_F(ClientTest, StopModuleCountsDownAndKeepsTheRecord) {
    const char path[] = "cdrom0:\\MODULES\\RPCSTOP.IRX;1";
    std::memcpy(rdram + 0x0025'0000, path, sizeof(path));
    const std::int32_t id = call(&ks::SifLoadModule, {0x0025'0000});
    ASSERT_GT(id, 0);
    const std::uint32_t resultWord = 0x0025'0100;
    writeWord(rdram, resultWord, 0x1234);
    EXPECT_EQ(call(&ks::SifStopModule, {static_cast<std::uint32_t>(id), 0, 0, resultWord}), 0);
    EXPECT_EQ(readWord(rdram, resultWord), 0u);
    EXPECT_EQ(call(&ks::SifStopModule, {static_cast<std::uint32_t>(id), 0, 0, resultWord}), 0);
    {
        std::lock_guard<std::mutex> lock(ks::g_sif_module_mutex);
        EXPECT_EQ(ks::g_sif_modules_by_id.at(id).refCount, 0u);
        EXPECT_FALSE(ks::g_sif_modules_by_id.at(id).loaded);
    }
    EXPECT_EQ(call(&ks::SifStopModule, {0, 0, 0, resultWord}), -1);
    EXPECT_EQ(readWord(rdram, resultWord), 0xFFFF'FFFFu);
    EXPECT_EQ(call(&ks::SifStopModule, {0x7FFF'0000, 0, 0, 0}), -1);
    rdram[0x0025'0200] = 0;
    EXPECT_EQ(call(&ks::SifLoadModule, {0x0025'0200}), -1);  // empty path
}

}  // namespace

namespace {

using namespace rpc_test;

class CopyTest : public RpcTest {};

// Guest-to-guest copies are cut at 1 MiB, with a line (first 8 per process).
TEST_F(CopyTest, CopiesAreCutAtOneMebibyte) {
    std::memset(rdram + 0x0040'0000, 0x5C, 0x10'0010);
    testing::internal::CaptureStderr();
    ps2_syscalls::rpcCopyToRdram(rdram, 0x0060'0000, 0x0040'0000, 0x20'0000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SifCallRpc] clamping copy size from 2097152 to 1048576 bytes (dst=0x600000 src=0x400000)\n");
    EXPECT_EQ(rdram[0x0060'0000 + 0xF'FFFF], 0x5C);
    EXPECT_EQ(rdram[0x0060'0000 + 0x10'0000], 0);
}

}  // namespace
