// The sound-library server's operations, driven by SIF DMA batches as the
// guest's RPC client sends them, after the two sound modules were loaded.
#include "sound_test_support.h"

namespace {

using namespace sound_test;
using namespace std::chrono_literals;
namespace ps = ps2_stubs;

// Seven words, 28 bytes: word 0 is the fill callback, word 3 the frames and word 5 the rate. The
// defaults make a request the server accepts; a test changes one of them to get a refusal.
std::vector<std::uint8_t> createRequest(std::uint32_t callback, std::uint32_t rate = 48000,
                                        std::uint32_t frames = 256) {
    return wordBytes({callback, 2, 2, frames, 1024, rate, 0x99});
}

// The stream batch: word 1 and word 5 of record i at 1540 + 28 i.
std::vector<std::uint8_t> batchStarting(std::initializer_list<int> slots) {
    // 1988 is 1540 + 16 * 28, so sixteen records end exactly at the end of the packet. Slot 3
    // starts at 1624 and its two words go to 1628 and 1644. A slot outside 0..15 would write
    // outside the vector.
    std::vector<std::uint8_t> b(1988, 0);
    for (int i : slots) {
        const std::uint32_t value = 0x1000'0000, flags = 0x1000;
        std::memcpy(b.data() + 1540 + 28 * i + 4, &value, 4);
        std::memcpy(b.data() + 1540 + 28 * i + 20, &flags, 4);
    }
    return b;
}

// A start's configuration block: the table-sizing words, a zero byte in
// 184..311 unless `terminated` is false.
std::vector<std::uint8_t> config(std::int32_t w8, std::int32_t w20, std::int32_t w24, std::int32_t w28,
                                 std::int32_t w32, std::int32_t w36, bool terminated = true) {
    std::vector<std::uint8_t> c(312, terminated ? 0 : 'x');
    // With `terminated` false the whole block was filled with 'x'; clearing the first 184 bytes
    // leaves only the text range without a zero, so that a refusal can come from the missing end
    // alone.
    std::fill(c.begin(), c.begin() + 184, 0);
    const std::pair<std::uint32_t, std::int32_t> words[] = {{8, w8}, {20, w20}, {24, w24}, {28, w28}, {32, w32}, {36, w36}};
    for (auto [offset, v] : words) {
        std::memcpy(c.data() + offset, &v, 4);
    }
    return c;
}

// Adds an opened sound library to the base fixture. Tests that let the guest program do its own
// SIF setup use SoundTest directly.
class SoundServerTest : public SoundTest {
public:
    void SetUp() override {
        // The base comes first: it resets the SIF state and writes the module files that
        // openSoundLibrary() loads from the disc root.
        SoundTest::SetUp();
        block = openSoundLibrary();
        ASSERT_NE(block, 0u);
    }

    // An answered call's receive words; the test fails when it was refused.
    std::vector<std::uint32_t> answer(std::uint32_t function, const std::vector<std::uint8_t>& send,
                                      std::uint32_t receiveSize, std::size_t words) {
        // The pattern keeps an earlier call's answer from passing for this one: a word that was
        // not written reads 0xEEEEEEEE. 1300 bytes cover the largest answer, the 1292-byte state
        // block.
        std::memset(rdram + kReceive, 0xEE, 1300);
        // EXPECT, since a fatal assertion cannot be used in a function that returns a value. After
        // a refusal the caller still gets words, which then hold whatever is in the buffer.
        EXPECT_NE(rpc(block, CallArgs{function, 0, 0, receiveSize}, send), 0u) << std::hex << function;
        EXPECT_TRUE(endPacketPosted());
        std::vector<std::uint32_t> w(words);
        std::memcpy(w.data(), rdram + kReceive, 4 * words);
        return w;
    }

    // Creates a stream in the accepted format and returns its handle. Handles start at 0x20000000,
    // so 0 can stand for a refused create.
    std::uint32_t handle(std::uint32_t callback) {
        const auto a = answer(kPcmCreate, createRequest(callback), 8, 2);
        return a[0] == 0 ? a[1] : 0;
    }

