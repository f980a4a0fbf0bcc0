// CappedLine: the one throttle behind every repeated diagnostic. A counter
// lets the first `first` occurrences through, then every `every`-th one (never
// again when `every` is 0). Lines are written whole, so lines from several
// threads do not interleave mid-line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vantorra {

class CappedLine {
public:
    constexpr CappedLine(std::uint64_t first, std::uint64_t every = 0) : m_first(first), m_every(every) {}

    // Counts one occurrence; true when this one should be written. The
    // returned hit number (1-based) is available through lastHit().
    bool admit(std::uint64_t* hitOut = nullptr) {
        const std::uint64_t hit = m_hits.fetch_add(1, std::memory_order_relaxed) + 1;
        if (hitOut != nullptr) {
            *hitOut = hit;
        }
        if (hit <= m_first) {
            return true;
        }
        return m_every != 0 && (hit - m_first) % m_every == 0;
    }

    std::uint64_t hits() const { return m_hits.load(std::memory_order_relaxed); }
    void reset() { m_hits.store(0, std::memory_order_relaxed); }

private:
    std::uint64_t m_first;
    std::uint64_t m_every;
    std::atomic<std::uint64_t> m_hits{0};
};

// The same throttle for a counter the caller keeps itself (one per thread,
// per object): admits counts 1..first, then every count that is a multiple of
// `multipleOf` (none when 0) as long as it is at most `upTo` (no ceiling when
// 0). Counts are 1-based, as CappedLine's hits are.
struct CountCap {
    std::uint64_t first = 0;
    std::uint64_t multipleOf = 0;
    std::uint64_t upTo = 0;

    constexpr bool admits(std::uint64_t count) const {
        if (count == 0) {
            return false;
        }
        if (count <= first) {
            return true;
        }
        return multipleOf != 0 && count % multipleOf == 0 && (upTo == 0 || count <= upTo);
    }
};

// Writes one whole line (a line end is added when missing) to the stream.
inline void writeLine(std::FILE* stream, std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// Writes the line when the counter admits it.
inline bool writeCapped(CappedLine& cap, std::FILE* stream, std::string_view text) {
    if (!cap.admit()) {
        return false;
    }
    writeLine(stream, text);
    return true;
}

// "0x" followed by lower-case hexadecimal, the form every diagnostic uses.
inline std::string hex(std::uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace vantorra

namespace vantorra {

// The honest answer of an interface whose subsystem is not built yet: one
// line per call site (first 4, then never), on standard error.
inline void reportNotBuilt(CappedLine& cap, std::string_view what) {
    if (cap.admit()) {
        std::string line = "[not-built] ";
        line += what;
        line += " is not built yet";
        writeLine(stderr, line);
    }
}

}  // namespace vantorra
