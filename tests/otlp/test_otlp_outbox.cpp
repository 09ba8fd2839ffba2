// The outbox on its own, on the disk: requests kept whole and given back
// oldest first (also to another outbox on the directory, as after a
// restart), the file form and what it refuses, files left alone, the limits
// in bytes and in age (an injected clock), claims that exclude each other, a
// killed writer's temporary file, and a directory that cannot be written or
// is full. Killed processes and two processes at once: check_outbox.js.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ScratchDirectory.h"
#include "VelmarkOtlp/detail/Outbox.h"

namespace {

using velmark_otlp::Outbox;
using velmark_otlp::RequestKind;
using velmark_otlp::StoredMeta;

constexpr std::uint64_t kSecond = 1000000000ull;
constexpr std::uint64_t kStart = 1767400000ull * kSecond;

StoredMeta Meta(RequestKind signal, std::uint64_t made, std::uint64_t outputs, bool gzip = false) {
  StoredMeta meta;
  meta.signal = signal;
  meta.contentType = signal == RequestKind::Logs ? "application/x-protobuf" : "application/json";
  meta.gzip = gzip;
  meta.madeUnixNano = made;
  meta.outputs = outputs;
  return meta;
}

// An outbox on `directory` whose age limit reads `now`.
Outbox::Settings SettingsOf(const ScratchDirectory& directory, const std::uint64_t& now,
                            std::uint64_t maxBytes = std::uint64_t{64} << 20, std::uint64_t maxAgeSeconds = 3600) {
  Outbox::Settings settings;
  settings.directory = directory.Path();
  settings.maxBytes = maxBytes;
  settings.maxAgeSeconds = maxAgeSeconds;
  settings.nowUnixNano = [&now] { return now; };
  return settings;
}

void Keep(Outbox& outbox, const StoredMeta& meta, const std::string& body) {
  std::string error;
  ASSERT_TRUE(outbox.Keep(meta, body, error)) << error;
}

const auto kAny = [](RequestKind) { return true; };

// The bodies of every request the outbox can claim, oldest first; removed
// when `remove`, else let go.
std::vector<std::string> Bodies(Outbox& outbox, bool remove = false) {
  std::vector<std::string> bodies;
  std::vector<Outbox::Claimed> held;
  for (;;) {
    held.emplace_back();
    if (!outbox.ClaimOldest(kAny, held.back())) break;
    bodies.push_back(held.back().body);
    if (remove) outbox.Remove(held.back());
  }
  return bodies;
}

using Names = std::vector<std::string>;

TEST(OtlpOutbox, KeepsWholeRequestsAndGivesThemBackOldestFirst) {
  ScratchDirectory directory;
  const std::uint64_t now = kStart;
  Outbox outbox(SettingsOf(directory, now));
  Keep(outbox, Meta(RequestKind::Logs, kStart - 1 * kSecond, 3, true), "third");
  Keep(outbox, Meta(RequestKind::Metrics, kStart - 3 * kSecond, 1), "first");
  Keep(outbox, Meta(RequestKind::Logs, kStart - 2 * kSecond, 2), std::string("sec\0ond\xff", 8));
  EXPECT_EQ(outbox.OwnOutputs(), 6u);

  // Another outbox on the directory, as the next process: what is on the disk.
  Outbox next(SettingsOf(directory, now));
  next.Look();
  EXPECT_EQ(next.OwnOutputs(), 0u);
  Outbox::Claimed logs;
  ASSERT_TRUE(next.ClaimOldest([](RequestKind kind) { return kind == RequestKind::Logs; }, logs));
  EXPECT_EQ(logs.body, std::string("sec\0ond\xff", 8)) << "the oldest of the signal asked for";
  logs.claim.Release();

  std::vector<Outbox::Claimed> claimed(3);
  for (auto& request : claimed) ASSERT_TRUE(next.ClaimOldest(kAny, request));
  EXPECT_EQ(claimed[0].body, "first");
  EXPECT_EQ(claimed[0].meta.signal, RequestKind::Metrics);
  EXPECT_EQ(claimed[0].meta.contentType, "application/json");
  EXPECT_EQ(claimed[0].meta.madeUnixNano, kStart - 3 * kSecond);
  EXPECT_EQ(claimed[1].body, std::string("sec\0ond\xff", 8));
  EXPECT_EQ(claimed[2].body, "third");
  EXPECT_TRUE(claimed[2].meta.gzip);
  EXPECT_EQ(claimed[2].meta.outputs, 3u);
  EXPECT_EQ(claimed[2].meta.contentType, "application/x-protobuf");
  for (auto& request : claimed) next.Remove(request);
  EXPECT_TRUE(directory.Names().empty());
  EXPECT_TRUE(next.TakeTally().problem.empty());

  outbox.Look();  // they were sent by another
  EXPECT_EQ(outbox.OwnOutputs(), 0u);
  EXPECT_TRUE(outbox.Empty());
}

std::string Resealed(std::string file) {
  // A file whose checksum is right again after a change.
  file.resize(file.size() - 16);
  char trailer[17];
  std::snprintf(trailer, sizeof trailer, "\ncrc32 %08lx\n",
                crc32(0L, reinterpret_cast<const Bytef*>(file.data()), static_cast<uInt>(file.size())));
  return file + trailer;
}

TEST(OtlpOutbox, TheFileFormRefusesWhatIsNotAWholeRequest) {
  const std::string body(300, 'b');
  const std::string whole = velmark_otlp::OutboxFileOf(Meta(RequestKind::Logs, kStart, 7, true), body);
  StoredMeta meta;
  std::string read;
  ASSERT_EQ(velmark_otlp::ReadOutboxFile(whole, meta, read), "");
  EXPECT_EQ(read, body);
  EXPECT_EQ(meta.outputs, 7u);

  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string file = whole;
    file.replace(file.find(from), from.size(), to);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
    const char* said;
  };
  std::string flippedBody = whole;
  flippedBody[whole.size() / 2] ^= 0x01;
  const Case cases[] = {
      {"empty", "", "does not begin as a request"},
      {"another program's", "velmark-otlp-outbox 2\n" + whole.substr(22), "does not begin as a request"},
      {"cut in the body", whole.substr(0, whole.size() / 2), "does not end with its checksum"},
      {"its last byte missing", whole.substr(0, whole.size() - 1), "does not end with its checksum"},
      {"a bit of its body flipped", flippedBody, "checksum does not match"},
      {"its signal changed", replaced("signal logs", "signal metrics"), "checksum does not match"},
      {"two requests in one", whole + whole, "checksum does not match"},
      {"a body size that is not its body's", Resealed(replaced("body 300", "body 299")), "header is not"},
      {"a content type of no OTLP encoding", Resealed(replaced("application/x-protobuf", "text/html")),
       "header is not"},
      {"a count with a leading zero", Resealed(replaced("outputs 7", "outputs 07")), "header is not"},
  };
  for (const Case& c : cases) {
    const std::string said = velmark_otlp::ReadOutboxFile(c.file, meta, read);
    EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
  }
}

