// The VIF1 command interpreter on spans of VIF codes: double buffering,
// UNPACK V4-32 with FLG and its wrap, catalog-matched uploads, the forms it
// refuses, and the statuses and consumed counts it reports.
#include <gtest/gtest.h>

#include "vif1.h"
#include "vif1_fixture.h"

namespace {

using namespace vif1test;
using zarn::vu::VifResult;

// Each test gets a fresh interpreter whose callbacks record into the members below. Members are
// built in declaration order, so the three programs must stay above the catalog, which calls
// packet() on them, and the recorders above vif.
class Vif1Test : public ::testing::Test {
protected:
    Vif1Test() {
        vif.set_catalog(catalog);
    }
    // Statuses the tests expect: 0 all words consumed, 1 more data needed, 2 program started, 3
    // unsupported, 4 no matching record, 5 no program at the address, 6 stalled on a running
    // program.
    VifResult consume(const std::vector<u32>& words) { return vif.consume(words); }
    // Runs the started program to its end.
    void run() {
        // The bound turns a program that never halts into a failed assertion instead of a hang;
        // the longest program here has 256 pairs.
        for (int k = 0; k < 1000 && !vif.executor().halted(); ++k) {
            vif.executor().step();
        }
        // A fatal assertion in a helper returns from run() only, so the calling test goes on to
        // its own checks.
        ASSERT_TRUE(vif.executor().halted());
    }

    vu1test::RecordingSink sink;
    std::vector<bool> masks;
    int flushes = 0;
    std::vector<std::vector<u32>> directs;
    std::vector<bool> directHl;
    // XTOP into VI1, XITOP into VI2, then the end.
    Program tops{{vu1test::L(vu_enc::XTOP(1)), vu1test::L(vu_enc::XITOP(2)), vu1test::U(vu_enc::ebit(vu_enc::NOP())),
                  vu1test::U(vu_enc::NOP())},
                 0};
    // Byte address 0x100 is pair address 0x20, the unit MPG and MSCAL take. The E bit sits in pair
    // 3, at 0x100 + 3 * 8 = 0x118.
    Program idle{idle_program(3), 0x100};
    Program big{idle_program(254), 0};  // 256 pairs at 0
    // tops and big both start at 0, so the address alone cannot tell their uploads apart.
    std::vector<zarn::vu::Packet> catalog{tops.packet(), idle.packet(), big.packet()};
    zarn::vu::Vif1 vif{&sink, [this](bool m) { masks.push_back(m); }, [this] { ++flushes; },
                       [this](std::span<const u32> w, bool hl) {
                           // The words are copied because the span is only relied on during the
                           // callback; the tests mostly pass temporary vectors.
                           directs.emplace_back(w.begin(), w.end());
                           directHl.push_back(hl);
                       }};
};

TEST_F(Vif1Test, OffsetAndMscalDoubleBufferTops) {
    ASSERT_EQ(consume(tops.upload()).status, 0u);
    EXPECT_EQ(consume({BASE(0x10), OFFSET(0x100), ITOP(0x2A)}).status, 0u);
    EXPECT_EQ(vif.tops(), 0x10u);
    EXPECT_EQ(vif.dbf(), 0u);

    // The trailing NOP shows that consume() returns right after a start: one word is consumed and
    // the NOP is left for the caller.
    const VifResult first = consume({MSCAL(0), NOPc()});
    EXPECT_EQ(first.status, 2u);
    EXPECT_EQ(first.words_consumed, 1u);
    EXPECT_EQ(first.code, MSCAL(0));
    run();
    EXPECT_EQ(vif.executor().state().vi[1], 0x10u);  // the program saw TOPS = BASE
    EXPECT_EQ(vif.executor().state().vi[2], 0x2Au);
    EXPECT_EQ(vif.dbf(), 1u);
    // The start flipped DBF after the program's TOPS was latched, so the next buffer is BASE +
    // OFFSET = 0x10 + 0x100 = 0x110.
    EXPECT_EQ(vif.tops(), 0x110u);

    // The second start hands 0x110 to the program and flips DBF back, which returns TOPS to BASE.
    EXPECT_EQ(consume({MSCAL(0)}).status, 2u);
    run();
    EXPECT_EQ(vif.executor().state().vi[1], 0x110u);
    EXPECT_EQ(vif.dbf(), 0u);
    EXPECT_EQ(vif.tops(), 0x10u);
    EXPECT_TRUE(vif.program_started());
}

TEST_F(Vif1Test, UnpackWithFlgWritesAtTopsAndWraps) {
    ASSERT_EQ(consume({BASE(0x3F0), OFFSET(0)}).status, 0u);  // TOPS = 0x3F0
    // Bit 15 of the immediate is FLG, which adds TOPS to the address: 0x3F0 + 8 = 0x3F8. NUM 0x20
    // asks for 32 quadwords, or 128 payload words.
    std::vector<u32> words{UNPACK_V4_32(0x20, 0x8008)};
    for (u32 k = 0; k < 0x20 * 4; ++k) {
        words.push_back(0x1000 + k);
    }
    const VifResult r = consume(words);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.words_consumed, words.size());
    const auto data = vif.executor().data();
    for (u32 k = 0; k < 0x20; ++k) {
        // The mask wraps at 1024 quadwords: k = 7 lands at 0x3FF and k = 8 at 0.
        const u32 index = (0x3F8 + k) & 0x3FF;  // 0x3F8..0x3FF, then 0..0x17
        EXPECT_EQ(data[index][0], 0x1000 + 4 * k) << k;
        EXPECT_EQ(data[index][3], 0x1003 + 4 * k) << k;
    }
    // Without FLG the immediate alone is the address.
    EXPECT_EQ(consume({UNPACK_V4_32(1, 0x20), 7, 8, 9, 10}).status, 0u);
    // With TOPS added, the quadword would have gone to (0x3F0 + 0x20) & 0x3FF = 0x10 instead. The
    // view taken before this UNPACK must show the new write.
    EXPECT_EQ(data[0x20][2], 9u);
}

