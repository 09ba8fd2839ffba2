// Replays every file of the fuzzing corpus as a call sequence, so that an
// input the fuzzer found (a crash file copied into the corpus) stays a
// regression test; and holds each seed to the steps make_seed_corpus.py made
// it of, so that a seed keeps its meaning when the decoder or the lists change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CallDecoder.h"

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(VELMARK_CORPUS_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << file.string();
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// seed-steps.txt: a seed's name on a line of its own, then its steps, one
// per line indented by two spaces ("  LogTimeInBucket 2").
std::map<std::string, std::vector<std::string>> WrittenSteps() {
  std::map<std::string, std::vector<std::string>> seeds;
  std::ifstream in(VELMARK_SEED_STEPS, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << VELMARK_SEED_STEPS;
  std::vector<std::string>* steps = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("  ", 0) == 0) {
      if (steps == nullptr) {
        ADD_FAILURE() << "a step before the first seed's name: " << line;
        continue;
      }
      steps->push_back(line.substr(2));
    } else {
      steps = &seeds[line];
    }
  }
  return seeds;
}

TEST(CorpusReplay, EveryCorpusFileRunsCleanly) {
  const std::vector<std::filesystem::path> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no corpus in " << VELMARK_CORPUS_DIR;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    velmark_fuzz::RunCallSequence(bytes.data(), bytes.size());
  }
}

// The decoder reads each seed as the steps it was written as: the same
// functions and host steps, each reading as many bytes.
TEST(CorpusReplay, SeedsAreReadAsTheStepsTheyWereMadeOf) {
  const auto written = WrittenSteps();
  ASSERT_FALSE(written.empty()) << "no seeds in " << VELMARK_SEED_STEPS;
  for (const auto& seed : written) {
    SCOPED_TRACE("corpus/" + seed.first);
    const std::filesystem::path file = std::filesystem::path(VELMARK_CORPUS_DIR) / seed.first;
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << "seed-steps.txt names a seed corpus/ does not hold";
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    std::vector<velmark_fuzz::DecodedStep> decoded;
    velmark_fuzz::RunCallSequence(bytes.data(), bytes.size(), &decoded);

    std::vector<std::string> read;
    for (const auto& step : decoded) read.push_back(std::string(step.name) + " " + std::to_string(step.bytes));
    const auto differ = std::mismatch(read.begin(), read.end(), seed.second.begin(), seed.second.end());
    if (differ.first != read.end() || differ.second != seed.second.end()) {
      const auto at = static_cast<std::size_t>(differ.first - read.begin());
      ADD_FAILURE() << "step " << at + 1 << " is read as \""
                    << (differ.first != read.end() ? *differ.first : "(the end)") << "\", written as \""
                    << (differ.second != seed.second.end() ? *differ.second : "(the end)") << "\" (" << read.size()
                    << " steps read, " << seed.second.size()
                    << " written): the decoder no longer reads the byte form make_seed_corpus.py writes";
    }
  }
}

}  // namespace
