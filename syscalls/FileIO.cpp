// Guest device paths and the kernel's file layer. A console path
// ("cdrom0:\DATA\FILE.BIN;1", "host0:save.dat", "mc0:SAVE/icon.sys",
// "rom0:romver") is mapped into the host roots of PS2Runtime::IoPaths, and
// guest descriptors (from 3, never reused) stand for open host streams. The
// guest's by-name file calls and the host FILEIO server (through the
// ps2_stubs forwarders) both come here. Reads copy host bytes straight into
// guest memory; a descriptor whose data begins with the VAG magic is captured
// and handed to the audio backend when it is closed.
//
// No guest path reaches outside its root: ".." that climbs out of the root,
// absolute and drive-letter paths are refused. The one exception is the
// ROM-relative form "../rom/...", which names the "rom" folder beside the
// root, and nothing else above it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "ps2_audio_backend.h"
#include "io_paths.h"
#include "ps2_kernel.h"

namespace ps2_syscalls {

// Captures by guest descriptor, guarded by g_vagAccumMutex. An entry appears when a read delivers
// data starting with the magic and goes away on close. As descriptors are never reused, a new file
// cannot inherit old bytes.
std::unordered_map<std::int32_t, VagAccumEntry> g_vagAccum;
std::mutex g_vagAccumMutex;

namespace {

namespace fs = std::filesystem;

// Open flags of the guest's file library.
constexpr std::uint32_t kFioRead = 0x1;
constexpr std::uint32_t kFioWrite = 0x2;
constexpr std::uint32_t kFioAppend = 0x100;
constexpr std::uint32_t kFioCreate = 0x200;
constexpr std::uint32_t kFioTruncate = 0x400;

// The game's ROM-relative data: "../rom/..." looked up in "rom" inside the
// root, beside it, then by extension under the disc root's "rom" folder.
constexpr const char* kRomRelativePrefix = "../rom/";
constexpr const char* kRomFolder = "rom";
// Maps a file extension to a folder under the disc root's "rom": "../rom/hero.vk" may be found as
// rom/models/hero.vk. Extensions are compared after lower-casing, so they must be written here in
// lower case with the dot.
struct ExtensionFolder {
    const char* extension;
    const char* folder;
};
constexpr ExtensionFolder kExtensionFolders[] = {
    {".vk", "models"},
    {".rgb", "textures"},
    {".vkf", "fonts"},
};

void errorLine(const std::string& text) { vantorra::writeLine(stderr, text); }

// The text is copied at once, because strerror may reuse its buffer on the next call.
std::string hostErrorText(int error) { return std::strerror(error); }

// The error-code form makes a missing or unreadable path count as "no" instead of throwing.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

fs::path currentDirectoryOr(const fs::path& fallback) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec || cwd.empty()) {
        return fallback;
    }
    return cwd.lexically_normal();
}

// A lexically normal relative path that climbs above its starting folder.
bool climbsOut(const fs::path& normalRelative) {
    // Needs a normalised path, where any remaining ".." stands at the front, so the first part
    // decides. "a/../../b" normalises to "../b" and climbs; "a/../b" becomes "b" and does not.
    return !normalRelative.empty() && *normalRelative.begin() == "..";
}

