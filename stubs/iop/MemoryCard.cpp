// Memory cards on host folders (see memory_card.h for how the card calls meet
// the rest of the system).
//
// Layout of this file: the card state and its lock; guest memory and string
// access; the host folders of the ports and the guest-path rules with their
// escape guard; the open-file table; the card operations and the directory
// listing; the guest calls; the save-menu library.
//
// Every guest path is normalised into an absolute card path whose components
// are never "", "." or ".."; a component holding a colon (a drive or device
// name), or made of dots and spaces only, names no entry at all. Joined to the
// port folder such a path cannot leave it, which guestMcPathToHostPath checks
// once more before any host call.
#include "memory_card.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "cd_drive.h"
#include "host_platform.h"
#include "io_paths.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"

namespace fs = std::filesystem;

namespace ps2_stubs {
namespace {

// Ports are 0 and 1, each with slot 0 only; isValidMcPortSlot enforces this before a port is used
// as an index.
constexpr int kMcPortCount = 2;
constexpr std::size_t kMcMaxOpenFiles = 32;
// Bounds the search for a free descriptor. With at most 31 entries in the table when the search
// begins, 32 consecutive candidates are already enough to find one.
constexpr int kMcFdCandidateLimit = 65'536;
constexpr std::size_t kMcMaxNameBytes = 1'024;
// The cursor of the file-select window may stand at -1, one below the first position.
constexpr std::int32_t kMcCursorMin = -1;
constexpr std::int32_t kMcCursorMax = 15;

// Open flags of sceMcOpen (the low two bits are the access mode).
constexpr std::uint32_t kMcAccessMask = 0x3;
// Read and write are separate bits, so 3 means both. An access value of 0 is treated by
// mcHostOpenMode like read only.
constexpr std::uint32_t kMcAccessRead = 0x1;
constexpr std::uint32_t kMcAccessWrite = 0x2;
constexpr std::uint32_t kMcFlagAppend = 0x100;
constexpr std::uint32_t kMcFlagCreate = 0x200;
constexpr std::uint32_t kMcFlagTruncate = 0x400;

// Card information of a usable card: a PS2 card with 8,192 free clusters.
constexpr std::int32_t kMcCardTypePs2 = 2;
constexpr std::int32_t kMcFreeClusters = 8'192;

// The guest receives these numbers directly. Callers compare them with 0 to detect success, so
// McResult::Ok has to stay 0.
constexpr std::int32_t code(McResult result) { return static_cast<std::int32_t>(result); }

// The fallback for streams dropped without an explicit close; it loses any error. Where the
// outcome matters, closeMcStream is used instead.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using McFileStream = std::unique_ptr<std::FILE, FileCloser>;

// The folder is an absolute normalised card path with no trailing slash except for "/" itself. The
// formatted mark lives in memory only, so a new program start finds both cards formatted.
struct McPortState {
    std::string currentDir = "/";
    bool formatted = true;
};

// The port is kept so that formatting one card closes its own files and leaves the other card's
// files open.
struct McOpenFile {
    McFileStream file;
    int port = 0;
    fs::path hostPath;
};

// ---- the card state (all of it under g_mcStateMutex) ---------------------------

std::mutex g_mcStateMutex;
std::array<McPortState, kMcPortCount> g_mcPorts;
// Owns the open streams, keyed by the descriptor given to the guest. Erasing an entry closes its
// stream if it has not been moved out.
std::map<std::int32_t, McOpenFile> g_mcFiles;
// The next descriptor to try. It keeps counting after a close, so opening, closing and opening
// again gives 1 and then 2, and a stale descriptor does not at once reach a new file.
std::int32_t g_mcNextFd = 1;
// The last command and its result are a single pair for both ports. Each new command overwrites
// it, and sceMcSync hands it to the guest.
std::int32_t g_mcLastCmd = 0;
std::int32_t g_mcLastResult = 0;
// Belongs to the save-menu calls. resetMcStateLocked leaves it alone, so sceMcInit and sceMcEnd do
// not move the cursor.
std::int32_t g_cvMcFileCursor = 0;

bool isValidMcPortSlot(std::int32_t port, std::int32_t slot) { return port >= 0 && port < kMcPortCount && slot == 0; }

// The guest calls return 0 whatever happened and leave the real outcome here for sceMcSync. The
// caller holds g_mcStateMutex.
void setMcCommandResultLocked(McCommand command, std::int32_t result) {
    g_mcLastCmd = static_cast<std::int32_t>(command);
    g_mcLastResult = result;
}

// Flushes and closes a stream; false when either step reports an error.
bool closeMcStream(McFileStream stream) {
    // Ownership is taken out of the smart pointer first, or FileCloser would close the stream a
    // second time. The close runs even when the flush failed, so the handle is not leaked; a null
    // stream counts as success.
    std::FILE* file = stream.release();
    if (file == nullptr) {
        return true;
    }
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return flushed && closed;
}

// Errors while closing are dropped, as there is no single command result to attach them to. The
// streams are moved out first, so clearing the map finds only empty pointers.
void closeMcFilesLocked() {
    for (auto& [fd, open] : g_mcFiles) {
        closeMcStream(std::move(open.file));
    }
    g_mcFiles.clear();
}

// The iterator is advanced through the return value of erase, because erasing invalidates the
// iterator to the removed entry.
void closeMcFilesForPortLocked(int port) {
    for (auto it = g_mcFiles.begin(); it != g_mcFiles.end();) {
        if (it->second.port == port) {
            closeMcStream(std::move(it->second.file));
            it = g_mcFiles.erase(it);
        } else {
            ++it;
        }
    }
}

// The program-start state, apart from the formatted marks when keepFormatted.
void resetMcStateLocked(bool keepFormatted) {
    // Files are closed before the numbering restarts at 1; otherwise old entries would still
    // occupy the low descriptors.
    closeMcFilesLocked();
    g_mcNextFd = 1;
    g_mcLastCmd = 0;
    g_mcLastResult = 0;
    for (McPortState& port : g_mcPorts) {
        port.currentDir = "/";
        if (!keepFormatted) {
            port.formatted = true;
        }
    }
}

// ---- guest memory and strings ----------------------------------------------------

std::int32_t argS32(const R5900Context* ctx, int reg) { return static_cast<std::int32_t>(getRegU32(ctx, reg)); }

// Host pointer to `size` bytes at a guest address, or null unless the whole
// range lies inside main RAM or inside the scratchpad.
std::uint8_t* guestRange(std::uint8_t* rdram, std::uint32_t address, std::uint64_t size) {
    if (rdram == nullptr) {
        return nullptr;
    }
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(address, offset, inScratchpad);
    const std::uint64_t limit = inScratchpad ? 0x4000u : PS2_RAM_SIZE;
    // The sum is made in 64 bits so that a huge size cannot wrap past the limit. In the
    // scratchpad, offset 0x3FFC with 4 bytes reaches exactly 0x4000 and is accepted; with 5 bytes
    // it is refused.
    if (static_cast<std::uint64_t>(offset) + size > limit) {
        return nullptr;
    }
    return getMemPtr(rdram, address);
}

// Stores an i32 at a non-zero guest address that resolves.
void storeGuestS32(std::uint8_t* rdram, std::uint32_t address, std::int32_t value) {
    // Zero is a guest null pointer and means the caller does not want this output.
    if (address == 0) {
        return;
    }
    if (std::uint8_t* p = guestRange(rdram, address, 4)) {
        // Copied rather than assigned through a cast pointer, so the guest address need not be
        // aligned for the host.
        std::memcpy(p, &value, 4);
    }
}

// The guest word at an address (0 when it does not resolve).
std::uint32_t loadGuestU32(std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t value = 0;
    if (const std::uint8_t* p = guestRange(rdram, address, 4)) {
        std::memcpy(&value, p, 4);
    }
    return value;
}

// Guest calls use this before taking the state lock, so the lock is not held while the string is
// fetched.
std::string readMcName(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address) {
    return readPs2CStringBounded(rdram, runtime, address, kMcMaxNameBytes);
}

using ps2_syscalls::toLowerAscii;

// ---- host folders and guest paths ---------------------------------------------

bool existsNoError(const fs::path& path) {
    // A path that cannot be examined counts as absent, and no exception escapes into the guest
    // call.
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    return exists && !ec;
}

// Links are followed, so a link to a folder counts as a folder. Errors answer false, as in
// existsNoError.
bool isDirectoryNoError(const fs::path& path) {
    std::error_code ec;
    const bool directory = fs::is_directory(path, ec);
    return directory && !ec;
}

// The form used to compare host folders: absolute, symbolic links resolved as
// far as the path exists, lexically normal, without a trailing separator.
fs::path comparableHostPath(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // If no absolute form can be made, the path is compared as given; likewise the absolute form
    // stands in when links cannot be resolved.
    if (ec) {
        absolute = path;
    }
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    fs::path result = (ec ? absolute : canonical).lexically_normal();
    // A trailing separator shows as an empty file name: "/a/b/" becomes "/a/b". The second test
    // spares a bare root such as "/", which has no folder name to fall back to.
    if (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path();
    }
    return result;
}

// True when `outer` is `inner` or one of its ancestors (both comparable forms).
bool isSameOrAncestor(const fs::path& outer, const fs::path& inner) {
    // Compares whole components, not text, so "/cards/mc0" is not an ancestor of "/cards/mc01". An
    // empty outer path counts as an ancestor of everything.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) {
            return false;
        }
    }
    return true;
}

