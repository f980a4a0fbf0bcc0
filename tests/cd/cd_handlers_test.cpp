// The small status, position and clock calls as one table, the BCD round
// trip, and the calls reported as unimplemented.
#include <ctime>
#include <stdexcept>

#include "cd_test_support.h"

namespace cd_test {
namespace {

using namespace ps2_stubs;

class CdHandlersTest : public CdTest {};

// The rows run in order against one fixture, so each starts from the state the earlier ones left:
// sceCdInit(3) must keep the 500 set by sceCdSeek, and the sceCdGetReadPos row expects the
// position from sceCdStSeek just before it.
TEST_F(CdHandlersTest, Table) {
    constexpr std::uint32_t kOut = 0x0030'0000;
    struct Row {
        const char* name;
        Handler handler;
        // At most two are passed on: the switch below hands over the first two and would drop a
        // third.
        std::vector<std::uint32_t> args;
        std::int32_t v0;
        // Checked after the call: read position, and status (-1: not checked).
        std::int64_t readPos = -1;
        std::int32_t status = -1;
    };
    // The unresolved rows point so close to the end of RAM that the data does not fit: kMainRam -
    // 2 leaves two bytes for a four-byte position. The answer then differs by call: sceCdGetToc
    // still gives 1, sceCdIntToPos and sceCdReadClock 0, sceCdPosToInt -1.
    const Row rows[] = {
        {"sceCdInit(0)", sceCdInit, {0}, 1, 0, 6},
        {"sceCdSeek", sceCdSeek, {500}, 1, 500, 6},
        {"sceCdInit(3) changes nothing", sceCdInit, {3}, 0, 500, 6},
        {"sceCdInit(2)", sceCdInit, {2}, 1, 0, 0},
        {"sceCdInit(1)", sceCdInit, {1}, 1, 0, 6},
        {"sceCdMmode", sceCdMmode, {2}, 1},
        {"sceCdGetDiskType", sceCdGetDiskType, {}, 0x14},
        {"sceCdDiskReady", sceCdDiskReady, {0}, 2},
        {"sceCdNcmdDiskReady", sceCdNcmdDiskReady, {}, 2},
        {"sceCdStSeek", sceCdStSeek, {0x8000'0001}, 1, 0x8000'0001},
        {"sceCdGetReadPos (unsigned, sign-extended)", sceCdGetReadPos, {}, static_cast<std::int32_t>(0x8000'0001)},
        {"sceCdStSeekF", sceCdStSeekF, {17}, 1, 17},
        {"sceCdStStart", sceCdStStart, {18}, 1, 18},
        {"sceCdGetError", sceCdGetError, {}, 0},
        {"sceCdGetToc", sceCdGetToc, {kOut}, 1},
        {"sceCdGetToc, unresolved", sceCdGetToc, {kMainRam - 4}, 1},
        {"sceCdTrayReq", sceCdTrayReq, {0, kOut}, 1},
        {"sceCdSync", sceCdSync, {0}, 0},
        {"sceCdSyncS", sceCdSyncS, {0}, 0},
        {"sceCdCallback", sceCdCallback, {0x1234}, 0},
        {"sceCdDelayThread", sceCdDelayThread, {}, 0},
        {"sceCdStStat", sceCdStStat, {}, 0},
        {"sceCdApplyNCmd", sceCdApplyNCmd, {}, 1},
        {"sceCdBreak", sceCdBreak, {}, 1},
        {"sceCdChangeThreadPriority", sceCdChangeThreadPriority, {}, 1},
        {"sceCdInitEeCB", sceCdInitEeCB, {}, 1},
        {"sceCdPause", sceCdPause, {}, 1},
        {"sceCdStandby", sceCdStandby, {}, 1},
        {"sceCdStop", sceCdStop, {}, 1},
        {"sceCdStInit", sceCdStInit, {}, 1},
        {"sceCdStPause", sceCdStPause, {}, 1},
        {"sceCdStResume", sceCdStResume, {}, 1},
        {"sceCdStStop", sceCdStStop, {}, 1},
        {"sceCdStream", sceCdStream, {}, 1},
        {"sceCdIntToPos, unresolved", sceCdIntToPos, {0, kMainRam - 2}, 0},
        {"sceCdPosToInt, unresolved", sceCdPosToInt, {kMainRam - 2}, -1},
        {"sceCdReadClock, unresolved", sceCdReadClock, {kMainRam - 4}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Refilled for each row, so that zeros found later were written by this row's call.
        std::memset(rdram + kOut, 0xAA, 1024);
        std::int32_t v0 = 0;
        switch (r.args.size()) {
            case 0: v0 = call(r.handler); break;
            case 1: v0 = call(r.handler, {r.args[0]}); break;
            default: v0 = call(r.handler, {r.args[0], r.args[1]}); break;
        }
        EXPECT_EQ(v0, r.v0);
        // readPos has 64 bits so that 0x8000'0001 stays positive and cannot be taken for -1. The
        // comparison is in unsigned 32 bits, because the call returns that position as a negative
        // number.
        if (r.readPos >= 0) {
            EXPECT_EQ(static_cast<std::uint32_t>(call(sceCdGetReadPos)), static_cast<std::uint32_t>(r.readPos));
        }
        if (r.status >= 0) {
            EXPECT_EQ(call(sceCdStatus), r.status);
        }
        // The unresolved row passes another address and has to be left out, since kOut then holds
        // the 0xAA fill.
        if (r.handler == sceCdGetToc && r.args[0] == kOut) {
            EXPECT_EQ(ram(kOut, 1024), std::string(1024, '\0'));
        }
        if (r.handler == sceCdTrayReq) {
            EXPECT_EQ(word(kOut), 0u);
            EXPECT_EQ(ram(kOut + 4, 4), std::string(4, '\xAA'));
        }
    }
    // Without any disc the type is 0.
    useSources({}, scratch / "root");
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(sceCdGetDiskType), 0);
    testing::internal::GetCapturedStderr();
}

// A position is LBN + 150 frames, split into minutes of 4,500 frames, seconds of 75 and a rest,
// each stored as BCD. LBN 123,456 gives 123,606 = 27 * 4,500 + 28 * 75 + 6, so the bytes are 27 28
// 06 in hex.
TEST_F(CdHandlersTest, BcdPositionRoundTrip) {
    constexpr std::uint32_t kPos = 0x0030'0000;
    ASSERT_EQ(call(sceCdIntToPos, {0, kPos}), 1);
    // The explicit length is needed, since the literal starts with a zero byte and would otherwise
    // give an empty string.
    EXPECT_EQ(ram(kPos, 4), std::string("\x00\x02\x00\x00", 4));
    EXPECT_EQ(call(sceCdPosToInt, {kPos}), 0);

    struct Row {
        std::uint32_t lbn;
        std::uint8_t m, s, f;
    };
    const Row rows[] = {
        {1, 0x00, 0x02, 0x01},       // frames count from 150
        {74, 0x00, 0x02, 0x74},
        {75, 0x00, 0x03, 0x00},      // a second is 75 frames
        {4'349, 0x00, 0x59, 0x74},
        {4'350, 0x01, 0x00, 0x00},   // a minute is 4,500
        {123'456, 0x27, 0x28, 0x06},
        {449'849, 0x99, 0x59, 0x74}, // the last position below 100 minutes
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lbn);
        ASSERT_EQ(call(sceCdIntToPos, {r.lbn, kPos}), 1);
        EXPECT_EQ(rdram[kPos], r.m);
        EXPECT_EQ(rdram[kPos + 1], r.s);
        EXPECT_EQ(rdram[kPos + 2], r.f);
        EXPECT_EQ(rdram[kPos + 3], 0);
        EXPECT_EQ(call(sceCdPosToInt, {kPos}), static_cast<std::int32_t>(r.lbn));
    }
    // From 100 minutes on, the minute wraps in BCD.
    ASSERT_EQ(call(sceCdIntToPos, {449'850, kPos}), 1);
    // 449,850 + 150 is 450,000 frames, exactly 100 minutes. The minute byte keeps two digits and
    // becomes 00, so reading 00:00:00 back gives 0 - 150.
    EXPECT_EQ(call(sceCdPosToInt, {kPos}), -150);
}

TEST_F(CdHandlersTest, ClockIsTheHostsLocalTimeInBcd) {
    constexpr std::uint32_t kClock = 0x0030'0000;
    std::memset(rdram + kClock, 0xAA, 8);
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(call(sceCdReadClock, {kClock}), 1);
    std::tm local{};
    ASSERT_NE(localtime_r(&before, &local), nullptr);
    // Keeps the last two digits, so a year of 2031 becomes 31 and then 3 * 16 + 1 = 0x31.
    auto bcd = [](int v) { return static_cast<std::uint8_t>(((v % 100) / 10) * 16 + (v % 10)); };
    EXPECT_EQ(rdram[kClock], 0);
    EXPECT_EQ(rdram[kClock + 4], 0);
    // Both nibbles must be decimal digits. A byte left at 0xAA fails, since each nibble is 10.
    // Bytes 0 and 4 are left out because they were checked as zero above.
    for (int i : {1, 2, 3, 5, 6, 7}) {
        EXPECT_LE(rdram[kClock + i] & 0x0F, 9) << i;
        EXPECT_LE(rdram[kClock + i] >> 4, 9) << i;
    }
    // Date fields (a second boundary can move the clock, a midnight rarely).
    EXPECT_EQ(rdram[kClock + 7], bcd(local.tm_year + 1900));
    EXPECT_EQ(rdram[kClock + 6], bcd(local.tm_mon + 1));
    // 60 is allowed because tm_sec can hold a leap second.
    EXPECT_LE(fromBcd(rdram[kClock + 1]), 60u);
    EXPECT_LE(fromBcd(rdram[kClock + 2]), 59u);
    EXPECT_LE(fromBcd(rdram[kClock + 3]), 23u);
}

// Each call must do both: throw, and name itself on stderr. One capture spans the two calls, so
// both names must appear in it.
TEST_F(CdHandlersTest, UnimplementedCallsReportThemselves) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(call(sceCdRI), std::runtime_error);
    EXPECT_THROW(call(sceCdRM), std::runtime_error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("name=sceCdRI"), std::string::npos) << err;
    EXPECT_NE(err.find("name=sceCdRM"), std::string::npos) << err;
}

}  // namespace
}  // namespace cd_test
