// sceMcGetDir against a card folder made with `touch -d` under TZ=UTC: record
// order, sizes against `stat`, date bytes in two time zones, attributes,
// wildcards and the table limits.
#include <chrono>
#include <ctime>
#include <map>
#include <optional>

#include "memcard_test_support.h"

namespace memcard_test {
namespace {

// Bytes in one directory record. decode reads exactly this many, and the table-limit checks count
// in it: the sixteen records they prefill take 1,024 bytes.
constexpr std::size_t kRecord = 64;
// Forty bytes, longer than the 31 that fit a 32-byte name field with its ending zero, so the
// listing has to cut it.
const std::string kLongName(40, 'q');

// One record copied out of guest memory. The byte layout is created 0..7, modified 8..15, size
// 16..19, attributes 20..21, reserved 22..31 and name 32..63. The name is held twice: as text up
// to the first zero, and as the raw field so that its padding can be checked.
struct Record {
    std::array<std::uint8_t, 8> created{};
    std::array<std::uint8_t, 8> modified{};
    std::uint32_t size = 0;
    std::uint16_t attributes = 0;
    std::array<std::uint8_t, 10> reserved{};  // bytes 22..31
    std::string name;
    std::array<std::uint8_t, 32> nameField{};
};

// Needs 64 readable bytes at p. Copying with memcpy makes the alignment of p irrelevant; size and
// attributes are taken in host byte order, so the host has to be little-endian like the guest.
Record decode(const std::uint8_t* p) {
    Record r;
    std::memcpy(r.created.data(), p, 8);
    std::memcpy(r.modified.data(), p + 8, 8);
    std::memcpy(&r.size, p + 16, 4);
    std::memcpy(&r.attributes, p + 20, 2);
    std::memcpy(r.reserved.data(), p + 22, 10);
    std::memcpy(r.nameField.data(), p + 32, 32);
    // strnlen stops at 32, so a name field without an ending zero gives a 32-character name
    // instead of a read past the record.
    r.name = std::string(reinterpret_cast<const char*>(p + 32), strnlen(reinterpret_cast<const char*>(p + 32), 32));
    return r;
}

// The date record for a calendar time: 0, second, minute, hour, day, month, year.
std::array<std::uint8_t, 8> date(int year, int month, int day, int hour, int minute, int second) {
    // The year is stored low byte first: 2024 is 0x07E8, so the last two bytes are 0xE8 and 0x07.
    return {0,
            static_cast<std::uint8_t>(second),
            static_cast<std::uint8_t>(minute),
            static_cast<std::uint8_t>(hour),
            static_cast<std::uint8_t>(day),
            static_cast<std::uint8_t>(month),
            static_cast<std::uint8_t>(year & 0xFF),
            static_cast<std::uint8_t>(year >> 8)};
}

class MemoryCardDir : public MemoryCardTest {
protected:
    // The order matters: the base fixture is set up first, UTC is in force before any card call,
    // and sceMcInit creates the port folder that the script then changes into.
    void SetUp() override {
        MemoryCardTest::SetUp();
        const char* tz = std::getenv("TZ");
        // The value is copied because the pointer from getenv may go stale once setenv runs. An
        // empty optional means TZ was unset, which differs from TZ being set to an empty string.
        savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        setTimeZone("UTC");
        call(ps2_stubs::sceMcInit, {});
        save = port0() / "SAVE";
        // Sizes and times of the fixture; "Zed" is a folder with one file.
        const std::string script =
            "set -e; cd " + vantorra::test::shellQuote(port0().string()) +
            "; mkdir SAVE; cd SAVE"
            "; printf hello > A.dat; head -c 1234 /dev/zero > b.DAT; : > _x; head -c 70000 /dev/urandom > a2"
            "; printf abc > " + kLongName +
            "; mkdir Zed; : > Zed/inner"
            "; export TZ=UTC"
            "; touch -d '2024-03-05 06:07:08' A.dat"
            "; touch -d '2023-12-31 23:59:58' b.DAT"
            "; touch -d '2001-02-03 04:05:06' _x"
            "; touch -d '2030-07-08 09:10:11' a2"
            "; touch -d '1999-12-31 12:00:00' " + kLongName +
            "; touch -d '2020-01-02 03:04:05' Zed/inner Zed";
        // `set -e` makes the exit code cover the whole script. The touch commands run last because
        // writing a file, or adding inner to Zed, would move the modification times again.
        const auto made = vantorra::test::runProcess("sh -c " + vantorra::test::shellQuote(script));
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // Runs even when a test leaves another zone set, as the EST5 part does. TZ belongs to the
    // whole process, so without this later tests would inherit it.
    void TearDown() override {
        if (savedTz) {
            ::setenv("TZ", savedTz->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
        MemoryCardTest::TearDown();
    }

    // tzset makes the C library take up the new TZ value at once.
    static void setTimeZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

    // table is an offset into main RAM, so this can't read a scratchpad table. count must not
    // exceed the records really written, or stale memory is decoded; zero or less gives an empty
    // list.
    std::vector<Record> records(std::uint32_t table, std::int32_t count) const {
        std::vector<Record> out;
        for (std::int32_t i = 0; i < count; ++i) {
            out.push_back(decode(rdram + table + i * kRecord));
        }
        return out;
    }

    // Names listed for a name or pattern (the outcome when it is an error).
    std::vector<std::string> names(const std::string& pattern, std::int32_t* outcomeOut = nullptr) {
        const std::int32_t n = getDir(0, pattern, 64);
        if (outcomeOut != nullptr) {
            *outcomeOut = n;
        }
        std::vector<std::string> listed;
        // Errors are negative and are raised to zero here, so an error and an empty match both
        // give an empty list. Callers that must tell them apart pass outcomeOut.
        for (const Record& r : records(kTable, std::max(n, 0))) {
            listed.push_back(r.name);
        }
        return listed;
    }

    // name -> size as `stat` reports it, for the entries of a host folder.
    std::map<std::string, std::uint64_t> statSizes(const fs::path& dir) const {
        // The shell's `*` skips names that begin with a dot, so "." and ".." get no entry in the
        // map. `--` keeps a name with a leading dash from being read as an option.
        const auto result = vantorra::test::runProcess("cd " + vantorra::test::shellQuote(dir.string()) +
                                                       " && stat -c '%n|%s' -- *");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, std::uint64_t> sizes;
        std::istringstream in(result.out);
        for (std::string line; std::getline(in, line);) {
            // Splitting at the last bar keeps a file name that itself contains one intact.
            const std::size_t bar = line.rfind('|');
            sizes[line.substr(0, bar)] = std::stoull(line.substr(bar + 1));
        }
        return sizes;
    }

    std::optional<std::string> savedTz;
    fs::path save;
};

// Checks every field of a full listing against values from outside the card code: the dates given
// to touch and the sizes from stat. It then lists two files again under another time zone.
TEST_F(MemoryCardDir, RecordsInOrderWithSizesDatesAndAttributes) {
    const auto before = snapshotTree();
    // The card reads the system clock; time() may lag it by a tick (the
    // kernel's coarse clock), a second behind just after a second begins.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The two clock readings bracket the listing, because "." and ".." carry the time of the call.
    // If a second begins in between, either reading may be the matching one.
    const std::int64_t nowBefore = now();
    const std::int32_t n = getDir(0, "/SAVE/*", 64);
    const std::int64_t nowAfter = now();
    // Two dot entries and six created ones. A fatal check, since the code below indexes up to
    // listed[7].
    ASSERT_EQ(n, 8);
    const std::vector<Record> listed = records(kTable, n);

    // "." and ".." first, then the entries by lower-case name in byte order.
    const std::vector<std::string> order = {".", "..", "_x", "A.dat", "a2", "b.DAT", std::string(31, 'q'), "Zed"};
    // Case is folded for ordering only. "A.dat" sorts as "a.dat" and precedes "a2" because '.'
    // (0x2E) is below '2' (0x32); "_x" leads because '_' (0x5F) is below 'a' (0x61).
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(listed[i].name, order[i]) << i;
    }

    const std::map<std::string, std::uint64_t> sizes = statSizes(save);
    const std::map<std::string, std::array<std::uint8_t, 8>> dates = {
        {"A.dat", date(2024, 3, 5, 6, 7, 8)},     {"b.DAT", date(2023, 12, 31, 23, 59, 58)},
        {"_x", date(2001, 2, 3, 4, 5, 6)},        {"a2", date(2030, 7, 8, 9, 10, 11)},
        {kLongName, date(1999, 12, 31, 12, 0, 0)}, {"Zed", date(2020, 1, 2, 3, 4, 5)},
    };
    for (const Record& r : listed) {
        SCOPED_TRACE(r.name);
        // Maps the cut name back to the 40-byte host name, which is the key in both sizes and
        // dates. No other entry has 31 characters.
        const std::string host = r.name.size() == 31 ? kLongName : r.name;
        const bool folder = r.name == "." || r.name == ".." || r.name == "Zed";
        // The two values differ in two bits: folders have 0x20 set, files have 0x10.
        EXPECT_EQ(r.attributes, folder ? 0x80A3 : 0x8093);
        EXPECT_EQ(r.modified, r.created);
        EXPECT_EQ(r.reserved, (std::array<std::uint8_t, 10>{}));
        // The last byte stays zero even for the 40-byte name, so the field can be read as a C
        // string.
        EXPECT_EQ(r.nameField[31], 0);
        if (folder) {
            EXPECT_EQ(r.size, 0u);
        } else {
            ASSERT_EQ(sizes.count(host), 1u);
            EXPECT_EQ(r.size, sizes.at(host));
        }
        if (dates.count(host) != 0) {
            EXPECT_EQ(r.created, dates.at(host));
        } else {
            // "." and "..": the time of the call.
            std::tm a{};
            std::tm b{};
            const std::time_t ta = static_cast<std::time_t>(nowBefore);
            const std::time_t tb = static_cast<std::time_t>(nowAfter);
            // gmtime_r fits here because the zone is still UTC. It counts years from 1900 and
            // months from 0, hence the two corrections below.
            gmtime_r(&ta, &a);
            gmtime_r(&tb, &b);
            const auto da = date(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec);
            const auto db = date(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
            EXPECT_TRUE(r.created == da || r.created == db);
        }
    }
    // The long name: its first 31 bytes, then zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(listed[6].nameField.data()), 31), std::string(31, 'q'));
    // The empty list allows no change at all: listing must leave the host tree as it was.
    expectChangesOnlyUnder(before, snapshotTree(), {});

    // The same file times in a zone five hours west of UTC.
    setTimeZone("EST5");
    ASSERT_EQ(getDir(0, "/SAVE/A.dat", 64), 1);
    EXPECT_EQ(records(kTable, 1)[0].created, date(2024, 3, 5, 1, 7, 8));
    ASSERT_EQ(getDir(0, "/SAVE/_x", 64), 1);
    // 04:05:06 less five hours falls on the day before, so the day must change with the hour. The
    // new zone applies without another sceMcInit.
    EXPECT_EQ(records(kTable, 1)[0].created, date(2001, 2, 2, 23, 5, 6));
}

TEST_F(MemoryCardDir, SizesAbove4GiBAreCutTo32Bits) {
    // The size is 5 GiB plus 7 bytes, and its low 32 bits are 1,073,741,831 (1 GiB plus 7).
    // truncate only sets the length, so no data of that size is written.
    const auto made = vantorra::test::runProcess("truncate -s 5368709127 " +
                                                 vantorra::test::shellQuote((save / "huge").string()));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(getDir(0, "/SAVE/huge", 4), 1);
    const std::uint64_t size = statSizes(save).at("huge");
    EXPECT_EQ(size, 5368709127u);
    EXPECT_EQ(records(kTable, 1)[0].size, static_cast<std::uint32_t>(size));
}

TEST_F(MemoryCardDir, WildcardsAndNames) {
    const std::vector<std::string> all = {".", "..", "_x", "A.dat", "a2", "b.DAT", std::string(31, 'q'), "Zed"};
    struct Row {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"/SAVE/*", all},
        {"/SAVE", all},                       // an existing folder lists its entries
        {"mc0:\\SAVE\\", all},
        {"/SAVE/*?", all},
        {"/SAVE/*.dat", {"A.dat"}},           // case-sensitive
        {"/SAVE/*.DAT", {"b.DAT"}},
        {"/SAVE/A*", {"A.dat"}},              // not a2
        {"/SAVE/a*", {"a2"}},
        {"/SAVE/?", {"."}},
        {"/SAVE/??", {"..", "_x", "a2"}},
        {"/SAVE/**x", {"_x"}},
        {"/SAVE/*e*", {"Zed"}},
        {"/SAVE/A.dat", {"A.dat"}},           // one entry by name, no "." or ".."
        {"/SAVE/a.dat", {}},
        {"/SAVE/nope", {}},
        {"/SAVE/Zed", {".", "..", "inner"}},
        {"/SAVE/Zed/../*", all},
        {"/*", {".", "..", "SAVE"}},
        {"*", {".", "..", "SAVE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        std::int32_t n = 0;
        EXPECT_EQ(names(row.pattern, &n), row.names);
        // No match is a count of 0 when the folder exists, as for "/SAVE/nope". The checks after
        // the loop get -4 because the folder part itself is missing or is a file.
        EXPECT_EQ(n, static_cast<std::int32_t>(row.names.size()));
    }
    std::int32_t n = 0;
    names("/NOPE/x", &n);
    EXPECT_EQ(n, -4);
    names("/NOPE/*", &n);
    EXPECT_EQ(n, -4);
    names("/SAVE/A.dat/*", &n);  // a file is no folder
    EXPECT_EQ(n, -4);

    // An empty name lists the current folder.
    ASSERT_EQ(chdir(0, "/SAVE"), 0);
    EXPECT_EQ(names(""), all);
    EXPECT_EQ(names("Zed"), (std::vector<std::string>{".", "..", "inner"}));
}

TEST_F(MemoryCardDir, TableLimits) {
    constexpr std::uint8_t kUntouched = 0xEE;
    auto fill = [&](std::uint8_t* p, std::size_t size) { std::memset(p, kUntouched, size); };
    auto untouched = [&](const std::uint8_t* p, std::size_t size) {
        return std::all_of(p, p + size, [](std::uint8_t b) { return b == kUntouched; });
    };

    // The fill marks sixteen records. Three are asked for and the other thirteen must keep the
    // mark, which shows that the limit also bounds the writing.
    fill(rdram + kTable, 16 * kRecord);
    EXPECT_EQ(getDir(0, "/SAVE", 3), 3);
    EXPECT_EQ(records(kTable, 3)[2].name, "_x");
    EXPECT_TRUE(untouched(rdram + kTable + 3 * kRecord, 13 * kRecord));

    fill(rdram + kTable, 16 * kRecord);
    EXPECT_EQ(getDir(0, "/SAVE", 0), 0);
    EXPECT_EQ(getDir(0, "/SAVE", -1), 0);
    EXPECT_EQ(getDir(0, "/SAVE", 64, 0), 8);  // without a table: the count
    EXPECT_TRUE(untouched(rdram + kTable, 16 * kRecord));

    // A table that does not fit in main RAM is not written at all.
    constexpr std::uint32_t kNearEnd = 0x01FF'FF00;  // room for four records
    fill(rdram + kNearEnd, 0x100);
    // Eight records need 0x200 bytes, but only 0x100 remain before main RAM ends at 0x0200'0000.
    // The call fails before writing the four that would fit; asking for four then ends exactly at
    // the limit and works.
    EXPECT_EQ(getDir(0, "/SAVE", 8, kNearEnd), -5);
    EXPECT_TRUE(untouched(rdram + kNearEnd, 0x100));
    EXPECT_EQ(getDir(0, "/SAVE", 4, kNearEnd), 4);
    EXPECT_EQ(records(kNearEnd, 4)[3].name, "A.dat");

    // The scratchpad holds a table as well.
    std::uint8_t* scratchpad = runtime.memory().getScratchpad();
    ASSERT_NE(scratchpad, nullptr);
    EXPECT_EQ(getDir(0, "/SAVE", 8, 0x7000'0000), 8);
    // Decoded straight from the scratchpad pointer, since records reads main RAM only. The eighth
    // record starts at byte 448.
    EXPECT_EQ(decode(scratchpad + 7 * kRecord).name, "Zed");
    // 0x200 bytes from 0x7000'3F00 end at 0x7000'4100, which is 0x100 past the 16 KiB scratchpad.
    EXPECT_EQ(getDir(0, "/SAVE", 8, 0x7000'3F00), -5);
}

TEST(MemoryCardWildcard, MatchTable) {
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    };
    // For "*ab" against "aab" the star first takes nothing, 'a' matches and 'b' fails on the
    // second 'a'. The star must then take one byte, after which "ab" matches the rest.
    const Row rows[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"**", "x", true},
        {"?", "", false},
        {"?*", "", false},
        {"?", ".", true},
        {"a*", "a", true},
        {"*a", "ba", true},
        {"*ab", "aab", true},          // needs the backtrack
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*x*y", "xyxxy", true},
        {"a*b", "a*b", true},          // a "*" in the name is a plain byte
        {"*.BIN", "x.bin", false},     // letter case counts
        {"A*", "abc", false},
        {"SAVE??", "SAVE01", true},
        {"SAVE??", "SAVE1", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ps2_stubs::wildcardMatch(row.pattern, row.name), row.match) << row.pattern << " / " << row.name;
    }
}

}  // namespace
}  // namespace memcard_test