// Empty components are dropped, so doubled, leading and trailing separators vanish: "/a//b\c/"
// gives a, b and c.
std::vector<std::string> splitMcPathComponents(const std::string& text) {
    std::vector<std::string> components;
    std::string current;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) {
                components.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // component is collected.
                current.clear();
            }
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        components.push_back(std::move(current));
    }
    return components;
}

// Undoes splitMcPathComponents. The result starts with a slash and ends with one only when there
// are no components, which is the root.
std::string joinMcPathComponents(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) {
        path += '/';
        path += component;
    }
    return path.empty() ? std::string("/") : path;
}

// Guest text to an absolute card path: backslashes are separators, a leading
// "mc0:" or "mc1:" is dropped (it does not choose the port), relative text
// starts from the port's current folder, "." and ".." are resolved and never
// climb above "/".
std::string normalizeGuestMcPathLocked(int port, const std::string& text) {
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    // The device prefix is matched in either case. With the current folder "/A", "MC1:/SAVE"
    // becomes "/SAVE", while "mc0:SAVE" is still relative and becomes "/A/SAVE".
    if (path.size() >= 4) {
        const std::string device = toLowerAscii(path.substr(0, 4));
        if (device == "mc0:" || device == "mc1:") {
            path.erase(0, 4);
        }
    }
    std::vector<std::string> components;
    // A port out of range has no current folder, so its relative paths start from the root instead
    // of reading past the array.
    if ((path.empty() || path.front() != '/') && port >= 0 && port < kMcPortCount) {
        components = splitMcPathComponents(g_mcPorts[static_cast<std::size_t>(port)].currentDir);
    }
    for (std::string& component : splitMcPathComponents(path)) {
        if (component == ".") {
            continue;
        }
        if (component == "..") {
            // At the root there is nothing to remove and ".." is ignored: "/A/../../B" becomes
            // "/B".
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        components.push_back(std::move(component));
    }
    return joinMcPathComponents(components);
}

// A component that can name an entry inside the port folder: no colon (drive
// and device names, alternate streams) and not made of dots and spaces only
// (some hosts drop trailing dots and spaces, which turns ".. " into "..").
bool isPlainMcComponent(const std::string& component) {
    if (component.find(':') != std::string::npos) {
        return false;
    }
    // "..." and ". ." fail this test, while ".x" passes because of its x. An empty component fails
    // too.
    return component.find_first_not_of(". ") != std::string::npos;
}

// The host path of a card path, or nothing when the card path names no entry
// (a component that is not plain, or a join that would leave the port folder).
std::optional<fs::path> guestMcPathToHostPath(int port, const std::string& guestPath) {
    const fs::path root = getMcRootPath(port);
    // A normalised path begins with a slash, so one character or fewer can only mean the card's
    // root folder.
    if (guestPath.size() <= 1) {
        return root;
    }
    const std::vector<std::string> components = splitMcPathComponents(guestPath);
    for (const std::string& component : components) {
        if (!isPlainMcComponent(component)) {
            return std::nullopt;
        }
    }
    fs::path joined = root;
    for (const std::string& component : components) {
        // Appending an absolute path or a drive name would replace the root rather than extend it.
        // The split leaves no separators and the check above leaves no colons, so each step only
        // goes one level deeper.
        joined /= fs::path(component);
    }
    joined = joined.lexically_normal();
    fs::path folder = root.lexically_normal();
    // The trailing separator is removed, since its empty last component would upset the relative
    // path computed next.
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    // From "/cards/mc0" to "/cards/mc0/A" the relative path is "A"; a path outside the folder
    // would begin with "..". The emptiness test has to come first, as the first component is
    // dereferenced last.
    const fs::path inside = joined.lexically_relative(folder);
    if (inside.empty() || inside == "." || *inside.begin() == "..") {
        return std::nullopt;
    }
    return joined;
}

// ---- the open-file table ---------------------------------------------------------

// The C-library mode for the card's open flags.
const char* mcHostOpenMode(std::uint32_t flags, bool exists) {
    // Chosen from the flags and from whether the file exists, because C modes tie creating to
    // truncating. Write with create (0x202) gives "wb" for a missing file but "r+b" for an
    // existing one, so its contents survive; adding truncate (0x602) gives "wb" in both cases.
    const std::uint32_t access = flags & kMcAccessMask;
    const bool append = (flags & kMcFlagAppend) != 0;
    const bool create = (flags & kMcFlagCreate) != 0;
    const bool truncate = (flags & kMcFlagTruncate) != 0;
    if (access == (kMcAccessRead | kMcAccessWrite)) {
        if (append) {
            return exists ? "a+b" : "w+b";
        }
        // The condition groups as truncate, or create on a missing file. "r+b" neither creates nor
        // truncates, so it serves the remaining cases.
        return truncate || (create && !exists) ? "w+b" : "r+b";
    }
    if (access == kMcAccessWrite) {
        if (append) {
            return exists ? "ab" : "wb";
        }
        // C has no write-only mode that keeps the contents, so an existing file is opened for
        // update even though the guest asked only to write.
        return truncate || (create && !exists) ? "wb" : "r+b";
    }
    // Read-only opening cannot create a file: with the create flag on a missing file the host open
    // fails, and openLocked reports no entry.
    return "rb";
}

// Existence is looked up here, directly before the open, because the wrong mode could truncate a
// file that should be kept.
McFileStream openMcHostFile(const fs::path& hostPath, std::uint32_t flags) {
    const char* mode = mcHostOpenMode(flags, existsNoError(hostPath));
    return McFileStream(vantorra::openHostFile(hostPath, mode));
}

// A descriptor for the stream (which the table then owns), or -5 for no
// stream and -7 for a full table; without a descriptor the stream is closed.
std::int32_t allocateMcFdLocked(McFileStream file, int port, const fs::path& hostPath) {
    if (!file) {
        return code(McResult::Denied);
    }
    // Returning here destroys the stream parameter, which closes the host file.
    if (g_mcFiles.size() >= kMcMaxOpenFiles) {
        return code(McResult::TooManyOpen);
    }
    for (int tries = 0; tries < kMcFdCandidateLimit; ++tries) {
        // Descriptors given out are positive, so they cannot be confused with negative error codes
        // or with 0.
        if (g_mcNextFd < 1) {
            g_mcNextFd = 1;
        }
        const std::int32_t candidate = g_mcNextFd;
        // Wraps by hand at the largest value, since adding one to it would overflow a signed
        // integer.
        g_mcNextFd = candidate == INT32_MAX ? 1 : candidate + 1;
        if (g_mcFiles.find(candidate) == g_mcFiles.end()) {
            // The stream is moved only once a free number is found, so failed attempts leave it
            // intact for the next try.
            g_mcFiles.emplace(candidate, McOpenFile{std::move(file), port, hostPath});
            return candidate;
        }
    }
    return code(McResult::TooManyOpen);
}

// The pointer is borrowed from the table: it is valid only while the lock is held and the entry
// remains. An unknown descriptor gives null.
std::FILE* openStreamLocked(std::int32_t fd) {
    const auto it = g_mcFiles.find(fd);
    return it == g_mcFiles.end() ? nullptr : it->second.file.get();
}

// ---- card operations -------------------------------------------------------------

MemoryCardInfo queryMemoryCardInfoLocked(int port, int slot) {
    if (!isValidMcPortSlot(port, slot)) {
        // The values are card type, free clusters, formatted mark and result. An invalid pair
        // reports no card type.
        return {0, 0, 0, code(McResult::NoEntry)};
    }
    if (g_mcPorts[static_cast<std::size_t>(port)].formatted) {
        return {kMcCardTypePs2, kMcFreeClusters, 1, code(McResult::Ok)};
    }
    // An unformatted card keeps its type but shows no free clusters, so the guest can tell it from
    // an empty port.
    return {kMcCardTypePs2, 0, 0, code(McResult::Unformatted)};
}

std::int32_t changeMemoryCardDirectoryLocked(int port, int slot, const std::string& newDir,
                                             std::string& currentDirOut) {
    // The output is filled on every path: "/" for an invalid pair, otherwise the port's current
    // folder, which is the new one only after success.
    currentDirOut = "/";
    if (!isValidMcPortSlot(port, slot)) {
        return code(McResult::NoEntry);
    }
    McPortState& state = g_mcPorts[static_cast<std::size_t>(port)];
    currentDirOut = state.currentDir;
    if (!state.formatted) {
        return code(McResult::Unformatted);
    }
    ensureMcRootExists(port);
    // Empty text keeps the current folder but still checks that it exists on the host, so it
    // serves as a query and fails if the folder has disappeared.
    const std::string target = newDir.empty() ? state.currentDir : normalizeGuestMcPathLocked(port, newDir);
    const std::optional<fs::path> host = guestMcPathToHostPath(port, target);
    if (host && isDirectoryNoError(*host)) {
        // The state changes only after the host folder is confirmed, so a failed change leaves
        // relative paths working as before.
        state.currentDir = target;
        currentDirOut = target;
        return code(McResult::Ok);
    }
    return code(McResult::NoEntry);
}

// The checks every path operation starts with: a valid pair and a formatted card.
std::int32_t checkMcPathPortLocked(int port, int slot) {
    // The pair is tested first because the port is used as an array index right after.
    if (!isValidMcPortSlot(port, slot)) {
        return code(McResult::NoEntry);
    }
    if (!g_mcPorts[static_cast<std::size_t>(port)].formatted) {
        return code(McResult::Unformatted);
    }
    return code(McResult::Ok);
}

std::int32_t openLocked(int port, int slot, const std::string& name, std::uint32_t flags) {
    if (const std::int32_t check = checkMcPathPortLocked(port, slot); check != 0) {
        return check;
    }
    const std::string cardPath = normalizeGuestMcPathLocked(port, name);
    // The root is a folder and cannot be opened as a file; other folders are turned away further
    // down with the same result.
    if (cardPath == "/") {
        return code(McResult::Denied);
    }
    const std::optional<fs::path> host = guestMcPathToHostPath(port, cardPath);
    if (!host) {
        return code(McResult::NoEntry);
    }
    if (isDirectoryNoError(*host)) {
        return code(McResult::Denied);
    }
    // Remembered so that a failed open can be told apart afterwards: an existing file that will
    // not open is denied, a missing one is no entry.
    const bool existed = existsNoError(*host);
    if (!existed && (flags & kMcFlagCreate) == 0) {
        return code(McResult::NoEntry);
    }
    // The create flag makes files only. Opening "/A/x" while "/A" is missing fails rather than
    // creating the folder.
    if (!isDirectoryNoError(host->parent_path())) {
        return code(McResult::NoEntry);
    }
    // A full table is refused before the host open, which could already
    // truncate or create the file.
    if (g_mcFiles.size() >= kMcMaxOpenFiles) {
        return code(McResult::TooManyOpen);
    }
    McFileStream file = openMcHostFile(*host, flags);
    if (!file) {
        return code(existed ? McResult::Denied : McResult::NoEntry);
    }
    return allocateMcFdLocked(std::move(file), port, *host);
}

std::int32_t mkdirLocked(int port, int slot, const std::string& name) {
    if (const std::int32_t check = checkMcPathPortLocked(port, slot); check != 0) {
        return check;
    }
    ensureMcRootExists(port);
    const std::optional<fs::path> host = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, name));
    if (!host) {
        return code(McResult::NoEntry);
    }
    // Making a folder that already exists succeeds, the root included; a file of that name is
    // refused instead.
    if (isDirectoryNoError(*host)) {
        return code(McResult::Ok);
    }
    if (existsNoError(*host)) {
        return code(McResult::Denied);
    }
    std::error_code ec;
    // Creates one level only, so the parent has to exist already.
    fs::create_directory(*host, ec);
    if (!ec) {
        return code(McResult::Ok);
    }
    // Tells the two failures apart: with the parent present the host refused, without it the path
    // itself is wrong.
    return code(isDirectoryNoError(host->parent_path()) ? McResult::Denied : McResult::NoEntry);
}

