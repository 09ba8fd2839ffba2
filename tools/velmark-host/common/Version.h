#pragma once

// What this velmark-host is: its version, the version of the module it was
// built with, and the platform it was built for.

namespace velmark_host {

const char* HostVersion();
const char* ModuleVersion();
const char* PlatformName();  // "linux-x86_64", "windows-x86_64", ...

}  // namespace velmark_host
