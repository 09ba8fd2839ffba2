// Reads trace lines on standard input and writes each as the trace core
// reads and writes it again, so that a test compares what came back from
// another JSON tool with what velmark-host wrote. With --nlohmann each line
// first passes through the JSON library (parsed, then written again). Exits 1
// at the first line that is no trace line, naming it.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "VelmarkTrace/Jsonl.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const bool throughNlohmann = argc > 1 && std::string(argv[1]) == "--nlohmann";
  std::size_t number = 0;
  for (std::string line; std::getline(std::cin, line);) {
    ++number;
    try {
      if (throughNlohmann) line = nlohmann::ordered_json::parse(line).dump();
      std::cout << VelmarkTrace::JsonlLine(VelmarkTrace::ReadTraceLine(line)) << '\n';
    } catch (const std::exception& error) {
      std::cerr << "line " << number << ": " << error.what() << '\n';
      return 1;
    }
  }
  return std::cout.flush() ? 0 : 1;
}