std::int32_t deleteLocked(int port, int slot, const std::string& name) {
    if (const std::int32_t check = checkMcPathPortLocked(port, slot); check != 0) {
        return check;
    }
    const std::string cardPath = normalizeGuestMcPathLocked(port, name);
    // The card's own root folder cannot be deleted through this call.
    if (cardPath == "/") {
        return code(McResult::NoEntry);
    }
    const std::optional<fs::path> host = guestMcPathToHostPath(port, cardPath);
    if (!host || !existsNoError(*host)) {
        return code(McResult::NoEntry);
    }
    std::error_code ec;
    if (isDirectoryNoError(*host)) {
        // An error while checking for emptiness is not reported here: the removal below is still
        // tried and sets the final error code itself, and it does not remove a non-empty folder.
        const bool empty = fs::is_empty(*host, ec);
        if (!ec && !empty) {
            return code(McResult::NotEmpty);
        }
    }
    fs::remove(*host, ec);
    return code(ec ? McResult::Denied : McResult::Ok);
}

std::int32_t renameLocked(int port, int slot, const std::string& oldName, const std::string& newName) {
    if (const std::int32_t check = checkMcPathPortLocked(port, slot); check != 0) {
        return check;
    }
    // Both names are resolved independently against the current folder, so a rename can also move
    // an entry: in "/", renaming "/A/x" to "y" gives "/y", not "/A/y".
    const std::optional<fs::path> from = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, oldName));
    const std::optional<fs::path> to = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, newName));
    // The presence tests short-circuit, so neither optional is dereferenced while empty. The
    // target's folder must exist already.
    if (!from || !to || !existsNoError(*from) || !isDirectoryNoError(to->parent_path())) {
        return code(McResult::NoEntry);
    }
    std::error_code ec;
    fs::rename(*from, *to, ec);
    return code(ec ? McResult::Denied : McResult::Ok);
}

