// The Windows-only paths: thread names through SetThreadDescription,
// wide-character environment reads with non-ASCII values, guest paths under
// drive-letter roots with backslashes, and files opened in binary mode.
// Runs in the Windows build (under wine in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_platform.h"
#include "probe_settings.h"
#include "ps2_kernel.h"
#include "ps2_runtime.h"
#include "startup_settings.h"

// After the runtime's headers: windows.h defines macros named like some of
// their constants.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

namespace fs = std::filesystem;

// ---- thread names --------------------------------------------------------------

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Looked up at run time because older Windows lacks the function, and a direct import would keep
// the whole test program from starting. GetModuleHandleW adds no reference to the module, so there
// is nothing to release.
GetThreadDescriptionFn getThreadDescription() {
    for (const wchar_t* module : {L"Kernel32.dll", L"KernelBase.dll"}) {
        if (HMODULE handle = GetModuleHandleW(module)) {
            if (FARPROC proc = GetProcAddress(handle, "GetThreadDescription")) {
                // Going through void* avoids the compiler's warning about casting between
                // unrelated function types.
                return reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
            }
        }
    }
    return nullptr;
}

// The name a fresh thread carries after naming itself `name`.
std::optional<std::wstring> nameOfThreadNamed(const char* name) {
    const GetThreadDescriptionFn get = getThreadDescription();
    // An empty result lets the caller skip the test instead of failing it.
    if (get == nullptr) {
        return std::nullopt;
    }
    std::optional<std::wstring> result;
    // A thread of its own is used because the name is set on the calling thread; the test runner's
    // thread keeps its name.
    std::thread worker([&] {
        ThreadNaming::SetCurrentThreadName(name);
        PWSTR text = nullptr;
        // Windows allocates the text and the caller must free it with LocalFree, so it is copied
        // into result first.
        if (SUCCEEDED(get(GetCurrentThread(), &text)) && text != nullptr) {
            result = std::wstring(text);
            LocalFree(text);
        }
    });
    // The worker writes result through a reference. Joining makes that write visible here and must
    // come before the locals go out of scope; destroying a joinable std::thread would also end the
    // process.
    worker.join();
    return result;
}

TEST(WindowsThreadNames, NameReachesTheThreadWidenedByteByByte) {
    const auto plain = nameOfThreadNamed("GameThread");
    // Checked once, for the first name. In the comparisons below an empty result counts as a
    // mismatch.
    if (!plain) {
        GTEST_SKIP() << "this Windows has no GetThreadDescription";
    }
    EXPECT_EQ(*plain, L"GameThread");
    // No 15-character cut as on Linux.
    EXPECT_EQ(nameOfThreadNamed("VSyncWorkerThreadWithALongName"), std::wstring(L"VSyncWorkerThreadWithALongName"));
    // Each byte becomes one wide character: 0xE9 is U+00E9, not a negative
    // value and not a UTF-8 decode.
    EXPECT_EQ(nameOfThreadNamed("Caf\xE9"), std::wstring(L"Caf\u00E9"));
    // These two bytes are the UTF-8 form of U+00E4, so a decoding implementation would give one
    // character here instead of two.
    EXPECT_EQ(nameOfThreadNamed("\xC3\xA4"), std::wstring(L"\u00C3\u00A4"));
}

// ---- wide environment reads -----------------------------------------------------

// Sets (or, with nullptr, removes) a variable for one test and puts the old
// value back afterwards.
class ScopedEnv {
public:
    // The old value has to be read before the new one is set. A variable that exists but is empty
    // still reports a needed size of 1, for the terminator, so it is saved as an empty string and
    // later restored as such, not removed.
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
        const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
        if (needed > 0) {
            std::wstring old(needed, L'\0');
            // The first call counts the terminator and the second does not: for "abc" they return
            // 4 and 3. The resize cuts the extra character off.
            old.resize(GetEnvironmentVariableW(name, old.data(), needed));
            old_ = old;
        }
        SetEnvironmentVariableW(name, value);
    }
    // A null value deletes the variable, which is the right restoration when it was not set
    // before.
    ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    // A copy would restore the variable a second time, possibly over a value set in between.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    // Empty when the variable did not exist.
    std::optional<std::wstring> old_;
};

