#pragma once

// Export control for the moxcore shared library: dllexport while building it,
// dllimport for its users on Windows, default visibility elsewhere.
#if defined(_WIN32)
#if defined(MOXCORE_BUILDING)
#define MOXCORE_API __declspec(dllexport)
#else
#define MOXCORE_API __declspec(dllimport)
#endif
#else
#define MOXCORE_API __attribute__((visibility("default")))
#endif