    // Address that the bind returned; rpc() puts it in the call packet and sends the call's data
    // to this address + 0x100.
    std::uint32_t block = 0;
};

TEST_F(SoundServerTest, StreamsAreCreatedStartedQueriedAndReleased) {
    const std::uint32_t fill = symbol("sound_fill");
    // Only the one format, with a translated fill function, gets a record.
    EXPECT_EQ(answer(kPcmCreate, createRequest(fill, 44100), 8, 2), (std::vector<std::uint32_t>{0x301, 0xFFFF'FFFF}));
    EXPECT_EQ(answer(kPcmCreate, createRequest(fill, 48000, 512), 8, 2),
              (std::vector<std::uint32_t>{0x301, 0xFFFF'FFFF}));
    EXPECT_EQ(answer(kPcmCreate, createRequest(0x10'0002), 8, 2), (std::vector<std::uint32_t>{0x301, 0xFFFF'FFFF}));
    // The first handle is still 0x20000000, which shows that the three refused creates took no
    // record. A seventeenth create then gets 0x303, a different code from the 0x301 of a bad
    // request.
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(answer(kPcmCreate, createRequest(fill), 8, 2), (std::vector<std::uint32_t>{0, 0x2000'0000 + i}));
    }
    EXPECT_EQ(answer(kPcmCreate, createRequest(fill), 8, 2), (std::vector<std::uint32_t>{0x303, 0xFFFF'FFFF}));

    // Streams 0 and 3 start; the state block says 9 at offset 8, zeros elsewhere.
    EXPECT_NE(rpc(block, CallArgs{kStreamBatch, 0, 0, 0}, batchStarting({0, 3})), 0u);
    // 1292 bytes are 323 words. Streams 0 and 3 set bits 0 and 3, 1 + 8 = 9, and the other 322
    // words must be zero.
    const auto state = answer(kStateQuery, {}, 1292, 323);
    EXPECT_EQ(state[2], 9u);
    EXPECT_EQ(std::count(state.begin(), state.end(), 0u), 322);

    // A release past the table changes nothing; a real one frees the record.
    EXPECT_NE(rpc(block, CallArgs{kStreamRelease, 0, 0, 0}, wordBytes({0x2000'0010})), 0u);
    // Handle 0x20000010 has index 16, one past the last record. The query still asks for all 1292
    // bytes, as a smaller receive size is refused, though only three words are read.
    EXPECT_EQ(answer(kStateQuery, {}, 1292, 3)[2], 9u);
    EXPECT_NE(rpc(block, CallArgs{kStreamRelease, 0, 0, 0}, wordBytes({0x2000'0003})), 0u);
    EXPECT_EQ(answer(kStateQuery, {}, 1292, 3)[2], 1u);
    EXPECT_EQ(handle(fill), 0x2000'0003u) << "the freed record is the first free one";
}

TEST_F(SoundServerTest, FixedAnswers) {
    // Media opens: 0x300 / 0x301 with a terminated name, 0x302 without.
    std::vector<std::uint8_t> name(128, 'a');
    name[127] = 0;
    EXPECT_EQ(answer(kMediaOpen, name, 8, 2), (std::vector<std::uint32_t>{0x300, 0xFFFF'FFFF}));
    EXPECT_EQ(answer(kMediaOpenB, name, 8, 2), (std::vector<std::uint32_t>{0x302, 0xFFFF'FFFF}))
        << "the other opens look at 127 bytes only";
    // Byte 100 lies within the 127 bytes these opens look at, so the same name now counts as
    // terminated.
    name[100] = 0;
    EXPECT_EQ(answer(kMediaOpenB, name, 8, 2), (std::vector<std::uint32_t>{0x301, 0xFFFF'FFFF}));
    EXPECT_EQ(answer(kStreamCheck, wordBytes({0x2000'0000}), 4, 1), (std::vector<std::uint32_t>{0}));
    // This call asks for no result, so it goes through rpc() and only the success of the DMA call
    // is checked.
    EXPECT_NE(rpc(block, CallArgs{kEffectClear, 0, 0, 0}, wordBytes({0})), 0u);
    ps::initializePalOzmSpu2();
    // The expected value comes from the output model itself, so the test holds the server to
    // passing on the model's answer rather than to a fixed number.
    EXPECT_EQ(answer(kOutputMode, wordBytes({1}), 4, 1)[0], ps::setPalOzmOutputMode(1));
}

// Every refusal: the failure report, no end packet, and the SIF DMA call fails.
TEST_F(SoundServerTest, RefusedRequestsReportTheirReason) {
    // One bad request. A `receiveBuffer` of 0 lets rpc() put kReceive in its place, and the
    // expected report below must make the same substitution.
    struct Case {
        std::uint32_t function;
        std::vector<std::uint8_t> send;
        std::uint32_t receiveSize;
        std::uint32_t receiveBuffer;
        const char* reason;
    };
    // Several sizes miss by a single word: 1984 for 1988, 1288 for 1292, 24 for 28. The result
    // address 0x1FFFC00 leaves 1024 bytes below the 32 MiB end of memory, so 1292 bytes would run
    // past it.
    const std::vector<Case> cases = {
        {kShutdown, wordBytes({0}), 0, 0, "invalid-shutdown-packet"},
        {kShutdown, {}, 4, 0, "unexpected-result"},
        {kStreamBatch, batchStarting({}), 4, 0, "unexpected-result"},
        {kStreamBatch, std::vector<std::uint8_t>(1984, 0), 0, 0, "invalid-stream-batch-packet"},
        {kStateQuery, {}, 0, 0, "short-result"},
        {kStateQuery, {}, 1288, 0, "invalid-state-query-packet"},
        {kStateQuery, {}, 1292, 0x1FF'FC00, "invalid-result-address"},
        {kPcmCreate, std::vector<std::uint8_t>(24, 0), 8, 0, "invalid-pcm-create-packet"},
        {kMediaOpen, {}, 8, 0, "invalid-media-open-packet"},
        {kOutputMode, wordBytes({1, 2}), 4, 0, "invalid-output-packet"},
        {kStreamCheck, wordBytes({1}), 8, 0, "invalid-stream-packet"},
        {kStart, std::vector<std::uint8_t>(300, 0), 4, 0, "invalid-start-packet"},
        {0x1234, {}, 4, 0, "unhandled-command"},
    };
    for (const Case& c : cases) {
        // Captured anew for each case, so that one case's report cannot satisfy the next.
        testing::internal::CaptureStderr();
        const std::uint32_t id = rpc(block, CallArgs{c.function, 0, c.receiveBuffer, c.receiveSize}, c.send);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(id, 0u) << c.reason;
        EXPECT_FALSE(endPacketPosted()) << c.reason;
        char expected[256];
        // A call without send data has no send record in its batch, and its report gives
        // ee_address as 0 instead of kSend.
        std::snprintf(expected, sizeof expected,
                      "[sif:ozm-dma] command=0x%x ee_address=0x%x ee_result=0x%x size=%zu result_size=%u "
                      "dma_status=0 reason=%s\n",
                      c.function, c.send.empty() ? 0u : kSend, c.receiveBuffer != 0 ? c.receiveBuffer : kReceive,
                      c.send.size(), c.receiveSize, c.reason);
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "got: " << err;
    }
}

TEST_F(SoundServerTest, ModeZeroCallsClearTheRequestWordInsteadOfAnEndPacket) {
    // The word must be nonzero before the call, or the zero read afterwards would prove nothing.
    guest.word(kRequest + 16, 0xCAFE);
    EXPECT_NE(rpc(block, CallArgs{kStreamCheck, 0, 0, 4, 0}, wordBytes({0})), 0u);
    EXPECT_FALSE(endPacketPosted());
    EXPECT_EQ(guest.word(kRequest + 16), 0u);
}

// ---- the start ---------------------------------------------------------------------

TEST_F(SoundServerTest, StartWithoutASoundThreadAnswersAtOnce) {
    // A sound thread that was created but never started cannot register.
    std::memset(rdram + 0x81'2000, 0, 48);
    guest.words(0x81'2000, {0, ps::kOzmSoundThreadEntry, 0x81'4000, 0x1000, 0, 32});
    R5900Context create;
    ps2_syscalls::setRegU32(&create, 4, 0x81'2000);
    ps2_syscalls::CreateThread(rdram, &create, &runtime);
    const std::uint32_t dormant = getRegU32(&create, 2);
    // The id has to be a real one and differ from 1, which the cases below use for the calling
    // thread.
    ASSERT_GT(static_cast<std::int32_t>(dormant), 1);
    struct Case {
        const char* what;
        std::uint32_t threadWord;
    };
    // No EE server is registered in this test, and none of these four thread words names a thread
    // that could still register one. Each start must therefore answer 0x7000 without waiting.
    for (const Case c : {Case{"thread word 0", 0}, Case{"no such thread", 77}, Case{"the calling thread", 1},
                         Case{"a dormant sound thread", dormant}}) {
        guest.word(ps::kOzmSoundThreadIdAddress, c.threadWord);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(answer(kStart, config(4, 0, 8, 8, 2, 2), 4, 1)[0], 0x7000u) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.what;
    }
    R5900Context remove;
    ps2_syscalls::setRegU32(&remove, 4, dormant);
    ps2_syscalls::DeleteThread(rdram, &remove, &runtime);
    EXPECT_EQ(getRegU32(&remove, 2), 0u);
}

TEST_F(SoundServerTest, StartWithTheServerRegisteredReservesTheTables) {
    registerEeServer();
    // A stream has to exist before the start, or the check that the start empties the streams
    // would pass on a table that was empty anyway.
    ASSERT_EQ(handle(symbol("sound_fill")), 0x2000'0000u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(answer(kStart, config(4, 0, 8, 6, 2, 1), 4, 1)[0], 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sif:libozms2] start packet received, EE peer=0x810100 result=0x0\n"), std::string::npos)
        << err;
    {
        std::lock_guard<std::mutex> lock(ps::g_sifCmdStateMutex);
        EXPECT_EQ(ps::g_ozmPcmStreams[0].callback, 0u) << "a start empties the streams";
        // Two sizes can be followed from the configuration: the 4 at offset 8 gives 4 * 28 = 112,
        // the last entry, and the 2 at offset 32 gives 2 * 124 = 248. A size of zero must leave
        // its table address at 0.
        const std::array<std::uint32_t, 9> sizes = {96, 288, 0, 960, 248, 124, 0, 0, 112};
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_EQ(ps::g_ozmTables[i] != 0, sizes[i] != 0) << i;
            if (sizes[i] != 0) {
                // Taken while the command state lock is held: command state first, heap second.
                // The enclosing block drops both before the shutdown is sent.
                std::lock_guard<std::mutex> heap(ps::g_sifHeapMutex);
                EXPECT_EQ(ps::g_sifHeapAllocations.at(ps::g_ozmTables[i]), ps::alignIopHeapSize(sizes[i])) << i;
            }
        }
    }
    EXPECT_TRUE(ps::palOzmSpu2State().initialized);
    // A shutdown frees them again.
    testing::internal::CaptureStderr();
    EXPECT_NE(rpc(block, CallArgs{kShutdown, 0, 0, 0}, {}), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[sif:libozms2] completed shutdown mode=1 packet=0x806100 client=0x806000\n"),
              std::string::npos);
    std::lock_guard<std::mutex> lock(ps::g_sifCmdStateMutex);
    EXPECT_EQ(ps::g_ozmTables, (std::array<std::uint32_t, 9>{}));
    EXPECT_FALSE(ps::palOzmSpu2State().initialized);
}

// Table sizes from guest words: whatever the words, a size that is negative
// or a total above 5 MiB is refused, also where 32-bit products would wrap.
TEST_F(SoundServerTest, TableSizesCannotWrapPastTheirChecks) {
    // With a server registered, the answer depends on the block; without one even good tables
    // would get 0x7000.
    registerEeServer();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> block;
        std::uint32_t result;
    };
    // The limit is tested closely: 0x500000 / 28 + 1 is 187246, and 187246 * 28 = 5242888, 8 bytes
    // above 5 MiB. 0x08000000 * 28 is 0xE0000000, negative as a signed 32-bit number. The
    // magnitude of INT_MIN does not fit in 32 bits either.
    const std::vector<Case> cases = {
        {"small tables", config(4, 2, 8, 6, 2, 1), 0},
        {"no text end", config(4, 0, 8, 6, 2, 1, false), 0x302},
        {"negative count at 32", config(4, 0, 8, 6, -1, 1), 3},
        {"total just above 5 MiB", config(0x500000 / 28 + 1, 0, 0, 0, 0, 0), 3},
        {"4 MiB of tables", config(0, 0, 0, 0, 0x400000 / 124, 0), 0},
        // Each of these alone wraps to a small size in 32 bits:
        // 0x0924924A * 28 = 0x1'0000'0018, 0x08421085 * 124 = 0x4'0000'006C.
        {"count * 28 wraps in 32 bits", config(0x0924'924A, 0, 0, 0, 0, 0), 3},
        {"count * 124 wraps in 32 bits", config(0, 0, 0, 0, 0x0842'1085, 0), 3},
        {"|m| of INT_MIN", config(0, 0, INT32_MIN, INT32_MIN, 0, 0), 3},
        {"count * 28 wraps to negative", config(0x0800'0000, 0, 0, 0, 0, 0), 3},
    };
    for (const Case& c : cases) {
        // The starts follow one another without a shutdown, so order matters: a refused start
        // after an accepted one, such as the second case after the first, must also clear the
        // tables the earlier start reserved.
        EXPECT_EQ(answer(kStart, c.block, 4, 1)[0], c.result) << c.what;
        if (c.result != 0) {
            EXPECT_FALSE(ps::palOzmSpu2State().initialized) << c.what << ": the model is reset";
            std::lock_guard<std::mutex> lock(ps::g_sifCmdStateMutex);
            EXPECT_EQ(ps::g_ozmTables, (std::array<std::uint32_t, 9>{})) << c.what;
        }
    }
}

// The whole guest program against the server: its start waits while the
// sound thread sleeps on an alarm before it registers (the start must not give
// up on a thread that merely waits), then a host loop in place of the PCM
// pump pulls blocks until main has seen enough and shuts the library down.
TEST_F(SoundTest, GuestProgramStartWaitsForALateSoundThreadAndHearsItsBlocks) {
    SoundTest& t = *this;
    ASSERT_TRUE(kSerialTrace);
    // Has to follow SetUp, which copies the image over this word, and precede the guest's first
    // instruction. 24 blocks of 256 frames are 6144 frames, 0.128 s at 48 kHz.
    t.guest.word(t.symbol("sound_blocks_target"), 24);
    R5900Context ctx;
    ctx.pc = t.image.entry;
    // Register 29 is the stack pointer; it starts 16 bytes below the end of the 32 MiB of memory.
    ctx.r[29] = _mm_set_epi64x(0, 0x1FF'FFF0);
    testing::internal::CaptureStderr();
    std::atomic<bool> done{false};
    std::thread game([&] {
        t.runtime.dispatchLoop(t.rdram, &ctx);
        done = true;
    });
    // One block: 256 frames of two 16-bit channels, 1024 bytes.
    std::array<std::uint8_t, 1024> out{};
    std::uint32_t pulled = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Only successful pulls count; a failed one is tried again after the 1 ms sleep, well
        // within the 5.3 ms that a block lasts.
        if (ps2_stubs::pullPalOzmPcmBlock(t.runtime, kStackTop, kPcmBuffer, out.data())) {
            ++pulled;
        }
        std::this_thread::sleep_for(1ms);
    }
    // After the 60 s deadline the guest is asked to stop, so that a hung program ends in a failed
    // assertion and not in an endless join.
    if (!done) {
        t.runtime.requestStop();
    }
    game.join();
    // The guest's other threads are joined before the capture ends, so that what they wrote to
    // standard error is in `err` too.
    ps2_syscalls::joinAllGuestHostThreads();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done.load()) << err;
    EXPECT_EQ(t.guest.word(t.symbol("guest_exit_code")), 0u) << err;
    EXPECT_GE(pulled, 24u);
    EXPECT_NE(err.find("sound_server start=0x00000000 stream=0x20000000 active=0x00000001 after_release=0x00000000 "
                       "userdata=0x00005eed worker_ok=0x00000001\n"),
              std::string::npos)
        << err;
}

}  // namespace
