// The guest C library's formatted output and file streams. The printf family
// formats with the guest printf engine and puts the text into guest memory
// (sprintf, snprintf, vsprintf), a host file (fprintf, vfprintf) or the host's
// standard output (printf, printf_r, puts). fopen gives the guest numbered
// handles to host files; a guest path goes through the kernel's device-path
// layer, so it names a file under the host, disc or memory-card root and
// never reaches the host unchanged. Transfers stay inside the guest region of
// their buffer.
//
// Failures are one line each on standard error and a result in v0; nothing
// throws to the guest.
#include "ps2_libc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "capped_log.h"
#include "io_paths.h"
#include "ps2_kernel.h"
#include "ps2_memory.h"
#include "ps2_printf.h"
#include "ps2_runtime.h"
#include "ps2_write_watch.h"

namespace ps2_stubs {

namespace {

using vantorra::hex;

// Bounds the guest string read for a format and also for fopen's path; fopen's mode string has its
// own smaller bound.
constexpr std::uint64_t kFormatLimit = 1024;
// printf and printf_r cut before printing and return the cut length: a text of 3000 characters
// prints 2048 and gives 2048 in v0.
constexpr std::size_t kPrintfTextLimit = 2048;
// One below 256, so the stored text and its NUL take at most 256 guest bytes.
constexpr std::size_t kSprintfTextLimit = 255;

// Maps each guest handle to its open host file. An entry lives from fopen to fclose, and the map
// holds the pointer that fclose closes.
std::map<std::uint32_t, std::FILE*> g_file_map;
// The next number to try, not necessarily a free one. It skips 0, because 0 is what fopen returns
// on failure and what fflush takes as "all streams".
std::uint32_t g_next_file_handle = 1;
// Guards the map and the counter together. It is not recursive, so code that holds it must not
// call get_file_ptr or openGuestStreamCount.
std::mutex g_file_mutex;

// Guest arguments start at register 4, so index 0 reads register 4 and index 3 reads register 7.
std::uint32_t arg(const R5900Context* ctx, int index) { return getRegU32(ctx, 4 + index); }

void errorLine(const std::string& text) { vantorra::writeLine(stderr, text); }

const char* flag(bool valid) { return valid ? "1" : "0"; }

std::string readFormat(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address) {
    return readPs2CStringBounded(rdram, runtime, address, kFormatLimit);
}

// The text of printf and printf_r goes to the host's standard output.
void writeToStdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Without the flush the text could sit in the host's buffer and appear after later lines on
    // standard error.
    std::fflush(stdout);
}

// Stores bytes in up to two passes: first through host pointers, looked up afresh for each byte,
// then, if some byte has no host pointer, through the runtime's memory interface. A false result
// does not mean that nothing was stored: bytes written before the failure stay.
bool writeGuestBytes(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t address, const std::uint8_t* bytes,
                     std::size_t length) {
    // An empty write succeeds whatever the address, even without a runtime.
    if (bytes == nullptr || length == 0) {
        return true;
    }
    bool fast = true;
    for (std::size_t i = 0; i < length; ++i) {
        // The sum is taken in 64 bits so that running off the top of the address space is seen
        // instead of wrapping to 0. From 0xFFFF'FFFE, i = 2 gives 0x1'0000'0000 and the write
        // fails.
        const std::uint64_t at = std::uint64_t{address} + i;
        if (at > 0xFFFF'FFFFu) {
            return false;
        }
        std::uint8_t* p = getMemPtr(rdram, static_cast<std::uint32_t>(at));
        if (p == nullptr) {
            fast = false;
            break;
        }
        *p = bytes[i];
    }
    if (fast) {
        return true;
    }
    if (runtime == nullptr) {
        return false;
    }
    // write8 may throw for an address it does not accept; the exception becomes a false result
    // here, so the caller can report it and set v0.
    try {
        // Starts again from the first byte, not from the one that stopped the first pass; bytes
        // already stored are written once more with the same values.
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t at = std::uint64_t{address} + i;
            if (at > 0xFFFF'FFFFu) {
                return false;
            }
            runtime->memory().write8(static_cast<std::uint32_t>(at), bytes[i]);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The caller holds g_file_mutex.
std::uint32_t generate_file_handle() {
    std::uint32_t candidate = 0;
    // Tries numbers until one is neither 0 nor still open. After the counter has gone round, a
    // long-lived stream may still own a low number, and handing it out again would replace that
    // stream's entry.
    do {
        candidate = g_next_file_handle;
        // Unsigned arithmetic wraps, so after 0xFFFF'FFFF the next candidate is 1, not 0.
        g_next_file_handle = g_next_file_handle + 1 == 0 ? 1 : g_next_file_handle + 1;
    } while (candidate == 0 || g_file_map.count(candidate) != 0);
    return candidate;
}

// Gives null for handle 0 and for a handle that is not open, so callers need only one test. It
// takes g_file_mutex itself, so a caller must not already hold it.
std::FILE* get_file_ptr(std::uint32_t handle) {
    if (handle == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_file_mutex);
    const auto it = g_file_map.find(handle);
    return it != g_file_map.end() ? it->second : nullptr;
}

// The guest room from an address to the end of its region, as a byte count
// of a transfer of size x count (never more than the guest asked for).
std::size_t boundedElements(std::uint32_t address, std::uint32_t size, std::uint32_t count) {
    // The size must not be 0, since it divides here; transfer checks that first. The division
    // rounds down to whole elements: with 100 bytes of room, size 16 and count 10, 100 / 16 gives
    // 6, so 6 elements (96 bytes) are moved.
    const std::uint64_t room = guestContiguousBytes(address);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, room / size));
}

// sprintf and vsprintf: the text cut to 255 characters, stored with its NUL.
void storeCutText(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* name, std::string text,
                  bool trace) {
    // The destination is the first guest argument of both callers, so it is read here and not
    // passed in.
    const std::uint32_t dst = arg(ctx, 0);
    // The cut comes before both the store and the result: a text of 300 characters stores 255 plus
    // the NUL and returns 255, not 300.
    if (text.size() > kSprintfTextLimit) {
        text.resize(kSprintfTextLimit);
    }
    // c_str() guarantees a NUL after the last character, which makes reading size() + 1 bytes
    // valid.
    if (!writeGuestBytes(rdram, runtime, dst, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                         text.size() + 1)) {
        errorLine(std::string(name) + " error: Failed to write destination buffer at " + hex(dst));
        setReturnS32(ctx, -1);
        return;
    }
    // sprintf asks for the trace and vsprintf does not. It runs only after a successful write and
    // covers the NUL as well.
    if (trace) {
        ps2TraceGuestRangeWrite(rdram, dst, static_cast<std::uint32_t>(text.size() + 1), name, ctx);
    }
    setReturnS32(ctx, static_cast<std::int32_t>(text.size()));
}

// fprintf and vfprintf: the whole text into the handle's host file.
template <typename Format>
void printToStream(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* name, Format format) {
    // The format parameter is a callable that turns the host copy of the format text into the
    // finished text. fprintf's takes values from the guest's registers, vfprintf's from a va_list;
    // the checks and the output are shared. It runs only once the handle and the address have
    // passed.
    const std::uint32_t handle = arg(ctx, 0);
    const std::uint32_t formatAddress = arg(ctx, 1);
    std::FILE* file = get_file_ptr(handle);
    if (file == nullptr || formatAddress == 0) {
        errorLine(std::string(name) + " error: Invalid file handle or format address." + " Handle: " + hex(handle) +
                  " (file valid: " + flag(file != nullptr) + ")" + ", Format: " + hex(formatAddress));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string formatText = readFormat(rdram, runtime, formatAddress);
    const std::string text = format(formatText.c_str());
    // The text goes through "%s" because it is already formatted: a percent sign left in it, as
    // from a guest "100%%", must not be read as a conversion by the host. The host's result, a
    // character count or a negative value, goes to v0.
    setReturnS32(ctx, std::fprintf(file, "%s", text.c_str()));
}

// The modes of the C standard ("r", "w+b", "ab+", "wx", ...): what a guest
// may ask of the host's fopen. Other letters would carry host-specific
// meanings.
bool isStandardMode(const std::string& mode) {
    // Four characters is the longest valid form, as in "w+bx". The empty test comes first because
    // mode[0] is used right after it.
    if (mode.empty() || mode.size() > 4 || std::strchr("rwa", mode[0]) == nullptr) {
        return false;
    }
    bool plus = false;
    bool binary = false;
    // After the first letter, '+' and 'b' may come in either order but only once each: "r+b" and
    // "rb+" pass, "r++" and "rt" do not.
    for (std::size_t i = 1; i < mode.size(); ++i) {
        const char c = mode[i];
        // An 'x' settles the answer at once: "wx" and "wb+x" pass, while "wxb" fails because 'x'
        // is not last and "ax" because the mode does not start with 'w'.
        if (c == 'x') {
            // Exclusive creation: write modes only, as the last letter.
            return mode[0] == 'w' && i + 1 == mode.size();
        }
        // Points at the flag that belongs to this letter, or is null for a letter that is not
        // allowed; the null test below must therefore come before the dereference.
        bool* seen = c == '+' ? &plus : (c == 'b' ? &binary : nullptr);
        if (seen == nullptr || *seen) {
            return false;
        }
        *seen = true;
    }
    return true;
}

}  // namespace

// Counts handles that fopen has given out and fclose has not yet removed.
std::uint32_t openGuestStreamCount() {
    std::lock_guard<std::mutex> lock(g_file_mutex);
    return static_cast<std::uint32_t>(g_file_map.size());
}

// ---- formatted output ----------------------------------------------------------------------

void printf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t formatAddress = arg(ctx, 0);
    if (formatAddress == 0) {
        errorLine("printf error: Invalid format string address provided: " + hex(formatAddress));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readFormat(rdram, runtime, formatAddress);
    // The last argument is the number of leading guest arguments that are not values for the
    // format. Here it is 1, for the format itself; printf_r, sprintf and fprintf pass 2 and
    // snprintf passes 3. A wrong number would shift every conversion to the wrong register.
    std::string text = formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 1);
    if (text.size() > kPrintfTextLimit) {
        text.resize(kPrintfTextLimit);
    }
    writeToStdout(text);
    setReturnS32(ctx, static_cast<std::int32_t>(text.size()));
}

