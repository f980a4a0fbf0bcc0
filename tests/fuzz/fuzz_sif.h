// What the SIF harnesses share: one headless runtime per process whose host
// folders (host, disc and memory-card roots) lie in a temporary folder made
// once per process and removed at exit, so no request of a guest batch reaches
// the working directory. The disc root holds the files the host servers look
// for: the IOP replacement image, the six module files the module-loading
// server accepts, and a small data file for the file server. The game's EE
// sound-server function is a host function that returns at once, so the sound
// library's start finds the server once a run's guest RAM registers it.
//
// Each run starts from fresh SIF state with no open guest files and the next
// file descriptor back at its first value, so a run's replies do not depend
// on the runs before it.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cd_drive.h"
#include "memory_card.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "ps2_stubs.h"
#include "ps2_syscalls.h"
#include "sound_library.h"

namespace vantorra::fuzz {

class SifHost {
public:
    static SifHost& instance() {
        static SifHost* host = new SifHost;  // lives for the whole process
        return *host;
    }

    // Fresh SIF, disc-drive, memory-card and sound state; the previous
    // run's guest files closed.
    void reset() {
        ps2_stubs::resetSifState();
        ps2_stubs::resetCdDriveState();
        ps2_stubs::resetMemoryCardState();
        ps2_stubs::resetAudioStubState();
        std::vector<std::int32_t> open;
        {
            std::lock_guard<std::mutex> lock(ps2_syscalls::g_fd_mutex);
            for (const auto& [fd, file] : ps2_syscalls::g_fileDescriptors) {
                open.push_back(fd);
            }
        }
        for (const std::int32_t fd : open) {
            R5900Context ctx;
            ps2_syscalls::setRegU32(&ctx, 4, static_cast<std::uint32_t>(fd));
            ps2_syscalls::fioClose(rdram, &ctx, &runtime);
        }
        std::lock_guard<std::mutex> lock(ps2_syscalls::g_fd_mutex);
        ps2_syscalls::g_nextFd = 3;
    }

    // A guest call with a0.. set; its v0.
    std::uint32_t call(GuestFunction handler, std::initializer_list<std::uint32_t> args, std::uint32_t sp = 0x1F0'0000) {
        R5900Context ctx;
        int reg = 4;
        for (const std::uint32_t value : args) {
            ps2_syscalls::setRegU32(&ctx, reg++, value);
        }
        ps2_syscalls::setRegU32(&ctx, 29, sp);
        handler(rdram, &ctx, &runtime);
        return getRegU32(&ctx, 2);
    }

    PS2Runtime runtime;
    std::uint8_t* rdram = nullptr;
    std::filesystem::path top;

private:
    SifHost() {
        char name[] = "/tmp/vantorra_fuzz_sif_XXXXXX";
        if (::mkdtemp(name) == nullptr || !runtime.initialize("fuzz", true)) {
            std::abort();
        }
        top = name;
        rdram = runtime.memory().getRDRAM();
        // Every root a level below the folder, so the "rom" folder beside the
        // disc root, which rom-relative paths may name, is inside it too.
        PS2Runtime::IoPaths paths;
        paths.baseDirectory = top / "host";
        paths.hostRoot = top / "host";
        paths.cdRoot = top / "disc";
        paths.memoryCardRoot = top / "mc0";
        for (const auto& folder : {paths.hostRoot, paths.cdRoot, paths.memoryCardRoot, top / "rom"}) {
            std::filesystem::create_directories(folder);
        }
        PS2Runtime::setIoPaths(paths);
        writeDiscFiles(paths.cdRoot);
        runtime.registerFunction(ps2_stubs::kOzmEeServerFunction,
                                 [](std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = getRegU32(ctx, 31); });
        write(paths.hostRoot / "HOST.TXT", std::string("host file\n"));
        static const std::filesystem::path removed = top;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
    }

    static void write(const std::filesystem::path& path, std::string_view bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static void writeDiscFiles(const std::filesystem::path& disc) {
        using namespace std::string_view_literals;
        // A module file: an ELF header of an IRX and, at offset 140, the
        // module's version bytes and name.
        struct Module {
            const char* file;
            std::string_view signature;
        };
        constexpr std::array<Module, 6> kModules{{
            {"SIO2MAN.IRX", "\x05\x02sio2man\0"sv},
            {"PADMAN.IRX", "\x03\x04padman\0"sv},
            {"MCMAN.IRX", "\x20\x02mcman\0"sv},
            {"MCSERV.IRX", "\x0F\x02mcserv\0"sv},
            {"LIBSD.IRX", "\x04\x01Sound_Device_Library\0"sv},
            {"LIBOZMS2.IRX", "\x00\x02Tvex_IOP_Driver\0"sv},
        }};
        for (const Module& m : kModules) {
            std::string image(200, '\0');
            image.replace(0, 7, "\x7F" "ELF\x01\x01\x01");
            image.replace(16, 4, "\x80\xFF\x08\x00"sv);
            image.replace(140, m.signature.size(), m.signature);
            write(disc / m.file, image);
        }
        // The IOP replacement image: a directory of 16-byte entries {name[10],
        // u16, u32 size} (RESET, ROMDIR, the four modules the host needs),
        // padded to 304 bytes, then the data the sizes describe.
        const auto entry = [](std::string_view name, std::uint32_t size) {
            std::string e(16, '\0');
            e.replace(0, name.size(), name);
            for (int i = 0; i < 4; ++i) {
                e[12 + i] = static_cast<char>(size >> (8 * i));
            }
            return e;
        };
        std::string image = entry("RESET", 32) + entry("ROMDIR", 16 * 7);
        for (const char* name : {"SIFCMD", "FILEIO", "CDVDFSV", "EESYNC"}) {
            image += entry(name, 64);
        }
        image.resize(304, '\0');
        image.append(4 * 64 + 32, '\x5A');
        write(disc / "IOPRP243.IMG", image);
        std::string data(3000, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>(i * 7 + 1);
        }
        write(disc / "DATA" / "FILE.BIN", data);
    }
};

}  // namespace vantorra::fuzz
