// The audio backend's sample tables: what a capture stores and under which
// key, the recent list, guest-RAM captures, and the byte limit on the tables.
#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "ps2_audio_backend.h"

namespace {

using namespace audio_test;

void store(PS2AudioBackend& b, const std::vector<std::uint8_t>& file, std::uint32_t address) {
    b.onVagTransferFromBuffer(file.data(), static_cast<std::uint32_t>(file.size()), address);
}

TEST(AudioBackendStore, WhatACaptureStores) {
    PS2AudioBackend b;
    const auto header = makeVag({}, 0, 0);
    std::vector<std::uint8_t> short47(header.begin(), header.begin() + 47);
    store(b, short47, 0x1000);
    EXPECT_FALSE(b.hasSample(0x1000)) << "47 bytes are ignored";
    store(b, header, 0x1000);
    ASSERT_TRUE(b.hasSample(0x1000)) << "48 bytes store an empty sample";
    EXPECT_TRUE(b.sample(0x1000).pcm.empty());
    EXPECT_EQ(b.sample(0x1000).sampleRate, 44100u);

    std::vector<std::uint8_t> notVag = makeVag(flatBlocks(1));
    notVag[0] = 'X';
    store(b, notVag, 0x2000);
    EXPECT_FALSE(b.hasSample(0x2000));
    b.onVagTransferFromBuffer(nullptr, 100, 0x2000);
    EXPECT_FALSE(b.hasSample(0x2000));

    // Keys are addresses masked into main RAM; a later capture replaces.
    store(b, makeVag(flatBlocks(2), 32, 8000), 0x2010'3000);
    ASSERT_TRUE(b.hasSample(0x0010'3000));
    EXPECT_EQ(b.sample(0x0010'3000).pcm.size(), 56u);
    EXPECT_EQ(b.sample(0x0010'3000).sampleRate, 8000u);
    EXPECT_EQ(b.lastStoredAddress(), 0x0010'3000u);
    store(b, makeVag(flatBlocks(1), 16, 16000), 0x0010'3000);
    EXPECT_EQ(b.sample(0x0010'3000).pcm.size(), 28u);
    EXPECT_EQ(b.sample(0x0010'3000).sampleRate, 16000u);
}

// The 33rd capture drops the oldest from the recent list, not from the table.
TEST(AudioBackendStore, RecentListKeepsTheLast32) {
    PS2AudioBackend b;
    const auto file = makeVag(flatBlocks(1));
    for (std::uint32_t i = 0; i < 33; ++i) {
        store(b, file, 0x10'0000 + i * 0x100);
    }
    const std::vector<std::uint32_t> recent = b.recentSampleAddresses();
    ASSERT_EQ(recent.size(), 32u);
    EXPECT_EQ(recent.front(), 0x10'0100u);
    EXPECT_EQ(recent.back(), 0x10'0000u + 32 * 0x100);
    EXPECT_TRUE(b.hasSample(0x10'0000));
}

TEST(AudioBackendStore, GuestRamCapturesStayInsideMainRam) {
    std::vector<std::uint8_t> rdram(0x200'0000, 0);
    const auto file = makeVag(flatBlocks(2));
    struct Case {
        const char* what;
        std::uint32_t address;
        std::uint32_t size;
        bool stored;
    };
    const Case cases[] = {
        {"inside", 0x10'0000, static_cast<std::uint32_t>(file.size()), true},
        {"ending exactly at 32 MiB", static_cast<std::uint32_t>(0x200'0000 - file.size()), static_cast<std::uint32_t>(file.size()), true},
        {"one byte past the end", static_cast<std::uint32_t>(0x200'0000 - file.size() + 1), static_cast<std::uint32_t>(file.size()), false},
        {"size that would wrap", 0x10'0000, 0xFFFF'FFF0, false},
        {"fewer than 48 bytes", 0x18'0000, 47, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PS2AudioBackend b;
        const std::uint32_t at = c.address & 0x1FF'FFFF;
        if (std::uint64_t{at} + file.size() <= rdram.size()) {
            std::copy(file.begin(), file.end(), rdram.begin() + at);
        }
        b.onVagTransfer(rdram.data(), c.address, c.size);
        EXPECT_EQ(b.hasSample(c.address), c.stored);
        if (c.stored) {
            EXPECT_EQ(b.sample(c.address).pcm.size(), 56u);
            EXPECT_TRUE(b.recentSampleAddresses().empty()) << "guest-RAM captures skip the recent list";
        }
    }
}

// Samples kept by address are bounded: past the limit the oldest go, with one
// line the first time; the newest always stays.
TEST(AudioBackendStore, ByteLimitDropsTheOldestAndSaysSoOnce) {
    PS2AudioBackend b;
    const auto file = makeVag(flatBlocks(10));  // 280 samples, 560 bytes, twice with its recent copy
    b.setSampleStoreLimit(560 * 2 * 3);         // room for three
    testing::internal::CaptureStderr();
    for (std::uint32_t i = 0; i < 6; ++i) {
        store(b, file, 0x10'0000 + i * 0x1000);
        EXPECT_LE(b.storedSampleBytes(), 560u * 2 * 3);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[audio:vag] sample store full limit=0xd20, dropping the oldest samples\n");
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(b.hasSample(0x10'0000 + i * 0x1000), i >= 3) << "sample " << i;
    }
    EXPECT_EQ(b.recentSampleAddresses(), (std::vector<std::uint32_t>{0x10'3000, 0x10'4000, 0x10'5000}));

    // A single sample larger than the whole limit is not kept.
    testing::internal::CaptureStderr();
    store(b, makeVag(flatBlocks(100)), 0x20'0000);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[audio:vag] sample not kept key=0x200000"), std::string::npos);
    EXPECT_FALSE(b.hasSample(0x20'0000));
    EXPECT_TRUE(b.hasSample(0x10'5000));
}

TEST(AudioBackendStore, NothingPlaysWhileTheDeviceIsNotReady) {
    PS2AudioBackend b;
    store(b, makeVag(flatBlocks(4)), 0x10'0000);
    b.play(0x10'0000, 1.0f, 1.0f, 0);
    EXPECT_TRUE(b.trackedSoundAddresses().empty());
}

}  // namespace
