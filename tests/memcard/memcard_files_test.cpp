// Card files on host folders: port folders, open/write/close/read against the
// host file, the open-mode table, card paths and their escape guard, and the
// result codes of the folder and card operations.
#include "memcard_test_support.h"

namespace memcard_test {
namespace {

constexpr std::uint32_t kRead = 0x1;
constexpr std::uint32_t kWrite = 0x2;
// The two access bits together; the flags below are combined with an access mode by OR.
constexpr std::uint32_t kReadWrite = 0x3;
constexpr std::uint32_t kAppend = 0x100;
constexpr std::uint32_t kCreate = 0x200;
constexpr std::uint32_t kTruncate = 0x400;

// Host descriptors open in this process.
int openHostDescriptors() {
    // The count includes the descriptor that the directory iterator itself holds. That one is
    // present in every call, so only differences between two counts mean anything.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Works on the text of the paths alone, so neither has to exist. Forward slashes make the result
// comparable with the literals in the tables.
std::string relativeTo(const fs::path& path, const fs::path& base) {
    return path.lexically_normal().lexically_relative(base.lexically_normal()).generic_string();
}

using MemoryCardFiles = MemoryCardTest;

TEST_F(MemoryCardFiles, PortFolderNamingAndInitCreatesBoth) {
    struct Row {
        const char* root;   // relative to the temporary tree; "" = no root, base folder's mc0
        const char* port0;  // expected folders, relative to the temporary tree
        const char* port1;
    };
    // Port 1's folder follows from port 0's name. A last part "mc0" in any of the letter cases
    // listed becomes "mc1", another name gets "_slot1" added, and a trailing separator puts "mc1"
    // inside the folder.
    const Row rows[] = {
        {"appdata/Vantorra/Saves", "appdata/Vantorra/Saves", "appdata/Vantorra/Saves_slot1"},
        {"cards/MC0", "cards/MC0", "cards/mc1"},
        {"cards/mc0", "cards/mc0", "cards/mc1"},
        {"cards/Mc0/", "cards/Mc0/", "cards/Mc0/mc1"},  // a trailing separator: port 1 inside
        {"cards/Saves/", "cards/Saves/", "cards/Saves/mc1"},
        {"", "game/mc0", "game/mc1"},                    // the default beside the executable
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.root);
        const std::string root = row.root;
        // Starting from a fresh IoPaths drops the card root that the previous row set, leaving
        // only the executable's path to derive the folders from.
        if (root.empty()) {
            PS2Runtime::IoPaths paths;
            paths.elfPath = game / "SKZR_418.07";
            PS2Runtime::setIoPaths(paths);
        } else {
            useRoot(tmp / root);
        }
        EXPECT_EQ(port0(), (tmp / row.port0).lexically_normal());
        EXPECT_EQ(relativeTo(port1(), tmp), row.port1);

        const auto before = snapshotTree();
        EXPECT_EQ(call(ps2_stubs::sceMcInit, {}), 0);
        EXPECT_TRUE(fs::is_directory(port0()));
        EXPECT_TRUE(fs::is_directory(port1()));
        // The first path component of port 0. For a root under appdata or cards the whole top
        // folder may change; for the default only the two card folders may, so a stray file
        // elsewhere in game fails the row.
        const std::string top = std::string(row.port0).substr(0, std::string(row.port0).find('/'));
        expectChangesOnlyUnder(before, snapshotTree(), {top == "game" ? "game/mc0" : top, "game/mc1"});
        // Rows share folders: "cards/MC0" and "cards/mc0" both use "cards/mc1". Without this
        // clean-up a later row could find the folder already there and pass though sceMcInit had
        // created nothing.
        fs::remove_all(port1());
        fs::remove_all(port0());
    }
}

TEST_F(MemoryCardFiles, WriteCloseAndReadBackMatchTheHostFile) {
    call(ps2_stubs::sceMcInit, {});
    ASSERT_EQ(mkdir(0, "/SAVE"), 0);
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats, zeros
        // included. The split at 3,000 is not a multiple of 256, so a second write that starts
        // from the wrong data or place shows up.
        data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    const std::int32_t fd = open(0, "mc0:/SAVE/slot.bin", kWrite | kCreate);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(write(fd, data.substr(0, 3000)), 3000);
    // Each write reaches the host at once.
    EXPECT_EQ(readFile(port0() / "SAVE" / "slot.bin"), data.substr(0, 3000));
    EXPECT_EQ(write(fd, data.substr(3000)), 2000);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(readFile(port0() / "SAVE" / "slot.bin"), data);

    const std::int32_t in = open(0, "/SAVE/slot.bin", kRead);
    ASSERT_GE(in, 1);
    EXPECT_NE(in, fd);  // descriptors are not handed out twice in a row
    // Cleared first so that old bytes in the buffer can't pass for data that was read.
    std::memset(rdram + kBuffer, 0, 8192);
    EXPECT_EQ(read(in, 8192), 5000);  // a short read answers what was there
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kBuffer), 5000), data);
    // At the end of the file a read answers 0, not an error.
    EXPECT_EQ(read(in, 16), 0);
    // Origin 2 counts from the end, 1 from the current position and 0 from the start: 5,000, then
    // 5,000 - 100 = 4,900, then 10.
    EXPECT_EQ(seek(in, 0, 2), 5000);
    EXPECT_EQ(seek(in, -100, 1), 4900);
    EXPECT_EQ(seek(in, 10, 0), 10);
    EXPECT_EQ(seek(in, 10, 7), 10);    // any other origin is the start
    EXPECT_EQ(seek(in, -11, 1), -5);   // before the start
    // The refused seek would have led to 10 - 11 = -1. It must leave the position at 10, which the
    // bytes returned here confirm.
    EXPECT_EQ(read(in, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kBuffer), 4), data.substr(10, 4));
    EXPECT_EQ(write(in, "no"), -5);    // read-only
    EXPECT_EQ(outcome(ps2_stubs::sceMcFlush, {static_cast<std::uint32_t>(in)}, 10), 0);
    EXPECT_EQ(close(in), 0);
    EXPECT_EQ(readFile(port0() / "SAVE" / "slot.bin"), data);

    // Port 1 is its own folder.
    const std::int32_t other = open(1, "/slot.bin", kWrite | kCreate);
    ASSERT_GE(other, 1);
    EXPECT_EQ(write(other, "port one"), 8);
    EXPECT_EQ(close(other), 0);
    EXPECT_EQ(readFile(port1() / "slot.bin"), "port one");
    // The same name was written on port 1 only, so finding it here would mean the two ports share
    // a folder.
    EXPECT_FALSE(fs::exists(port0() / "slot.bin"));
}

