/*
 * Turns one JSON call line into one call of a Velmark function. A table maps each function name to
 * its parameter names and a lambda that decodes the arguments by name and makes the call.
 * PerformCall checks the line's keys, looks up the name, binds the arguments to the entry's
 * parameter names and invokes the lambda. The registry and statistic queries also hand their
 * answer to the sink as JSON text, while the other entries send it nothing themselves. The table
 * is built on first use and keeps no session state, so the order of calls is entirely the
 * caller's.
 */
#include "CallTable.h"

#include <algorithm>

#include "JsonText.h"
#include "ScriptReader.h"

namespace velmark_host {
namespace {

using moxcore::Guid;
using moxcore::RectT;
using moxcore::UTF8String;

// The names of the registry's groups, sorted, read under the registry lock.
std::string GroupNamesJson() {
  // Names are copied out so that sorting and JSON building happen after the lock is released.
  // Sorting makes the text independent of the registry's own iteration order.
  std::vector<std::string> names;
  {
    // Must be constructed before the registry is read and live until the loop ends; the inner
    // braces set exactly that span.
    const Velmark::Accumulator::RegistryLock lock;
    for (const auto& entry : Velmark::Accumulator::GetGroupManager()) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  // The comma goes before each name but the first, so an empty registry gives [] and the groups b
  // and a give ["a","b"].
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ',';
    AppendJsonString(out, names[i]);
  }
  out += ']';
  return out;
}

// Each entry's name list must agree with the names its lambda looks up in the arguments; the
// compiler cannot check these strings. Decoders run as function arguments, so all of them finish
// before the Velmark function is entered, and one that throws leaves it uncalled. C++ does not fix
// their order, so with two bad arguments either may be the one reported.
std::map<std::string, CallEntry> MakeTable() {
  std::map<std::string, CallEntry> t;
  using A = const Arguments&;
  using S = TraceSink&;

  // Session.
  t["Initialize"] = {{}, [](A, S) { Velmark::Initialize(); }};
  // Nothing here pairs this with Initialize or checks that it came first; the order of the lines
  // decides.
  t["Terminate"] = {{}, [](A, S) { Velmark::Terminate(); }};
  t["LogRemoteSession"] = {{}, [](A, S) { Velmark::LogRemoteSession(); }};

  // Accumulator registry: the group manager answers its group names; the
  // lock is taken and released.
  t["Accumulator::GetGroupManager"] = {{}, [](A, S sink) {
                                         // The second field is finished JSON text, here an array,
                                         // and not a string to be quoted again.
                                         sink.OnResult({"Accumulator::GetGroupManager", GroupNamesJson()});
                                       }};
  // The named object holds the lock until the lambda's closing brace. No result is sent, since a
  // lock has no value to show in a trace.
  t["Accumulator::GetGroupManagerLock"] = {{}, [](A, S) { const Velmark::Accumulator::RegistryLock lock; }};

  // Session statistics.
  t["LogSessionValue"] = {{"logKey", "value"}, [](A a, S) {
                            // The statistic is chosen by an enum decoded from the line, the same
                            // way as in GetSessionLoggingValue, so both accept the same keys.
                            Velmark::LogSessionValue(DecodeEnum<Velmark::SessionLogKey>(a["logKey"], "logKey"),
                                                     DecodeDouble(a["value"], "value"));
                          }};
  t["GetSessionLoggingValue"] = {
      {"logKey"}, [](A a, S sink) {
        const auto value = Velmark::GetSessionLoggingValue(DecodeEnum<Velmark::SessionLogKey>(a["logKey"], "logKey"));
        // The answer is optional, and StatisticJson turns a missing one into null, so a result
        // goes to the sink in either case.
        sink.OnResult({"GetSessionLoggingValue", StatisticJson(value)});
      }};
  t["ResetSessionLogging"] = {{}, [](A, S) { Velmark::ResetSessionLogging(); }};

  // Display/renderer interop tally.
  t["LogSurfaceInterop"] = {
      {"result"}, [](A a, S) {
        Velmark::LogSurfaceInterop(DecodeEnum<Velmark::SurfaceRendererInteropResult>(a["result"], "result"));
      }};
  t["FlushInteropLogging"] = {{"displayFramework", "rendererFramework"}, [](A a, S) {
                                // Both texts go through DecodeUTF8String, unlike most text
                                // arguments in this table, which use DecodeString. The choice
                                // follows the parameter types of the function called.
                                Velmark::FlushInteropLogging(
                                    DecodeUTF8String(a["displayFramework"], "displayFramework"),
                                    DecodeUTF8String(a["rendererFramework"], "rendererFramework"));
                              }};

  // Frame blit times.
  t["LogTimeInBucket"] = {{"blitTimeMs"},
                          [](A a, S) { Velmark::LogTimeInBucket(DecodeDouble(a["blitTimeMs"], "blitTimeMs")); }};
  // Takes no arguments because it works on what earlier LogTimeInBucket calls accumulated, and it
  // zeroes those bands; moving it between such calls changes what is reported.
  t["FlushTimeBucketLogging"] = {{}, [](A, S) { Velmark::FlushTimeBucketLogging(); }};

  // GPU device inventory.
  t["LogVXDevice"] = {{"deviceName", "totalMemoryBytes", "framework", "deviceIndex", "vendor", "deviceType", "version",
                       "integrated", "computeCapability", "instructionWidth"},
                      [](A a, S) {
                        // Memory size is decoded as 64 bits because sizes of 4 GiB and more do not
                        // fit in 32: 8 GiB is 8589934592, above the 32-bit limit of 4294967295.
                        // The device index is unsigned here, while the kernel loading calls below
                        // decode theirs as signed.
                        Velmark::LogVXDevice(
                            DecodeString(a["deviceName"], "deviceName"),
                            DecodeUInt64(a["totalMemoryBytes"], "totalMemoryBytes"),
                            DecodeString(a["framework"], "framework"), DecodeUInt32(a["deviceIndex"], "deviceIndex"),
                            DecodeString(a["vendor"], "vendor"), DecodeString(a["deviceType"], "deviceType"),
                            DecodeDouble(a["version"], "version"), DecodeBool(a["integrated"], "integrated"),
                            DecodeDouble(a["computeCapability"], "computeCapability"),
                            DecodeInt32(a["instructionWidth"], "instructionWidth"));
                      }};
  t["LogPhysicalDevices"] = {{}, [](A, S) { Velmark::LogPhysicalDevices(); }};
  t["LogLogicalDeviceCount"] = {
      {"deviceCount"}, [](A a, S) { Velmark::LogLogicalDeviceCount(DecodeUInt32(a["deviceCount"], "deviceCount")); }};

  // GPU capability probe.
  t["LogGPUSniffer"] = {{"snifferFlags", "runCount", "timeoutCount", "totalExecutionMs", "maxExecutionMs"}, [](A a, S) {
                          // Without a usage logger the probe is posted again for later, so its
                          // output can appear after this call has returned, when the host runs the
                          // task.
                          Velmark::LogGPUSniffer(DecodeUInt32(a["snifferFlags"], "snifferFlags"),
                                                 DecodeUInt32(a["runCount"], "runCount"),
                                                 DecodeUInt32(a["timeoutCount"], "timeoutCount"),
                                                 DecodeFloat(a["totalExecutionMs"], "totalExecutionMs"),
                                                 DecodeFloat(a["maxExecutionMs"], "maxExecutionMs"));
                        }};
  t["LogGPUSnifferFailure"] = {{"errorType", "status", "contextSequence"}, [](A a, S) {
                                 // The two texts are adjacent and decoded alike, so swapping them
                                 // would still compile; the order must follow the declaration.
                                 Velmark::LogGPUSnifferFailure(DecodeString(a["errorType"], "errorType"),
                                                               DecodeString(a["status"], "status"),
                                                               DecodeUInt32(a["contextSequence"], "contextSequence"));
                               }};

  // GPU benchmark and experiments.
  t["LogVXBenchmark"] = {
      {"deviceName", "framework", "benchmarkResult", "warmupRunTime", "benchmarkRunTime", "data"}, [](A a, S) {
        // The result code is decoded as a plain unsigned number, not by name as the enum arguments
        // above are. The data argument has its own decoder, which is not the one LogVXExperiments
        // uses.
        Velmark::LogVXBenchmark(
            DecodeString(a["deviceName"], "deviceName"), DecodeString(a["framework"], "framework"),
            DecodeUInt32(a["benchmarkResult"], "benchmarkResult"), DecodeFloat(a["warmupRunTime"], "warmupRunTime"),
            DecodeFloat(a["benchmarkRunTime"], "benchmarkRunTime"), DecodeBenchmarkData(a["data"], "data"));
      }};
  t["LogVXExperiments"] = {{"deviceName", "framework", "data"}, [](A a, S) {
                             Velmark::LogVXExperiments(DecodeString(a["deviceName"], "deviceName"),
                                                       DecodeString(a["framework"], "framework"),
                                                       DecodeExperimentData(a["data"], "data"));
                           }};

  // Renderer selection.
  t["LogNewProjectRenderer"] = {{"renderer", "otherRenderer"}, [](A a, S) {
                                  // Both arguments are Guids, so only their position tells the
                                  // chosen renderer from the other one.
                                  Velmark::LogNewProjectRenderer(DecodeGuid(a["renderer"], "renderer"),
                                                                 DecodeGuid(a["otherRenderer"], "otherRenderer"));
                                }};
  t["LogSwitchRenderer"] = {{"newRenderer", "oldRenderer"}, [](A a, S) {
                              // The new renderer comes first and the old one second; exchanging
                              // them would compile and report the switch backwards.
                              Velmark::LogSwitchRenderer(DecodeGuid(a["newRenderer"], "newRenderer"),
                                                         DecodeGuid(a["oldRenderer"], "oldRenderer"));
                            }};
  t["LeaveTrailForCurrentRenderer"] = {
      {"renderer"}, [](A a, S) { Velmark::LeaveTrailForCurrentRenderer(DecodeGuid(a["renderer"], "renderer")); }};

  // Stability.
  t["LogTDREvent"] = {{"errorCode", "errorDescription"}, [](A a, S) {
                        // The error code is signed, so negative codes can be given as they are.
                        // LogTDRRecovery takes the same pair, which lets a script repeat an
                        // event's arguments for its recovery.
                        Velmark::LogTDREvent(DecodeInt32(a["errorCode"], "errorCode"),
                                             DecodeString(a["errorDescription"], "errorDescription"));
                      }};
  t["LogTDRRecovery"] = {{"errorCode", "errorDescription"}, [](A a, S) {
                           Velmark::LogTDRRecovery(DecodeInt32(a["errorCode"], "errorCode"),
                                                   DecodeString(a["errorDescription"], "errorDescription"));
                         }};
  t["LeaveTrailForSystemGPUType"] = {{"integratedPresent", "discretePresent"}, [](A a, S) {
                                       Velmark::LeaveTrailForSystemGPUType(
                                           DecodeBool(a["integratedPresent"], "integratedPresent"),
                                           DecodeBool(a["discretePresent"], "discretePresent"));
                                     }};

  // Kernel loading.
  t["LogExcessiveLoadTime"] = {{"framework", "deviceIndex", "kernelName", "durationMs", "thresholdMs"}, [](A a, S) {
                                 // Duration comes before threshold, and both are floats, so their
                                 // order is a matter of care and not of types.
                                 Velmark::LogExcessiveLoadTime(DecodeString(a["framework"], "framework"),
                                                               DecodeInt32(a["deviceIndex"], "deviceIndex"),
                                                               DecodeString(a["kernelName"], "kernelName"),
                                                               DecodeFloat(a["durationMs"], "durationMs"),
                                                               DecodeFloat(a["thresholdMs"], "thresholdMs"));
                               }};
  t["LogFindModuleOrder"] = {{"framework", "deviceIndex", "kernelName", "kernelOrder"}, [](A a, S) {
                               // The last argument is a signed integer position, where the
                               // neighbouring LogNotPreloaded takes a float duration in the same
                               // place.
                               Velmark::LogFindModuleOrder(DecodeString(a["framework"], "framework"),
                                                           DecodeInt32(a["deviceIndex"], "deviceIndex"),
                                                           DecodeString(a["kernelName"], "kernelName"),
                                                           DecodeInt32(a["kernelOrder"], "kernelOrder"));
                             }};
  t["LogKernelLoadingComplete"] = {{"framework", "deviceIndex", "kernelCount", "durationMs"}, [](A a, S) {
                                     Velmark::LogKernelLoadingComplete(DecodeString(a["framework"], "framework"),
                                                                       DecodeInt32(a["deviceIndex"], "deviceIndex"),
                                                                       DecodeInt32(a["kernelCount"], "kernelCount"),
                                                                       DecodeFloat(a["durationMs"], "durationMs"));
                                   }};
  t["LogNotPreloaded"] = {{"framework", "deviceIndex", "kernelName", "durationMs"}, [](A a, S) {
                            Velmark::LogNotPreloaded(DecodeString(a["framework"], "framework"),
                                                     DecodeInt32(a["deviceIndex"], "deviceIndex"),
                                                     DecodeString(a["kernelName"], "kernelName"),
                                                     DecodeFloat(a["durationMs"], "durationMs"));
                          }};
  t["BeginKernelLoadingActivity"] = {{}, [](A, S) { Velmark::BeginKernelLoadingActivity(); }};
  // The table does not remember whether an activity was begun; pairing this with
  // BeginKernelLoadingActivity is up to the script.
  t["EndKernelLoadingActivity"] = {{}, [](A, S) { Velmark::EndKernelLoadingActivity(); }};

  // Display.
  t["LogInitializeDisplayFrameworkSuccess"] = {{"displayFramework", "vsyncEnabled", "tearingSupported"}, [](A a, S) {
                                                 // The two flags are both bools, so vsync and tearing
                                                 // are told apart by position alone.
                                                 Velmark::LogInitializeDisplayFrameworkSuccess(
                                                     DecodeString(a["displayFramework"], "displayFramework"),
                                                     DecodeBool(a["vsyncEnabled"], "vsyncEnabled"),
                                                     DecodeBool(a["tearingSupported"], "tearingSupported"));
                                               }};
  t["LogInitializeDisplayFrameworkFailure"] = {{"displayFramework", "errorType", "errorDescription"}, [](A a, S) {
                                                 Velmark::LogInitializeDisplayFrameworkFailure(
                                                     DecodeString(a["displayFramework"], "displayFramework"),
                                                     DecodeString(a["errorType"], "errorType"),
                                                     DecodeString(a["errorDescription"], "errorDescription"));
                                               }};
  t["LogMonitorDetected"] = {
      {"monitorName", "bounds", "refreshRate", "hdrSupportEnabled", "hdrSupportExists", "displayIndex"}, [](A a, S) {
        // HDR enabled precedes HDR exists, both bools; the name list above follows the same order
        // as the call.
        Velmark::LogMonitorDetected(
            DecodeString(a["monitorName"], "monitorName"), DecodeRect(a["bounds"], "bounds"),
            DecodeInt32(a["refreshRate"], "refreshRate"), DecodeBool(a["hdrSupportEnabled"], "hdrSupportEnabled"),
            DecodeBool(a["hdrSupportExists"], "hdrSupportExists"), DecodeInt32(a["displayIndex"], "displayIndex"));
      }};
  t["LogDisplayProfile"] = {{"edrSupported", "edrEnabled"}, [](A a, S) {
                              Velmark::LogDisplayProfile(DecodeBool(a["edrSupported"], "edrSupported"),
                                                         DecodeBool(a["edrEnabled"], "edrEnabled"));
                            }};

  // Surfaces.
  t["LogSurface"] = {{"displayFramework", "bounds", "scaleFactor"}, [](A a, S) {
                       // The display framework is decoded as a UTF8String here, while the
                       // LogInitializeDisplayFramework calls decode an argument of the same name
                       // with DecodeString. Copying a decoder from one entry to the other would
                       // change the type passed.
                       Velmark::LogSurface(DecodeUTF8String(a["displayFramework"], "displayFramework"),
                                           DecodeRect(a["bounds"], "bounds"),
                                           DecodeFloat(a["scaleFactor"], "scaleFactor"));
                     }};
  t["LeaveTrailForCurrentSurface"] = {{"displayName", "displayDetail", "differentAdapter"}, [](A a, S) {
                                        Velmark::LeaveTrailForCurrentSurface(
                                            DecodeString(a["displayName"], "displayName"),
                                            DecodeString(a["displayDetail"], "displayDetail"),
                                            DecodeBool(a["differentAdapter"], "differentAdapter"));
                                      }};
  return t;
}

}  // namespace

std::string StatisticJson(const boost::optional<Velmark::DebugStatisticCounterOverall<double>>& value) {
  // Handles the empty optional first, since the lines below dereference it. The bare word is JSON
  // null, which keeps a missing statistic distinct from one whose numbers are zero.
  if (!value) return "null";
  // The key order is fixed by this concatenation, so the same statistic gives the same text.
  // Samples 2 and 4, for example, give count 2, min 2, max 4 and average 3.
  return "{\"count\":" + JsonNumber(value->GetCount()) + ",\"min\":" + JsonNumber(value->GetMin()) +
         ",\"max\":" + JsonNumber(value->GetMax()) + ",\"average\":" + JsonNumber(value->GetAverage()) +
         ",\"stddev\":" + JsonNumber(value->GetStdDev()) + "}";
}

const std::map<std::string, CallEntry>& CallTable() {
  // A local static is initialized once, on the first call, even when threads race to it. It is
  // const afterwards, so references and iterators into it stay valid until the process ends.
  static const std::map<std::string, CallEntry> table = MakeTable();
  return table;
}

void PerformCall(const nlohmann::json& line, TraceSink& sink) {
  // Stray keys are refused before anything is called, so a misspelt "arg" is an error and not a
  // call that silently lost its arguments.
  for (const auto& entry : line.items()) {
    if (entry.key() != "call" && entry.key() != "args") {
      throw ScriptError("unexpected key " + JsonString(entry.key()) + " in a call line");
    }
  }
  // When the key is absent, at() throws the JSON library's own exception, so a caller has to
  // expect that type besides ScriptError.
  const auto& name = line.at("call");
  // Checked before get<std::string>() so that a wrong type is reported as a ScriptError naming the
  // type found.
  if (!name.is_string()) throw ScriptError("\"call\" must be a string, got " + JsonTypeName(name));
  const auto found = CallTable().find(name.get<std::string>());
  if (found == CallTable().end()) throw ScriptError("unknown call " + JsonString(name.get<std::string>()));
  // A null pointer means the line has no "args" at all, which stays distinct from an "args" that
  // is present but empty. Otherwise it points into the line, which outlives the call.
  const nlohmann::json* args = line.contains("args") ? &line.at("args") : nullptr;
  // Built from the entry's own parameter names before the lambda runs, so the lambda can look its
  // arguments up by those names.
  const Arguments arguments(args, found->second.parameters);
  // Exceptions from decoding or from the call itself pass through to the caller, since nothing is
  // caught here.
  found->second.invoke(arguments, sink);
}

}  // namespace velmark_host