TEST(WindowsEnvironment, NonAsciiValuesAreReadAsWideCharacters) {
    {
        // Latin letters with marks and Japanese characters together do not fit a Western ANSI code
        // page, so a detour through one would damage the value. The block scope restores the
        // variable before the next case starts.
        ScopedEnv env(L"ZARN_PROBE_FRAME", L"C:\\Bilder\\Z\u00E4rn \u00D6skel \u65E5\u672C.ppm");
        // The text form is UTF-8, whatever the ANSI code page is.
        EXPECT_EQ(vantorra::host::readEnv("ZARN_PROBE_FRAME"),
                  std::string("C:\\Bilder\\Z\xC3\xA4rn \xC3\x96skel \xE6\x97\xA5\xE6\x9C\xAC.ppm"));
        const auto path = vantorra::host::readEnvPath("ZARN_PROBE_FRAME");
        ASSERT_TRUE(path.has_value());
        // Compared as wide text, so no narrow conversion in the test can hide a loss.
        EXPECT_EQ(path->wstring(), L"C:\\Bilder\\Z\u00E4rn \u00D6skel \u65E5\u672C.ppm");
        EXPECT_TRUE(vantorra::host::envPresent("ZARN_PROBE_FRAME"));

        // The probe's frame setting keeps the wide path intact.
        vantorra::ProbeSettings settings;
        ASSERT_EQ(vantorra::readProbeRunSettings(settings, 100, vantorra::processEnvironment()), 0);
        ASSERT_TRUE(settings.framePath.has_value());
        EXPECT_EQ(settings.framePath->wstring(), L"C:\\Bilder\\Z\u00E4rn \u00D6skel \u65E5\u672C.ppm");
        // The suffix takes the place of the ".ppm" extension; it is not appended after it.
        EXPECT_EQ(vantorra::probeFrameName(*settings.framePath, ".0001.ppm").wstring(),
                  L"C:\\Bilder\\Z\u00E4rn \u00D6skel \u65E5\u672C.0001.ppm");
    }
    {
        ScopedEnv env(L"ZARN_PROBE_FRAME", nullptr);
        EXPECT_FALSE(vantorra::host::readEnv("ZARN_PROBE_FRAME").has_value());
        EXPECT_FALSE(vantorra::host::readEnvPath("ZARN_PROBE_FRAME").has_value());
        EXPECT_FALSE(vantorra::host::envPresent("ZARN_PROBE_FRAME"));
    }
    {
        // Set but empty: present as a text, absent as a path.
        ScopedEnv env(L"ZARN_PROBE_FRAME", L"");
        // An empty optional does not equal an empty string, so this comparison also proves that
        // the variable was reported as present.
        EXPECT_EQ(vantorra::host::readEnv("ZARN_PROBE_FRAME"), std::string());
        EXPECT_FALSE(vantorra::host::readEnvPath("ZARN_PROBE_FRAME").has_value());
    }
}

// Gives each test a fresh folder with a non-ASCII name and restores the runtime's I/O paths
// afterwards. Those are set through static calls, so a test that changes them would otherwise
// affect the ones that follow.
class WindowsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id keeps parallel runs apart and the test name keeps tests apart. Widening
        // the name character by character is enough because test names are ASCII identifiers.
        top = fs::temp_directory_path() /
              (L"vantorra_win_\u00C5sa_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
               std::wstring(name.begin(), name.end()));
        // Process ids are reused, so an earlier run that broke off may have left a folder with
        // this name.
        fs::remove_all(top);
        fs::create_directories(top);
        savedPaths = PS2Runtime::getIoPaths();
    }
    void TearDown() override {
        PS2Runtime::setIoPaths(savedPaths);
        // Windows refuses to delete a file that is still open. With the error code, such a failure
        // leaves the folder behind instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    static void writeFile(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // Binary mode matters to the ROMVER test, which counts bytes: in text mode each newline
        // would become CR LF, and its 15-byte file would reach the accepted 16 bytes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string readFile(const fs::path& path) {
        // A file that cannot be opened reads as an empty string, so a comparison with expected
        // content fails.
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path top;
    PS2Runtime::IoPaths savedPaths;
};

