// The catalog generator on the synthetic executable guest/vu1/mpg_uploads.elf
// (VIF MPG uploads as .word data, built with the cross assembler), the
// catalog compiled from its output (linked into this test), and the
// committed catalogs of the demo and the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog_generator.h"
#include "micro_executor.h"
#include "vu1_catalog.h"
#include "vu_encoder.h"

namespace {

using namespace vu_enc;
using zarn::vu::Opcode;

std::filesystem::path sourcePath(const std::string& relative) {
    return std::filesystem::path(VANTORRA_SOURCE_DIR) / relative;
}

std::uint32_t fb(float f) { return std::bit_cast<std::uint32_t>(f); }

struct Expected {
    std::uint32_t micro_address;
    std::vector<std::uint32_t> words;  // lower, upper per pair
};

// The uploads of mpg_uploads.S, in address order, from the encoder.
std::vector<Expected> expectedUploads() {
    std::vector<std::uint32_t> nops;
    for (int k = 0; k < 256; ++k) {
        nops.push_back(LNOP());
        nops.push_back(NOP());
    }
    return {
        {0x10,
         {LQ(XYZW, 1, 0, 0), ADD(XYZW, 3, 1, 2), fb(1.0f), ibit(MULi(XYZW, 4, 1)), LNOP(), ebit(NOP()), LNOP(), NOP()}},
        {0x00, {IADDIU(1, 0, 5), NOP(), LNOP(), ebit(NOP())}},
        {0x100, {DIV(1, BX, 2, BY), NOP(), WAITQ(), ebit(NOP())}},
        {0x3800, nops},
    };
}

TEST(CatalogGenerator, FindsOneRecordPerUploadInAddressOrder) {
    const auto uploads = vu1catalog::findUploads(xlat::readElf(sourcePath("guest/vu1/mpg_uploads.elf")));
    const auto expected = expectedUploads();
    ASSERT_EQ(uploads.size(), expected.size());
    for (std::size_t r = 0; r < uploads.size(); ++r) {
        EXPECT_EQ(uploads[r].micro_address, expected[r].micro_address) << "record " << r;
        EXPECT_EQ(uploads[r].words, expected[r].words) << "record " << r;
        if (r > 0) {
            EXPECT_LT(uploads[r - 1].guest_address, uploads[r].guest_address);
        }
        EXPECT_EQ(uploads[r].guest_address % 8, 4u) << "the MPG code sits just before a 64-bit boundary";
    }
}

// The catalog this test links was generated from the same ELF at build time.
TEST(CatalogGenerator, EmittedCatalogCompilesAndEqualsTheUploads) {
    const auto catalog = zarn::vu::packets();
    const auto expected = expectedUploads();
    const auto uploads = vu1catalog::findUploads(xlat::readElf(sourcePath("guest/vu1/mpg_uploads.elf")));
    ASSERT_EQ(catalog.size(), expected.size());
    for (std::size_t r = 0; r < catalog.size(); ++r) {
        const zarn::vu::Packet& p = catalog[r];
        EXPECT_EQ(p.guest_address, uploads[r].guest_address);
        EXPECT_EQ(p.micro_address, expected[r].micro_address);
        ASSERT_EQ(p.pairs.size() * 2, expected[r].words.size());
        for (std::size_t k = 0; k < p.pairs.size(); ++k) {
            EXPECT_EQ(p.pairs[k].lower, expected[r].words[2 * k]) << r << "/" << k;
            EXPECT_EQ(p.pairs[k].upper, expected[r].words[2 * k + 1]) << r << "/" << k;
        }
        // Matching the upload's own words finds this very record.
        const std::uint32_t num = p.pairs.size() == 256 ? 0 : static_cast<std::uint32_t>(p.pairs.size());
        EXPECT_EQ(zarn::vu::find_packet(catalog, p.micro_address / 8, num, expected[r].words), &p);
    }
    // The I-bit pair's lower word is the I immediate; the no-operation pair
    // decodes as NOP over MOVE.
    EXPECT_EQ(catalog[0].pairs[0].upper_op, Opcode::ADD);
    EXPECT_EQ(catalog[0].pairs[0].lower_op, Opcode::LQ);
    EXPECT_EQ(catalog[0].pairs[1].upper_op, Opcode::MULi);
    EXPECT_EQ(catalog[0].pairs[1].lower_op, Opcode::Ibit);
    EXPECT_EQ(catalog[3].pairs[0].upper_op, Opcode::NOP);
    EXPECT_EQ(catalog[3].pairs[0].lower_op, Opcode::MOVE);
    EXPECT_EQ(catalog[2].pairs[0].lower_op, Opcode::DIV);
    // All records' pairs lie back to back in one table, in catalog order.
    for (std::size_t r = 1; r < catalog.size(); ++r) {
        EXPECT_EQ(catalog[r].pairs.data(), catalog[r - 1].pairs.data() + catalog[r - 1].pairs.size());
    }
}

// A catalog record runs: upload record 0 and execute it.
TEST(CatalogGenerator, CatalogRecordRunsOnTheExecutor) {
    zarn::vu::MicroMemory memory(1);
    zarn::vu::MicroExecutor vu(memory, nullptr);
    const zarn::vu::Packet& p = zarn::vu::packets()[0];
    ASSERT_TRUE(memory.upload(p));
    ASSERT_TRUE(vu.write_data_quad(0, {fb(1), fb(2), fb(3), fb(4)}));
    vu.start(p.micro_address, {});
    vu.state().vf[2] = {fb(10), fb(10), fb(10), fb(10)};
    vu.state().i = fb(5.0f);
    zarn::vu::StepResult r;
    while ((r = vu.step()).status == 0) {
    }
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(vu.state().vf[1], (zarn::vu::Quad{fb(1), fb(2), fb(3), fb(4)}));
    EXPECT_EQ(vu.state().vf[3], (zarn::vu::Quad{fb(10), fb(10), fb(10), fb(10)}));  // VF1 from before the LQ
    EXPECT_EQ(vu.state().vf[4], (zarn::vu::Quad{fb(5), fb(10), fb(15), fb(20)}));   // I from before the I-bit pair
    EXPECT_EQ(vu.state().i, fb(1.0f));
}

xlat::ElfImage imageOf(std::uint32_t vaddr, const std::vector<std::uint32_t>& words) {
    xlat::ElfImage image;
    xlat::Segment s;
    s.vaddr = vaddr;
    for (std::uint32_t w : words) {
        for (int b = 0; b < 4; ++b) {
            s.bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
        }
    }
    s.memSize = static_cast<std::uint32_t>(s.bytes.size() + 64);  // zero fill after the file bytes
    image.segments.push_back(s);
    return image;
}

TEST(CatalogGenerator, PayloadMustBePresentInTheFile) {
    // MPG of 2 pairs with only 3 payload words in the file: the rest would be .bss.
    EXPECT_TRUE(vu1catalog::findUploads(imageOf(0x1000, {0, 0x4A020000, 1, 2, 3})).empty());
    // A REF tag that points outside the image falls back to the inline payload.
    const auto inline_payload = vu1catalog::findUploads(
        imageOf(0x1000, {0x30000001, 0x00900000, 0, 0x4A020000, LNOP(), NOP(), LNOP(), ebit(NOP())}));
    ASSERT_EQ(inline_payload.size(), 1u);
    EXPECT_EQ(inline_payload[0].words[0], LNOP());
    // A REF tag into the image takes its payload there.
    const auto ref = vu1catalog::findUploads(
        imageOf(0x1000, {0x30000001, 0x1010, 0, 0x4A010000, LNOP(), ebit(NOP()), 0, 0}));
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(ref[0].words, (std::vector<std::uint32_t>{LNOP(), ebit(NOP())}));
    // The interrupt bit of the VIF code does not hide an upload.
    EXPECT_EQ(vu1catalog::findUploads(imageOf(0x1000, {0, 0xCA010000, LNOP(), NOP()})).size(), 1u);
}

TEST(CatalogGenerator, EmptyCatalogIsValidSource) {
    const std::string text = vu1catalog::emitCatalog({}, "none.elf");
    EXPECT_NE(text.find("std::span<const Packet> packets() { return {}; }"), std::string::npos);
    EXPECT_EQ(text.find("constexpr Pair"), std::string::npos);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The committed catalogs are what the generator makes of the committed ELFs;
// when this fails, run `cmake --build build --target vantorra_regenerate
// vantorra_regenerate_demo`.
TEST(CatalogGenerator, CommittedCatalogsAreCurrent) {
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> programs = {
        {sourcePath("guest/demo/demo.elf"), sourcePath("generated/demo/vu1_catalog.cpp")}};
    for (const auto& entry : std::filesystem::directory_iterator(sourcePath("guest/bin"))) {
        if (entry.path().extension() == ".elf") {
            programs.emplace_back(entry.path(),
                                  sourcePath("generated/corpus") / entry.path().stem() / "vu1_catalog.cpp");
        }
    }
    EXPECT_GE(programs.size(), 8u);
    for (const auto& [elf, catalog] : programs) {
        const std::string text =
            vu1catalog::emitCatalog(vu1catalog::findUploads(xlat::readElf(elf)), elf.filename().string());
        EXPECT_EQ(readFile(catalog), text) << catalog << " is stale";
    }
}

}  // namespace
