// The bridge to the guest's EE sound server and the PCM pull, over our
// translated guest server: what reaches the guest, what comes back, and what
// is refused before the guest execution lock or any guest code.
#include <algorithm>
#include <atomic>

#include "sound_test_support.h"

namespace {

using namespace sound_test;
using namespace std::chrono_literals;
namespace ps = ps2_stubs;

// Requests go to the guest's sound server at two levels: callPalOzmEe takes a raw request and
// reply, and pullPalOzmPcmBlock finds a stream in the shared table and copies its PCM block out.
// Most tests first register the server record, then set streams or put a host function in place of
// guest code. Whether guest code ran is read from the guest's own variables, sound_blocks and
// sound_last_userdata. Output buffers are often filled with a marker beforehand, so a refused
// request can be seen to have written nothing.
std::vector<std::uint8_t> pullRequest(std::uint32_t callback, std::uint32_t pcm, std::uint32_t userdata) {
    // Six words make 24 bytes, the length that the 23-byte and 25-byte cases below sit on either
    // side of.
    return wordBytes({callback, pcm, 1, 0, userdata, 1024});
}

std::vector<std::int16_t> samplesAt(const std::uint8_t* p) {
    // 1,024 bytes hold 512 samples: 256 of one channel, then 256 of the other.
    std::vector<std::int16_t> s(512);
    std::memcpy(s.data(), p, 1024);
    return s;
}

class BridgeTest : public SoundTest {
public:
    // The reply's size on entry is part of the request: 12 bytes are accepted, 8 and 13 are
    // refused.
    bool callEe(std::uint32_t op, std::uint32_t sp, const std::vector<std::uint8_t>& request,
                std::vector<std::uint8_t>& reply) {
        return ps::callPalOzmEe(runtime, op, sp, request, reply);
    }

    void setStream(std::size_t index, std::uint32_t callback, std::uint32_t userdata, bool active) {
        // The stream table is shared SIF state under this mutex, so a slot's three fields are
        // replaced together.
        std::lock_guard<std::mutex> lock(ps::g_sifCmdStateMutex);
        ps::g_ozmPcmStreams[index] = {callback, userdata, active};
    }
};

TEST_F(BridgeTest, CallRunsTheServerWithItsArgumentsAndCopiesTheReply) {
    registerEeServer();
    std::vector<std::uint8_t> reply(12, 0xAB);
    ASSERT_TRUE(callEe(ps::kOzmPcmPullOp, kStackTop, pullRequest(symbol("sound_fill"), kPcmBuffer, 0x77), reply));
    // The server saw the pull (a0, a2) in its buffer (a1), ran the stream's
    // fill function with its PCM buffer and userdata, and answered 1.
    EXPECT_EQ(guest.word(ps::kOzmEeServerBuffer), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 4), wordBytes({1}));
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 4, reply.end()), wordBytes({kPcmBuffer, 1}))
        << "reply words 1 and 2 are the buffer's words as the server left them";
    // Userdata travels from request word 4 through the server to the fill function.
    EXPECT_EQ(guestWord("sound_last_userdata"), 0x77u);
    EXPECT_EQ(guestWord("sound_blocks"), 1u);
    EXPECT_EQ(samplesAt(rdram + kPcmBuffer), expectedBlock(sine48(), 0));

    // The other operation reaches the server too; ours answers it with 0.
    std::vector<std::uint8_t> shortReply(12, 0xAB);
    // This form has five words (20 bytes), with a count in the last one; 16 is accepted, while 0
    // and 16385 are refused below.
    ASSERT_TRUE(callEe(ps::kOzmShortRequestOp, kStackTop, wordBytes({9, 9, 9, 9, 16}), shortReply));
    EXPECT_EQ(std::vector<std::uint8_t>(shortReply.begin(), shortReply.begin() + 4), wordBytes({0}));
    // Still 1 from the pull above: the short request reached the server but ran no fill function.
    EXPECT_EQ(guestWord("sound_blocks"), 1u);
}