TEST(OtlpOutbox, FilesThatAreNoWholeRequestAreLeftAloneAndReportedOnce) {
  ScratchDirectory directory;
  const std::uint64_t now = kStart;
  Outbox writer(SettingsOf(directory, now));
  Keep(writer, Meta(RequestKind::Logs, kStart - 10 * kSecond, 1), "whole");

  std::string damaged = velmark_otlp::OutboxFileOf(Meta(RequestKind::Logs, kStart - 9 * kSecond, 1), "damaged");
  damaged[damaged.size() - 20] ^= 0x20;
  const std::string request = velmark_otlp::OutboxFileOf(Meta(RequestKind::Logs, kStart, 1), "elsewhere");
  // Named as requests made long ago (found by the age limit) and recently
  // (found when claimed).
  std::map<std::string, std::string> foreign = {
      {"00000000000000000200-0000000000000001-00000001.logs", damaged},
      {"00000000000000000300-0000000000000001-00000001.logs", request.substr(0, request.size() / 2)},
      {std::to_string(kStart) + "0-0000000000000001-00000001.logs", damaged},
      {"0" + std::to_string(kStart) + "-0000000000000001-00000001.metrics", request},  // its header says logs
      {"00000000000000000500-0000000000000001-00000001.traces", request},
      {"notes.txt", "the application's own notes"},
  };
  for (const auto& [name, bytes] : foreign) WriteFile(directory.Join(name), bytes);
  std::filesystem::create_directory(
      std::filesystem::u8path(directory.Join("00000000000000000600-0000000000000001-00000001.logs")));
  std::size_t expected = foreign.size() + 1;
#if !defined(_WIN32)
  ScratchDirectory elsewhere;
  WriteFile(elsewhere.Join("request"), request);
  ASSERT_EQ(symlink(elsewhere.Join("request").c_str(),
                    directory.Join("00000000000000000700-0000000000000001-00000001.logs").c_str()),
            0);
  ASSERT_EQ(mkfifo(directory.Join("00000000000000000800-0000000000000001-00000001.logs").c_str(), 0600), 0);
  expected += 2;
#endif

  Outbox reader(SettingsOf(directory, now));
  reader.Look();
  EXPECT_EQ(Bodies(reader), Names{"whole"});
  reader.Look();
  const Outbox::Tally tally = reader.TakeTally();
  EXPECT_EQ(tally.damagedFiles, expected) << "each once, however often it is met";
  EXPECT_NE(tally.problem.find("which is left alone"), std::string::npos) << tally.problem;
  for (const auto& [name, bytes] : foreign) EXPECT_EQ(ReadFile(directory.Join(name)), bytes) << name;
  EXPECT_EQ(directory.Names().size(), expected + 1);
}