// The root-join step: rest (the part after the device) under root.
std::string joinUnderRoot(const fs::path& root, const std::string& rest, bool allowFallback) {
    // After this, "\DATA\FILE.BIN;1" reads "DATA/FILE.BIN". Leading slashes have to go, as joining
    // a rooted path would discard the root.
    const std::string s = normalizePs2PathSuffix(rest);
    // A bare device such as "cdrom0:" names the root itself.
    if (s.empty()) {
        return root.lexically_normal().string();
    }
    const fs::path sPath(s);
    // A part that would replace the root when joined (a drive or a root of
    // its own on some host) is refused.
    if (sPath.has_root_name() || sPath.has_root_directory()) {
        // An empty string is the sign of refusal, which callers test for.
        return {};
    }
    const fs::path joined = (root / sPath).lexically_normal();
    // Normalised and with forward slashes, so the prefix test below works on any host and also
    // catches detours such as "x/../../rom/a".
    const std::string rel = sPath.lexically_normal().generic_string();

    // The prefix is compared without regard to case, but the rest keeps the guest's spelling,
    // which matters on case-sensitive hosts.
    if (toLowerAscii(rel).starts_with(kRomRelativePrefix)) {
        // Dropping the three characters of "../" turns "../rom/a.vk" into rom/a.vk inside the
        // root, and a file there takes precedence.
        const fs::path inside = (root / rel.substr(3)).lexically_normal();
        if (isRegularFile(inside)) {
            return inside.string();
        }
        // The search by extension is a last resort, used only when the file is neither inside the
        // root nor beside it.
        if (allowFallback && !isRegularFile(joined)) {
            const fs::path name(rel.substr(std::strlen(kRomRelativePrefix)));
            const std::string extension = toLowerAscii(name.extension().string());
            for (const ExtensionFolder& entry : kExtensionFolders) {
                if (extension == entry.extension) {
                    // Only the file name is kept, so "../rom/sub/hero.vk" is also looked up
                    // directly in the models folder.
                    const fs::path candidate = getConfiguredCdRoot() / kRomFolder / entry.folder / name.filename();
                    if (isRegularFile(candidate)) {
                        return candidate.string();
                    }
                    break;
                }
            }
        }
        // The "rom" folder beside the root; normalisation left no ".." after
        // the first, so this cannot climb any higher.
        return joined.string();
    }
    // Each climb other than the "rom" form ends here: "../save.dat" is refused, while
    // "data/../save.dat" has already become "save.dat" and passes.
    if (climbsOut(fs::path(rel))) {
        return {};
    }
    return joined.string();
}

// How many bytes from a resolved guest address to the end of its memory
// (main RAM or the scratchpad).
std::uint64_t bytesToRegionEnd(std::uint32_t address) {
    std::uint32_t offset = 0;
    bool inScratchpad = false;
    ps2ResolveGuestPointer(address, offset, inScratchpad);
    const std::uint64_t limit = inScratchpad ? PS2Memory::kScratchpadSize : PS2_RAM_SIZE;
    // An offset at or past the end gives 0, since the unsigned subtraction would otherwise wrap to
    // a huge size. In a 16 KiB scratchpad, offset 0x3FF0 leaves 16 bytes.
    return offset < limit ? limit - offset : 0;
}

// The zero-terminated guest string at address, read no further than the end
// of its memory; false when the address does not resolve or no terminator
// comes before the end.
bool readGuestPath(const std::uint8_t* rdram, std::uint32_t address, std::string& out) {
    const std::uint8_t* text = getConstMemPtr(rdram, address);
    if (text == nullptr) {
        return false;
    }
    // Limits the search for the terminator, so an unterminated string cannot lead the host past
    // the end of guest memory.
    const std::uint64_t room = bytesToRegionEnd(address);
    const void* end = std::memchr(text, 0, room);
    if (end == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(text), static_cast<const std::uint8_t*>(end) - text);
    return true;
}

// A guest buffer of up to count bytes: the host pointer and the count cut to
// what lies inside the buffer's memory. Null when it does not resolve.
std::uint8_t* guestBuffer(std::uint8_t* rdram, std::uint32_t address, std::uint32_t& count) {
    // count is both input and output. A buffer reaching past its memory is shortened rather than
    // refused, so the guest sees a short transfer. On null, count is left alone.
    std::uint8_t* buffer = getMemPtr(rdram, address);
    if (buffer != nullptr) {
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, bytesToRegionEnd(address)));
    }
    return buffer;
}

// Accepts the magic in either byte order. It reads four bytes, so callers check the length first.
bool hasVagMagic(const std::uint8_t* bytes) {
    return std::memcmp(bytes, "VAGp", 4) == 0 || std::memcmp(bytes, "pGAV", 4) == 0;
}

