// GIF path arbitration: dropped packets, path 3 held while masked, and the
// drain order of mixed queues.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gif_arbiter.h"
#include "ps2_memory.h"

namespace {

// FLG is the two-bit field at bits 58 and 59 of a GIF tag, and the value 2 there means IMAGE.
constexpr std::uint64_t kImageFlag = 2ull << 58;

// A packet whose first tag carries `flg`, marked by `id` in its second word.
std::vector<std::uint8_t> packet(std::uint8_t id, std::uint64_t flagBits = 0, std::size_t size = 16) {
    // The size must be at least 9, since the flag fills bytes 0 to 7 and the id goes into byte 8.
    // The smallest packet built here has 15 bytes.
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &flagBits, 8);
    bytes[8] = id;
    return bytes;
}

// Keeps the id of each delivered packet in delivery order. The function from fn() captures this,
// so the Recorder has to stay alive and in place while an arbiter may still call it.
struct Recorder {
    std::vector<int> ids;
    GifArbiter::ProcessPacketFn fn() {
        return [this](const std::uint8_t* data, std::uint32_t) { ids.push_back(data[8]); };
    }
};

class GifPathTest : public ::testing::Test {
protected:
    // The arbiter gets its packet function before the memory is pointed at it, so a packet
    // submitted by a test already has somewhere to go.
    void SetUp() override {
        ASSERT_TRUE(memory.initialize(0x2000000));
        arbiter.setProcessPacketFn(recorder.fn());
        memory.setGifArbiter(&arbiter);
    }
    // With drain left at true the packet is handed on during the call, so a test can look at
    // recorder.ids right after it.
    void submit(GifPathId path, const std::vector<std::uint8_t>& bytes, bool drain = true, bool hl = false) {
        memory.submitGifPacket(path, bytes.data(), static_cast<std::uint32_t>(bytes.size()), drain, hl);
    }

    PS2Memory memory;
    GifArbiter arbiter;
    Recorder recorder;
};

// 15 bytes is one short of a 16-byte GIF tag. The null pointer comes with a plausible size of 64,
// so the size check alone would not drop it.
TEST_F(GifPathTest, ShortPacketsAreDroppedOnEveryPath) {
    for (GifPathId path : {GifPathId::Path1, GifPathId::Path2, GifPathId::Path3}) {
        submit(path, packet(1, 0, 15));
    }
    memory.submitGifPacket(GifPathId::Path1, nullptr, 64, true, false);
    EXPECT_TRUE(recorder.ids.empty());
}

TEST_F(GifPathTest, MaskedPath3IsHeldAndReleasedInOrder) {
    memory.setPath3Masked(true);
    submit(GifPathId::Path3, packet(1));
    submit(GifPathId::Path3, packet(2));
    submit(GifPathId::Path3, packet(3));
    submit(GifPathId::Path1, packet(9));  // other paths go on
    EXPECT_EQ(recorder.ids, (std::vector<int>{9}));
    EXPECT_EQ(memory.heldPath3Packets(), 3u);
    memory.setPath3Masked(true);  // already masked: nothing
    EXPECT_EQ(recorder.ids.size(), 1u);
    // Clearing the mask is enough to deliver the held packets; no further submit or drain is
    // needed.
    memory.setPath3Masked(false);
    EXPECT_EQ(recorder.ids, (std::vector<int>{9, 1, 2, 3}));
    EXPECT_EQ(memory.heldPath3Packets(), 0u);
}

// A flush while masked only drains; the held packets go ahead of the next
// path 3 packet once the mask clears.
TEST_F(GifPathTest, HeldPacketsGoAheadOfLaterPath3Packets) {
    memory.setPath3Masked(true);
    submit(GifPathId::Path3, packet(2));
    submit(GifPathId::Path3, packet(3));
    memory.flushMaskedPath3Packets(true);
    EXPECT_TRUE(recorder.ids.empty());
    memory.setPath3Masked(false);
    submit(GifPathId::Path3, packet(4));
    EXPECT_EQ(recorder.ids, (std::vector<int>{2, 3, 4}));
}

TEST_F(GifPathTest, HeldBytesAreBoundedWithALine) {
    memory.setPath3Masked(true);
    // 40 packets of 1 MiB are offered and 32 stay held, which makes 32 MiB. Capturing starts
    // before the loop because the line about a drop is written while submitting.
    const auto big = packet(1, 0, 1 << 20);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        submit(GifPathId::Path3, big);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memory.heldPath3Packets(), 32u);
    EXPECT_NE(err.find("[gif:path3-held] dropped bytes=1048576 held_packets=32"), std::string::npos) << err;
}

