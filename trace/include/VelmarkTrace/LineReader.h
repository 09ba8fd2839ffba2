#pragma once

// Lines of a trace or a script read from a stream in bounded memory: a line
// is refused as soon as it passes its limit, before the rest of it is read.

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "VelmarkTrace/JsonReader.h"

namespace VelmarkTrace {

class LineReader {
 public:
  enum class Status {
    Line,     // a line, without its line end
    TooLong,  // the line passed the limit; SkipLine reads past the rest of it
    Nul,      // (stopAtNul) a NUL byte; the line holds the bytes before it
    End,      // nothing more to read
    Failed,   // the stream could not be read; ReadError says why
  };

  // `stopAtNul`: a NUL byte ends the line where it stands. `onBytes` sees
  // every byte read, in order (say, to hash the input).
  explicit LineReader(std::istream& in, std::size_t maxBytes = kMaxLineBytes, bool stopAtNul = false,
                      std::function<void(const char*, std::size_t)> onBytes = nullptr);

  Status Next(std::string& line);
  // Reads past the rest of the line that was too long (or stopped at a NUL
  // byte); false when the stream could not be read.
  bool SkipLine();
  // Reads the rest of the stream (each byte to onBytes); false when it could
  // not be read.
  bool ReadRest();
  bool AtEnd() const { return atEnd_; }
  // The system's reason (errno) for the read that failed or ended the input,
  // 0 when it gave none.
  int ReadError() const { return readError_; }

 private:
  // The next piece of input into the buffer; false at the end or a failure.
  bool Fill();

  std::istream& in_;
  std::size_t maxBytes_;
  bool stopAtNul_;
  std::function<void(const char*, std::size_t)> onBytes_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;
  bool atEnd_ = false;
  bool failed_ = false;
  int readError_ = 0;
};

}  // namespace VelmarkTrace