// Called after each successful read. A descriptor that already has a capture gets the new bytes
// appended; otherwise the data must begin with the magic to start one.
void updateVagCapture(std::int32_t fd, const std::uint8_t* bytes, std::size_t n, std::uint32_t guestAddress) {
    std::lock_guard<std::mutex> lock(g_vagAccumMutex);
    auto it = g_vagAccum.find(fd);
    if (it != g_vagAccum.end()) {
        // A chunk that would pass the limit is left out whole, which bounds the host memory a
        // capture can take.
        if (it->second.bytes.size() + n <= kVagCaptureLimit) {
            it->second.bytes.insert(it->second.bytes.end(), bytes, bytes + n);
        }
        return;
    }
    // The test looks at the start of this read, not of the file, so data found after a seek can
    // start a capture too.
    if (n < 4 || !hasVagMagic(bytes)) {
        return;
    }
    VagAccumEntry& entry = g_vagAccum[fd];
    // The address of the first chunk is kept for the whole capture; later reads do not change it.
    entry.guestAddress = guestAddress;
    // A first read above the limit leaves the entry without bytes. The size and magic are tested
    // again at hand-over.
    if (n <= kVagCaptureLimit) {
        entry.bytes.assign(bytes, bytes + n);
    }
}

std::atomic<std::uint64_t> g_vagHandOvers{0};

// Ends the capture of a closed descriptor. The lock is held during the call into the audio
// backend, so the backend must not come back into this file's capture functions.
void handOverVagCapture(std::int32_t fd, PS2Runtime* runtime) {
    std::lock_guard<std::mutex> lock(g_vagAccumMutex);
    auto it = g_vagAccum.find(fd);
    if (it == g_vagAccum.end()) {
        return;
    }
    // A reference into the map, valid only until the erase below. The backend gets a pointer to
    // these bytes, so they must stay in place until its call returns.
    const VagAccumEntry& entry = it->second;
    if (runtime != nullptr && entry.bytes.size() >= kVagMinimumSize && hasVagMagic(entry.bytes.data())) {
        runtime->audioBackend().onVagTransferFromBuffer(
            entry.bytes.data(), static_cast<std::uint32_t>(entry.bytes.size()), entry.guestAddress);
        g_vagHandOvers.fetch_add(1, std::memory_order_relaxed);
    }
    // Runs whether or not the data was handed over, so a rejected capture does not stay in memory.
    g_vagAccum.erase(it);
}

// The environment is read once, on the first call. Only the presence of the variable counts, so
// setting it to 0 also turns tracing on.
bool traceCdReads() {
    static const bool enabled = std::getenv("ZARN_TRACE_CD_READS") != nullptr;
    return enabled;
}

// fopen with the translated mode. A read-write create without truncation
// opens for update and makes the file first when it is missing, so writes
// land where the guest seeks.
std::FILE* openHostFile(const std::string& host, const std::string& mode, bool createIfMissing) {
    std::FILE* file = vantorra::openHostFile(host, mode.c_str());
    // Only a missing file is created. Other failures, such as a refused permission, go back to the
    // caller with errno as it stands.
    if (file == nullptr && createIfMissing && errno == ENOENT) {
        // Append mode creates the file without emptying it, should another process have made it in
        // the meantime.
        if (std::FILE* created = vantorra::openHostFile(host, "ab")) {
            std::fclose(created);
        }
        // If the creation failed, this attempt fails too and leaves errno for the caller's
        // message.
        file = vantorra::openHostFile(host, mode.c_str());
    }
    return file;
}

