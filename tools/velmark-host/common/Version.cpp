/*
 * Answers the two versions the build passes in as macros, and a platform name fixed at compile
 * time.
 */
#include "common/Version.h"

#ifndef VELMARK_HOST_VERSION
#error "the build defines VELMARK_HOST_VERSION and VELMARK_MODULE_VERSION"
#endif

namespace velmark_host {

const char* HostVersion() { return VELMARK_HOST_VERSION; }
const char* ModuleVersion() { return VELMARK_MODULE_VERSION; }

// The system name is a string literal, so it joins the suffix during compilation: a macOS build
// for ARM64 answers "macos-arm64".
const char* PlatformName() {
#if defined(_WIN32)
#define VELMARK_HOST_OS "windows"
#elif defined(__APPLE__)
#define VELMARK_HOST_OS "macos"
#elif defined(__linux__)
#define VELMARK_HOST_OS "linux"
#else
#define VELMARK_HOST_OS "unknown"
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return VELMARK_HOST_OS "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return VELMARK_HOST_OS "-arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return VELMARK_HOST_OS "-x86";
#else
  return VELMARK_HOST_OS "-unknown";
#endif
}

}  // namespace velmark_host
