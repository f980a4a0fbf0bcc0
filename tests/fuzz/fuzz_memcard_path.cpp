// Memory-card paths on arbitrary guest text: every path the card resolves
// lies inside its port's folder, and a run of card calls (change folder,
// open, make folder, list, delete, rename, set information) on those paths
// changes nothing outside the card folders of a temporary tree.
//
// Input: u8 setup (which card root, see kRoots), then calls until the input
// ends, at most kMaxCalls: u8 call (bits 0-2 kind, 3-4 port, 5 a bad slot),
// u8 argument (open flags or listing size), then the guest path up to a NUL
// (a rename takes a second one).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_guest_call.h"
#include "fuzz_input.h"
#include "memory_card.h"
#include "ps2_runtime.h"

namespace fs = std::filesystem;
using namespace ps2_stubs;

using vantorra::fuzz::check;

namespace {

constexpr unsigned kMaxCalls = 8;
// Guest strings are read up to 1,024 bytes; longer text reaches the limit.
constexpr std::size_t kMaxPathBytes = 1'100;
constexpr std::uint32_t kPathA = 0x0010'0000;
constexpr std::uint32_t kPathB = 0x0010'1000;
constexpr std::uint32_t kOut = 0x0010'2000;
constexpr std::uint32_t kBuffer = 0x0010'3000;
constexpr std::uint32_t kStack = 0x0010'4000;
constexpr std::uint32_t kTable = 0x0011'0000;  // room for 255 records of 64 bytes

// Port-0 roots under the tree's "cards" folder, and where port 1 then lies.
constexpr std::array<const char*, 4> kRoots = {
    "mc0",          // port 1: cards/mc1
    "Saves/",       // port 1 inside: cards/Saves/mc1
    "Saves",        // port 1: cards/Saves_slot1
    "deep/MC0",     // port 1: cards/deep/mc1
};

// What a change to an entry shows in its status: a new file or folder
// (inode), a change of kind, links or size, or a modification (every fixed
// entry's modification time is set far in the past, so any change moves it).
struct Status {
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const Status&) const = default;
};