// Answers from the entry's existence alone and changes nothing on the host.
std::int32_t setFileInfoLocked(int port, int slot, const std::string& name) {
    if (const std::int32_t check = checkMcPathPortLocked(port, slot); check != 0) {
        return check;
    }
    const std::optional<fs::path> host = guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, name));
    return code(host && existsNoError(*host) ? McResult::Ok : McResult::NoEntry);
}

// True when a port folder is (or holds) the base folder, the host root or the
// disc root: formatting must not empty such a folder.
bool mcPortFolderHoldsRoots(int port) {
    const fs::path root = comparableHostPath(getMcRootPath(port));
    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    for (const fs::path* guarded : {&paths.baseDirectory, &paths.hostRoot, &paths.cdRoot}) {
        // The direction matters. A card folder "/game" with the disc at "/game/disc" is refused,
        // while a card at "/game/mc0" inside the base "/game" may be formatted. Roots that are not
        // configured are skipped.
        if (!guarded->empty() && isSameOrAncestor(root, comparableHostPath(*guarded))) {
            return true;
        }
    }
    return false;
}

// Empties a port's folder; entries that hold the other port's folder stay.
void clearMcPortFolderLocked(int port) {
    const fs::path root = comparableHostPath(getMcRootPath(port));
    // One port's folder can lie inside the other's: getMcRootPath puts port 1 in "mc1" under the
    // base folder when the base has no file name. The entry leading there has to survive.
    std::vector<fs::path> keep;
    for (int other = 0; other < kMcPortCount; ++other) {
        if (other != port) {
            keep.push_back(comparableHostPath(getMcRootPath(other)));
        }
    }
    std::error_code ec;
    // Entries are collected first and removed afterwards, because deleting while a directory is
    // being iterated makes it unspecified what the iterator still returns.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Rebuilt on the comparable root so that it can be compared component by component with
        // the folders to keep.
        const fs::path entry = root / it->path().filename();
        const bool holdsOther = std::any_of(keep.begin(), keep.end(), [&](const fs::path& other) {
            return isSameOrAncestor(entry, other);
        });
        if (!holdsOther) {
            doomed.push_back(entry);
        }
    }
    for (const fs::path& entry : doomed) {
        // A removal that fails is passed over, and the remaining entries are still tried. A
        // symbolic link is itself removed, not what it points to.
        fs::remove_all(entry, ec);
    }
}

std::int32_t formatLocked(int port, int slot, bool formatted) {
    if (!isValidMcPortSlot(port, slot)) {
        return code(McResult::NoEntry);
    }
    // Has to come before anything is closed or deleted. A refusal leaves the card, its open files
    // and its formatted mark untouched.
    if (mcPortFolderHoldsRoots(port)) {
        return code(McResult::NoEntry);
    }
    // Closed before the folder is emptied: some hosts refuse to delete an open file, and the
    // descriptors would otherwise refer to files that are gone.
    closeMcFilesForPortLocked(port);
    clearMcPortFolderLocked(port);
    ensureMcRootExists(port);
    if (!isDirectoryNoError(getMcRootPath(port))) {
        return code(McResult::NoEntry);
    }
    McPortState& state = g_mcPorts[static_cast<std::size_t>(port)];
    state.currentDir = "/";
    // Formatting and unformatting both empty the card and differ only in this mark. With false,
    // path operations answer unformatted until the card is formatted or the state is reset.
    state.formatted = formatted;
    return code(McResult::Ok);
}

// ---- the directory listing -------------------------------------------------------