// Works like printf with everything one argument later: the format is argument 1 and the values
// start at argument 2. Argument 0 is not used.
void printf_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t formatAddress = arg(ctx, 1);
    if (formatAddress == 0) {
        errorLine("printf_r error: Invalid format string address provided: " + hex(formatAddress));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readFormat(rdram, runtime, formatAddress);
    std::string text = formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 2);
    if (text.size() > kPrintfTextLimit) {
        text.resize(kPrintfTextLimit);
    }
    writeToStdout(text);
    setReturnS32(ctx, static_cast<std::int32_t>(text.size()));
}

// Only the format address is checked here; whether the destination can be written is found out by
// storeCutText, which then returns -1.
void sprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t formatAddress = arg(ctx, 1);
    if (formatAddress == 0) {
        errorLine(std::string("sprintf error: Invalid format address provided.") + " Dest: " + hex(arg(ctx, 0)) +
                  ", Format: " + hex(formatAddress));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readFormat(rdram, runtime, formatAddress);
    storeCutText(rdram, ctx, runtime, "sprintf", formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 2),
                 true);
}

// Argument 2 is the guest address of a va_list, so the values come from guest memory and the
// register context is not passed to the formatter.
void vsprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t formatAddress = arg(ctx, 1);
    if (formatAddress == 0) {
        errorLine(std::string("vsprintf error: Invalid address provided.") + " Dest: " + hex(arg(ctx, 0)) +
                  ", Format: " + hex(formatAddress));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readFormat(rdram, runtime, formatAddress);
    storeCutText(rdram, ctx, runtime, "vsprintf",
                 formatPs2StringWithVaList(rdram, runtime, format.c_str(), arg(ctx, 2)), false);
}

void snprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t dst = arg(ctx, 0);
    const std::uint32_t size = arg(ctx, 1);
    const std::uint32_t formatAddress = arg(ctx, 2);
    if (formatAddress == 0) {
        errorLine(std::string("snprintf error: Invalid address provided or size is zero.") + " Dest: " + hex(dst) +
                  ", Format: " + hex(formatAddress) + ", Size: " + std::to_string(size));
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readFormat(rdram, runtime, formatAddress);
    const std::string text = formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 3);
    // The result is the length of the whole text, not of the stored part, so the guest can tell
    // that its buffer was too small. It is set before the size test so that a size of 0 returns it
    // too; a failed write replaces it with -1.
    setReturnS32(ctx, static_cast<std::int32_t>(text.size()));
    // A size of 0 leaves the destination untouched, and returning here also keeps size - 1u below
    // from wrapping to 0xFFFF'FFFF.
    if (size == 0) {
        return;
    }
    // Leaves one byte for the NUL: with size 4 and the text "abcdef", n is 3, "abc" and a NUL are
    // stored, and v0 holds 6.
    const std::size_t n = std::min<std::size_t>(size - 1u, text.size());
    std::string stored = text.substr(0, n);
    if (!writeGuestBytes(rdram, runtime, dst, reinterpret_cast<const std::uint8_t*>(stored.c_str()), n + 1)) {
        errorLine("snprintf error: Failed to write destination buffer at " + hex(dst));
        setReturnS32(ctx, -1);
        return;
    }
    ps2TraceGuestRangeWrite(rdram, dst, static_cast<std::uint32_t>(n + 1), "snprintf", ctx);
}

void fprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    printToStream(rdram, ctx, runtime, "fprintf", [&](const char* format) {
        return formatPs2StringWithArgs(rdram, ctx, runtime, format, 2);
    });
}

void vfprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Read up front; the lambda below captures by reference, which is fine because printToStream
    // calls it before returning.
    const std::uint32_t vaList = arg(ctx, 2);
    printToStream(rdram, ctx, runtime, "vfprintf", [&](const char* format) {
        return formatPs2StringWithVaList(rdram, runtime, format, vaList);
    });
}

void puts(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t address = arg(ctx, 0);
    const std::uint8_t* p = getConstMemPtr(rdram, address);
    if (p == nullptr) {
        errorLine("puts error: Invalid address provided: " + hex(address));
        setReturnS32(ctx, -1);
        return;
    }
    // The string ends at its NUL or at the end of its region.
    const std::size_t room = guestContiguousBytes(address);
    // The search is limited to the room in the region because the scan runs over host memory
    // through a single pointer.
    const void* nul = std::memchr(p, 0, room);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : room;
    // The copy supplies the terminating NUL that std::puts needs when the region ended before one
    // was found.
    const std::string text(reinterpret_cast<const char*>(p), length);
    const int result = std::puts(text.c_str());
    std::fflush(stdout);
    // The host may return any non-negative value on success, so it is reduced to 0 for the guest.
    // std::puts adds the newline itself.
    setReturnS32(ctx, result >= 0 ? 0 : -1);
}

// ---- streams ---------------------------------------------------------------------------------

void fopen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::uint32_t pathAddress = arg(ctx, 0);
    const std::uint32_t modeAddress = arg(ctx, 1);
    // Both pointers are tested before either string is read, so the error line can say which one
    // is bad.
    const bool pathValid = getConstMemPtr(rdram, pathAddress) != nullptr;
    const bool modeValid = getConstMemPtr(rdram, modeAddress) != nullptr;
    if (!pathValid || !modeValid) {
        errorLine(std::string("fopen error: Invalid address provided for path or mode.") + " Path: " +
                  hex(pathAddress) + " (host ptr valid: " + flag(pathValid) + ")" + ", Mode: " + hex(modeAddress) +
                  " (host ptr valid: " + flag(modeValid) + ")");
        setReturnS32(ctx, 0);
        return;
    }
    const std::string path = readPs2CStringBounded(rdram, runtime, pathAddress, kFormatLimit);
    const std::string mode = readPs2CStringBounded(rdram, runtime, modeAddress, 16);
    // Reports the failure and sets the null handle, but returns only from the lambda, so each use
    // must be followed by a return from fopen.
    const auto fail = [&](const char* reason) {
        errorLine("ps2_stub fopen error: Failed to open '" + path + "' with mode '" + mode + "'. Error: " + reason);
        setReturnS32(ctx, 0);
    };
    if (!isStandardMode(mode)) {
        fail(std::strerror(EINVAL));
        return;
    }
    // Reads may fall back to the ROM-relative places the kernel's file calls
    // search; writes land exactly where the path says.
    const bool readOnly = mode[0] == 'r' && mode.find('+') == std::string::npos;
    const std::string host = ps2_syscalls::translatePs2Path(path.c_str(), readOnly);
    if (host.empty()) {
        fail("the path names no file under the guest's device roots");
        return;
    }
    // The host open runs before the mutex is taken, so a slow open does not hold up lookups of
    // other handles.
    std::FILE* file = vantorra::openHostFile(host, mode.c_str());
    if (file == nullptr) {
        // errno is read before fail builds its message, since later library calls could change it.
        fail(std::strerror(errno));
        return;
    }
    // One lock covers both choosing the number and inserting it; otherwise two threads could be
    // given the same handle.
    std::lock_guard<std::mutex> lock(g_file_mutex);
    const std::uint32_t handle = generate_file_handle();
    g_file_map[handle] = file;
    setReturnU32(ctx, handle);
}

