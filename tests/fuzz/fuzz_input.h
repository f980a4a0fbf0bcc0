// The harnesses' view of one fuzz input: fields taken from the front, the
// rest as a byte span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantorra::fuzz {

// A property every input must keep: the fuzzer reports the input that breaks it.
inline void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // A little-endian value from the front, zero past the end.
    template <typename T>
    T take() {
        T value{};
        const std::size_t n = m_size < sizeof(T) ? m_size : sizeof(T);
        if (n != 0) {
            std::memcpy(&value, m_data, n);
        }
        m_data += n;
        m_size -= n;
        return value;
    }

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

}  // namespace vantorra::fuzz
