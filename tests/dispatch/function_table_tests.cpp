// GuestFunctionTable against std::unordered_map as the oracle: seeded random
// addresses (with repeats, so replacement is exercised) across several
// growths, then present and absent keys.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "guest_function_table.h"

namespace {

// Three different functions, so that a lookup giving an older value after a replacement can be
// told from a right one.
void fnA(std::uint8_t*, R5900Context*, PS2Runtime*) {}
void fnB(std::uint8_t*, R5900Context*, PS2Runtime*) {}
void fnC(std::uint8_t*, R5900Context*, PS2Runtime*) {}

TEST(GuestFunctionTable, AgreesWithAMapOnRandomAddresses) {
    const GuestFunction functions[] = {&fnA, &fnB, &fnC};
    std::mt19937 random(4242);
    // Addresses from a narrow range collide often; the full range covers the
    // extremes.
    std::uniform_int_distribution<std::uint32_t> narrow(0x10'0000 / 4, 0x12'0000 / 4);
    std::uniform_int_distribution<std::uint32_t> full;
    GuestFunctionTable table;
    std::unordered_map<std::uint32_t, GuestFunction> oracle;
    for (int i = 0; i < 100000; ++i) {
        // One address in three comes from the full range and gets fnA. The others come from 32,769
        // word addresses and get fnB or fnC, so about 66,667 draws must repeat many of them and
        // often change the stored function.
        const std::uint32_t address = (i % 3 == 0) ? full(random) : narrow(random) * 4;
        const GuestFunction function = functions[i % 3];
        table.insert(address, function);
        oracle[address] = function;
    }
    // Equal sizes show that a repeated address replaced its entry and was not counted twice.
    ASSERT_EQ(table.size(), oracle.size());
    for (const auto& [address, function] : oracle) {
        ASSERT_EQ(table.find(address), function) << std::hex << address;
    }
    int mismatches = 0;
    // Nearly all of these addresses are absent, so this pass tests misses. It ends after three
    // mismatches to keep the log short.
    for (int i = 0; i < 100000 && mismatches < 3; ++i) {
        const std::uint32_t address = full(random);
        const auto it = oracle.find(address);
        const GuestFunction expected = it == oracle.end() ? nullptr : it->second;
        if (table.find(address) != expected) {
            ADD_FAILURE() << "address " << std::hex << address;
            ++mismatches;
        }
    }
}

TEST(GuestFunctionTable, EmptyAndClearedTablesFindNothing) {
    GuestFunctionTable table;
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_TRUE(table.empty());
    table.insert(0, &fnA);
    EXPECT_EQ(table.find(0), &fnA);
    table.clear();
    EXPECT_EQ(table.find(0), nullptr);
    // Reserving after a clear must leave a usable table, and size counts entries, not reserved
    // room.
    table.reserve(70000);
    table.insert(8, &fnB);
    EXPECT_EQ(table.find(8), &fnB);
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
