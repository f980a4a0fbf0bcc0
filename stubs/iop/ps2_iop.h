// ps2_iop: the host's own I/O-processor front. It answers the remote
// procedure calls that the EE-side RPC client (syscalls/RPC.cpp) hands it:
// the sound driver's two server numbers and the LibSd remote server. Its only
// state is the guest main-RAM base, set again before every call.
#pragma once

#include <cstdint>

class PS2Runtime;

class ps2_iop {
public:
    // The sound library's remote server on the I/O processor.
    static constexpr std::uint32_t kLibSdServerId = 0x80000701;

    ps2_iop() { reset(); }
    void init(std::uint8_t* rdram) { m_rdram = rdram; }
    void reset() {}
    std::uint8_t* rdram() const { return m_rdram; }

    // One call of the EE-side client. resultAddr is where the reply lies (the
    // caller copies it into the receive buffer when it differs from it);
    // signalNow asks the caller to signal the client's completion semaphore
    // at once. False when no host server answers the call.
    bool handleRPC(PS2Runtime* runtime, std::uint32_t serverId, std::uint32_t function, std::uint32_t sendAddr,
                   std::uint32_t sendSize, std::uint32_t recvAddr, std::uint32_t recvSize, std::uint32_t& resultAddr,
                   bool& signalNow);

private:
    std::uint8_t* m_rdram = nullptr;
};
