#pragma once

// Whether this build tree runs its programs under AddressSanitizer or
// ThreadSanitizer: every process of it is several times slower to start,
// run and end, so a timing bound that holds for a plain build is left to a
// loose deadline there. A test program is compiled like the programs it
// runs, so its own flags tell.
namespace testkit {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace testkit