// The path of a directory call: resolved and translated, or the line and -1.
bool directoryCallPath(const std::uint8_t* rdram, R5900Context* ctx, const char* invalidLine,
                       const std::string& translateHead, bool quoteGuestPath, std::string& host) {
    // Shared first half of the directory and remove calls. On false the error line is out and -1
    // is set, so the caller just returns.
    std::string guest;
    if (!readGuestPath(rdram, getRegU32(ctx, 4), guest)) {
        errorLine(invalidLine);
        setReturnS32(ctx, -1);
        return false;
    }
    // This form allows no extension fallback, so a create or delete cannot land on a file found by
    // that search.
    host = translatePs2Path(guest.c_str());
    if (host.empty()) {
        // When quoting is asked for, translateHead ends with the opening quote and the closing one
        // is added here.
        errorLine(quoteGuestPath ? translateHead + guest + "'" : translateHead);
        setReturnS32(ctx, -1);
        return false;
    }
    return true;
}

}  // namespace

std::uint64_t vagCaptureHandOverCount() { return g_vagHandOvers.load(std::memory_order_relaxed); }

// ---- paths -------------------------------------------------------------------------

std::string toLowerAscii(std::string text) {
    // Changes only A to Z, independent of the host's locale; other bytes and the length stay the
    // same.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Removes a disc version such as the ";1" of "FILE.BIN;1". Only digits may follow the first
// semicolon: "A;", "A;1b" and "A;1;2" come back unchanged.
std::string stripIsoVersionSuffix(const std::string& text) {
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos || semicolon + 1 >= text.size()) {
        return text;
    }
    for (std::size_t i = semicolon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return text;
        }
    }
    return text.substr(0, semicolon);
}