TEST(OtlpOutbox, TheByteLimitDropsTheOldestFirstAndCountsThem) {
  ScratchDirectory directory;
  const std::uint64_t now = kStart;
  const auto meta = [](int n) { return Meta(RequestKind::Logs, kStart + n * kSecond, n); };
  const std::uint64_t fileBytes = velmark_otlp::OutboxFileOf(meta(1), "request 1").size();
  Outbox outbox(SettingsOf(directory, now, 3 * fileBytes));
  for (int n = 1; n <= 5; ++n) Keep(outbox, meta(n), "request " + std::to_string(n));
  Outbox::Tally tally = outbox.TakeTally();
  EXPECT_EQ(tally.droppedOutputs, 1u + 2u);
  EXPECT_NE(tally.problem.find("dropped its oldest request (2 outputs): beyond its limit of"), std::string::npos)
      << tally.problem;
  EXPECT_EQ(outbox.OwnOutputs(), 3u + 4u + 5u);

  // What another writer adds counts against the same limit.
  Outbox other(SettingsOf(directory, now, 3 * fileBytes));
  other.Look();
  Keep(other, meta(6), "request 6");
  outbox.Look();
  EXPECT_EQ(Bodies(outbox), (Names{"request 4", "request 5", "request 6"}));

  std::string error;
  EXPECT_FALSE(outbox.Keep(meta(7), std::string(3 * fileBytes, 'x'), error));
  EXPECT_NE(error.find("is larger than the outbox's limit of " + std::to_string(3 * fileBytes) + " bytes"),
            std::string::npos)
      << error;
  EXPECT_EQ(outbox.TakeTally().droppedOutputs, 0u) << "nothing made room for a request that cannot fit";
}

TEST(OtlpOutbox, TheAgeLimitDropsWhatIsOlderThanItAndCountsIt) {
  ScratchDirectory directory;
  std::uint64_t now = kStart;
  Outbox outbox(SettingsOf(directory, now, std::uint64_t{64} << 20, 60));
  Keep(outbox, Meta(RequestKind::Logs, kStart - 30 * kSecond, 1), "older");
  Keep(outbox, Meta(RequestKind::Metrics, kStart - 10 * kSecond, 2), "newer");

  now = kStart + 30 * kSecond;  // "older" is 60 s old: at the limit, not past it
  outbox.Look();
  EXPECT_EQ(outbox.TakeTally().droppedOutputs, 0u);
  now += 1;
  outbox.Look();
  EXPECT_EQ(outbox.TakeTally().droppedOutputs, 1u);
  EXPECT_EQ(Bodies(outbox), Names{"newer"});

  now = kStart + 50 * kSecond + 1;  // found too old when it is claimed
  Outbox::Claimed claimed;
  EXPECT_FALSE(outbox.ClaimOldest(kAny, claimed));
  const Outbox::Tally tally = outbox.TakeTally();
  EXPECT_EQ(tally.droppedOutputs, 2u);
  EXPECT_NE(tally.problem.find("older than its limit of 60 seconds"), std::string::npos) << tally.problem;
  EXPECT_TRUE(directory.Names().empty());
}

// An embedder's limit beyond what the clock counts in nanoseconds (such as
// "no limit" spelled as a huge number) keeps everything, instead of wrapping
// round to a limit of a fraction of a second.
TEST(OtlpOutbox, AnAgeLimitBeyondTheClockDropsNothing) {
  for (const std::uint64_t maxAgeSeconds : {UINT64_MAX / kSecond + 1, std::uint64_t{1} << 62, UINT64_MAX}) {
    ScratchDirectory directory;
    const std::uint64_t now = kStart;
    Outbox outbox(SettingsOf(directory, now, std::uint64_t{64} << 20, maxAgeSeconds));
    Keep(outbox, Meta(RequestKind::Logs, kStart - 3600 * kSecond, 1), "an hour old");
    outbox.Look();
    EXPECT_EQ(outbox.TakeTally().droppedOutputs, 0u) << maxAgeSeconds;
    EXPECT_EQ(Bodies(outbox), Names{"an hour old"}) << maxAgeSeconds;
  }
}