// One directory record in guest memory (64 bytes, little-endian):
//   0  8  creation date (SceMcStDateTime)
//   8  8  modification date (the same value)
//  16  4  u32 size in bytes, 0 for folders
//  20  2  u16 attributes
//  22  2  zero
//  24  8  zero
//  32 32  entry name, at most 31 bytes, NUL-terminated, the rest zero
// SceMcStDateTime (8 bytes, local time): 0 zero, 1 second, 2 minute, 3 hour,
// 4 day of month, 5 month 1-12, 6 u16 full year; all zero when unconvertible.
struct SceMcTblGetDir {
    std::array<std::uint8_t, 64> bytes{};
};
// sceMcGetDir copies a whole array of these into guest memory, so one record has to be exactly one
// 64-byte table step.
static_assert(sizeof(SceMcTblGetDir) == 64);

constexpr std::size_t kMcDirCreatedOffset = 0;
constexpr std::size_t kMcDirModifiedOffset = 8;
constexpr std::size_t kMcDirSizeOffset = 16;
constexpr std::size_t kMcDirAttributesOffset = 20;
constexpr std::size_t kMcDirNameOffset = 32;
// One byte less than the field, so that a name cut to this length still ends in a zero byte.
constexpr std::size_t kMcDirNameMaxBytes = 31;

// Attributes: readable and writable (0x0003), file (0x0010) or folder
// (0x0020), 0x0080 and 0x8000.
constexpr std::uint16_t kMcAttrReadWrite = 0x0003;
constexpr std::uint16_t kMcAttrFile = 0x0010;
constexpr std::uint16_t kMcAttrFolder = 0x0020;
constexpr std::uint16_t kMcAttrHigh = 0x0080 | 0x8000;
constexpr std::uint16_t kMcAttrFileEntry = kMcAttrReadWrite | kMcAttrFile | kMcAttrHigh;
constexpr std::uint16_t kMcAttrFolderEntry = kMcAttrReadWrite | kMcAttrFolder | kMcAttrHigh;
// Files are 0x0003 + 0x0010 + 0x8080 = 0x8093; folders are 0x0003 + 0x0020 + 0x8080 = 0x80A3.
static_assert(kMcAttrFileEntry == 0x8093 && kMcAttrFolderEntry == 0x80A3);

bool localtimeSafeMc(std::int64_t seconds, std::tm& out) { return vantorra::host::localCalendarTime(seconds, out); }

void writeMcDateTime(std::uint8_t* date, std::int64_t seconds) {
    // Cleared first, so a time that cannot be converted leaves a date of zeros rather than old
    // bytes.
    std::memset(date, 0, 8);
    std::tm local{};
    if (!localtimeSafeMc(seconds, local)) {
        return;
    }
    date[1] = static_cast<std::uint8_t>(local.tm_sec);
    date[2] = static_cast<std::uint8_t>(local.tm_min);
    date[3] = static_cast<std::uint8_t>(local.tm_hour);
    date[4] = static_cast<std::uint8_t>(local.tm_mday);
    // The C calendar counts months from 0 and years from 1900, the card counts months from 1 and
    // stores the full year: tm_mon 0 and tm_year 101 become month 1 of 2001.
    date[5] = static_cast<std::uint8_t>(local.tm_mon + 1);
    const std::uint16_t year = static_cast<std::uint16_t>(local.tm_year + 1900);
    // Copied in the host's byte order, which matches the record on a little-endian host.
    std::memcpy(date + 6, &year, 2);
}

void fillMcDirTableEntry(SceMcTblGetDir& record, const std::string& name, bool isFolder, std::uint64_t size,
                         std::int64_t seconds) {
    // Everything not written below relies on this fill: the reserved fields, the name's terminator
    // and the rest of the name field.
    record.bytes.fill(0);
    writeMcDateTime(record.bytes.data() + kMcDirCreatedOffset, seconds);
    std::memcpy(record.bytes.data() + kMcDirModifiedOffset, record.bytes.data() + kMcDirCreatedOffset, 8);
    // The field has 32 bits, so only the low 32 bits of a larger host size are kept.
    const std::uint32_t size32 = isFolder ? 0u : static_cast<std::uint32_t>(size);
    std::memcpy(record.bytes.data() + kMcDirSizeOffset, &size32, 4);
    const std::uint16_t attributes = isFolder ? kMcAttrFolderEntry : kMcAttrFileEntry;
    std::memcpy(record.bytes.data() + kMcDirAttributesOffset, &attributes, 2);
    std::memcpy(record.bytes.data() + kMcDirNameOffset, name.data(), std::min(name.size(), kMcDirNameMaxBytes));
}

// The file clock may count from a different start than the system clock, so the age is carried
// over instead: a file written 60 seconds ago becomes the system time minus 60 seconds. The two
// clocks are read one after the other, so the result can be off by a tiny amount.
std::int64_t fileTimeToTimeTMc(fs::file_time_type fileTime) {
    const auto fileNow = fs::file_time_type::clock::now();
    const auto systemNow = std::chrono::system_clock::now();
    const auto system = fileTime - fileNow + systemNow;
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

std::int64_t nowSecondsMc() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A listed entry in host terms, before it is packed into a card record. The size stays 0 for
// folders and for files whose size cannot be read.
struct McListedEntry {
    std::string name;
    std::string key;  // the name in lower case, the sort key
    bool isFolder = false;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
};

// The entries of a host folder, not descending; a folder that denies access
// lists as empty and a listing error ends the listing.
std::vector<McListedEntry> listMcHostFolder(const fs::path& dir, std::int64_t now) {
    std::vector<McListedEntry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        McListedEntry entry;
        entry.name = it->path().filename().string();
        entry.key = toLowerAscii(entry.name);
        // Kept apart from the iteration's error code, so one entry that cannot be examined falls
        // back to defaults instead of ending the listing.
        std::error_code statusEc;
        entry.isFolder = it->is_directory(statusEc) && !statusEc;
        if (!entry.isFolder) {
            const std::uintmax_t size = it->file_size(statusEc);
            entry.size = statusEc ? 0 : size;
        }
        const fs::file_time_type time = it->last_write_time(statusEc);
        // A file without a readable time is dated with the moment of the listing.
        entry.seconds = statusEc ? now : fileTimeToTimeTMc(time);
        entries.push_back(std::move(entry));
    }
    // Host folders are iterated in no defined order, so sorting gives the guest a repeatable one.
    // Names equal apart from case have equal keys and may come in either order.
    std::sort(entries.begin(), entries.end(),
              [](const McListedEntry& a, const McListedEntry& b) { return a.key < b.key; });
    return entries;
}