void fclose(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t handle = arg(ctx, 0);
    // Handle 0 is what a failed fopen returned; closing it does nothing and counts as success.
    if (handle == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    // The lock is held from the lookup to the erase, which is why the map is searched directly:
    // get_file_ptr would lock the same mutex again.
    std::lock_guard<std::mutex> lock(g_file_mutex);
    const auto it = g_file_map.find(handle);
    if (it == g_file_map.end()) {
        errorLine("ps2_stub fclose error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    const int result = std::fclose(it->second);
    // The entry goes even if the host reports an error, because a FILE pointer must not be used
    // after fclose whatever its result.
    g_file_map.erase(it);
    setReturnS32(ctx, result);
}

namespace {

// fread and fwrite: whole elements, as many as the guest asked for and the
// buffer's region holds.
template <bool Reading>
void transfer(std::uint8_t* rdram, R5900Context* ctx, const char* name) {
    const std::uint32_t buffer = arg(ctx, 0);
    const std::uint32_t size = arg(ctx, 1);
    const std::uint32_t count = arg(ctx, 2);
    const std::uint32_t handle = arg(ctx, 3);
    // The cast only gives both directions one pointer type; when Reading is false, fwrite merely
    // reads through it.
    std::uint8_t* p = Reading ? getMemPtr(rdram, buffer) : const_cast<std::uint8_t*>(getConstMemPtr(rdram, buffer));
    std::FILE* file = get_file_ptr(handle);
    // Must come before boundedElements, which divides by the size. A size or count of 0 also ends
    // here, with the error line and a result of 0.
    if (p == nullptr || file == nullptr || size == 0 || count == 0) {
        errorLine(std::string(name) + " error: Invalid arguments." + " Ptr: " + hex(buffer) +
                  " (host ptr valid: " + flag(p != nullptr) + ")" + ", Handle: " + hex(handle) +
                  " (file valid: " + flag(file != nullptr) + ")" + ", Size: " + std::to_string(size) +
                  ", Count: " + std::to_string(count));
        setReturnS32(ctx, 0);
        return;
    }
    const std::size_t elements = boundedElements(buffer, size, count);
    // The result counts elements, not bytes, and is smaller than the request at end of file, on a
    // host error, or when the region ends first.
    const std::size_t done = Reading ? std::fread(p, size, elements, file) : std::fwrite(p, size, elements, file);
    setReturnU32(ctx, static_cast<std::uint32_t>(done));
}

}  // namespace

void fread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer<true>(rdram, ctx, "fread"); }

void fwrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer<false>(rdram, ctx, "fwrite"); }

void fseek(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t handle = arg(ctx, 0);
    // The offset is signed: a guest value of 0xFFFF'FFFC moves 4 bytes back.
    const std::int32_t offset = static_cast<std::int32_t>(arg(ctx, 1));
    const std::int32_t whence = static_cast<std::int32_t>(arg(ctx, 2));
    std::FILE* file = get_file_ptr(handle);
    if (file == nullptr) {
        errorLine("fseek error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    // Checked before whence is used as an index into the three-entry table below.
    if (whence < 0 || whence > 2) {
        errorLine("fseek error: Invalid whence value: " + std::to_string(whence));
        setReturnS32(ctx, -1);
        return;
    }
    // Translates the guest's 0, 1 and 2 by position, since the C standard does not fix the values
    // of the host's SEEK macros.
    constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    setReturnS32(ctx, std::fseek(file, offset, kWhence[whence]));
}

void ftell(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t handle = arg(ctx, 0);
    std::FILE* file = get_file_ptr(handle);
    if (file == nullptr) {
        errorLine("ftell error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    const long position = std::ftell(file);
    // Gives -1 both for a host error and for a position that does not fit in 32 bits. The sign is
    // tested first: where long has 32 bits, -1 converts to 0xFFFF'FFFF and would pass the second
    // test.
    if (position < 0 || static_cast<unsigned long>(position) > 0xFFFF'FFFFul) {
        setReturnS32(ctx, -1);
        return;
    }
    setReturnU32(ctx, static_cast<std::uint32_t>(position));
}

void fflush(std::uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::uint32_t handle = arg(ctx, 0);
    // A null stream makes the host flush all its open output streams, not only those opened by the
    // guest.
    if (handle == 0) {
        setReturnS32(ctx, std::fflush(nullptr));
        return;
    }
    std::FILE* file = get_file_ptr(handle);
    if (file == nullptr) {
        errorLine("fflush error: Invalid file handle " + hex(handle));
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, std::fflush(file));
}

}  // namespace ps2_stubs
