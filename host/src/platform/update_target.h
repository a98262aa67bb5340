#pragma once

#include <string_view>

namespace kinora::platform {

// What this build calls itself towards the update server: "{{target}}",
// "{{arch}}" and the key of its entry in a manifest's `platforms`.
#if defined(_WIN32)
inline constexpr std::string_view kTarget = "windows";
#else
inline constexpr std::string_view kTarget = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
#error "unsupported architecture for the updater"
#endif

#if defined(_WIN32)
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatformKey = "windows-x86_64";
#else
inline constexpr std::string_view kPlatformKey = "windows-aarch64";
#endif
#else
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#else
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#endif
#endif

}  // namespace kinora::platform
