// A process that uses the outbox, for check_outbox.js: it keeps requests,
// sends them (prints them) and removes them, or holds a claim, and ends the
// way kill -9 ends a process (no destructor, no flush, no release but the
// system's) at the point its command line names.
//
//   outbox_process keep DIR COUNT [STEP N]  keeps "request 1" to "request COUNT", printing "committed I" after
//                                           each; at STEP ("written", "renamed", "committed") of request N it is
//                                           killed
//   outbox_process drain DIR [N]            claims the oldest request, prints "sent BODY", removes it, until none
//                                           is left; with N, killed once it printed the Nth, before removing it
//   outbox_process hold DIR                 claims the oldest, prints "holding BODY", reads a line, and is killed
//   outbox_process list DIR                 prints "whole BODY" for each request, oldest first, and "left alone N"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "VelmarkOtlp/detail/Outbox.h"

namespace {

using velmark_otlp::Outbox;

[[noreturn]] void Killed() {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 137);
#else
  raise(SIGKILL);
#endif
  std::abort();
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::uint64_t Now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

const auto kAny = [](velmark_otlp::RequestKind) { return true; };

int Keep(Outbox::Settings settings, int count, const std::string& step, int at) {
  int current = 0;
  settings.step = [&](const char* reached) {
    if (current == at && step == reached) Killed();
  };
  Outbox outbox(settings);
  const std::uint64_t start = Now();
  for (current = 1; current <= count; ++current) {
    velmark_otlp::StoredMeta meta;
    meta.signal = velmark_otlp::RequestKind::Logs;
    meta.contentType = "application/x-protobuf";
    meta.madeUnixNano = start + static_cast<std::uint64_t>(current);
    meta.outputs = 1;
    std::string error;
    if (!outbox.Keep(meta, "request " + std::to_string(current), error)) {
      std::cerr << "outbox_process: " << error << '\n';
      return 1;
    }
    Say("committed " + std::to_string(current));
  }
  return 0;
}

int Drain(const Outbox::Settings& settings, int killedAfter) {
  Outbox outbox(settings);
  outbox.Look();
  for (int sent = 1;; ++sent) {
    Outbox::Claimed claimed;
    if (!outbox.ClaimOldest(kAny, claimed)) return 0;
    Say("sent " + claimed.body);
    if (sent == killedAfter) Killed();
    outbox.Remove(claimed);
  }
}

int Hold(const Outbox::Settings& settings) {
  Outbox outbox(settings);
  outbox.Look();
  Outbox::Claimed claimed;
  if (!outbox.ClaimOldest(kAny, claimed)) return 1;
  Say("holding " + claimed.body);
  std::string line;
  std::getline(std::cin, line);
  Killed();
}

int List(const Outbox::Settings& settings) {
  Outbox outbox(settings);
  outbox.Look();
  std::vector<Outbox::Claimed> held;
  for (;;) {
    held.emplace_back();
    if (!outbox.ClaimOldest(kAny, held.back())) break;
    Say("whole " + held.back().body);
  }
  Say("left alone " + std::to_string(outbox.TakeTally().damagedFiles));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << "usage: outbox_process keep|drain|hold|list DIR ...\n";
    return 2;
  }
  Outbox::Settings settings;
  settings.directory = args[1];
  const std::string& command = args[0];
  if (command == "keep" && (args.size() == 3 || args.size() == 5)) {
    return Keep(settings, std::stoi(args[2]), args.size() == 5 ? args[3] : "",
                args.size() == 5 ? std::stoi(args[4]) : 0);
  }
  if (command == "drain") return Drain(settings, args.size() > 2 ? std::stoi(args[2]) : 0);
  if (command == "hold") return Hold(settings);
  if (command == "list") return List(settings);
  std::cerr << "outbox_process: unknown command\n";
  return 2;
}
