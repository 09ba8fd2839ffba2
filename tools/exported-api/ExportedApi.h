#pragma once

// The exported functions as data, made from ExportedApi.def. Each entry is
// checked at compile time against the header: its parameter types must be
// exactly those of the declaration, so a list that drifts from Velmark.h does
// not build.
//
//   velmark_api::ForEachFunction([](const auto& function) {
//     function.id;          // its stable number (ExportedApi.def)
//     function.name;        // "LogTDREvent", "Accumulator::GetGroupManager"
//     function.parameters;  // std::array of the parameter names
//     function.Call(...);   // the function itself
//   });

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Velmark/Velmark.h"
#include "moxcore/HostControl.h"

namespace velmark_api {

// What a call does besides its outputs.
enum class Trait {
  None,
  Initializes,           // creates the session aggregates
  Terminates,            // removes them
  CountsBlitTime,        // counts its first argument as a frame blit time
  CountsInteropOutcome,  // counts its first argument as an interop outcome
  AddsSample,            // adds a sample to a session statistic
  FlushesBlit,           // reports and zeroes the frame-rate bands
  FlushesInterop,        // reports and zeroes the interop outcomes
  ResetsStatistics,      // empties the session statistics
  OncePerProcess,        // reports once in the process
  WaitsForLogger,        // without a usage logger, blocks its caller for a retry wait
  ReadsRegistry,         // answers the group registry
  HandsOutRegistryLock,  // answers the registry lock
};

// The host services a call uses, one bit per host fault.
constexpr unsigned ServiceBit(moxcore::host::Fault fault) { return 1u << static_cast<unsigned>(fault); }

namespace uses {
constexpr unsigned None = 0;
#define VELMARK_API_SERVICE(name, services) constexpr unsigned name = ServiceBit(moxcore::host::Fault::name);
MOXCORE_HOST_FAULTS(VELMARK_API_SERVICE)
#undef VELMARK_API_SERVICE
}  // namespace uses

template <typename... T>
struct Types {};

// A declared parameter: its type and its name.
template <typename T>
struct Param {
  const char* name;
};
struct NoParam {};

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Parameters = Types<A...>;
  static constexpr std::size_t kArity = sizeof...(A);
};

// One exported function; Example is the tuple of its ordinary arguments.
template <auto Fn, typename Example>
struct Function {
  using Result = typename Signature<decltype(Fn)>::Result;
  using Parameters = typename Signature<decltype(Fn)>::Parameters;
  static constexpr std::size_t kArity = Signature<decltype(Fn)>::kArity;

  unsigned id;
  const char* name;
  std::array<const char*, kArity> parameters;
  unsigned services;
  Trait trait;
  // The list's ordinary arguments.
  Example (*example)();

  template <typename... A>
  static Result Call(A&&... arguments) {
    return Fn(std::forward<A>(arguments)...);
  }
  // Calls the function with its ordinary arguments.
  Result CallExample() const { return Apply(example()); }
  // Calls the function with the arguments in `tuple`.
  template <typename Tuple>
  static Result Apply(Tuple&& tuple) {
    return std::apply(Fn, std::forward<Tuple>(tuple));
  }
};

template <auto Fn, typename Example, typename... T>
Function<Fn, Example> MakeFunction(unsigned id, const char* name, unsigned services, Trait trait, Example (*example)(),
                                   NoParam, Param<T>... parameters) {
  static_assert(std::is_same<typename Function<Fn, Example>::Parameters, Types<T...>>::value,
                "the parameter types of an ExportedApi.def entry differ from its declaration in Velmark.h");
  return Function<Fn, Example>{id, name, {parameters.name...}, services, trait, example};
}

// The ids of the list, in its order, and the next one to give.
#define VELMARK_NEXT_ID(id) inline constexpr unsigned kNextId = id;
#define VELMARK_FUNCTION(...)
#include "ExportedApi.def"
#undef VELMARK_FUNCTION
#undef VELMARK_NEXT_ID
#define VELMARK_NEXT_ID(id)
#define VELMARK_FUNCTION(id, ...) id,
inline constexpr unsigned kIds[] = {
#include "ExportedApi.def"
};
#undef VELMARK_FUNCTION
#undef VELMARK_NEXT_ID

constexpr bool IdsBelowNext() {
  for (const unsigned id : kIds) {
    if (id >= kNextId) return false;
  }
  return true;
}
constexpr bool IdsDistinct() {
  for (std::size_t i = 0; i < std::size(kIds); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kIds[i] == kIds[j]) return false;
    }
  }
  return true;
}
static_assert(IdsBelowNext(),
              "an id of ExportedApi.def is not below VELMARK_NEXT_ID: give a new function that id "
              "and raise VELMARK_NEXT_ID by one");
static_assert(IdsDistinct(), "two functions of ExportedApi.def have the same id: a new function takes VELMARK_NEXT_ID");

// The decayed parameter types of a function, as a tuple to hold arguments.
template <typename Parameters>
struct ArgumentTuple;
template <typename... A>
struct ArgumentTuple<Types<A...>> {
  using type = std::tuple<std::decay_t<A>...>;
};
template <typename F>
using Arguments = typename ArgumentTuple<typename F::Parameters>::type;

// Calls `visit(function)` for every exported function, in the list's order.
template <typename Visit>
void ForEachFunction(Visit&& visit) {
  using namespace Velmark;
#define VELMARK_PARAM(type, name) \
  , Param<type> { #name }
#define VELMARK_NEXT_ID(id)
#define VELMARK_FUNCTION(id, name, parameters, services, trait, example) \
  visit(MakeFunction<&Velmark::name>(                                    \
      id, #name,                                                         \
      [] {                                                               \
        using namespace uses;                                            \
        return static_cast<unsigned>(services);                          \
      }(),                                                               \
      Trait::trait, +[] { return std::make_tuple example; }, NoParam {} parameters));
#include "ExportedApi.def"
#undef VELMARK_FUNCTION
#undef VELMARK_NEXT_ID
#undef VELMARK_PARAM
}

// How many functions the list holds.
inline std::size_t FunctionCount() {
  std::size_t count = 0;
  ForEachFunction([&count](const auto&) { ++count; });
  return count;
}

}  // namespace velmark_api
