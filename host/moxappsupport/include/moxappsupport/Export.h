#pragma once

// Export control for the moxappsupport shared library.
#if defined(_WIN32)
#if defined(MOXAPPSUPPORT_BUILDING)
#define MOXAPPSUPPORT_API __declspec(dllexport)
#else
#define MOXAPPSUPPORT_API __declspec(dllimport)
#endif
#else
#define MOXAPPSUPPORT_API __attribute__((visibility("default")))
#endif