TEST_F(GifPathTest, RamConvenienceClipsToTheEndOfRam) {
    auto bytes = packet(7);
    // The address is 16 bytes below the end of the 32 MiB of RAM. The clipped transfer is still
    // one whole tag, so it is delivered with id 7; anything delivered by the second call would
    // show up as another id.
    std::memcpy(memory.getRDRAM() + 0x1FFFFF0, bytes.data(), 16);
    memory.processGIFPacket(0x1FFFFF0, 4);  // 64 bytes asked, 16 remain
    memory.processGIFPacket(0x2000000, 1);  // past the end: nothing
    EXPECT_EQ(recorder.ids, (std::vector<int>{7}));
}

// The expected list holds positions in the queue, in the order they drain: {1, 0} means that the
// second packet submitted goes first.
struct OrderCase {
    const char* why;
    std::vector<GifArbiterPacket> queue;  // bytes[8] carries the id = position
    std::vector<int> expected;
};

// Sets just the path and the two flags, leaving the payload alone; the table tells packets apart
// by position.
GifArbiterPacket make(GifPathId path, bool hl = false, bool image = false) {
    GifArbiterPacket p;
    p.path = path;
    p.directHl = hl;
    p.path3Image = image;
    return p;
}

TEST(GifArbiterTest, DrainOrderTable) {
    using P = GifPathId;
    // In the mixed queue, path 1 (position 4) goes first. DIRECTHL (2) would go before the plain
    // path 3 packet (0), which arrived before the image (1), which DIRECTHL must wait for: a
    // circle if packets are compared two at a time. The expected order keeps path 3 in arrival
    // order up to the image, then places DIRECTHL, then the last path 3 packet (3).
    const OrderCase cases[] = {
        {"paths in order", {make(P::Path3), make(P::Path2), make(P::Path1)}, {2, 1, 0}},
        {"arrival order within a path", {make(P::Path2), make(P::Path1), make(P::Path2), make(P::Path1)}, {1, 3, 0, 2}},
        {"DIRECTHL waits behind a path 3 image", {make(P::Path2, true), make(P::Path3, false, true)}, {1, 0}},
        {"plain DIRECT does not wait", {make(P::Path2), make(P::Path3, false, true)}, {0, 1}},
        {"DIRECTHL before a non-image path 3", {make(P::Path3), make(P::Path2, true)}, {1, 0}},
        // The mix the pairwise rule cannot order: DIRECTHL lands right after
        // the last image packet.
        {"mixed queue", {make(P::Path3), make(P::Path3, false, true), make(P::Path2, true), make(P::Path3), make(P::Path1)},
         {4, 0, 1, 2, 3}},
    };
    for (const OrderCase& c : cases) {
        std::vector<int> got;
        for (std::size_t i : GifArbiter::drainOrder(c.queue)) {
            got.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(got, c.expected) << c.why;
    }
}

TEST(GifArbiterTest, ImagePacketIsDecidedByTheFirstTag) {
    auto image = packet(0, kImageFlag, 32);
    EXPECT_TRUE(GifArbiter::isImagePacket(image.data(), 32));
    auto packed = packet(0, 0, 32);
    std::uint64_t imageTag = kImageFlag;
    std::memcpy(packed.data() + 16, &imageTag, 8);  // an IMAGE tag later does not count
    EXPECT_FALSE(GifArbiter::isImagePacket(packed.data(), 32));
    // The flag lies within the first 8 bytes, yet 15 bytes are not a whole tag, so the answer is
    // no.
    EXPECT_FALSE(GifArbiter::isImagePacket(image.data(), 15));

    // The directHl flag is ignored on paths 1 and 3; no packet function drops.
    Recorder recorder;
    GifArbiter arbiter;
    arbiter.submit(GifPathId::Path1, image.data(), 32, true);
    EXPECT_EQ(arbiter.queuedPackets(), 0u);
    arbiter.setProcessPacketFn(recorder.fn());
    arbiter.submit(GifPathId::Path3, image.data(), 32, true);
    arbiter.submit(GifPathId::Path1, packed.data(), 32, true);
    arbiter.drain();
    // Both packets carry id 0, so this checks that both arrive and not in which order.
    EXPECT_EQ(recorder.ids.size(), 2u);
}

}  // namespace