// Each row opens a file that is either absent or holds "abcdef", writes "XY" and compares the host
// file. It shows that create alone doesn't empty an existing file and that truncate alone doesn't
// make a missing one.
TEST_F(MemoryCardFiles, OpenModesByFileContents) {
    struct Row {
        const char* why;
        bool exists;           // the file holds "abcdef" before the open
        std::uint32_t flags;
        std::int32_t open;     // 1: a descriptor, else the error
        // Only looked at when the open succeeds; the 0 in the rows with an error is a filler.
        std::int32_t written;  // outcome of writing "XY"
        const char* after;     // host contents afterwards; nullptr: no file
    };
    // Updating in place starts at offset 0 and keeps what lies beyond the written bytes, so
    // "abcdef" becomes "XYcdef". Truncating leaves just "XY", and appending gives "abcdefXY".
    const Row rows[] = {
        {"write-only updates in place", true, kWrite, 1, 2, "XYcdef"},
        {"create on an existing file updates in place", true, kWrite | kCreate, 1, 2, "XYcdef"},
        {"truncate empties first", true, kWrite | kTruncate, 1, 2, "XY"},
        {"append writes at the end", true, kWrite | kAppend, 1, 2, "abcdefXY"},
        {"read-write updates in place", true, kReadWrite, 1, 2, "XYcdef"},
        {"read-write truncate", true, kReadWrite | kTruncate, 1, 2, "XY"},
        {"read-write append", true, kReadWrite | kAppend, 1, 2, "abcdefXY"},
        {"read-only cannot write", true, kRead, 1, -5, "abcdef"},
        {"a missing file without create", false, kWrite, -4, 0, nullptr},
        {"truncate alone does not create", false, kWrite | kTruncate, -4, 0, nullptr},
        {"create makes the file", false, kWrite | kCreate, 1, 2, "XY"},
        {"create with append", false, kWrite | kAppend | kCreate, 1, 2, "XY"},
        {"read-write create with append", false, kReadWrite | kAppend | kCreate, 1, 2, "XY"},
        {"read-only create cannot make it", false, kRead | kCreate, -4, 0, nullptr},
    };
    call(ps2_stubs::sceMcInit, {});
    const fs::path file = port0() / "mode.dat";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Each row starts from nothing, so contents from the row before can't leak in. Removing a
        // file that isn't there is not an error.
        fs::remove(file);
        if (row.exists) {
            writeFile(file, "abcdef");
        }
        const std::int32_t fd = open(0, "mode.dat", row.flags);
        if (row.open == 1) {
            ASSERT_GE(fd, 1);
            EXPECT_EQ(write(fd, "XY"), row.written);
            EXPECT_EQ(close(fd), 0);
        } else {
            EXPECT_EQ(fd, row.open);
        }
        if (row.after == nullptr) {
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_EQ(readFile(file), row.after);
        }
    }

    // Reading back what a read-write descriptor wrote, then writing after a read.
    fs::remove(file);
    // One shared position serves reads and writes. After the seek to 2 and a read of 3 it stands
    // at 5, so "ab" replaces the digits 5 and 6 with no seek in between, giving "01234ab789".
    const std::int32_t fd = open(0, "mode.dat", kReadWrite | kCreate);
    ASSERT_GE(fd, 1);
    EXPECT_EQ(write(fd, "0123456789"), 10);
    EXPECT_EQ(seek(fd, 2, 0), 2);
    EXPECT_EQ(read(fd, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kBuffer), 3), "234");
    EXPECT_EQ(write(fd, "ab"), 2);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(readFile(file), "01234ab789");
}