Status entryStatus(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {st.st_ino, st.st_mode, st.st_nlink, st.st_size,
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct Tree {
    fs::path top;
    fs::path cards;
    std::vector<std::pair<fs::path, Status>> fixed;  // every entry outside the cards, and the top
};

// A folder per process: the game's folder (base, host and disc root), a
// folder the card must never reach, and "cards" for the card folders.
const Tree& tree() {
    static const Tree* instance = [] {
        std::string pattern = (fs::temp_directory_path() / "vantorra-fuzz-mc-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        auto* made = new Tree{pattern, fs::path(pattern) / "cards", {}};  // lives past the exit handler
        fs::create_directories(made->cards);
        fs::create_directories(made->top / "game");
        fs::create_directories(made->top / "outside" / "inner");
        std::ofstream(made->top / "game" / "SKZR_418.07") << "guest executable";
        std::ofstream(made->top / "outside" / "keep.txt") << "outside file";
        std::ofstream(made->top / "outside" / "inner" / "deep.txt") << "deeper";
        const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        for (const char* name : {"outside/inner/deep.txt", "outside/keep.txt", "outside/inner", "outside",
                                 "game/SKZR_418.07", "game", ""}) {
            const fs::path path = made->top / name;
            check(::utimensat(AT_FDCWD, path.c_str(), past, 0) == 0);
            made->fixed.emplace_back(path, entryStatus(path));
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(tree().top, ec);
        });
        return made;
    }();
    return *instance;
}

// The key property: the host path of any guest path is the port's folder or
// lies below it, in normal form. A component of dots and spaces (".. " is
// ".." on hosts that drop trailing dots and spaces) or with a colon (a drive
// on other hosts) would leave it too.
void checkInsidePort(int port, const std::string& guestPath) {
    const std::optional<fs::path> host = resolveMemoryCardPath(port, guestPath);
    if (!host) {
        return;
    }
    fs::path root = getMcRootPath(port).lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    check(*host == host->lexically_normal());
    const fs::path inside = host->lexically_relative(root);
    check(!inside.empty());
    if (inside == ".") {
        return;
    }
    for (const fs::path& component : inside) {
        const std::string name = component.string();
        check(name.find(':') == std::string::npos && name.find_first_not_of(". ") != std::string::npos);
    }
}

std::string takePath(vantorra::fuzz::Input& in) {
    std::string text;
    while (in.size() != 0 && text.size() < kMaxPathBytes) {
        const char c = static_cast<char>(in.take<std::uint8_t>());
        if (c == '\0') {
            break;
        }
        text.push_back(c);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Tree& t = tree();
    static vantorra::fuzz::GuestCall* guest = new vantorra::fuzz::GuestCall();  // lives for the whole process
    vantorra::fuzz::Input in(data, size);

    // The card folders from nothing; "cards" itself stays, so the top is unchanged.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(t.cards)) {
        fs::remove_all(entry.path(), ec);
    }
    PS2Runtime::IoPaths paths;
    paths.baseDirectory = t.top / "game";
    paths.hostRoot = paths.baseDirectory;
    paths.cdRoot = paths.baseDirectory;
    paths.memoryCardRoot = t.cards / kRoots[in.take<std::uint8_t>() % kRoots.size()];
    PS2Runtime::setIoPaths(paths);
    guest->call(sceMcInit, {});

    std::int32_t lastFd = 0;
    for (unsigned n = 0; n < kMaxCalls && in.size() != 0; ++n) {
        const std::uint8_t call = in.take<std::uint8_t>();
        const std::uint8_t argument = in.take<std::uint8_t>();
        const int port = std::array<int, 4>{0, 1, -1, 2}[(call >> 3) & 3];
        const auto p = static_cast<std::uint32_t>(port);
        const std::uint32_t slot = (call >> 5) & 1;
        const std::string path = takePath(in);
        const std::uint32_t a = guest->putString(kPathA, path);
        checkInsidePort(port, path);
        switch (call & 7) {
            case 0:
                guest->call(sceMcChdir, {p, slot, a, kOut});
                break;
            case 1: {
                const std::uint32_t flags = (argument & 3) | ((argument & 0x04) << 6) | ((argument & 0x08) << 6) |
                                            ((argument & 0x10) << 6);
                guest->call(sceMcOpen, {p, slot, a, flags});
                std::uint8_t* words = guest->ram() + kOut;
                guest->call(sceMcSync, {0, kOut, kOut + 4});
                std::memcpy(&lastFd, words + 4, 4);
                if (lastFd > 0 && (flags & 2) != 0) {
                    std::memcpy(guest->ram() + kBuffer, "card", 4);
                    guest->call(sceMcWrite, {static_cast<std::uint32_t>(lastFd), kBuffer, 4});
                }
                break;
            }
            case 2:
                guest->call(sceMcMkdir, {p, slot, a});
                break;
            case 3: {
                const std::uint32_t entries = argument;
                std::memcpy(guest->ram() + kStack + 16, &entries, 4);
                std::memcpy(guest->ram() + kStack + 20, &kTable, 4);
                guest->call(sceMcGetDir, {p, slot, a, 0}, kStack);
                break;
            }
            case 4:
                guest->call(sceMcDelete, {p, slot, a});
                break;
            case 5: {
                const std::string to = takePath(in);
                checkInsidePort(port, to);
                guest->call(sceMcRename, {p, slot, a, guest->putString(kPathB, to)});
                break;
            }
            case 6:
                guest->call(sceMcSetFileInfo, {p, slot, a, 0});
                break;
            default:
                guest->call(sceMcClose, {static_cast<std::uint32_t>(lastFd)});
                break;
        }
    }
    resetMemoryCardState();

    // Nothing outside the card folders changed.
    for (const auto& [path, before] : t.fixed) {
        check(entryStatus(path) == before);
    }
    return 0;
}
