// The SIF remote-procedure-call client and the sound driver's RPC state. Not
// built yet: its records and tables live in the shared kernel header.
#include "ps2_kernel.h"

namespace ps2_syscalls {

// Nothing of the sound driver's RPC state exists yet.
void resetSoundDriverRpcState() {}

}  // namespace ps2_syscalls