// Two outboxes on one directory, as two processes: a claim holds its request
// against the other's claims and its limits, until it is let go or removed.
TEST(OtlpOutbox, AClaimHoldsItsRequestAgainstEveryOtherClaim) {
  ScratchDirectory directory;
  const std::uint64_t now = kStart;
  const auto meta = [](int n) { return Meta(RequestKind::Logs, kStart + n * kSecond, 1); };
  const std::uint64_t fileBytes = velmark_otlp::OutboxFileOf(meta(1), "request 1").size();
  Outbox first(SettingsOf(directory, now, 2 * fileBytes));
  Outbox second(SettingsOf(directory, now, 2 * fileBytes));
  Keep(first, meta(1), "request 1");
  Keep(first, meta(2), "request 2");
  second.Look();

  Outbox::Claimed one, two, again;
  ASSERT_TRUE(first.ClaimOldest(kAny, one));
  EXPECT_EQ(one.body, "request 1");
  ASSERT_TRUE(second.ClaimOldest(kAny, two));
  EXPECT_EQ(two.body, "request 2") << "the oldest is held";
  EXPECT_FALSE(first.ClaimOldest(kAny, again));

  // The limit drops the oldest it can claim: both are held, and the one just
  // kept is spared.
  Keep(first, meta(3), "request 3");
  EXPECT_EQ(first.TakeTally().droppedOutputs, 0u);
  EXPECT_EQ(directory.Names().size(), 3u);

  one.claim.Release();
  ASSERT_TRUE(second.ClaimOldest(kAny, again));
  EXPECT_EQ(again.body, "request 1");
  second.Remove(again);
  second.Remove(two);
  EXPECT_EQ(Bodies(first), Names{"request 3"}) << "what the other removed is not claimed again";
}

TEST(OtlpOutbox, AKilledWritersTemporaryFileIsNeverReadAndGoesAfterAnHour) {
  ScratchDirectory directory;
  // Whole, even: a request that was not renamed was not committed.
  const std::string name = ".01767400000000000000-00000000000000aa-00000001.logs.tmp";
  WriteFile(directory.Join(name), velmark_otlp::OutboxFileOf(Meta(RequestKind::Logs, kStart, 1), "not committed"));
  std::uint64_t now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  Outbox outbox(SettingsOf(directory, now, std::uint64_t{64} << 20, 1u << 30));
  outbox.Look();
  EXPECT_TRUE(Bodies(outbox).empty());
  EXPECT_EQ(directory.Names(), Names{name}) << "a writer may still be at it";
  EXPECT_EQ(outbox.TakeTally().damagedFiles, 0u);
  now += 3601 * kSecond;
  outbox.Look();
  EXPECT_TRUE(directory.Names().empty());
}

// A directory the outbox cannot write: Keep says why and leaves nothing.
TEST(OtlpOutbox, ADirectoryThatCannotBeWritten) {
  ScratchDirectory directory;
  WriteFile(directory.Join("file"), "a file");
  std::vector<std::pair<std::string, std::string>> cases = {
      {directory.Join("file"), "not a directory"},
      {directory.Join("file/outbox"), "cannot create it"},
  };
#if !defined(_WIN32)
  ScratchDirectory readOnly;
  if (geteuid() != 0) {
    chmod(readOnly.Path().c_str(), 0555);
    cases.emplace_back(readOnly.Path(), "Permission denied");
  } else if (std::filesystem::is_directory("/sys/kernel")) {
    cases.emplace_back("/sys/kernel", "cannot create a file");  // not even root creates files there
  }
#endif
  const std::uint64_t now = kStart;
  for (const auto& [path, said] : cases) {
    Outbox::Settings settings = SettingsOf(directory, now);
    settings.directory = path;
    Outbox outbox(settings);
    outbox.Look();
    std::string error;
    EXPECT_FALSE(outbox.Keep(Meta(RequestKind::Logs, kStart, 1), "request", error)) << path;
    EXPECT_NE(error.find(said), std::string::npos) << path << ": " << error;
  }
  EXPECT_EQ(directory.Names(), Names{"file"});
}

#if !defined(_WIN32)
// A disk that takes no more (a file-size limit stands in for it): the
// request is not kept, and nothing of it is left behind.
TEST(OtlpOutbox, AFullDiskKeepsNothingHalfWritten) {
  ScratchDirectory directory;
  const std::uint64_t now = kStart;
  Outbox outbox(SettingsOf(directory, now));
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  const auto disposition = signal(SIGXFSZ, SIG_IGN);
  rlimit limit = before;
  limit.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string error;
  const bool keptLarge = outbox.Keep(Meta(RequestKind::Logs, kStart, 1), std::string(64 << 10, 'x'), error);
  std::string smallError;
  const bool keptSmall = outbox.Keep(Meta(RequestKind::Logs, kStart + 1, 1), "small", smallError);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, disposition);
  EXPECT_FALSE(keptLarge);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_TRUE(keptSmall) << smallError;
  EXPECT_EQ(Bodies(outbox), Names{"small"});
  EXPECT_EQ(directory.Names().size(), 1u) << "no temporary file is left";
}
#endif

}  // namespace
