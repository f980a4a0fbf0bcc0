// PS2Runtime construction, initialisation, the core wiring between the owned
// subsystems, the stop flag and the ordered tear-down.
#include "ps2_runtime.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "host_platform.h"
#include "ps2_syscalls.h"

namespace {
// Builds the runtime, wires its subsystems together and tears them down. Initialisation allocates
// guest memory first, because the wiring hands the RDRAM and GS VRAM pointers to the GS and the
// IOP and routes GIF packets and VU1 starts through callbacks on this object. Window and audio
// follow unless the run is headless. The destructor raises the stop flag before it detaches guest
// threads and closes the host devices.
constexpr std::uint32_t kVu1StepLimit = 0x10000;
}

PS2Runtime::PS2Runtime() {
    std::memset(static_cast<void*>(&m_cpuContext), 0, sizeof(m_cpuContext));
    m_functionTable.clear();
    m_loadedModules.clear();
    m_heapBlocks.clear();
    m_heapBase = 0x100000;
    // Bounded by the RAM size; with 0x2000000 bytes of RAM the constant wins and the heap ends at
    // 0x1A00000.
    m_heapLimit = std::min(kGuestHeapLimit, PS2_RAM_SIZE);
    m_suggestedHeapBase = 0x100000;
    m_heapInitialized = false;
    // Comes to 0x1F00000 here, which leaves 0xC0000 bytes below m_stackCarveTop.
    m_stackCarveFloor = std::min(kGuestHeapHardLimit, PS2_RAM_SIZE);
    m_stackCarveTop = 0x1FC0000;
}

PS2Runtime::~PS2Runtime() {
    // Destructors are noexcept by default, so an exception escaping from here would terminate the
    // process.
    try {
        requestStop();
        ps2_syscalls::detachAllGuestHostThreads();
        if (vantorra::host::isAudioDeviceReady()) {
            m_audioBackend.stopAll();  // its sounds go before the device does
            vantorra::host::closeAudioDevice();
            m_audioBackend.setAudioReady(false);
        }
        if (vantorra::host::isWindowReady()) {
            vantorra::host::closeWindow();
        }
        m_loadedModules.clear();
        m_functionTable.clear();
    } catch (const std::exception& e) {
        std::cerr << "[~PS2Runtime] cleanup exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "[~PS2Runtime] cleanup exception: unknown" << std::endl;
    }
}

bool PS2Runtime::initialize(const char* title, bool headless) {
    try {
        if (!m_memory.initialize(PS2_RAM_SIZE)) {
            std::cerr << "Failed to initialize PS2 memory" << std::endl;
            return false;
        }
        if (!syncCoreSubsystems()) {
            std::cerr << "Failed to bind runtime core subsystems" << std::endl;
            return false;
        }
        // A headless run ends here with memory and wiring complete, but no window, audio device or
        // frame rate.
        if (headless) {
            return true;
        }
        vantorra::host::setConfigFlags(vantorra::host::kFlagWindowResizable);
        vantorra::host::initWindow(640, 448, title);
        if (!vantorra::host::isWindowReady()) {
            return false;
        }
        vantorra::host::initAudioDevice();
        // A missing audio device only marks the backend as not ready; unlike a missing window, it
        // does not fail initialisation.
        m_audioBackend.setAudioReady(vantorra::host::isAudioDeviceReady());
        vantorra::host::setTargetFps(60);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to initialize PS2 runtime: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Failed to initialize PS2 runtime: unknown exception" << std::endl;
    }
    return false;
}

bool PS2Runtime::syncCoreSubsystems() {
    std::uint8_t* rdram = m_memory.getRDRAM();
    std::uint8_t* gsVram = m_memory.getGSVRAM();
    if (rdram == nullptr || gsVram == nullptr) {
        return false;
    }
    // Repeated calls with unchanged buffers must stop here, or they would reset the IOP and VU1
    // state. If either pointer differs, everything is wired again.
    if (rdram == m_boundRdram && gsVram == m_boundGsVram) {
        return true;
    }
    m_gs.init(gsVram, PS2Memory::kGsVramSize, &m_memory.gs());
    m_gifArbiter.setProcessPacketFn(
        [this](const std::uint8_t* data, std::uint32_t size) { m_gs.processGIFPacket(data, size); });
    m_memory.setGifArbiter(&m_gifArbiter);
    m_memory.setVu1MscalCallback([this](std::uint32_t startAddress, std::uint32_t itop) {
        m_vu1Interpreter.execute(m_memory.getVU1Code(), PS2Memory::kVu1CodeSize, m_memory.getVU1Data(),
                                 PS2Memory::kVu1DataSize, m_gs, &m_memory, startAddress, itop, kVu1StepLimit);
    });
    // Unlike the MSCAL callback, this passes no start address: the interpreter resumes instead of
    // executing from a given one.
    m_memory.setVu1MscntCallback([this](std::uint32_t itop) {
        m_vu1Interpreter.resume(m_memory.getVU1Code(), PS2Memory::kVu1CodeSize, m_memory.getVU1Data(),
                                PS2Memory::kVu1DataSize, m_gs, &m_memory, itop, kVu1StepLimit);
    });
    m_iop.init(rdram);
    m_iop.reset();
    m_vu1Interpreter.reset();
    // Recorded last, so a call cut short by an exception is not mistaken for a finished binding.
    m_boundRdram = rdram;
    m_boundGsVram = gsVram;
    return true;
}

void PS2Runtime::requestStop() {
    // Set before the notification, so whatever that call runs on this thread already sees the
    // stop.
    m_stopRequested.store(true, std::memory_order_relaxed);
    ps2_syscalls::notifyRuntimeStop();
}
