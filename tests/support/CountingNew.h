#pragma once

// A program that links CountingNew.cpp replaces the global operator new with
// one that counts its calls, so tests and benchmarks can assert that a path
// allocates nothing. With ELF linking the count also sees the allocations of
// the shared libraries; a Windows DLL keeps its own operator new.

#include <cstdint>

namespace velmark_test {

// Calls of the global operator new (all forms) since the program started.
std::uint64_t GlobalNewCalls();

}  // namespace velmark_test
