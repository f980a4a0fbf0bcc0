// The SIF remote-procedure-call client and the sound driver's RPC state. Not
// built yet: its records and tables live in the shared kernel header.
//
// The middleware compatibility layouts live here beside the client that reads
// them: the override rules install them at each executable load, and the
// readers take a copy under the lock.
#include "ps2_compat_layouts.h"
#include "ps2_kernel.h"

namespace ps2_syscalls {

// Guards the DTX layout (and the DTX remote-call state beside it).
std::mutex g_dtx_rpc_mutex;

namespace {

PS2DtxCompatLayout g_dtxCompatLayout;                  // guarded by g_dtx_rpc_mutex
PS2SoundDriverCompatLayout g_soundDriverCompatLayout;  // guarded by g_rpc_mutex

}  // namespace

// Nothing of the sound driver's RPC state exists yet.
void resetSoundDriverRpcState() {}

// ---- middleware compatibility layouts ----------------------------------------------

// The DTX remote-call state that a layout change resets does not exist yet, so
// installing or clearing the layout only stores it.
void setDtxCompatLayout(const PS2DtxCompatLayout& layout) {
    std::scoped_lock lock(g_rpc_mutex, g_dtx_rpc_mutex);
    g_dtxCompatLayout = layout;
}

void clearDtxCompatLayout() {
    std::scoped_lock lock(g_rpc_mutex, g_dtx_rpc_mutex);
    g_dtxCompatLayout = PS2DtxCompatLayout{};
}

PS2DtxCompatLayout getDtxCompatLayout() {
    std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
    return g_dtxCompatLayout;
}

void setSoundDriverCompatLayout(const PS2SoundDriverCompatLayout& layout) {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_soundDriverCompatLayout = layout;
}

void clearSoundDriverCompatLayout() {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_soundDriverCompatLayout = PS2SoundDriverCompatLayout{};
}

PS2SoundDriverCompatLayout getSoundDriverCompatLayout() {
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    return g_soundDriverCompatLayout;
}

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