TEST_F(WindowsFolder, LocalAppDataAndRomverTakeNonAsciiPaths) {
    const fs::path appData = top / L"AppData \u00C9t\u00E9" / L"Local";
    const fs::path romver = top / L"r\u00F6mver \u4E2D";
    writeFile(romver, "0160EC20010704\n\n");  // 16 bytes
    // Both variables stay set until the test ends, so the second call below sees them too.
    ScopedEnv local(L"LOCALAPPDATA", appData.wstring().c_str());
    ScopedEnv rom(L"ZARN_ROMVER", romver.wstring().c_str());
    PS2Runtime::IoPaths paths;
    // A preset that must be replaced: the check below expects the folder under LOCALAPPDATA.
    paths.memoryCardRoot = top / "mc0";
    ASSERT_TRUE(vantorra::applyHostPathSettings(paths, std::nullopt));
    EXPECT_EQ(paths.memoryCardRoot.wstring(), (appData / L"Vantorra" / L"Saves").wstring());
    // Both sides are normalized, so differences in separators do not count.
    EXPECT_EQ(fs::path(paths.romverPath).lexically_normal().wstring(), romver.lexically_normal().wstring());

    // A ROMVER of the wrong size is refused.
    writeFile(romver, "0160EC20010704\n");
    // Fourteen characters and one newline make 15 bytes, one short.
    PS2Runtime::IoPaths again;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vantorra::applyHostPathSettings(again, std::nullopt));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ZARN_ROMVER must point to an extracted 16-byte ROMVER file\n");
}

// ---- drive letters and backslashes ------------------------------------------------

TEST_F(WindowsFolder, GuestPathsResolveUnderDriveLetterRoots) {
    // The test creates none of these folders; it compares only the returned text.
    PS2Runtime::IoPaths paths;
    paths.hostRoot = L"C:\\Games\\Zarn\\host";
    paths.cdRoot = L"D:\\Disc";
    paths.memoryCardRoot = L"C:\\Users\\Me\\AppData\\Local\\Vantorra\\Saves";
    PS2Runtime::setIoPaths(paths);
    struct Case {
        const char* guest;
        const wchar_t* host;  // empty: refused
    };
    // The accepted cases cover both separators, the ";1" version suffix being dropped, a doubled
    // leading backslash counting as one, and a path without a device going to the disc root. In
    // the last refused case the path goes down one folder and up two, ending one level above the
    // root.
    const Case cases[] = {
        {"host0:data\\save.bin", L"C:\\Games\\Zarn\\host\\data\\save.bin"},
        {"host0:data/save.bin", L"C:\\Games\\Zarn\\host\\data\\save.bin"},
        {"cdrom0:\\DATA\\MOVIE.PSS;1", L"D:\\Disc\\DATA\\MOVIE.PSS"},
        {"cdrom0:\\\\SYSTEM.CNF;1", L"D:\\Disc\\SYSTEM.CNF"},
        {"mc0:BESLES\\icon.sys", L"C:\\Users\\Me\\AppData\\Local\\Vantorra\\Saves\\BESLES\\icon.sys"},
        {"\\MODULES\\SIO2MAN.IRX", L"D:\\Disc\\MODULES\\SIO2MAN.IRX"},
        // Nothing leaves its root: no drive letters, no climbing out.
        {"C:\\Windows\\win.ini", L""},
        {"host0:C:\\Windows\\win.ini", L""},
        {"host0:..\\..\\secret.txt", L""},
        {"cdrom0:\\DATA\\..\\..\\x", L""},
    };
    for (const Case& c : cases) {
        const std::string host = ps2_syscalls::translatePs2Path(c.guest);
        // All the paths are ASCII, so the conversion from narrow text does not depend on the code
        // page.
        EXPECT_EQ(fs::path(host).wstring(), std::wstring(c.host)) << c.guest;
    }
}