TEST_F(Vif1Test, NeedsDataReportsTheCommandIndex) {
    struct Case {
        const char* name;
        std::vector<u32> words;
    };
    // Every payload is one word short: 7 of 8, 3 of 4 and 3 of 4. The leading NOP makes the
    // command index 1, so it differs from both the start and the length of the span. The MPG words
    // match no record, yet the shortage is reported first.
    const std::vector<Case> cases{
        {"unpack", {NOPc(), UNPACK_V4_32(2, 0), 1, 2, 3, 4, 5, 6, 7}},
        {"direct", {NOPc(), DIRECT(1), 1, 2, 3}},
        {"mpg", {NOPc(), MPG(2, 0), 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const VifResult r = consume(c.words);
        EXPECT_EQ(r.status, 1u) << c.name;
        EXPECT_EQ(r.words_consumed, 1u) << c.name;
        EXPECT_EQ(r.code, c.words[1]) << c.name;
    }
    // DIRECT of 0 quadwords means 65,536 of them.
    std::vector<u32> direct(1 + 262'143, 0);
    // 65,536 quadwords are 262,144 words, and the vector holds the code plus 262,143, so the first
    // call is one word short.
    direct[0] = DIRECT(0);
    EXPECT_EQ(consume(direct).status, 1u);
    direct.push_back(0);
    EXPECT_EQ(consume(direct).status, 0u);
    // One entry means the short call did not reach the callback with partial data.
    ASSERT_EQ(directs.size(), 1u);
    EXPECT_EQ(directs[0].size(), 262'144u);
}

TEST_F(Vif1Test, UnsupportedCodesAndFormsStopAtTheirIndex) {
    struct Case {
        const char* name;
        std::vector<u32> prefix;
        u32 code;
    };
    const std::vector<Case> cases{
        {"interrupt bit", {}, 0x8000'0000u},
        {"MARK", {}, code(0x07)},
        {"MSCNT", {}, code(0x17)},
        {"STMASK", {}, code(0x20)},
        {"STROW", {}, code(0x30)},
        {"STCOL", {}, code(0x31)},
        {"UNPACK V4-16", {}, code(0x6D, 1)},
        {"UNPACK V4-32 masked", {}, code(0x7C, 1)},
        {"UNPACK with CL 4 WL 2", {STCYCL(4, 2)}, UNPACK_V4_32(1, 0)},
        {"UNPACK with CL 0", {STCYCL(0, 0)}, UNPACK_V4_32(1, 0)},
        {"UNPACK with STMOD 1", {STCYCL(1, 1), STMOD(1)}, UNPACK_V4_32(1, 0)},
    };
    for (const Case& c : cases) {
        // Running the prefix alone first proves that it is accepted, so the refusal below comes
        // from the code under test.
        ASSERT_EQ(consume(cat(c.prefix, {})).status, 0u) << c.name;
        // The four extra words give the UNPACK forms a full quadword, so a lack of data cannot be
        // the reason they stop.
        const VifResult r = consume(cat(cat(c.prefix, {c.code}), {1, 2, 3, 4}));
        EXPECT_EQ(r.status, 3u) << c.name;
        EXPECT_EQ(r.words_consumed, c.prefix.size()) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        // Cycle and mode settings persist in vif between calls, so they are put back before the
        // next case.
        consume({STCYCL(1, 1), STMOD(0)});
    }
}

TEST_F(Vif1Test, MissingCallbacksAreUnsupported) {
    // Same sink, but all three callbacks are empty.
    zarn::vu::Vif1 bare(&sink, {}, {}, {});
    EXPECT_EQ(bare.consume(std::vector<u32>{MSKPATH3(true)}).status, 3u);
    EXPECT_EQ(bare.consume(std::vector<u32>{DIRECT(1), 0, 0, 0, 0}).status, 3u);
    EXPECT_EQ(bare.consume(std::vector<u32>{FLUSHA()}).status, 0u);  // FLUSHA's callback is optional
}

TEST_F(Vif1Test, MpgUploadsTheMatchedRecord) {
    // NUM 0 at immediate 0x800: 256 pairs at byte address 0.
    std::vector<u32> upload = big.upload();
    // Immediate 0x800 is byte address 0x4000, which wraps to 0 in the 16 KiB micro memory.
    upload[0] = MPG(0, 0x800);
    ASSERT_EQ(consume(upload).status, 0u);
    // Pair 255 exists only if NUM 0 was taken as 256 pairs.
    ASSERT_NE(vif.micro_memory().fetch(255 * 8), nullptr);
    EXPECT_EQ(vif.micro_memory().fetch(254 * 8)->upper, vu_enc::ebit(vu_enc::NOP()));

    // One differing word: no record, micro memory as it was.
    std::vector<u32> wrong = idle.upload();
    // Word 0 is the MPG code and each pair is stored lower word first, so word 3 is the lower word
    // of pair 1.
    wrong[3] ^= 1;
    const VifResult r = consume(cat({NOPc()}, wrong));
    EXPECT_EQ(r.status, 4u);
    EXPECT_EQ(r.words_consumed, 1u);
    EXPECT_EQ(r.code, wrong[0]);
    EXPECT_EQ(vif.micro_memory().fetch(0x100)->upper, vu_enc::NOP());  // still the big program's pair
    // This is the telling check: idle has its E bit in this pair, while big has a plain NOP here.
    EXPECT_EQ(vif.micro_memory().fetch(0x100 + 3 * 8)->upper, vu_enc::NOP());

    ASSERT_EQ(consume(idle.upload()).status, 0u);
    EXPECT_EQ(vif.micro_memory().fetch(0x100 + 3 * 8)->upper, vu_enc::ebit(vu_enc::NOP()));
}

TEST_F(Vif1Test, MscalWithoutProgramIsRefused) {
    const VifResult r = consume({NOPc(), MSCAL(0x10)});
    EXPECT_EQ(r.status, 5u);
    EXPECT_EQ(r.words_consumed, 1u);
    EXPECT_FALSE(vif.program_started());
}

TEST_F(Vif1Test, FlushesStallWhileAProgramRuns) {
    ASSERT_EQ(consume(idle.upload()).status, 0u);
    // The program is started but not stepped, so it is still running for every code in the loop.
    ASSERT_EQ(consume({MSCAL(0x20)}).status, 2u);
    for (u32 code : {code(0x10), FLUSH(), FLUSHA(), MSCALF(0x20)}) {
        const VifResult r = consume({NOPc(), code});
        EXPECT_EQ(r.status, 6u) << std::hex << code;
        EXPECT_EQ(r.words_consumed, 1u);
    }
    // A stalled FLUSHA must not call its callback, or the caller would see one flush several
    // times.
    EXPECT_EQ(flushes, 0);
    // MSCAL does not wait: it restarts the executor.
    EXPECT_EQ(consume({MSCAL(0x20)}).status, 2u);
    run();
    EXPECT_EQ(consume({FLUSH(), FLUSHA()}).status, 0u);
    // FLUSH and FLUSHA both pass once the program has halted, but only one callback is made.
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(consume({MSCALF(0x20)}).status, 2u);
}

TEST_F(Vif1Test, CallbacksSeeMaskAndDirectData) {
    // Unlike a program start, callbacks do not end consume(): all four commands pass in one call,
    // in order.
    EXPECT_EQ(consume({MSKPATH3(true), MSKPATH3(false), DIRECT(1), 1, 2, 3, 4, DIRECTHL(1), 5, 6, 7, 8}).status, 0u);
    EXPECT_EQ(masks, (std::vector<bool>{true, false}));
    ASSERT_EQ(directs.size(), 2u);
    EXPECT_EQ(directs[0], (std::vector<u32>{1, 2, 3, 4}));
    EXPECT_EQ(directs[1], (std::vector<u32>{5, 6, 7, 8}));
    EXPECT_EQ(directHl, (std::vector<bool>{false, true}));
}

}  // namespace
