// The disc drive's ISO 9660 walk (sceCdSearchIsoFile over the configured
// image) on arbitrary discs and lookup paths: a search either finds a file
// that lies inside the disc and writes its record, or answers 0 and leaves
// the record alone; neither touches the drive's error or position.
//
// Input: u8 path length, the path's bytes (guest text, so a NUL ends it),
// then the disc from LBN 16 on. The system area before it reads as zeros.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cd_drive.h"
#include "fuzz_guest_call.h"
#include "fuzz_input.h"
#include "ps2_runtime.h"

using vantorra::fuzz::check;

namespace {

constexpr std::uint32_t kPathAddress = 0x0010'0000;
constexpr std::uint32_t kResultAddress = 0x0010'1000;
constexpr std::uint64_t kSector = ps2_stubs::kCdSectorSize;
constexpr std::uint64_t kSystemAreaBytes = 16 * kSector;
constexpr std::uint8_t kUntouched = 0xCC;

vantorra::fuzz::GuestCall& guest() {
    static auto* instance = new vantorra::fuzz::GuestCall();  // lives for the whole process
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The drive reads its image by path; the disc lives in an anonymous
    // in-memory file that the configuration names once.
    static const int fd = [] {
        const int memfd = ::memfd_create("fuzz.iso", 0);
        PS2Runtime::IoPaths paths;
        paths.discImagePath = "/proc/self/fd/" + std::to_string(memfd);
        PS2Runtime::setIoPaths(paths);
        return memfd;
    }();
    vantorra::fuzz::Input in(data, size);
    const std::size_t pathBytes = std::min<std::size_t>(in.take<std::uint8_t>(), in.size());
    std::string path(reinterpret_cast<const char*>(in.data()), pathBytes);
    path.resize(std::strlen(path.c_str()));
    const std::uint8_t* disc = in.data() + pathBytes;
    const std::size_t discBytes = in.size() - pathBytes;
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(kSystemAreaBytes)) != 0 ||
        (discBytes != 0 && ::pwrite(fd, disc, discBytes, static_cast<off_t>(kSystemAreaBytes)) !=
                               static_cast<ssize_t>(discBytes))) {
        std::abort();
    }
    // A fresh drive: it keeps the image's size by path.
    ps2_stubs::resetCdDriveState();

    vantorra::fuzz::GuestCall& call = guest();
    std::uint8_t* record = call.ram() + kResultAddress;
    std::memset(record, kUntouched, ps2_stubs::kCdSearchResultSize);
    const std::int32_t v0 =
        call.call(ps2_stubs::sceCdSearchIsoFile, {kResultAddress, call.putString(kPathAddress, path)});

    check(ps2_stubs::g_lastCdError == 0 && ps2_stubs::g_cdStreamingLbn == 0);
    if (v0 == 1) {
        std::uint32_t lbn = 0;
        std::uint32_t length = 0;
        std::memcpy(&lbn, record, 4);
        std::memcpy(&length, record + 4, 4);
        const std::uint64_t discEnd = (kSystemAreaBytes + discBytes) / kSector * kSector;
        check(std::uint64_t{lbn} * kSector + length <= discEnd);
        // The name: at most 15 bytes, zero-padded to the end of its field.
        const std::uint8_t* name = record + ps2_stubs::kCdSearchResultNameOffset;
        const std::size_t nameLength = ::strnlen(reinterpret_cast<const char*>(name), 16);
        check(nameLength <= ps2_stubs::kCdSearchResultNameMax);
        const std::size_t field = ps2_stubs::kCdSearchResultSize - ps2_stubs::kCdSearchResultNameOffset;
        for (std::size_t i = nameLength; i < field; ++i) {
            check(name[i] == 0);
        }
    } else {
        check(v0 == 0);
        for (std::uint32_t i = 0; i < ps2_stubs::kCdSearchResultSize; ++i) {
            check(record[i] == kUntouched);
        }
    }
    return 0;
}
