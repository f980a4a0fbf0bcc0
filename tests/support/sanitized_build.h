// Whether this test binary is built with AddressSanitizer or
// ThreadSanitizer: such builds run many times slower, so tests that depend
// on how far a run gets in a given time compare less there.
#pragma once

namespace vantorra::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vantorra::test
