// The SIF remote-procedure-call client and the sound driver's RPC state. Not
// built yet: its records and tables live in the shared kernel header.
#include "ps2_kernel.h"

namespace ps2_syscalls {

// Nothing of the sound driver's RPC state exists yet.
void resetSoundDriverRpcState() {}

}  // namespace ps2_syscalls

namespace ps2_syscalls {

namespace {

constexpr std::size_t kModulePathLimit = 260;

}  // namespace

// A module load only registers the module: the host answers its services.
void SifLoadModule(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::string path = readGuestCStringBounded(rdram, getRegU32(ctx, 4), kModulePathLimit);
    const std::int32_t id = path.empty() ? -1 : trackSifModuleLoad(path);
    setReturnS32(ctx, id > 0 ? id : -1);
}

}  // namespace ps2_syscalls
