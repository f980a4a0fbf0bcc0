// The name tables and binding by name: the tables' sizes and exact order
// (against digests of the reference listing made outside this code), every
// name found with and without the underscore alias and bound to its own
// handler, the shared names reaching the kernel, the unresolved line, and
// rebinding.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ps2_game_overrides.h"
#include "ps2_gs.h"
#include "ps2_libc.h"
#include "ps2_runtime.h"
#include "ps2_runtime_calls.h"
#include "ps2_syscalls.h"

namespace {

namespace rc = ps2_runtime_calls;
namespace go = ps2_game_overrides;

// The lookups are usable at compile time.
static_assert(rc::resolveSyscallName("_FlushCache") == "FlushCache");
static_assert(rc::resolveStubName("___kernel_cosf") == "__kernel_cosf");
static_assert(rc::resolveStubName("kernel_cosf").empty());

// FNV-1a (64-bit) over every name followed by a line end, in table order.
std::uint64_t digest(auto const& table) {
    std::uint64_t h = 0xCBF2'9CE4'8422'2325ull;
    for (std::string_view name : table) {
        for (char c : std::string(name) + "\n") {
            h = (h ^ static_cast<unsigned char>(c)) * 0x100'0000'01B3ull;
        }
    }
    return h;
}

TEST(HandlerNameTables, SizesOrderAndShape) {
    EXPECT_EQ(rc::kSyscallNames.size(), 117u);
    EXPECT_EQ(rc::kStubNames.size(), 535u);
    // Digests of the listing, computed by Python from the names one a line.
    EXPECT_EQ(digest(rc::kSyscallNames), 0x6230'0CC4'6623'EC04ull);
    EXPECT_EQ(digest(rc::kStubNames), 0x92A7'6FCA'36C9'EA82ull);

    // Anchors, so a shifted entry shows where.
    const std::map<std::size_t, std::string_view> syscallAnchors = {
        {0, "FlushCache"}, {54, "AddIntcHandler"}, {78, "sceSifCallRpc"}, {81, "fioOpen"}, {116, "RegisterExitHandler"},
    };
    for (const auto& [index, name] : syscallAnchors) {
        EXPECT_EQ(rc::kSyscallNames[index], name) << index;
    }
    const std::map<std::size_t, std::string_view> stubAnchors = {
        {0, "ret0"},
        {10, "__ieee754_rem_pio2f"},
        {52, "sprintf"},
        {61, "strlen"},
        {89, "sceSifLoadElfPart"},
        {93, "mcCallMessageTypeSe"},
        {237, "sceGsSyncV"},
        {315, "scePadEnd"},
        {389, "sceSifLoadElfPart"},
        {492, "sceVpu0Reset"},
        {534, "sceWrite"},
    };
    for (const auto& [index, name] : stubAnchors) {
        EXPECT_EQ(rc::kStubNames[index], name) << index;
    }

    // No syscall name repeats; in the stub table only sceSifLoadElfPart does.
    EXPECT_EQ(std::set<std::string_view>(rc::kSyscallNames.begin(), rc::kSyscallNames.end()).size(), 117u);
    EXPECT_EQ(std::set<std::string_view>(rc::kStubNames.begin(), rc::kStubNames.end()).size(), 534u);
    // Underscores: none in the syscall table, exactly three double ones in the stub table.
    for (std::string_view name : rc::kSyscallNames) {
        EXPECT_NE(name.front(), '_') << name;
    }
    std::vector<std::string_view> underscored;
    for (std::string_view name : rc::kStubNames) {
        if (name.front() == '_') {
            EXPECT_TRUE(name.starts_with("__")) << name;
            underscored.push_back(name);
        }
    }
    EXPECT_EQ(underscored, (std::vector<std::string_view>{"__ieee754_rem_pio2f", "__kernel_cosf", "__kernel_sinf"}));
    // The five names both tables hold.
    std::vector<std::string_view> shared;
    for (std::string_view name : rc::kSyscallNames) {
        if (!rc::detail::findExact(name, rc::kStubNames).empty()) {
            shared.push_back(name);
        }
    }
    EXPECT_EQ(shared, (std::vector<std::string_view>{"sceSifSendCmd", "sceSifLoadElf", "sceSifLoadElfPart",
                                                     "sceSifLoadModule", "sceSifLoadModuleBuffer"}));
}

// Every entry is found as written and with one more leading underscore, and
// what comes back is the table's own text, not the caller's.
TEST(HandlerNameTables, EveryNameResolvesWithAndWithoutTheAlias) {
    auto check = [](auto const& table, auto resolve) {
        for (std::string_view entry : table) {
            const std::string copy(entry);
            const std::string_view exact = resolve(copy);
            EXPECT_EQ(exact, entry);
            EXPECT_EQ(exact.data(), rc::detail::findExact(entry, table).data()) << entry;
            EXPECT_EQ(resolve("_" + copy), entry);
        }
    };
    check(rc::kSyscallNames, [](const std::string& n) { return rc::resolveSyscallName(n); });
    check(rc::kStubNames, [](const std::string& n) { return rc::resolveStubName(n); });
}

TEST(HandlerNameTables, AliasRuleCases) {
    const struct {
        std::string_view name;
        std::string_view syscall;  // canonical name in kSyscallNames, "" for none
        std::string_view stub;     // canonical name in kStubNames, "" for none
    } cases[] = {
        {"FlushCache", "FlushCache", ""},
        {"_FlushCache", "FlushCache", ""},
        {"__FlushCache", "", ""},  // only one underscore is dropped
        {"flushcache", "", ""},    // case-sensitive
        {"FLUSHCACHE", "", ""},
        {"", "", ""},
        {"_", "", ""},
        {"sceGsSyncV", "", "sceGsSyncV"},
        {"_sceGsSyncV", "", "sceGsSyncV"},
        {"sceGsSyncV ", "", ""},
        {"__kernel_cosf", "", "__kernel_cosf"},
        {"___kernel_cosf", "", "__kernel_cosf"},  // the third underscore drops
        {"_kernel_cosf", "", ""},                 // one dropped: "kernel_cosf" is no entry
        {"kernel_cosf", "", ""},                  // "_kernel_cosf" is no entry either
        {"sceSifLoadModule", "sceSifLoadModule", "sceSifLoadModule"},
        {"_sceSifLoadElfPart", "sceSifLoadElfPart", "sceSifLoadElfPart"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rc::resolveSyscallName(c.name), c.syscall) << "'" << c.name << "'";
        EXPECT_EQ(rc::resolveStubName(c.name), c.stub) << "'" << c.name << "'";
    }
    // The first of the two sceSifLoadElfPart entries is the canonical one.
    EXPECT_EQ(rc::resolveStubName("sceSifLoadElfPart").data(), rc::kStubNames[89].data());
}

// Each name is paired with a handler of its own: no two names of one table
// share a function, save the stub table's repeated entry.
TEST(HandlerPairing, EveryEntryHasItsOwnHandler) {
    std::map<rc::Handler, std::string_view> seen;
    for (std::string_view name : rc::kSyscallNames) {
        const rc::Handler handler = rc::syscallHandlerFor(name);
        ASSERT_NE(handler, nullptr) << name;
        const auto [it, fresh] = seen.emplace(handler, name);
        EXPECT_TRUE(fresh) << name << " shares its handler with " << it->second;
    }
    seen.clear();
    for (std::string_view name : rc::kStubNames) {
        const rc::Handler handler = rc::stubHandlerFor(name);
        ASSERT_NE(handler, nullptr) << name;
        const auto [it, fresh] = seen.emplace(handler, name);
        EXPECT_TRUE(fresh || it->second == name) << name << " shares its handler with " << it->second;
    }
    EXPECT_EQ(rc::syscallHandlerFor("_FlushCache"), nullptr);  // canonical names only
    EXPECT_EQ(rc::stubHandlerFor("nothing"), nullptr);
}

class BindByName : public ::testing::Test {
protected:
    // The function the runtime runs for the address, or null when none is bound.
    GuestFunction bound(std::uint32_t address) {
        return runtime.hasFunction(address) ? runtime.lookupFunction(address) : nullptr;
    }

    PS2Runtime runtime;
};

TEST_F(BindByName, NamesReachTheirHandlers) {
    const struct {
        std::string_view name;
        GuestFunction expected;  // null: the name binds nothing
    } cases[] = {
        {"FlushCache", &ps2_syscalls::FlushCache},
        {"_FlushCache", &ps2_syscalls::FlushCache},
        {"__FlushCache", nullptr},
        {"flushcache", nullptr},
        {"", nullptr},
        {"sceGsSyncV", &ps2_stubs::sceGsSyncV},
        {"_sceGsSyncV", &ps2_stubs::sceGsSyncV},
        {"strlen", &ps2_stubs::strlen},
        {"_strlen", &ps2_stubs::strlen},
        {"sprintf", &ps2_stubs::sprintf},
        {"__kernel_cosf", &ps2_stubs::__kernel_cosf},
        {"___kernel_cosf", &ps2_stubs::__kernel_cosf},
        {"_kernel_cosf", nullptr},
        {"kernel_cosf", nullptr},
        // The five shared names reach the kernel, never the stub of that name.
        {"sceSifSendCmd", &ps2_syscalls::sceSifSendCmd},
        {"sceSifLoadElf", &ps2_syscalls::sceSifLoadElf},
        {"sceSifLoadElfPart", &ps2_syscalls::sceSifLoadElfPart},
        {"sceSifLoadModule", &ps2_syscalls::sceSifLoadModule},
        {"_sceSifLoadModuleBuffer", &ps2_syscalls::sceSifLoadModuleBuffer},
    };
    std::uint32_t address = 0x0010'0000;
    for (const auto& c : cases) {
        address += 8;
        testing::internal::CaptureStderr();
        const bool ok = go::bindAddressHandler(runtime, address, c.name);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.expected != nullptr) << "'" << c.name << "'";
        EXPECT_EQ(bound(address), c.expected) << "'" << c.name << "'";
        EXPECT_EQ(err.empty(), ok) << "'" << c.name << "': " << err;
    }
}

// Every table name binds, silently, to the handler its table pairs with it;
// a stub-table name the kernel also holds binds the kernel's.
TEST_F(BindByName, EveryTableNameBinds) {
    std::uint32_t address = 0x0020'0000;
    testing::internal::CaptureStderr();
    for (std::string_view name : rc::kSyscallNames) {
        address += 4;
        ASSERT_TRUE(go::bindAddressHandler(runtime, address, name)) << name;
        EXPECT_EQ(bound(address), rc::syscallHandlerFor(name)) << name;
    }
    for (std::string_view name : rc::kStubNames) {
        address += 4;
        ASSERT_TRUE(go::bindAddressHandler(runtime, address, name)) << name;
        const rc::Handler kernel = rc::syscallHandlerFor(name);
        EXPECT_EQ(bound(address), kernel != nullptr ? kernel : rc::stubHandlerFor(name)) << name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BindByName, UnresolvedNamePrintsItsLineAndLeavesTheTable) {
    const struct {
        std::uint32_t address;
        std::string_view name;
        std::string line;
    } cases[] = {
        {0x0010'0000, "noSuchHandler", "[game_overrides] unresolved handler 'noSuchHandler' for address 0x100000\n"},
        {0, "", "[game_overrides] unresolved handler '' for address 0x0\n"},
        {0xFFFF'FFF0, "__FlushCache", "[game_overrides] unresolved handler '__FlushCache' for address 0xfffffff0\n"},
    };
    for (const auto& c : cases) {
        const std::size_t before = runtime.functionCount();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(go::bindAddressHandler(runtime, c.address, c.name));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(runtime.hasFunction(c.address));
        EXPECT_EQ(runtime.functionCount(), before);
    }
    // A failed bind leaves an earlier binding in place.
    ASSERT_TRUE(go::bindAddressHandler(runtime, 0x0010'0100, "strlen"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(go::bindAddressHandler(runtime, 0x0010'0100, "strln"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bound(0x0010'0100), &ps2_stubs::strlen);
}

TEST_F(BindByName, LastBindingWins) {
    ASSERT_TRUE(go::bindAddressHandler(runtime, 0x0010'0200, "strlen"));
    ASSERT_TRUE(go::bindAddressHandler(runtime, 0x0010'0200, "WaitSema"));
    EXPECT_EQ(bound(0x0010'0200), &ps2_syscalls::WaitSema);
    // Address 0 is an ordinary key.
    ASSERT_TRUE(go::bindAddressHandler(runtime, 0, "sprintf"));
    EXPECT_EQ(bound(0), &ps2_stubs::sprintf);
}

}  // namespace

namespace {

// The SDK's RPC client names are the kernel's RPC calls under another name:
// they answer as the kernel does, not as a service that is not built.
TEST(SdkRpcClientNames, AnswerAsTheKernel) {
    PS2Runtime runtime;
    const struct {
        const char* name;
        std::uint32_t a0;
    } cases[] = {
        {"sceSifCheckStatRpc", 0x0012'3450},  // an unknown client is not busy
        {"sceSifRemoveRpcQueue", 0},          // no queue: nothing to take out
    };
    for (const auto& c : cases) {
        const rc::Handler kernel = rc::syscallHandlerFor(rc::resolveSyscallName(std::string_view(c.name).substr(3)));
        const rc::Handler sdk = rc::stubHandlerFor(c.name);
        ASSERT_TRUE(kernel != nullptr && sdk != nullptr) << c.name;
        R5900Context viaKernel;
        R5900Context viaSdk;
        viaKernel.r[4] = viaSdk.r[4] = _mm_set_epi64x(0, c.a0);
        viaKernel.r[2] = viaSdk.r[2] = _mm_set_epi64x(0, 0x5555);
        testing::internal::CaptureStderr();
        kernel(nullptr, &viaKernel, &runtime);
        sdk(nullptr, &viaSdk, &runtime);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(_mm_cvtsi128_si32(viaSdk.r[2]), _mm_cvtsi128_si32(viaKernel.r[2])) << c.name;
        EXPECT_EQ(_mm_cvtsi128_si32(viaSdk.r[2]), 0) << c.name;
    }
}

}  // namespace
