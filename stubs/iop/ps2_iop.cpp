// The host's I/O-processor front: the sound driver's service first, then the
// LibSd remote server; every other server is left to the caller.
#include "ps2_iop.h"

#include "ps2_audio_backend.h"
#include "ps2_compat_layouts.h"
#include "ps2_kernel.h"

// Offers a call to the sound driver first and tries the LibSd server only when that service
// declines, so one call is never answered twice. Both outputs are cleared before the null checks,
// so a call refused for a missing runtime or RAM base still leaves resultAddr 0 and signalNow
// false.
bool ps2_iop::handleRPC(PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t function, std::uint32_t sendAddr,
                        std::uint32_t sendSize, std::uint32_t recvAddr, std::uint32_t recvSize,
                        std::uint32_t& resultAddr, bool& signalNow) {
    resultAddr = 0;
    signalNow = false;
    if (runtime == nullptr || m_rdram == nullptr) {
        return false;
    }
    if (ps2_syscalls::handleSoundDriverRpcService(m_rdram, runtime, serverId, function, sendAddr, sendSize, recvAddr,
                                                  recvSize, resultAddr, signalNow)) {
        return true;
    }
    if (serverId == kLibSdServerId) {
        // The length follows the pointer: when no span is obtained the size passed on is 0, so the
        // handler is never told of bytes behind a null pointer.
        const std::uint8_t* send = sendAddr != 0 ? ps2_syscalls::guestSpan(m_rdram, sendAddr, sendSize) : nullptr;
        std::uint8_t* receive = recvAddr != 0 ? ps2_syscalls::guestSpan(m_rdram, recvAddr, recvSize) : nullptr;
        ps2_iop_audio::handleLibSdRpc(runtime, serverId, function, send, send != nullptr ? sendSize : 0, receive,
                                      receive != nullptr ? recvSize : 0);
        // The reply is written straight into the receive buffer, so naming that same address
        // leaves the caller nothing to copy.
        resultAddr = recvAddr;
        return true;
    }
    return false;
}
