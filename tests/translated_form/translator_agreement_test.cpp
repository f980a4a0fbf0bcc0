// The translator and the hand translation were made independently from the
// same program; they must agree on what the registry holds and on the labels
// that shape each function (jump labels, the label on a delay slot).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "listing.h"
#include "translator.h"
#include "translator_elf.h"

namespace {

TEST(TranslatorAgreement, SameFunctionsResumeLabelsJumpLabelsAndSlotLabels) {
    const auto image = xlat::readElf(std::string(GUEST_ASM_DIR) + "/form_cases.elf");
    const xlat::Program program = xlat::analyzeProgram(image, xlat::Options{});
    const auto listed = formtest::readListing(std::string(GUEST_ASM_DIR) + "/form_cases.dis");

    ASSERT_EQ(program.functions.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const xlat::Function& f = program.functions[i];
        SCOPED_TRACE(listed[i].name);
        EXPECT_EQ(f.start, listed[i].start);
        EXPECT_EQ(f.resumeLabels, listed[i].resumeLabels);
    }

    // The jump labels the hand translation switches over beyond the resume
    // labels (which are jump labels too), and its one slot label.
    const std::map<std::uint32_t, std::set<std::uint32_t>> handJumpLabels = {
        {0x1000dcu, {0x1000f0u}},
        {0x100108u, {0x100108u, 0x10012cu, 0x100134u, 0x10013cu}},
        {0x100150u, {0x100178u, 0x100184u, 0x1001a4u, 0x1001a8u, 0x1001c0u}},
        {0x1001ccu, {0x1001dcu, 0x1001e8u, 0x1001f4u, 0x100200u}},
        {0x100208u, {0x100218u, 0x100220u}},
        {0x100238u, {0x100268u}},
        {0x1002a0u, {0x1002b0u}},
        {0x1002d0u, {0x1002e4u, 0x100300u}},
    };
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const xlat::Function& f = program.functions[i];
        SCOPED_TRACE(::testing::Message() << std::hex << f.start);
        std::set<std::uint32_t> expected = listed[i].resumeLabels;
        if (const auto it = handJumpLabels.find(f.start); it != handJumpLabels.end()) {
            expected.insert(it->second.begin(), it->second.end());
        }
        EXPECT_EQ(f.jumpLabels, expected);
        EXPECT_EQ(f.slotLabels, f.start == 0x100208u ? std::set<std::uint32_t>{0x100218u} : std::set<std::uint32_t>{});
    }
    EXPECT_NO_THROW(xlat::checkRegistryInvariants(program));
    EXPECT_NO_THROW(xlat::emitProgram(image, program, xlat::Options{}));
}

}  // namespace