// Turns a guest path into a relative one with forward slashes. A path made only of slashes becomes
// empty, which joinUnderRoot takes as the root.
std::string normalizePs2PathSuffix(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    text = stripIsoVersionSuffix(text);
    const std::size_t first = text.find_first_not_of('/');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The configured host root comes first, then the base directory, then the process's current
// directory. Paths are fetched on each call, so a changed configuration applies to the next
// lookup.
fs::path getConfiguredHostRoot() {
    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    if (!paths.hostRoot.empty()) {
        return paths.hostRoot;
    }
    if (!paths.baseDirectory.empty()) {
        return paths.baseDirectory;
    }
    return currentDirectoryOr(".");
}

// Without a disc root of its own, disc paths share the host root.
fs::path getConfiguredCdRoot() {
    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    if (!paths.cdRoot.empty()) {
        return paths.cdRoot;
    }
    return getConfiguredHostRoot();
}

// Unlike the other roots, its defaults add a folder: "mc0" under the base directory or, failing
// that, under the current one. If even that is unknown, the name is used as a relative path.
fs::path getConfiguredMcRoot() {
    const PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    if (!paths.memoryCardRoot.empty()) {
        return paths.memoryCardRoot;
    }
    if (!paths.baseDirectory.empty()) {
        return paths.baseDirectory / "mc0";
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec || cwd.empty()) {
        return "mc0";
    }
    return (cwd / "mc0").lexically_normal();
}

// Gives the host path for a guest path, or an empty string when the path is refused. A non-empty
// result does not mean that the file exists.
std::string translatePs2Path(const char* path, bool allowFallback) {
    if (path == nullptr || path[0] == '\0') {
        return {};
    }
    const std::string guest(path);
    const std::string lower = toLowerAscii(guest);
    // The ROM device has one file, named without regard to case; any other name on it is refused.
    if (lower.starts_with("rom0:")) {
        return lower == "rom0:romver" ? PS2Runtime::getIoPaths().romverPath.string() : std::string();
    }
    struct Device {
        const char* prefix;
        fs::path (*root)();
        bool fallbacks;
    };
    // The colon is part of each prefix, so no prefix begins another and the order of the rows does
    // not matter. Memory card paths are the ones that do without the extension fallback.
    static constexpr Device kDevices[] = {
        {"host0:", &getConfiguredHostRoot, true},
        {"host:", &getConfiguredHostRoot, true},
        {"cdrom0:", &getConfiguredCdRoot, true},
        {"cdrom:", &getConfiguredCdRoot, true},
        {"mc0:", &getConfiguredMcRoot, false},
    };
    for (const Device& device : kDevices) {
        // The match uses the lower-case copy, but the rest is cut from the original so that its
        // case survives. Both have the same length, so the position fits.
        if (lower.starts_with(device.prefix)) {
            return joinUnderRoot(device.root(), guest.substr(std::strlen(device.prefix)),
                                 allowFallback && device.fallbacks);
        }
    }
    // A host drive letter ("C:\...") names a host path outside every root.
    if (guest.size() >= 2 && guest[1] == ':') {
        return {};
    }
    // Rooted and device-less paths, and other devices (mc1:, cdfs:), lie
    // under the disc root.
    return joinUnderRoot(getConfiguredCdRoot(), guest, allowFallback);
}

std::string translatePs2Path(const char* path) { return translatePs2Path(path, false); }

// ---- descriptors -------------------------------------------------------------------

std::int32_t allocatePs2Fd(std::FILE* file) {
    // Registers an open stream, which the table then keeps until fioClose. A null stream gives -1
    // and uses up no number.
    if (file == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_fd_mutex);
    const std::int32_t fd = g_nextFd++;
    g_fileDescriptors[fd] = file;
    return fd;
}

// The caller does not own the returned stream; it is good only until fioClose closes it.
std::FILE* getHostFile(std::int32_t fd) {
    std::lock_guard<std::mutex> lock(g_fd_mutex);
    auto it = g_fileDescriptors.find(fd);
    return it != g_fileDescriptors.end() ? it->second : nullptr;
}

// Removes the table entry only. Closing the stream is the caller's job.
void releasePs2Fd(std::int32_t fd) {
    std::lock_guard<std::mutex> lock(g_fd_mutex);
    g_fileDescriptors.erase(fd);
}

// Turns guest flags into an fopen mode. Read, write, create and truncate (0x603) give "w+b"; read,
// write and create (0x203) give "r+b"; write and append (0x102) give "ab".
std::string translateFioMode(std::uint32_t flags) {
    const bool read = (flags & kFioRead) != 0;
    const bool write = (flags & kFioWrite) != 0;
    const bool append = (flags & kFioAppend) != 0;
    const bool create = (flags & kFioCreate) != 0;
    const bool truncate = (flags & kFioTruncate) != 0;
    if (read && write) {
        // Tested before append, so truncation wins when a read-write open asks for both.
        if (create && truncate) {
            return "w+b";
        }
        // Only an append makes every write go to the end.
        return (create && append) ? "a+b" : "r+b";
    }
    if (write) {
        if (append) {
            return "ab";
        }
        if (create && truncate) {
            return "wb";
        }
        // The x makes the open fail when the file already exists, so a create without truncation
        // does not empty it.
        return create ? "wbx" : "r+b";
    }
    // Without the write flag the remaining flags have no effect, and flags of 0 also open for
    // reading.
    return "rb";
}

// ---- guest calls -----------------------------------------------------------------------

void fioOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t flags = getRegU32(ctx, 5);
    std::string guest;
    if (!readGuestPath(rdram, getRegU32(ctx, 4), guest)) {
        errorLine("fioOpen error: Invalid path address");
        setReturnS32(ctx, -1);
        return;
    }
    const std::string mode = translateFioMode(flags);
    // The extension fallback is allowed for reads only, so a write cannot end up in a file the
    // guest did not name.
    const std::string host = translatePs2Path(guest.c_str(), mode == "rb");
    if (host.empty()) {
        errorLine("fioOpen error: Failed to translate path '" + guest + "'");
        setReturnS32(ctx, -1);
        return;
    }
    // The flags must be exactly "read". Testing the mode would not do, as read with create (0x201)
    // also gives "rb".
    if (toLowerAscii(guest).starts_with("rom0:") && flags != kFioRead) {
        setReturnS32(ctx, -1);
        return;
    }
    // True for read, write and create (0x203), since "r+b" alone fails on a missing file. Plain
    // read-write (0x003) still fails there.
    const bool createIfMissing = (flags & kFioCreate) != 0 && mode == "r+b";
    std::FILE* file = openHostFile(host, mode, createIfMissing);
    if (file == nullptr) {
        // Saved at once, because building the message could change errno.
        const int error = errno;
        errorLine("fioOpen error: fopen failed for '" + host + "': " + hostErrorText(error));
        setReturnS32(ctx, -1);
        return;
    }
    if (traceCdReads() && toLowerAscii(fs::path(host).extension().string()) == ".pss") {
        errorLine("[cd:pss-open] " + host);
    }
    // The stream has no owner until it is in the table, so the failure branch closes it here.
    const std::int32_t fd = allocatePs2Fd(file);
    if (fd < 0) {
        errorLine("fioOpen error: Failed to allocate PS2 file descriptor");
        std::fclose(file);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, fd);
}