// The listing's outcome; records go into `records`.
std::int32_t getDirLocked(int port, int slot, const std::string& name, std::vector<SceMcTblGetDir>& records) {
    if (const std::int32_t check = checkMcPathPortLocked(port, slot); check != 0) {
        return check;
    }
    ensureMcRootExists(port);
    // An empty name lists the port's current folder.
    const std::string request = normalizeGuestMcPathLocked(port, name.empty() ? std::string(".") : name);
    const std::optional<fs::path> requestHost = guestMcPathToHostPath(port, request);
    if (!requestHost) {
        return code(McResult::NoEntry);
    }
    const bool wildcards = request.find_first_of("*?") != std::string::npos;
    std::vector<std::string> folder = splitMcPathComponents(request);
    std::string pattern = "*";
    // A folder without wildcards is listed in full; otherwise the last component becomes the
    // pattern. "/SAVE" lists that folder, "/SAVE/D*" lists matching names in it, and "/SAVE/DATA"
    // naming a file lists just that file. Wildcards in earlier components are taken literally.
    if (wildcards || !isDirectoryNoError(*requestHost)) {
        if (!folder.empty()) {
            pattern = folder.back();
            folder.pop_back();
        }
    }
    if (pattern.empty()) {
        pattern = "*";
    }
    // Resolved again because the last component may have moved from the folder into the pattern.
    const std::optional<fs::path> dir = guestMcPathToHostPath(port, joinMcPathComponents(folder));
    if (!dir || !isDirectoryNoError(*dir)) {
        return code(McResult::NoEntry);
    }
    const std::int64_t now = nowSecondsMc();
    // The dot entries come before the sorted ones, in the root folder too, and have to match the
    // pattern: "*" includes them, "DATA" does not.
    for (const char* dots : {".", ".."}) {
        if (wildcardMatch(pattern, dots)) {
            fillMcDirTableEntry(records.emplace_back(), dots, true, 0, now);
        }
    }
    for (const McListedEntry& entry : listMcHostFolder(*dir, now)) {
        if (wildcardMatch(pattern, entry.name)) {
            fillMcDirTableEntry(records.emplace_back(), entry.name, entry.isFolder, entry.size, entry.seconds);
        }
    }
    // A listing without matches is still a success, and sceMcGetDir then reports 0 entries.
    return code(McResult::Ok);
}

}  // namespace

// ---- host side ---------------------------------------------------------------------

fs::path getMcRootPath(int port) {
    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    fs::path base;
    // The configured card folder wins, then "mc0" under the base folder, then "mc0" under the
    // working folder. The paths are read anew on each call, so a changed setting takes effect at
    // once.
    if (!paths.memoryCardRoot.empty()) {
        base = paths.memoryCardRoot;
    } else if (!paths.baseDirectory.empty()) {
        base = paths.baseDirectory / "mc0";
    } else {
        std::error_code ec;
        const fs::path current = fs::current_path(ec);
        // If the working folder cannot be determined, a plain relative "mc0" is used.
        base = ec || current.empty() ? fs::path("mc0") : current / "mc0";
    }
    base = base.lexically_normal();
    if (port <= 0) {
        return base;
    }
    const std::string name = base.filename().string();
    // Port 1 gets a sibling folder: "/cards/mc0" leads to "/cards/mc1", and "/cards/save" to
    // "/cards/save_slot1".
    if (toLowerAscii(name) == "mc0") {
        return (base.parent_path() / "mc1").lexically_normal();
    }
    // A base ending in a separator has an empty last name, so "/cards/save/" puts port 1 inside it
    // as "/cards/save/mc1".
    if (name.empty()) {
        return (base / "mc1").lexically_normal();
    }
    return (base.parent_path() / (name + "_slot" + std::to_string(port))).lexically_normal();
}

// Failure is not reported from here; it shows later, when an operation finds the folder missing.
void ensureMcRootExists(int port) {
    std::error_code ec;
    fs::create_directories(getMcRootPath(port), ec);
}

// The host-side entry points take the lock themselves. The mutex is not recursive, so code already
// holding it must call the Locked form.
MemoryCardInfo queryMemoryCardInfo(int port, int slot) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    return queryMemoryCardInfoLocked(port, slot);
}

std::int32_t changeMemoryCardDirectory(int port, int slot, const std::string& newDir, std::string& currentDirOut) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    return changeMemoryCardDirectoryLocked(port, slot, newDir, currentDirOut);
}

std::optional<fs::path> resolveMemoryCardPath(int port, const std::string& guestPath) {
    // Checked here because path normalisation accepts any port and would resolve a bad one from
    // the root.
    if (port < 0 || port >= kMcPortCount) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    // The path is only computed; the entry need not exist on the host.
    return guestMcPathToHostPath(port, normalizeGuestMcPathLocked(port, guestPath));
}

void resetMemoryCardState() {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    resetMcStateLocked(false);
    // This is where a full host-side reset goes further than sceMcInit, which leaves the menu
    // cursor as it is.
    g_cvMcFileCursor = 0;
}

// Matches in one pass with backtracking to the latest star, which is enough because an earlier
// star never needs to take more. Letters are compared with case, unlike the listing's sort key.
bool wildcardMatch(const std::string& pattern, const std::string& name) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t mark = 0;
    while (t < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; its place in the pattern and the name position
            // are remembered in case it has to take more.
            star = p;
            mark = t;
            ++p;
        } else if (star) {
            // On a mismatch the star takes one more character and matching resumes behind it. For
            // "A*C" against "ABCC", the star takes "B", the first C ends the pattern too early,
            // then the star takes "BC" and the last C fits.
            p = *star + 1;
            ++mark;
            t = mark;
        } else {
            return false;
        }
    }
    // Stars left after the name is used up match nothing, so "AB*" accepts "AB"; anything else
    // left over is a failure.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// ---- guest calls -------------------------------------------------------------------

void sceMcInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_mcStateMutex);
        // Initialising closes files left open by an earlier use and marks both cards formatted
        // again, even after sceMcUnformat.
        resetMcStateLocked(false);
    }
    ensureMcRootExists(0);
    ensureMcRootExists(1);
    setReturnS32(ctx, 0);
}

void sceMcEnd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(g_mcStateMutex);
        // Ending keeps the formatted marks, so a card that was unformatted stays so until it is
        // formatted or the library is initialised again.
        resetMcStateLocked(true);
    }
    setReturnS32(ctx, 0);
}

void sceMcGetInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    MemoryCardInfo info;
    {
        std::lock_guard<std::mutex> lock(g_mcStateMutex);
        info = queryMemoryCardInfoLocked(argS32(ctx, 4), argS32(ctx, 5));
        setMcCommandResultLocked(McCommand::GetInfo, info.result);
    }
    storeGuestS32(rdram, getRegU32(ctx, 6), info.cardType);
    storeGuestS32(rdram, getRegU32(ctx, 7), info.freeClusters);
    // The fifth argument is a pointer stored on the guest stack at sp (register 29) + 16. If that
    // slot cannot be read it counts as 0, and the store is skipped.
    storeGuestS32(rdram, loadGuestU32(rdram, getRegU32(ctx, 29) + 16), info.formatted);
    setReturnS32(ctx, 0);
}

void sceMcOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string name = readMcName(rdram, runtime, getRegU32(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    // The operation runs while the argument is evaluated, under the lock. Its descriptor or
    // negative error goes into the command result, and the guest sees only 0 until it calls
    // sceMcSync.
    setMcCommandResultLocked(McCommand::Open, openLocked(argS32(ctx, 4), argS32(ctx, 5), name, getRegU32(ctx, 7)));
    setReturnS32(ctx, 0);
}

void sceMcClose(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    std::int32_t result = code(McResult::NoEntry);
    const auto it = g_mcFiles.find(argS32(ctx, 4));
    if (it != g_mcFiles.end()) {
        // The entry leaves the table before the close is tried, so the descriptor is gone even
        // when flushing or closing reports an error.
        McFileStream file = std::move(it->second.file);
        g_mcFiles.erase(it);
        result = code(closeMcStream(std::move(file)) ? McResult::Ok : McResult::NoEntry);
    }
    setMcCommandResultLocked(McCommand::Close, result);
    setReturnS32(ctx, 0);
}

void sceMcSeek(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    std::int32_t result = code(McResult::NoEntry);
    if (std::FILE* file = openStreamLocked(argS32(ctx, 4))) {
        const std::int32_t offset = argS32(ctx, 5);
        const std::int32_t origin = argS32(ctx, 6);
        // Origin 1 is the current position and 2 the end; other values count from the start.
        const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
        result = code(McResult::Denied);
        if (std::fseek(file, static_cast<long>(offset), whence) == 0) {
            const long position = std::ftell(file);
            // The result is the new position, which has to fit the guest's signed 32 bits without
            // looking like an error code. Otherwise the call reports denied, although the stream
            // has moved.
            if (position >= 0 && position <= INT32_MAX) {
                result = static_cast<std::int32_t>(position);
            }
        }
    }
    setMcCommandResultLocked(McCommand::Seek, result);
    setReturnS32(ctx, 0);
}

void sceMcRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    const std::int32_t size = argS32(ctx, 6);
    std::int32_t result = 0;
    // A size of zero or less gives 0 without looking at the descriptor or the buffer.
    if (size > 0) {
        std::FILE* file = openStreamLocked(argS32(ctx, 4));
        // The whole range has to resolve before the host reads into it, even if the file turns out
        // to be shorter.
        std::uint8_t* buffer = guestRange(rdram, getRegU32(ctx, 5), static_cast<std::uint64_t>(size));
        if (file == nullptr) {
            result = code(McResult::NoEntry);
        } else if (buffer == nullptr) {
            result = code(McResult::Denied);
        } else {
            const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
            if (std::ferror(file)) {
                // The error mark of a stream is sticky; without clearing it, a later good read
                // would be reported as denied too.
                std::clearerr(file);
                result = code(McResult::Denied);
            } else {
                // A short count at the end of the file is a success: asking for 512 bytes with 100
                // left gives 100.
                result = static_cast<std::int32_t>(count);
            }
        }
    }
    setMcCommandResultLocked(McCommand::Read, result);
    setReturnS32(ctx, 0);
}

void sceMcWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    const std::int32_t size = argS32(ctx, 6);
    std::int32_t result = 0;
    if (size > 0) {
        std::FILE* file = openStreamLocked(argS32(ctx, 4));
        const std::uint8_t* buffer = guestRange(rdram, getRegU32(ctx, 5), static_cast<std::uint64_t>(size));
        if (file == nullptr) {
            result = code(McResult::NoEntry);
        } else if (buffer == nullptr) {
            result = code(McResult::Denied);
        } else {
            // A read may have come last: the stream must be repositioned
            // before it may write.
            std::fseek(file, 0, SEEK_CUR);
            const std::size_t count = std::fwrite(buffer, 1, static_cast<std::size_t>(size), file);
            // Flushing each write makes host errors appear in this command's result. It also
            // allows a read to follow directly, which C permits after output only once the stream
            // is flushed or repositioned.
            if (std::ferror(file) || std::fflush(file) != 0) {
                std::clearerr(file);
                result = code(McResult::Denied);
            } else {
                result = static_cast<std::int32_t>(count);
            }
        }
    }
    setMcCommandResultLocked(McCommand::Write, result);
    setReturnS32(ctx, 0);
}

void sceMcFlush(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    std::int32_t result = code(McResult::NoEntry);
    if (std::FILE* file = openStreamLocked(argS32(ctx, 4))) {
        // An unknown descriptor keeps the no-entry result set above; denied is reported only for a
        // stream that fails to flush.
        result = code(std::fflush(file) == 0 ? McResult::Ok : McResult::Denied);
    }
    setMcCommandResultLocked(McCommand::Flush, result);
    setReturnS32(ctx, 0);
}

void sceMcMkdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string name = readMcName(rdram, runtime, getRegU32(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    setMcCommandResultLocked(McCommand::Mkdir, mkdirLocked(argS32(ctx, 4), argS32(ctx, 5), name));
    setReturnS32(ctx, 0);
}

void sceMcChdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t nameAddress = getRegU32(ctx, 6);
    // A null name is passed on as empty text, which asks for the current folder without changing
    // it.
    const std::string newDir = nameAddress == 0 ? std::string() : readMcName(rdram, runtime, nameAddress);
    std::string currentDir;
    {
        std::lock_guard<std::mutex> lock(g_mcStateMutex);
        const std::int32_t result =
            changeMemoryCardDirectoryLocked(argS32(ctx, 4), argS32(ctx, 5), newDir, currentDir);
        setMcCommandResultLocked(McCommand::Chdir, result);
    }
    const std::uint32_t out = getRegU32(ctx, 7);
    // Written even when the change failed, so the guest gets the folder that is still current; the
    // byte added to the length is the terminating zero.
    if (out != 0) {
        if (std::uint8_t* p = guestRange(rdram, out, currentDir.size() + 1)) {
            std::memcpy(p, currentDir.c_str(), currentDir.size() + 1);
        }
    }
    setReturnS32(ctx, 0);
}

