#pragma once

// Export control for the Velmark module: dllexport while building the DLL,
// dllimport for its users on Windows, default visibility elsewhere (the
// module is built with hidden visibility, so only marked names leave it).
#if defined(VELMARK_STATIC)
#define VELMARK_API
#elif defined(_WIN32)
#if defined(VELMARK_BUILDING)
#define VELMARK_API __declspec(dllexport)
#else
#define VELMARK_API __declspec(dllimport)
#endif
#else
#define VELMARK_API __attribute__((visibility("default")))
#endif