// Malformed requests are refused before the lock: another thread holds it
// the whole time, and every call still comes back.
TEST_F(BridgeTest, MalformedRequestsAreRefusedWithoutTakingTheLock) {
    registerEeServer();
    const std::uint32_t fill = symbol("sound_fill");
    struct Case {
        const char* what;
        std::uint32_t op;
        std::vector<std::uint8_t> request;
        std::size_t replySize;
    };
    // Each row breaks one thing. The operation 0x1800FEC is one above the pull's 0x1800FEB, and
    // the 24-byte short request is a well-formed pull sent under the wrong operation.
    const std::vector<Case> cases = {
        {"8-byte reply", ps::kOzmPcmPullOp, pullRequest(fill, kPcmBuffer, 0), 8},
        {"13-byte reply", ps::kOzmPcmPullOp, pullRequest(fill, kPcmBuffer, 0), 13},
        {"23-byte pull", ps::kOzmPcmPullOp, std::vector<std::uint8_t>(23, 0), 12},
        {"25-byte pull", ps::kOzmPcmPullOp, std::vector<std::uint8_t>(25, 0), 12},
        {"other operation", 0x1800'FEC, pullRequest(fill, kPcmBuffer, 0), 12},
        {"24-byte short request", ps::kOzmShortRequestOp, pullRequest(fill, kPcmBuffer, 0), 12},
        {"short request count 0", ps::kOzmShortRequestOp, wordBytes({0, 0, 0, 0, 0}), 12},
        {"short request count 16385", ps::kOzmShortRequestOp, wordBytes({0, 0, 0, 0, 0x4001}), 12},
    };
    LockHolder holder(runtime);
    for (const Case& c : cases) {
        std::future<void> pending;
        // Starts as true, so only a call that really stored false can pass the check. It is atomic
        // because the call runs on another thread.
        std::atomic<bool> result{true};
        const bool done = finishesWithin(
            10s,
            [&] {
                std::vector<std::uint8_t> reply(c.replySize, 0);
                result = callEe(c.op, kStackTop, c.request, reply);
            },
            &pending);
        ASSERT_TRUE(done) << c.what << ": waited for the guest execution lock";
        EXPECT_FALSE(result.load()) << c.what;
    }
    EXPECT_EQ(guestWord("sound_blocks"), 0u);
}

// Requests the guest cannot serve: no guest code runs for any of them.
TEST_F(BridgeTest, BadStacksAndForeignServerRecordsRunNoGuestCode) {
    const std::uint32_t fill = symbol("sound_fill");
    struct Case {
        const char* what;
        std::uint32_t sp;
        std::uint32_t function;
        std::uint32_t buffer;
        std::uint32_t serverId;
    };
    // Each row spoils one value and keeps the rest valid. 0x1F0 is 16-byte aligned but too low,
    // 0x1008 is off alignment by 8, and 0x2000400 is past the end of RAM.
    const std::vector<Case> cases = {
        {"stack 0x1f0", 0x1F0, ps::kOzmEeServerFunction, ps::kOzmEeServerBuffer, ps::kOzmEeServerId},
        {"stack 0x1008", 0x1008, ps::kOzmEeServerFunction, ps::kOzmEeServerBuffer, ps::kOzmEeServerId},
        {"stack beyond RAM", 0x200'0200 + 0x200, ps::kOzmEeServerFunction, ps::kOzmEeServerBuffer,
         ps::kOzmEeServerId},
        {"wrong function", kStackTop, 0x10'0000, ps::kOzmEeServerBuffer, ps::kOzmEeServerId},
        {"wrong buffer", kStackTop, ps::kOzmEeServerFunction, 0x4D'4010, ps::kOzmEeServerId},
        {"other server id", kStackTop, ps::kOzmEeServerFunction, ps::kOzmEeServerBuffer, 0x8000'0606},
    };
    for (const Case& c : cases) {
        registerEeServer(c.function, c.buffer);
        // Written after registerEeServer so that the row's id is the one left in word 0 of the
        // record.
        guest.word(kServerRecord, c.serverId);
        std::vector<std::uint8_t> reply(12, 0xAB);
        EXPECT_FALSE(callEe(ps::kOzmPcmPullOp, c.sp, pullRequest(fill, kPcmBuffer, 0), reply)) << c.what;
        // A failed call must leave the caller's reply as it was, not cleared or partly filled.
        EXPECT_EQ(reply, std::vector<std::uint8_t>(12, 0xAB)) << c.what;
    }
    EXPECT_EQ(guestWord("sound_blocks"), 0u);
}

TEST_F(BridgeTest, ServerSearchWalksQueuesAndEndsOnLoops) {
    // Second queue, third server: found.
    const std::uint32_t q1 = 0x81'1000, q2 = 0x81'1100, s1 = 0x81'1200, s2 = 0x81'1300, s3 = 0x81'1400;
    guest.word(ps::kOzmRpcQueueRootAddress, q1);
    // In a queue record, word 2 (+8) points to the first server and word 5 (+20) to the next
    // queue. A server record has its id at +0 and the next server at +56.
    guest.words(q1, {0, 0, s1, 0, 0, q2});
    guest.words(q2, {0, 0, s2, 0, 0, 0});
    // 60 bytes reach just past the link at +56, so each server ends its list until a link is
    // written.
    std::memset(rdram + s1, 0, 60);
    std::memset(rdram + s2, 0, 60);
    std::memset(rdram + s3, 0, 60);
    guest.word(s1, 0x8000'0001);
    guest.word(s2, 0x8000'0002);
    guest.word(s2 + 56, s3);
    guest.word(s3, ps::kOzmEeServerId);
    // The walk goes q1, s1, then q2, s2, s3: the end of one queue's server list leads on to the
    // next queue, not to a failure.
    EXPECT_EQ(ps::findPalEeRpcServer(rdram, &runtime, ps::kOzmEeServerId), s3);
    EXPECT_EQ(ps::findPalEeRpcServer(rdram, &runtime, 0x8000'0001), s1);

    // A queue list and a server list that loop back without the id end with 0.
    guest.word(q2 + 20, q1);
    guest.word(s3, 0x8000'0003);
    // Now s2 and s3 point at each other and q2 points back to q1, so neither walk ever meets a
    // null link.
    guest.word(s3 + 56, s2);
    EXPECT_EQ(ps::findPalEeRpcServer(rdram, &runtime, ps::kOzmEeServerId), 0u);
    // A record that leaves main RAM ends its walk.
    guest.word(ps::kOzmRpcQueueRootAddress, 0x1FF'FFF0);
    // The queue would start 16 bytes before the end of RAM, so its server pointer at +8 is inside
    // but its next link at +20 falls at 0x2000004, outside.
    EXPECT_EQ(ps::findPalEeRpcServer(rdram, &runtime, ps::kOzmEeServerId), 0u);

    std::vector<std::uint8_t> reply(12, 0);
    EXPECT_FALSE(callEe(ps::kOzmPcmPullOp, kStackTop, pullRequest(symbol("sound_fill"), kPcmBuffer, 0), reply));
}

// A server that never returns is given up after the step limit, with a
// capped line, instead of holding the guest execution lock for ever.
TEST_F(BridgeTest, ServerThatNeverReturnsIsStoppedAtTheStepLimit) {
    registerEeServer();
    // Registered after registerEeServer so that this function is the one found at the server's
    // address. It returns to the dispatcher each time with pc set to itself, which gives the step
    // count a chance to end the loop.
    runtime.registerFunction(ps::kOzmEeServerFunction, [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        ctx->pc = ps::kOzmEeServerFunction;  // loops back to itself
    });
    testing::internal::CaptureStderr();
    std::future<void> pending;
    std::atomic<bool> result{true};
    // The limit is longer than the 10 s used elsewhere because the call has to work through all
    // 262,144 dispatches before it gives up.
    const bool done = finishesWithin(
        60s,
        [&] {
            std::vector<std::uint8_t> reply(12, 0);
            result = callEe(ps::kOzmPcmPullOp, kStackTop, pullRequest(symbol("sound_fill"), kPcmBuffer, 0), reply);
        },
        &pending);
    ASSERT_TRUE(done);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.load());
    EXPECT_NE(err.find("[sif:ozm-ee] guest sound server gave up after 262144 dispatches pc=0x2b91a8 "
                       "operation=0x1800feb\n"),
              std::string::npos)
        << err;
}

TEST_F(BridgeTest, ServerReturningAnotherAddressFails) {
    registerEeServer();
    runtime.registerFunction(ps::kOzmEeServerFunction, [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        // The server's v0 must be the address of its own buffer, where the reply is read. Four
        // bytes further on is still valid RAM, yet the call is refused.
        ps2_syscalls::setRegU32(ctx, 2, ps::kOzmEeServerBuffer + 4);
        ctx->pc = 0;
    });
    std::vector<std::uint8_t> reply(12, 0xAB);
    EXPECT_FALSE(callEe(ps::kOzmPcmPullOp, kStackTop, pullRequest(symbol("sound_fill"), kPcmBuffer, 0), reply));
    EXPECT_EQ(reply, std::vector<std::uint8_t>(12, 0xAB));
}

// ---- the pull --------------------------------------------------------------------

TEST_F(BridgeTest, PullReturnsTheServersPlanarBlocksBlockAfterBlock) {
    registerEeServer();
    setStream(0, symbol("sound_fill"), 0x5EED, true);
    std::array<std::uint8_t, 1024> out{};
    std::uint32_t phase = 0;
    for (int block = 0; block < 4; ++block) {
        ASSERT_TRUE(ps::pullPalOzmPcmBlock(runtime, kStackTop, kPcmBuffer, out.data())) << block;
        EXPECT_EQ(samplesAt(out.data()), expectedBlock(sine48(), phase)) << block;
        // The sine has 48 samples and 256 mod 48 is 16, so the blocks start at phases 0, 16, 32
        // and 0 again. A guest that restarted its phase on each pull would fail at the second
        // block.
        phase = (phase + 256) % 48;
    }
    EXPECT_EQ(guestWord("sound_last_userdata"), 0x5EEDu);
}

TEST_F(BridgeTest, PullWithoutAnActiveStreamFailsAtOnceWithoutTheLock) {
    registerEeServer();
    // The callback is valid, so the inactive flag alone rules this slot out.
    setStream(2, symbol("sound_fill"), 1, false);  // created, not started
    // With the lock held elsewhere, the pull can only finish if it looks for a stream before it
    // waits for guest execution.
    LockHolder holder(runtime);
    std::future<void> pending;
    std::atomic<bool> result{true};
    std::array<std::uint8_t, 1024> out{};
    ASSERT_TRUE(finishesWithin(
        10s, [&] { result = ps::pullPalOzmPcmBlock(runtime, kStackTop, kPcmBuffer, out.data()); }, &pending));
    EXPECT_FALSE(result.load());
}

TEST_F(BridgeTest, PullTakesTheFirstActiveStreamWithACallback) {
    registerEeServer();
    setStream(1, 0, 0x11, true);  // active but free: skipped
    setStream(3, symbol("sound_fill"), 0x33, true);
    setStream(5, symbol("sound_fill"), 0x55, true);
    std::array<std::uint8_t, 1024> out{};
    // Slots 3 and 5 both qualify, and repeated pulls keep taking slot 3: the choice goes by lowest
    // index and does not rotate.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ps::pullPalOzmPcmBlock(runtime, kStackTop, kPcmBuffer, out.data()));
        EXPECT_EQ(guestWord("sound_last_userdata"), 0x33u);
    }
}

TEST_F(BridgeTest, FailedPullsLeaveTheOutputAlone) {
    registerEeServer();
    setStream(0, symbol("sound_fill"), 0, true);
    std::array<std::uint8_t, 1024> out;
    out.fill(0x5A);
    // Addresses that cannot take the block: 0x1008 is not 16-byte aligned, and 0x1FFFF00 leaves
    // only 256 bytes of RAM for 1,024.
    for (std::uint32_t pcm : {0u, 0x8000'0000u, 0x1008u, 0x1FF'FF00u}) {
        EXPECT_FALSE(ps::pullPalOzmPcmBlock(runtime, kStackTop, pcm, out.data())) << std::hex << pcm;
    }
    // A fill function that answers 0: the reply's word 0 is not 1.
    runtime.registerFunction(0x10'0004, [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
        ps2_syscalls::setRegU32(ctx, 2, 0);
        // Returns through ra as a guest function would, so the server carries on and puts the 0
        // into its reply. The pull then fails on that answer, not on a broken call.
        ctx->pc = getRegU32(ctx, 31);
    });
    setStream(0, 0x10'0004, 0, true);
    EXPECT_FALSE(ps::pullPalOzmPcmBlock(runtime, kStackTop, kPcmBuffer, out.data()));
    // The marker is written once and checked after all five failed pulls, so a write by any of
    // them would show.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

}  // namespace