// ---- binary file modes --------------------------------------------------------------

TEST_F(WindowsFolder, GuestFilesKeepLineEndsAndControlBytes) {
    // Every C-library mode the guest's open flags map to is a binary one.
    const std::uint32_t flagSets[] = {0x1, 0x2, 0x3, 0x2 | 0x200, 0x2 | 0x200 | 0x400, 0x3 | 0x200 | 0x400,
                                      0x2 | 0x100, 0x3 | 0x100 | 0x200};
    for (std::uint32_t flags : flagSets) {
        EXPECT_NE(ps2_syscalls::translateFioMode(flags).find('b'), std::string::npos) << flags;
    }

    PS2Runtime runtime;
    ASSERT_TRUE(runtime.initialize("windows-test", true));
    std::uint8_t* rdram = runtime.memory().getRDRAM();
    PS2Runtime::IoPaths paths;
    paths.hostRoot = top / "host";
    paths.cdRoot = top / "disc";
    paths.memoryCardRoot = top / "mc0";
    fs::create_directories(paths.hostRoot);
    // Set after initialize, so these roots are the ones in force when the guest calls below run.
    PS2Runtime::setIoPaths(paths);
    // Calls a handler as guest code would: arguments in registers 4 to 6 (a0 to a2), result in
    // register 2 (v0). Each call gets its own context, so nothing carries over, and the signed
    // result lets errors show as negative numbers.
    auto call = [&](auto handler, std::uint32_t a0, std::uint32_t a1 = 0, std::uint32_t a2 = 0) {
        R5900Context ctx;
        ps2_syscalls::setRegU32(&ctx, 4, a0);
        ps2_syscalls::setRegU32(&ctx, 5, a1);
        ps2_syscalls::setRegU32(&ctx, 6, a2);
        handler(rdram, &ctx, &runtime);
        return static_cast<std::int32_t>(getRegU32(&ctx, 2));
    };
    // Holds the bytes that Windows text mode treats specially: LF, CR LF and 0x1A. The literal is
    // split after \x1A because the hex escape would otherwise take in the "a" and "f" of "after".
    // The length is passed because a plain C string would end at the zero byte.
    const std::string payload("line\nnext\r\n\x1A" "after\x00\xFF\n", 19);
    const std::string guestPath = "host0:saves\\slot1.bin";
    // The test makes the subfolder itself, so the open below has to create only the file.
    fs::create_directories(paths.hostRoot / "saves");
    // The extra byte copies the terminator, which marks the end of the path in guest memory.
    std::memcpy(rdram + 0x200000, guestPath.c_str(), guestPath.size() + 1);
    std::memcpy(rdram + 0x300000, payload.data(), payload.size());

    const std::int32_t out = call(&ps2_syscalls::fioOpen, 0x200000, 0x2 | 0x200 | 0x400);
    // Descriptor 0 is accepted; only a negative result is an error.
    ASSERT_GE(out, 0);
    EXPECT_EQ(call(&ps2_syscalls::fioWrite, static_cast<std::uint32_t>(out), 0x300000,
                   static_cast<std::uint32_t>(payload.size())),
              static_cast<std::int32_t>(payload.size()));
    // Closing comes before the host-side read, since buffered bytes may reach the file only then.
    EXPECT_EQ(call(&ps2_syscalls::fioClose, static_cast<std::uint32_t>(out)), 0);
    // On the host the bytes are exactly the guest's: no CR added before LF.
    EXPECT_EQ(readFile(paths.hostRoot / "saves" / "slot1.bin"), payload);

    // And they read back whole: 0x1A does not end the file, CR LF stays two bytes.
    const std::int32_t in = call(&ps2_syscalls::fioOpen, 0x200000, 0x1);
    ASSERT_GE(in, 0);
    // The filler and the separate address keep old memory contents from passing for data that was
    // read. The read asks for 64 bytes, more than the file holds, so its result must be the
    // shorter real count.
    std::memset(rdram + 0x310000, 0xAA, 64);
    EXPECT_EQ(call(&ps2_syscalls::fioRead, static_cast<std::uint32_t>(in), 0x310000, 64),
              static_cast<std::int32_t>(payload.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + 0x310000), payload.size()), payload);
    EXPECT_EQ(call(&ps2_syscalls::fioClose, static_cast<std::uint32_t>(in)), 0);
}

}  // namespace

