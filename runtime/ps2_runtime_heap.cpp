// The guest heap and handler stacks. Not built yet: every allocation fails.
#include "ps2_runtime.h"

void PS2Runtime::configureGuestHeap(std::uint32_t, std::uint32_t) {}
std::uint32_t PS2Runtime::guestMalloc(std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t PS2Runtime::guestCalloc(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t PS2Runtime::guestRealloc(std::uint32_t, std::uint32_t, std::uint32_t) { return 0; }
void PS2Runtime::guestFree(std::uint32_t) {}
std::uint32_t PS2Runtime::guestHeapBase() { return m_heapInitialized ? m_heapBase : m_suggestedHeapBase; }
std::uint32_t PS2Runtime::guestHeapEnd() { return m_heapLimit; }
std::uint32_t PS2Runtime::reserveAsyncCallbackStack(std::uint32_t, std::uint32_t) { return 0; }
