// The stored-register table behaves as a map of address to value would, on
// both sides of its flat 0x1000'0000 window: an entry exists once written,
// reads as what was last written, and clear() forgets every one.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

#include "io_register_file.h"

namespace {

TEST(IoRegisterFile, BehavesAsAMapInsideAndOutsideItsWindow) {
    const std::uint32_t addresses[] = {
        0x1000'0000, 0x1000'0004, 0x1000'2010, 0x1000'B400, 0x1000'FFFC,  // the window, aligned
        0x1000'0001, 0x1000'2012, 0x1000'FFFF,                             // the window, unaligned
        0x0FFF'FFFC, 0x1001'0000, 0x1200'1000, 0x0000'0000, 0xFFFF'FFFC,   // outside it
    };
    IoRegisterFile file;
    std::map<std::uint32_t, std::uint32_t> model;
    std::mt19937 rng(45);
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t address = addresses[rng() % std::size(addresses)];
        const std::uint32_t value = rng() % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
        switch (rng() % 4) {
            case 0: file.insert_or_assign(address, value); model.insert_or_assign(address, value); break;
            case 1: file[address] |= value; model[address] |= value; break;
            case 2:
                if (step % 500 == 0) {
                    file.clear();
                    model.clear();
                }
                break;
            default: break;
        }
        for (const std::uint32_t a : addresses) {
            const auto it = file.find(a);
            const auto expected = model.find(a);
            ASSERT_EQ(it != file.end(), expected != model.end()) << std::hex << a << " step " << std::dec << step;
            if (it != file.end()) {
                ASSERT_EQ(it->second, expected->second) << std::hex << a;
            }
        }
    }
    const IoRegisterFile& constant = file;
    EXPECT_EQ(constant.find(0x1000'3000), constant.end());  // never written
}

}  // namespace
