#pragma once

// Standard output as velmark-host writes it, and what happens when its
// reader goes away. `velmark-host ... | head` ends as command-line tools
// do: quietly, by SIGPIPE (the status 141 a shell reports), as soon as a
// write finds the pipe closed; a session first stops its script, commits
// what its store holds and records the run's end with that status.

#include <cstddef>
#include <streambuf>
#include <vector>

namespace velmark_host {

// The exit status of a command whose standard output was closed: a POSIX
// shell's for a process ended by SIGPIPE (128 + 13); the same on Windows.
constexpr int kExitClosedOutput = 141;

// A stream buffer over a file descriptor, with a buffer of its own (line by
// line when the descriptor is a terminal). A write that fails fails the
// stream, errno holding the system's reason.
class DescriptorBuffer : public std::streambuf {
 public:
  DescriptorBuffer(int descriptor, bool isStandardOutput);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Writes out what the buffer holds; false when the system refused it.
  bool Drain();
  bool WriteAll(const char* text, std::size_t count);

  int descriptor_;
  bool standardOutput_;
  bool lineBuffered_;
  bool failed_ = false;
  std::vector<char> buffer_;
};

// Makes std::cout write through a DescriptorBuffer over descriptor 1, once,
// from main, before anything is written.
void InstallStandardOutput();

// True once a write to standard output found its reader gone.
bool StandardOutputClosed();

// While one is alive, a closed standard output only fails the write, so
// that a session can stop and finish its other outputs; otherwise the first
// such write ends the process at once.
class ClosedOutputHold {
 public:
  ClosedOutputHold();
  ~ClosedOutputHold();
  ClosedOutputHold(const ClosedOutputHold&) = delete;
  ClosedOutputHold& operator=(const ClosedOutputHold&) = delete;
};

// Ends the process as one whose standard output was closed: quietly, by
// SIGPIPE where there is one, else with kExitClosedOutput.
[[noreturn]] void EndForClosedOutput();

}  // namespace velmark_host
