// Display adapters from EnumDisplayDevicesW and the adapters' registry keys.

#include <windows.h>

#include <set>

#include "session/DisplayAdapters.h"

namespace velmark_host {
namespace {

std::string Utf8(const wchar_t* text) {
  // With length -1 the terminator is converted and counted: "abc" gives 4. So 1 means an empty
  // text and 0 a failure, and both return an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  // Drops the terminator that the conversion wrote as the last byte.
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// DeviceKey looks like \Registry\Machine\System\CurrentControlSet\Control\Video\{...}\0000.
std::string DriverVersion(const std::wstring& deviceKey) {
  const std::wstring prefix = L"\\Registry\\Machine\\";
  // The registry call below takes a path relative to HKEY_LOCAL_MACHINE, so the prefix is checked,
  // ignoring case, and cut off. A key with nothing after the prefix is refused too.
  if (deviceKey.size() <= prefix.size() || _wcsnicmp(deviceKey.c_str(), prefix.c_str(), prefix.size()) != 0) {
    return "(version unknown)";
  }
  const std::wstring subKey = deviceKey.substr(prefix.size());
  wchar_t version[256] = {};
  DWORD size = sizeof version;
  // The size goes in as bytes, not characters. A value that is missing, not a string or too long
  // for the buffer counts as unknown.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, subKey.c_str(), L"DriverVersion", RRF_RT_REG_SZ, nullptr, version, &size) !=
      ERROR_SUCCESS) {
    return "(version unknown)";
  }
  const std::string text = Utf8(version);
  return text.empty() ? "(version unknown)" : text;
}

}  // namespace

std::vector<DisplayAdapter> FindDisplayAdapters(const AdapterSources& /*sources*/) {
  std::vector<DisplayAdapter> adapters;
  std::set<std::wstring> seen;
  for (DWORD index = 0;; ++index) {
    DISPLAY_DEVICEW device = {};
    // EnumDisplayDevicesW requires cb to be set before each call.
    device.cb = sizeof device;
    if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) break;
    if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) != 0) continue;
    // One adapter drives several outputs; each output is listed.
    const std::wstring identity = std::wstring(device.DeviceString) + L"|" + device.DeviceKey;
    // Entries with the same name and key are listed once; equal names with different keys stay
    // separate.
    if (!seen.insert(identity).second) continue;
    adapters.push_back({Utf8(device.DeviceString), DriverVersion(device.DeviceKey)});
  }
  return adapters;
}

}  // namespace velmark_host