void sceMcGetDir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string name = readMcName(rdram, runtime, getRegU32(ctx, 6));
    const std::uint32_t sp = getRegU32(ctx, 29);
    // The fifth and sixth arguments come from the guest stack, at sp + 16 and sp + 20: the entry
    // limit and the table address. An unreadable limit becomes 0 and yields no entries.
    const std::int32_t maxEntries = static_cast<std::int32_t>(loadGuestU32(rdram, sp + 16));
    const std::uint32_t table = loadGuestU32(rdram, sp + 20);
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    std::vector<SceMcTblGetDir> records;
    std::int32_t result = getDirLocked(argS32(ctx, 4), argS32(ctx, 5), name, records);
    if (result == 0) {
        // A negative limit counts as 0. With 10 matches and a limit of 4, the first four are
        // copied and the result is 4.
        const std::size_t n = std::min(records.size(), static_cast<std::size_t>(std::max(maxEntries, 0)));
        result = static_cast<std::int32_t>(n);
        // With no table the count is still reported, and nothing is copied.
        if (n > 0 && table != 0) {
            std::uint8_t* out = guestRange(rdram, table, static_cast<std::uint64_t>(n) * sizeof(SceMcTblGetDir));
            if (out == nullptr) {
                // The range is checked for all records at once, so a table that does not fit
                // receives none rather than some.
                result = code(McResult::Denied);
            } else {
                std::memcpy(out, records.data(), n * sizeof(SceMcTblGetDir));
            }
        }
    }
    setMcCommandResultLocked(McCommand::GetDir, result);
    setReturnS32(ctx, 0);
}

void sceMcSetFileInfo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string name = readMcName(rdram, runtime, getRegU32(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    setMcCommandResultLocked(McCommand::SetFileInfo, setFileInfoLocked(argS32(ctx, 4), argS32(ctx, 5), name));
    setReturnS32(ctx, 0);
}

void sceMcDelete(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string name = readMcName(rdram, runtime, getRegU32(ctx, 6));
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    setMcCommandResultLocked(McCommand::Delete, deleteLocked(argS32(ctx, 4), argS32(ctx, 5), name));
    setReturnS32(ctx, 0);
}

void sceMcFormat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    setMcCommandResultLocked(McCommand::Format, formatLocked(argS32(ctx, 4), argS32(ctx, 5), true));
    setReturnS32(ctx, 0);
}

void sceMcUnformat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    // Shares the path of sceMcFormat, so the port's files are closed and its folder is emptied
    // here as well.
    setMcCommandResultLocked(McCommand::Unformat, formatLocked(argS32(ctx, 4), argS32(ctx, 5), false));
    setReturnS32(ctx, 0);
}

void sceMcRename(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string oldName = readMcName(rdram, runtime, getRegU32(ctx, 6));
    const std::string newName = readMcName(rdram, runtime, getRegU32(ctx, 7));
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    setMcCommandResultLocked(McCommand::Rename, renameLocked(argS32(ctx, 4), argS32(ctx, 5), oldName, newName));
    setReturnS32(ctx, 0);
}

void sceMcSync(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::int32_t command = 0;
    std::int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(g_mcStateMutex);
        // Command and result are copied together under the lock, so they belong to the same call.
        // They are not cleared, and a repeated sync reports them again.
        command = g_mcLastCmd;
        result = g_mcLastResult;
    }
    storeGuestS32(rdram, getRegU32(ctx, 5), command);
    storeGuestS32(rdram, getRegU32(ctx, 6), result);
    // Answers 1 for finished, with no waiting: each card command has completed by the time its own
    // call returns.
    setReturnS32(ctx, 1);
}

// One slot per port, in line with isValidMcPortSlot, which accepts slot 0 only.
void sceMcGetSlotMax(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
// A fixed figure: neither the arguments nor the host folder are consulted.
void sceMcGetEntSpace(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1'024); }
void sceMcChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// ---- the save-menu library -------------------------------------------------------

void mcCheckReadStartConfigFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
// The calls of this group return 1 and touch no card state, so they leave nothing for sceMcSync to
// report.
void mcCheckReadStartSaveFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcCheckWriteStartConfigFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcCheckWriteStartSaveFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcCreateConfigInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcCreateFileSelectWindow(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcCreateIconInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcCreateSaveFileInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcNewCreateConfigFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcNewCreateIcon(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcNewCreateSaveFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcReadIconData(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcReadStartConfigFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcReadStartSaveFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcSelectSaveFileCheck(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcWriteIconData(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcWriteStartConfigFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void mcWriteStartSaveFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }

// The calls of this group do nothing and return 0, in contrast to the ones above that return 1.
// Check which value the guest tests before moving a call between the groups.
void mcCallMessageTypeSe(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDispFileName(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDispFileNumber(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDisplayFileSelectWindow(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDisplaySelectFileInfo(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDisplaySelectFileInfoMesCount(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDispWindowCurSol(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcDispWindowFoundtion(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mceGetInfoApdx(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mceIntrReadFixAlign(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mceStorePwd(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcGetPortSelectDirInfo(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcSetStringSaveFile(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void mcSetTyepWriteMode(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// The sizes are constants, not measured from files: 0x8000 is 32,768, 0x4000 is 16,384 and 0x80000
// is 524,288.
void mcGetConfigCapacitySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x8000); }
void mcGetIconCapacitySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x4000); }
void mcGetIconFileCapacitySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x4000); }
void mcGetSaveFileCapacitySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x80000); }
// A constant 16,777,216. It is not derived from kMcFreeClusters, so changing one does not change
// the other.
void mcGetFreeCapacitySize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x100'0000); }

namespace {

// Takes 64 bits so that a sum of cursor and step cannot overflow before it is clamped. From 14 a
// step of 5 gives 19, which becomes 15. The caller holds the lock.
void setMcCursorLocked(std::int64_t value) {
    g_cvMcFileCursor = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, kMcCursorMin, kMcCursorMax));
}

}  // namespace

// Resets the cursor like mcSetFileSelectWindowCursolInit below but returns 1 instead of 0.
void mcSelectFileInfoInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    g_cvMcFileCursor = 0;
    setReturnS32(ctx, 1);
}

void mcSetFileSelectWindowCursolInit(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    g_cvMcFileCursor = 0;
    setReturnS32(ctx, 0);
}

void mcSetFileSelectWindowCursol(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    // The new position is the second argument, in register 5, and is clamped like a move.
    setMcCursorLocked(argS32(ctx, 5));
    setReturnS32(ctx, 0);
}

void mcMoveFileSelectWindowCursor(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    // Widened before the addition, because a large guest step added to the cursor could overflow
    // 32 bits.
    setMcCursorLocked(static_cast<std::int64_t>(g_cvMcFileCursor) + argS32(ctx, 5));
    setReturnS32(ctx, 0);
}

void mcGetFileSelectWindowCursol(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_mcStateMutex);
    // Returned directly rather than through sceMcSync; a -1 here is a cursor position, not an
    // error.
    setReturnS32(ctx, g_cvMcFileCursor);
}

void mcGetStringEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t address = getRegU32(ctx, 4);
    const std::string text = readPs2CStringBounded(rdram, runtime, address, kMcMaxNameBytes);
    // Gives the guest address just past the text: "HELLO" at 0x1000 gives 0x1005, and an empty
    // string gives its own address.
    setReturnU32(ctx, address + static_cast<std::uint32_t>(text.size()));
}

}  // namespace ps2_stubs
