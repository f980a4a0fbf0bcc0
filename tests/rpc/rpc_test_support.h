// Shared fixture of the RPC tests: the kernel fixture with empty RPC tables,
// both compatibility layouts cleared and the sound driver's state reset, and
// small helpers that make a guest call with the argument registers set.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "../kernel/kernel_test_support.h"
#include "ps2_compat_layouts.h"
#include "ps2_syscalls.h"
#include "rpc_internal.h"

namespace rpc_test {

using kernel_test::readWord;
using kernel_test::setReg;
using kernel_test::writeWord;

constexpr std::uint32_t kSp = 0x1FF'0000;

class RpcTest : public kernel_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(ps2_syscalls::g_rpc_mutex);
            ps2_syscalls::g_rpc_clients.clear();
            ps2_syscalls::g_rpc_servers.clear();
            ps2_syscalls::g_rpc_server_index = 0;
        }
        ps2_syscalls::clearDtxCompatLayout();
        ps2_syscalls::clearSoundDriverCompatLayout();
        ps2_syscalls::resetSoundDriverRpcState();
        setReg(ctx, 29, kSp);
    }

    void TearDown() override {
        ps2_syscalls::clearDtxCompatLayout();
        ps2_syscalls::clearSoundDriverCompatLayout();
        KernelTest::TearDown();
    }

    // Runs a handler with a0.. set to the given words; its v0.
    std::int32_t call(GuestFunction handler, std::initializer_list<std::uint32_t> args) {
        int n = 4;
        for (std::uint32_t value : args) {
            setReg(ctx, n++, value);
        }
        handler(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(kernel_test::reg(ctx, 2));
    }

    std::int32_t bind(std::uint32_t client, std::uint32_t serverId) {
        return call(&ps2_syscalls::SifBindRpc, {client, serverId, 0});
    }

    // SifCallRpc with the register set: t0 send size, t1 receive address,
    // t2 receive size, t3 end function, sp+0 end parameter.
    std::int32_t callRpc(std::uint32_t client, std::uint32_t function, std::uint32_t mode, std::uint32_t send,
                         std::uint32_t sendSize, std::uint32_t recv, std::uint32_t recvSize,
                         std::uint32_t endFunction = 0, std::uint32_t endParam = 0) {
        writeWord(rdram, kSp, endParam);
        return call(&ps2_syscalls::SifCallRpc,
                    {client, function, mode, send, sendSize, recv, recvSize, endFunction});
    }

    // A semaphore of the kernel's table, inserted directly.
    std::shared_ptr<ps2_syscalls::SemaInfo> makeSema(std::int32_t id, std::int32_t count, std::int32_t maxCount) {
        auto sema = std::make_shared<ps2_syscalls::SemaInfo>();
        sema->count = count;
        sema->maxCount = maxCount;
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_sema_map_mutex);
        ps2_syscalls::g_semas[id] = sema;
        return sema;
    }

    void fill(std::uint32_t address, std::uint8_t value, std::uint32_t size) {
        std::memset(rdram + address, value, size);
    }

    std::vector<std::uint8_t> bytes(std::uint32_t address, std::uint32_t size) const {
        return std::vector<std::uint8_t>(rdram + address, rdram + address + size);
    }
};

}  // namespace rpc_test