namespace {

// ---- the Win32 sound device ------------------------------------------------------

// A 22,050 Hz WAV of `frames` frames: 16-bit mono, or 8-bit stereo.
std::vector<std::uint8_t> makeWav(std::uint32_t frames, unsigned channels, unsigned bits) {
    std::vector<std::uint8_t> wav;
    // Room for the 44-byte header and up to 4 bytes per frame; both formats used here need 2.
    wav.reserve(44 + static_cast<std::size_t>(frames) * 4);
    // Writes the low byte first, as WAV requires: 22050 (0x5622) in four bytes becomes 22 56 00
    // 00.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    auto tag = [&](const char* text) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(text[i]));
    };
    // Bytes per frame over all channels: 1 * 16 / 8 and 2 * 8 / 8 both give 2.
    const std::uint32_t block = channels * bits / 8;
    const std::uint32_t dataBytes = frames * block;
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 header bytes plus the
    // samples. For 2205 frames that is 36 + 4410 = 4446.
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    // Format 1 is uncompressed PCM.
    put(1, 2);
    put(channels, 2);
    put(22050, 4);
    put(22050 * block, 4);
    put(block, 2);
    put(bits, 2);
    tag("data");
    put(dataBytes, 4);
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
        // A rising ramp that wraps around, so the sound is not silence. In 16 bits, sample 219 is
        // 65700 and wraps to 164.
        put(bits == 8 ? (i * 7) & 0xFF : (i * 300) & 0xFFFF, static_cast<int>(bits / 8));
    }
    return wav;
}

TEST(WindowsSound, OneShotSoundsThroughWaveOut) {
    // The device must be open before a sound is loaded. On a machine without one the test skips.
    vantorra::host::initAudioDevice();
    if (!vantorra::host::isAudioDeviceReady()) {
        GTEST_SKIP() << "no waveOut device here";
    }
    for (const auto& [channels, bits] : {std::pair{1u, 16u}, std::pair{2u, 8u}}) {
        const auto wav = makeWav(2205, channels, bits);  // 0.1 s
        const vantorra::host::Sound sound = vantorra::host::loadSoundFromWav(wav);
        ASSERT_NE(sound.id, 0) << channels << " channels, " << bits << " bits";
        vantorra::host::playSound(sound);
        // Asked right after the start: the sound has to count as playing at once, or the wait
        // below would end without testing anything.
        EXPECT_TRUE(vantorra::host::isSoundPlaying(sound));
        // The sound lasts 0.1 s; the generous limit makes one that never ends fail the test
        // instead of hanging it. The steady clock is unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (vantorra::host::isSoundPlaying(sound) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(vantorra::host::isSoundPlaying(sound)) << "the sound did not end";
        vantorra::host::unloadSound(sound);
    }
    // Not a WAV, and a WAV without frames: no sound.
    const std::vector<std::uint8_t> junk{'R', 'I', 'F', 'F', 0, 0};
    EXPECT_EQ(vantorra::host::loadSoundFromWav(junk).id, 0);
    // With no frames the result is a well-formed 44-byte header and nothing else. An id of 0 means
    // no sound was made.
    EXPECT_EQ(vantorra::host::loadSoundFromWav(makeWav(0, 1, 16)).id, 0);
    vantorra::host::closeAudioDevice();
    EXPECT_FALSE(vantorra::host::isAudioDeviceReady());
}

}  // namespace