// The steps build on each other: the loop creates files that the later renames and the final count
// rely on, and the current folder stays /SAVE until the chdir calls near the end.
TEST_F(MemoryCardFiles, CardPathsStayInsideTheCardFolder) {
    call(ps2_stubs::sceMcInit, {});
    ASSERT_EQ(mkdir(0, "/SAVE"), 0);
    ASSERT_EQ(mkdir(0, "/B"), 0);
    std::string current;
    ASSERT_EQ(chdir(0, "SAVE", &current), 0);
    EXPECT_EQ(current, "/SAVE");
    // Taken after the setup, so the comparison at the end covers the opens and every later path
    // call.
    const auto before = snapshotTree();

    struct Row {
        const char* name;  // opened with create from current folder /SAVE
        std::int32_t result;
        const char* lands;  // where the file appears, relative to port 0
    };
    // Names are resolved as text before the host is asked: in "mc0:/B/./x/../c" the folder x
    // doesn't exist, yet the file lands in B/c. A name that can't be an entry, or whose parent
    // folder is missing, gives -4; one that resolves to an existing folder gives -5.
    const Row rows[] = {
        {"mc0:/B/./x/../c", 1, "B/c"},
        {"DATA", 1, "SAVE/DATA"},
        {"../top", 1, "top"},
        {"../../../../../escape", 1, "escape"},  // ".." stops at the card's root
        {"\\SAVE\\back", 1, "SAVE/back"},
        {"MC1:/SAVE/px", 1, "SAVE/px"},          // the device prefix does not choose the port
        {"//SAVE///slashes", 1, "SAVE/slashes"},
        {"./../SAVE/z", 1, "SAVE/z"},
        {"C:/evil", -4, nullptr},                 // drive names name no entry
        {"c:\\evil", -4, nullptr},
        {"/SAVE/a:b", -4, nullptr},
        {"host0:x", -4, nullptr},
        {"mc0:C:/evil", -4, nullptr},
        {"/SAVE/.. /.. /escape", -4, nullptr},       // hosts that drop trailing spaces and dots
        {"/SAVE/.../x", -4, nullptr},
        {"/SAVE/. ", -4, nullptr},
        {"mc0:../../outside/keep.txt", -4, nullptr},  // /outside does not exist on the card
        {"/", -5, nullptr},
        {"..", -5, nullptr},                          // the root again
        {"/SAVE", -5, nullptr},                       // a folder
        {"/NOFOLDER/file", -4, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::int32_t fd = open(0, row.name, kWrite | kCreate);
        if (row.result == 1) {
            ASSERT_GE(fd, 1);
            // Each file holds the name it was opened with, so a file that lands in another row's
            // place is noticed by its contents.
            EXPECT_EQ(write(fd, row.name), static_cast<std::int32_t>(std::strlen(row.name)));
            EXPECT_EQ(close(fd), 0);
            EXPECT_EQ(readFile(port0() / row.lands), row.name);
            // The resolution the fuzzing harness checks is the one the call used.
            EXPECT_EQ(ps2_stubs::resolveMemoryCardPath(0, row.name), port0() / row.lands);
        } else {
            EXPECT_EQ(fd, row.result);
        }
    }

    // The same rules for every other path call.
    EXPECT_EQ(mkdir(0, "../../outside/new"), -4);
    EXPECT_EQ(mkdir(0, "C:/made"), -4);
    // Succeeds where the two calls above fail: from /SAVE this resolves to /made, whose parent is
    // the card's root and exists.
    EXPECT_EQ(mkdir(0, "../made"), 0);
    EXPECT_TRUE(fs::is_directory(port0() / "made"));
    EXPECT_EQ(remove(0, "../../outside/keep.txt"), -4);
    // Taken literally from the host folder game/mc0/SAVE, three steps up would reach the real
    // executable. Since ".." stops at the card's root, the call looks for /game on the card and
    // finds nothing.
    EXPECT_EQ(remove(0, "../../../game/SKZR_418.07"), -4);
    EXPECT_EQ(remove(0, "C:/SAVE/DATA"), -4);
    EXPECT_EQ(rename(0, "DATA", "../../outside/DATA"), -4);
    EXPECT_EQ(rename(0, "DATA", "C:/DATA"), -4);
    EXPECT_EQ(rename(0, "../../outside/keep.txt", "stolen"), -4);
    // DATA still has to be in /SAVE here, so this also shows that the two refused renames above
    // left it in place.
    EXPECT_EQ(rename(0, "DATA", "../../renamed"), 0);  // lands at the card's root
    EXPECT_TRUE(fs::exists(port0() / "renamed"));
    EXPECT_EQ(outcome(ps2_stubs::sceMcSetFileInfo, {0, 0, str("../../outside/keep.txt"), 0}, 14), -4);
    EXPECT_EQ(outcome(ps2_stubs::sceMcSetFileInfo, {0, 0, str("C:renamed"), 0}, 14), -4);
    EXPECT_EQ(outcome(ps2_stubs::sceMcSetFileInfo, {0, 0, str("/renamed"), 0}, 14), 0);
    EXPECT_EQ(chdir(0, "../../outside", &current), -4);
    EXPECT_EQ(current, "/SAVE");  // a failed change keeps the folder
    EXPECT_EQ(chdir(0, "C:/", &current), -4);
    EXPECT_EQ(chdir(0, "mc0:/B/../SAVE/./", &current), 0);
    EXPECT_EQ(current, "/SAVE");
    EXPECT_EQ(chdir(0, "../../..", &current), 0);
    EXPECT_EQ(current, "/");
    // The current folder is the root by now. The count depends on what the loop and the calls
    // above created there, so a new row that lands in the root changes it.
    EXPECT_EQ(getDir(0, "../../*", 64), 8);  // ".", "..", B, SAVE, escape, made, renamed, top
    EXPECT_EQ(getDir(0, "C:/*", 64), -4);
    EXPECT_EQ(getDir(0, "/SAVE/C:*", 64), -4);

    expectChangesOnlyUnder(before, snapshotTree(), {"game/mc0"});
    // The snapshot comparison allows changes under game/mc0 only; these two reads also pin the
    // contents of the files that the climbing names aimed at.
    EXPECT_EQ(readFile(outside / "keep.txt"), "outside file");
    EXPECT_EQ(readFile(game / "SKZR_418.07"), "guest executable");
}

TEST_F(MemoryCardFiles, FullTableAnswersTooManyOpenWithoutLeaking) {
    call(ps2_stubs::sceMcInit, {});
    writeFile(port0() / "f", "x");
    // Counted after sceMcInit and before any card file is open, so that later counts show only
    // what the card calls hold.
    const int baseline = openHostDescriptors();
    std::vector<std::int32_t> fds;
    // Thirty-two open files fill the table, and each holds one host descriptor.
    for (int i = 0; i < 32; ++i) {
        fds.push_back(open(0, "/f", kRead));
        ASSERT_GE(fds.back(), 1);
    }
    EXPECT_EQ(openHostDescriptors(), baseline + 32);
    EXPECT_EQ(open(0, "/f", kRead), -7);
    // Both ports draw on the same table, so port 1 is refused although it has no file open.
    EXPECT_EQ(open(1, "/new", kWrite | kCreate), -7);
    EXPECT_EQ(open(0, "/f", kWrite | kTruncate), -7);
    // A refused open neither creates nor truncates anything.
    EXPECT_FALSE(fs::exists(port1() / "new"));
    EXPECT_EQ(readFile(port0() / "f"), "x");
    EXPECT_EQ(openHostDescriptors(), baseline + 32);
    EXPECT_EQ(close(fds[5]), 0);
    const std::int32_t again = open(0, "/f", kRead);
    // The first fill used up 1 to 32. The check for 34 further down fixes this one at 33, so
    // refused opens must not use up a number.
    EXPECT_GE(again, 33);  // the next candidate, never the freed one at once
    fds[5] = again;
    for (std::int32_t fd : fds) {
        EXPECT_EQ(close(fd), 0);
    }
    // Back to the baseline, so neither the refused opens nor the reused slot left a host
    // descriptor behind.
    EXPECT_EQ(openHostDescriptors(), baseline);
    // sceMcInit forgets every open descriptor and starts again at 1.
    ASSERT_EQ(open(0, "/f", kRead), 34);
    // The descriptor opened just before is still open. Init has to close its host file too, not
    // merely forget the number, or the next count would be one too high.
    call(ps2_stubs::sceMcInit, {});
    EXPECT_EQ(openHostDescriptors(), baseline);
    EXPECT_EQ(open(0, "/f", kRead), 1);
}

TEST_F(MemoryCardFiles, ResultCodesOfFolderAndDescriptorCalls) {
    call(ps2_stubs::sceMcInit, {});
    ASSERT_EQ(mkdir(0, "/DIR"), 0);
    EXPECT_EQ(mkdir(0, "/DIR"), 0);  // an existing folder
    writeFile(port0() / "DIR" / "file", "1");
    // -5 because the name is taken by a file; the next call gets -4 because the parent folder is
    // missing.
    EXPECT_EQ(mkdir(0, "/DIR/file"), -5);
    EXPECT_EQ(mkdir(0, "/NONE/sub"), -4);
    // A folder that still has entries is refused with -6 and keeps them. The same call succeeds
    // below once the file is gone.
    EXPECT_EQ(remove(0, "/DIR"), -6);
    EXPECT_TRUE(fs::exists(port0() / "DIR" / "file"));
    EXPECT_EQ(remove(0, "/DIR/file"), 0);
    EXPECT_EQ(remove(0, "/DIR/file"), -4);
    EXPECT_EQ(remove(0, "/DIR"), 0);
    EXPECT_FALSE(fs::exists(port0() / "DIR"));
    // The card's root can't be removed; it answers as if there were no such entry.
    EXPECT_EQ(remove(0, "/"), -4);
    EXPECT_EQ(rename(0, "/missing", "/x"), -4);
    writeFile(port0() / "a", "A");
    EXPECT_EQ(rename(0, "/a", "/NONE/a"), -4);
    // Works only if the failed rename above left /a where it was.
    EXPECT_EQ(rename(0, "/a", "/b"), 0);
    EXPECT_EQ(readFile(port0() / "b"), "A");
    EXPECT_EQ(outcome(ps2_stubs::sceMcSetFileInfo, {0, 0, str("/a"), 0}, 14), -4);

    // Descriptors that are not open; a read of size 0 never looks.
    EXPECT_EQ(read(77, 0), 0);
    // Nothing has been opened since sceMcInit, so 77 can't be a live descriptor.
    EXPECT_EQ(read(77, 4), -4);
    EXPECT_EQ(write(77, "x"), -4);
    EXPECT_EQ(seek(77, 0, 0), -4);
    EXPECT_EQ(outcome(ps2_stubs::sceMcFlush, {77}, 10), -4);
    EXPECT_EQ(close(77), -4);
    EXPECT_EQ(sync(), std::make_pair(3, -4));  // and it stays readable
    EXPECT_EQ(sync(), std::make_pair(3, -4));

    // Guest buffers that do not lie inside guest memory.
    const std::int32_t fd = open(0, "/b", kReadWrite);
    ASSERT_GE(fd, 1);
    // 0x01FF'FFF0 plus 0x20 ends 0x10 bytes past main RAM, and the write from 0x7000'3FF0 below
    // overruns the scratchpad by as much.
    EXPECT_EQ(outcome(ps2_stubs::sceMcRead, {static_cast<std::uint32_t>(fd), 0x01FF'FFF0, 0x20}, 5), -5);
    EXPECT_EQ(outcome(ps2_stubs::sceMcWrite, {static_cast<std::uint32_t>(fd), 0x7000'3FF0, 0x20}, 6), -5);
    // With length 0x10 the buffer ends exactly at the limit and is accepted. The answer is 1
    // because the file holds the single byte "A", so the two refused calls neither moved the
    // position nor changed the file.
    EXPECT_EQ(outcome(ps2_stubs::sceMcRead, {static_cast<std::uint32_t>(fd), 0x01FF'FFF0, 0x10}, 5), 1);
    EXPECT_EQ(close(fd), 0);

    // Ports and slots outside 0..1 / 0.
    for (const auto& [port, slot] : {std::pair<std::uint32_t, std::uint32_t>{2, 0}, {0, 1}, {0xFFFF'FFFF, 0}}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(outcome(ps2_stubs::sceMcOpen, {port, slot, str("/b"), kRead}, 2), -4);
        EXPECT_EQ(outcome(ps2_stubs::sceMcMkdir, {port, slot, str("/x")}, 11), -4);
        EXPECT_EQ(outcome(ps2_stubs::sceMcFormat, {port, slot}, 16), -4);
        EXPECT_EQ(outcome(ps2_stubs::sceMcGetDir, {port, slot, str("*"), 0}, 13), -4);
        // The cast turns 0xFFFF'FFFF into port -1, so the direct query is tried with a negative
        // number as well.
        EXPECT_EQ(ps2_stubs::queryMemoryCardInfo(static_cast<int>(port), static_cast<int>(slot)).result, -4);
        constexpr std::uint32_t kOut = 0x000A'0000;
        // Filled with a non-zero byte, so that reading "/" back proves the failing call wrote both
        // the slash and the ending zero.
        std::memset(rdram + kOut, 0x7F, 8);
        EXPECT_EQ(outcome(ps2_stubs::sceMcChdir, {port, slot, str("/"), kOut}, 12), -4);
        EXPECT_STREQ(reinterpret_cast<const char*>(rdram + kOut), "/");
    }
    // The refused format calls must not have reached port 0 by treating a bad port number as a
    // valid one.
    EXPECT_TRUE(fs::exists(port0() / "b"));
}

// Follows port 1 from formatted to unformatted and back, while port 0 keeps an open file and its
// data as a control.
TEST_F(MemoryCardFiles, GetInfoUnformatAndFormat) {
    call(ps2_stubs::sceMcInit, {});
    writeFile(port1() / "save.dat", "data");
    fs::create_directories(port1() / "DIR" / "SUB");
    writeFile(port1() / "DIR" / "SUB" / "x", "x");
    writeFile(port0() / "zero.dat", "keep");
    // Both files are opened before the unformat, so that the reads after it can tell which
    // descriptors were dropped.
    const std::int32_t fd1 = open(1, "/save.dat", kRead);
    const std::int32_t fd0 = open(0, "/zero.dat", kRead);
    ASSERT_GE(fd1, 1);
    ASSERT_GE(fd0, 1);
    const auto before = snapshotTree();

    // Card information through the guest call: type, free clusters, and the
    // format flag at the address in the stack word at sp+16.
    constexpr std::uint32_t kInfo = 0x000B'0000;
    writeWord(kStack + 16, kInfo + 8);
    EXPECT_EQ(outcome(ps2_stubs::sceMcGetInfo, {1, 0, kInfo, kInfo + 4}, 1), 0);
    EXPECT_EQ(readWord(kInfo), 2u);
    EXPECT_EQ(readWord(kInfo + 4), 8192u);
    EXPECT_EQ(readWord(kInfo + 8), 1u);

    // Empties the port's folder but keeps the folder itself, and marks the port. From then on an
    // empty folder and an unformatted card are different states, told apart by the result -2.
    EXPECT_EQ(unformat(1), 0);
    const ps2_stubs::MemoryCardInfo info = ps2_stubs::queryMemoryCardInfo(1, 0);
    EXPECT_EQ(info.cardType, 2);
    EXPECT_EQ(info.freeClusters, 0);
    EXPECT_EQ(info.formatted, 0);
    EXPECT_EQ(info.result, -2);
    EXPECT_TRUE(fs::is_directory(port1()));
    EXPECT_TRUE(fs::is_empty(port1()));
    EXPECT_EQ(read(fd1, 4), -4);  // the port's descriptors went with it
    EXPECT_EQ(read(fd0, 4), 4);   // the other port's stay
    writeWord(kStack + 16, kInfo + 8);
    EXPECT_EQ(outcome(ps2_stubs::sceMcGetInfo, {1, 0, kInfo, kInfo + 4}, 1), -2);
    EXPECT_EQ(readWord(kInfo + 4), 0u);
    EXPECT_EQ(readWord(kInfo + 8), 0u);
    // While the mark is set, opening, creating, removing, listing and changing folder all answer
    // -2 before looking at the name. The empty folder checked afterwards shows that none of them
    // created anything.
    EXPECT_EQ(open(1, "/new", kWrite | kCreate), -2);
    EXPECT_EQ(mkdir(1, "/D"), -2);
    EXPECT_EQ(remove(1, "/D"), -2);
    EXPECT_EQ(getDir(1, "*", 8), -2);
    EXPECT_EQ(chdir(1, "/"), -2);
    EXPECT_TRUE(fs::is_empty(port1()));
    // sceMcEnd keeps the mark, sceMcInit clears it.
    call(ps2_stubs::sceMcEnd, {});
    EXPECT_EQ(ps2_stubs::queryMemoryCardInfo(1, 0).result, -2);

    // Formatting lifts the mark: the free clusters go back from 0 to 8,192 and files can be
    // created again.
    EXPECT_EQ(format(1), 0);
    const ps2_stubs::MemoryCardInfo again = ps2_stubs::queryMemoryCardInfo(1, 0);
    EXPECT_EQ(again.cardType, 2);
    EXPECT_EQ(again.freeClusters, 8192);
    EXPECT_EQ(again.formatted, 1);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(open(1, "/new", kWrite | kCreate), 1);  // sceMcEnd started the descriptors again
    EXPECT_EQ(readFile(port0() / "zero.dat"), "keep");
    expectChangesOnlyUnder(before, snapshotTree(), {"game/mc1"});
}

// Port 1 inside a port-0 root that ends in a separator: formatting port 0
// empties port 0 only.
TEST_F(MemoryCardFiles, FormatNeverReachesTheOtherPortOrTheGameFolders) {
    // The separator at the end of "Saves/" is what places port 1 inside port 0. Without it port 1
    // would be the neighbouring folder with "_slot1" added.
    useRoot(tmp / "cards" / "Saves/");
    call(ps2_stubs::sceMcInit, {});
    ASSERT_EQ(relativeTo(port1(), tmp), "cards/Saves/mc1");
    writeFile(port0() / "p0.dat", "zero");
    fs::create_directories(port0() / "DIR");
    writeFile(port0() / "DIR" / "in.dat", "zero");
    writeFile(port1() / "p1.dat", "one");
    // The current folder is deleted by the format that follows, so the port would be left pointing
    // at nothing unless format also resets it.
    EXPECT_EQ(chdir(0, "/DIR"), 0);
    EXPECT_EQ(format(0), 0);
    EXPECT_FALSE(fs::exists(port0() / "p0.dat"));
    EXPECT_FALSE(fs::exists(port0() / "DIR"));
    EXPECT_EQ(readFile(port1() / "p1.dat"), "one");
    std::string current;
    // An empty name keeps the current folder, so this call serves only to read it.
    EXPECT_EQ(chdir(0, "", &current), 0);
    EXPECT_EQ(current, "/");  // format returns to the root
    EXPECT_EQ(unformat(1), 0);
    EXPECT_FALSE(fs::exists(port1() / "p1.dat"));

    // A card folder that is, or holds, the game's own folders is never emptied.
    const auto before = snapshotTree();
    // The three roots are the folder with the executable, its parent, and the same folder spelled
    // with a trailing separator, which a plain text comparison would miss.
    for (const fs::path& root : {game, tmp, fs::path(game.string() + "/")}) {
        SCOPED_TRACE(root.string());
        useRoot(root);
        EXPECT_EQ(format(0), -4);
        EXPECT_EQ(unformat(0), -4);
        EXPECT_EQ(ps2_stubs::queryMemoryCardInfo(0, 0).result, 0);  // the mark is unchanged
    }
    // Starts from the present paths and changes two of them, so that the disc folder lies inside
    // the card root. Holding that folder is reason enough for format to refuse.
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    paths.memoryCardRoot = tmp / "cards";
    paths.cdRoot = tmp / "cards" / "disc";
    PS2Runtime::setIoPaths(paths);
    EXPECT_EQ(format(0), -4);
    expectChangesOnlyUnder(before, snapshotTree(), {});
    EXPECT_EQ(readFile(game / "SKZR_418.07"), "guest executable");
}

// The table pins fixed answers of calls that must leave the host files alone. The second half
// follows the file cursor through a sequence of moves.
TEST_F(MemoryCardFiles, SaveMenuCallsAndCursor) {
    struct Row {
        Handler handler;
        std::int32_t v0;
    };
    const Row rows[] = {
        {ps2_stubs::mcCheckReadStartConfigFile, 1}, {ps2_stubs::mcCheckReadStartSaveFile, 1},
        {ps2_stubs::mcCheckWriteStartConfigFile, 1}, {ps2_stubs::mcCheckWriteStartSaveFile, 1},
        {ps2_stubs::mcCreateConfigInit, 1}, {ps2_stubs::mcCreateFileSelectWindow, 1},
        {ps2_stubs::mcCreateIconInit, 1}, {ps2_stubs::mcCreateSaveFileInit, 1},
        {ps2_stubs::mcNewCreateConfigFile, 1}, {ps2_stubs::mcNewCreateIcon, 1},
        {ps2_stubs::mcNewCreateSaveFile, 1}, {ps2_stubs::mcReadIconData, 1},
        {ps2_stubs::mcReadStartConfigFile, 1}, {ps2_stubs::mcReadStartSaveFile, 1},
        {ps2_stubs::mcSelectSaveFileCheck, 1}, {ps2_stubs::mcWriteIconData, 1},
        {ps2_stubs::mcWriteStartConfigFile, 1}, {ps2_stubs::mcWriteStartSaveFile, 1},
        {ps2_stubs::mcCallMessageTypeSe, 0}, {ps2_stubs::mcDispFileName, 0},
        {ps2_stubs::mcDispFileNumber, 0}, {ps2_stubs::mcDisplayFileSelectWindow, 0},
        {ps2_stubs::mcDisplaySelectFileInfo, 0}, {ps2_stubs::mcDisplaySelectFileInfoMesCount, 0},
        {ps2_stubs::mcDispWindowCurSol, 0}, {ps2_stubs::mcDispWindowFoundtion, 0},
        {ps2_stubs::mceGetInfoApdx, 0}, {ps2_stubs::mceIntrReadFixAlign, 0},
        {ps2_stubs::mceStorePwd, 0}, {ps2_stubs::mcGetPortSelectDirInfo, 0},
        {ps2_stubs::mcSetStringSaveFile, 0}, {ps2_stubs::mcSetTyepWriteMode, 0},
        {ps2_stubs::mcGetConfigCapacitySize, 0x8000}, {ps2_stubs::mcGetIconCapacitySize, 0x4000},
        {ps2_stubs::mcGetIconFileCapacitySize, 0x4000}, {ps2_stubs::mcGetSaveFileCapacitySize, 0x80000},
        {ps2_stubs::mcGetFreeCapacitySize, 0x100'0000}, {ps2_stubs::sceMcGetSlotMax, 1},
        {ps2_stubs::sceMcGetEntSpace, 1024}, {ps2_stubs::sceMcChangeThreadPriority, 0},
    };
    const auto before = snapshotTree();
    int index = 0;
    for (const Row& row : rows) {
        // The handlers have no printable name, so the trace gives the row's index in the table.
        SCOPED_TRACE(index++);
        // Puts a stray value in v0, the MIPS result register, so that a handler that leaves it
        // unset can't pass with what the row before returned.
        setReg(2, 0x5555);
        EXPECT_EQ(call(row.handler, {0, 0, str("/x"), 0x203}), row.v0);
    }
    expectChangesOnlyUnder(before, snapshotTree(), {});

    // The cursor stays within -1..15.
    struct Step {
        Handler handler;
        std::int32_t a1;
        std::int32_t cursor;
    };
    // The cursor carries over from step to step, so the order counts: 7 moved by 2 gives 9. Moving
    // by 20 ends at 15 from any allowed start, and INT32_MIN has to stop at -1 instead of wrapping
    // round.
    const Step steps[] = {
        {ps2_stubs::mcMoveFileSelectWindowCursor, 20, 15},
        {ps2_stubs::mcSetFileSelectWindowCursolInit, 0, 0},
        {ps2_stubs::mcMoveFileSelectWindowCursor, -5, -1},
        {ps2_stubs::mcSetFileSelectWindowCursol, 7, 7},
        {ps2_stubs::mcMoveFileSelectWindowCursor, 2, 9},
        {ps2_stubs::mcMoveFileSelectWindowCursor, INT32_MIN, -1},
        {ps2_stubs::mcSetFileSelectWindowCursol, 100, 15},
        {ps2_stubs::mcSelectFileInfoInit, 0, 0},
    };
    for (const Step& step : steps) {
        // The cursor is read back through its own getter, because the return values of the move
        // and set calls are not checked.
        call(step.handler, {0, static_cast<std::uint32_t>(step.a1)});
        EXPECT_EQ(call(ps2_stubs::mcGetFileSelectWindowCursol, {}), step.cursor);
    }
    EXPECT_EQ(call(ps2_stubs::mcSelectFileInfoInit, {}), 1);

    // mcGetStringEnd: the address of the string's end, at most 1,024 bytes on.
    const std::uint32_t hello = str("hello");
    // The result points at the ending zero, five bytes past the 'h'.
    EXPECT_EQ(static_cast<std::uint32_t>(call(ps2_stubs::mcGetStringEnd, {hello})), hello + 5);
    const std::uint32_t longer = str(std::string(1500, 'a'));
    // The string has 1,500 characters, so its ending zero lies beyond the limit and the answer is
    // an address inside the string.
    EXPECT_EQ(static_cast<std::uint32_t>(call(ps2_stubs::mcGetStringEnd, {longer})), longer + 1024);
}

}  // namespace
}  // namespace memcard_test