void fioClose(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const auto fd = static_cast<std::int32_t>(getRegU32(ctx, 4));
    std::FILE* file = getHostFile(fd);
    if (file == nullptr) {
        errorLine("fioClose warning: Invalid PS2 file descriptor " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    // The descriptor is released and the capture handed over even if fclose reports an error; only
    // the value returned to the guest differs.
    const int closed = std::fclose(file);
    releasePs2Fd(fd);
    handOverVagCapture(fd, runtime);
    setReturnS32(ctx, closed == 0 ? 0 : -1);
}

void fioRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const auto fd = static_cast<std::int32_t>(getRegU32(ctx, 4));
    const std::uint32_t address = getRegU32(ctx, 5);
    std::uint32_t count = getRegU32(ctx, 6);
    // Cuts count to what fits in guest memory, so a read near the end of RAM returns fewer bytes
    // than asked.
    std::uint8_t* buffer = guestBuffer(rdram, address, count);
    std::FILE* file = getHostFile(fd);
    if (buffer == nullptr) {
        errorLine("fioRead error: Invalid buffer address for fd " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    if (file == nullptr) {
        errorLine("fioRead error: Invalid file descriptor " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    // Also reached when the cut leaves nothing; the stream is not touched.
    if (count == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    std::size_t n = 0;
    int error = 0;
    bool failed = false;
    {
        // Shared with fioWrite, so transfers do not interleave. It does not cover the capture
        // update below, which takes its own lock.
        std::lock_guard<std::mutex> lock(g_sys_fd_mutex);
        n = std::fread(buffer, 1, count, file);
        // A short count without an error is the end of the file and counts as success, down to 0
        // bytes. After a real error the flag is cleared, so it does not make a later short read
        // look like a failure.
        if (n < count && std::ferror(file)) {
            error = errno;
            failed = true;
            std::clearerr(file);
        }
    }
    if (failed) {
        errorLine("fioRead error: fread failed for fd " + std::to_string(fd) + ": " + hostErrorText(error));
        setReturnS32(ctx, -1);
        return;
    }
    // Reads the bytes back from guest memory, where fread has just put them.
    updateVagCapture(fd, buffer, n, address);
    setReturnS32(ctx, static_cast<std::int32_t>(n));
}

void fioWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const auto fd = static_cast<std::int32_t>(getRegU32(ctx, 4));
    std::uint32_t count = getRegU32(ctx, 6);
    const std::uint8_t* buffer = guestBuffer(rdram, getRegU32(ctx, 5), count);
    std::FILE* file = getHostFile(fd);
    // Unlike fioRead, a bad buffer or descriptor gives -1 without a log line.
    if (buffer == nullptr || file == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    if (count == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    std::size_t n = 0;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(g_sys_fd_mutex);
        n = std::fwrite(buffer, 1, count, file);
        // The stream is buffered, so a full disk may not show here but only at fclose, whose
        // failure fioClose passes on.
        if (n < count && std::ferror(file)) {
            failed = true;
            std::clearerr(file);
        }
    }
    setReturnS32(ctx, failed ? -1 : static_cast<std::int32_t>(n));
}

void fioLseek(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const auto fd = static_cast<std::int32_t>(getRegU32(ctx, 4));
    // Signed, so the guest can seek backwards: -16 with whence 2 lands 16 bytes before the end.
    const auto offset = static_cast<std::int32_t>(getRegU32(ctx, 5));
    const auto whence = static_cast<std::int32_t>(getRegU32(ctx, 6));
    std::FILE* file = getHostFile(fd);
    if (file == nullptr) {
        errorLine("fioLseek error: Invalid file descriptor " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    // Indexed by the guest's 0, 1 and 2, because the host's own constants need not have those
    // values. The range check comes before the table is used.
    constexpr int kHostWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) {
        errorLine("fioLseek error: Invalid whence value " + std::to_string(whence) + " for fd " + std::to_string(fd));
        setReturnS32(ctx, -1);
        return;
    }
    if (std::fseek(file, offset, kHostWhence[whence]) != 0) {
        const int error = errno;
        errorLine("fioLseek error: fseek failed for fd " + std::to_string(fd) + ": " + hostErrorText(error));
        setReturnS32(ctx, -1);
        return;
    }
    // The guest is given the new position from the start of the file, whichever whence it used.
    const long position = std::ftell(file);
    if (position < 0) {
        const int error = errno;
        errorLine("fioLseek error: ftell failed after fseek for fd " + std::to_string(fd) + ": " +
                  hostErrorText(error));
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, static_cast<std::int32_t>(position));
}

void fioMkdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string host;
    if (!directoryCallPath(rdram, ctx, "fioMkdir error: Invalid path address",
                           "fioMkdir error: Failed to translate path '", true, host)) {
        return;
    }
    std::error_code ec;
    // Creates one level only, so a missing parent is an error. A folder that already exists sets
    // no error, and the guest gets 0.
    fs::create_directory(host, ec);
    if (ec) {
        errorLine("fioMkdir error: create_directory failed for '" + host + "': " + ec.message());
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

void fioChdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string host;
    if (!directoryCallPath(rdram, ctx, "fioChdir error: Invalid path address",
                           "fioChdir error: Failed to translate path '", true, host)) {
        return;
    }
    std::error_code ec;
    // Changes the directory of the whole host process. Guest paths are still resolved under their
    // roots, which move with it only where they fall back to the current directory.
    fs::current_path(host, ec);
    if (ec) {
        errorLine("fioChdir error: current_path failed for '" + host + "': " + ec.message());
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

void fioRmdir(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string host;
    if (!directoryCallPath(rdram, ctx, "fioRmdir error: Invalid path address",
                           "fioRmdir error: Failed to translate path '", true, host)) {
        return;
    }
    std::error_code ec;
    // remove returns false without setting an error when nothing was there, so both results are
    // tested. A folder that still has contents is an error.
    const bool removed = fs::remove(host, ec);
    if (!removed || ec) {
        errorLine("fioRmdir error: remove failed for '" + host + "': " + ec.message());
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

void fioRemove(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string host;
    if (!directoryCallPath(rdram, ctx, "fioRemove error: Invalid path", "fioRemove error: Path translate fail",
                           false, host)) {
        return;
    }
    std::error_code ec;
    // The same host call as in fioRmdir, so an empty folder is removed here too, and a missing
    // file gives -1.
    const bool removed = fs::remove(host, ec);
    if (!removed || ec) {
        errorLine("fioRemove error: remove failed for '" + host + "': " + ec.message());
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, 0);
}

// Status queries are not answered: -1 always, the buffer left alone.
void fioGetstat(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // The checks only choose which error line is printed; a request that passes them all gets -1
    // without one.
    std::string guest;
    if (!readGuestPath(rdram, getRegU32(ctx, 4), guest)) {
        errorLine("fioGetstat error: Invalid path addr");
    } else if (getMemPtr(rdram, getRegU32(ctx, 5)) == nullptr) {
        errorLine("fioGetstat error: Invalid buffer addr");
    } else if (translatePs2Path(guest.c_str()).empty()) {
        errorLine("fioGetstat error: Bad path translate");
    }
    setReturnS32(ctx, -1);
}

}  // namespace ps2_syscalls
