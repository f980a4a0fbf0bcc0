// The SIF remote-procedure-call client and the sound driver's RPC state.
#include "ps2_syscalls.h"

namespace ps2_syscalls {

// Nothing of the sound driver's RPC state exists yet.
void resetSoundDriverRpcState() {}

}  // namespace ps2_syscalls
