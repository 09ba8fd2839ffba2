// What the OTLP/HTTP exporter costs the threads that call the module, and how
// much it delivers, with nothing dropped; its drop path apart.
//
// - BM_PacedCall/<call>/<services>: LogVXDevice (two outputs a call: an event
//   of ten items and a group record) and LogTimeInBucket (no output), paced at
//   kPacedCallsPerSecond, with the application's services installed: the
//   in-memory sink and logger (each output copied into a vector, as an
//   application that queues its analytics would) or the exporter's, sending
//   to a receiver on 127.0.0.1 (a socket server in this program that answers
//   200 at once), or, with an outbox, to a receiver that is down (a port
//   nothing listens on): every request goes to the outbox, written by the
//   exporter's thread while the calls go on. Only the call is timed.
//   Counters: p50_us, p99_us, p999_us, `dropped`, outputs the exporter
//   dropped (0: the pace is one the exporter keeps), and `kept`, outputs
//   written to the outbox.
// - BM_Delivered/<threads>: the module called as fast as 1 or 4 threads can,
//   through the exporter with the waiting admission (nothing dropped), until
//   every output is accepted by the loopback receiver. Counters: outputs_per_s delivered,
//   exporter_cpu_us_per_output (the exporter thread's CPU time per output,
//   from /proc), dropped.
// - Drop path, labelled so: BM_DropPath (unpaced LogVXDevice with the
//   exporter's dropping admission, `dropped` per call) and BM_Tail (one render
//   thread timing 100000 LogTimeInBucket while another reports devices and
//   flushes without pause, in memory or with a receiver that takes each
//   request and never answers).
//
// Goals: a paced exporter call at most 1.2 times the in-memory one, its p999
// at most twice theirs, with nothing dropped, with or without the outbox
// (the calls never touch the disk); at least 300000 outputs a second
// delivered. Figures in docs/benchmarks.md. Nothing here asserts a time.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Velmark/Velmark.h"
#include "VelmarkOtlp/Exporter.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/UsageLogger.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPacedCallsPerSecond = 2000;
constexpr int kPacedCalls = 4000;

// An HTTP receiver on 127.0.0.1: reads each request (headers, then
// Content-Length bytes) and answers 200 with an empty body, or, stalled,
// never answers.
class LoopbackReceiver {
 public:
  explicit LoopbackReceiver(bool stalled) : stalled_(stalled) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  ~LoopbackReceiver() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const int connection : connections_) shutdown(connection, SHUT_RDWR);
    for (auto& worker : workers_) worker.join();
    for (const int connection : connections_) close(connection);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    while (!stopping_) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(connection);
      workers_.emplace_back([this, connection] { Serve(connection); });
    }
  }
  void Serve(int connection) {
    std::string buffer;
    std::vector<char> chunk(1 << 20);
    for (;;) {
      const auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const auto field = buffer.find("Content-Length: ");
        if (field != std::string::npos && field < end) length = std::stoul(buffer.substr(field + 16));
        if (buffer.size() >= end + 4 + length) {
          buffer.erase(0, end + 4 + length);
          if (stalled_) continue;
          static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
          if (send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0) return;
          continue;
        }
      }
      const ssize_t got = recv(connection, chunk.data(), chunk.size(), 0);
      if (got <= 0) return;
      buffer.append(chunk.data(), static_cast<std::size_t>(got));
    }
  }

  const bool stalled_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

// The in-memory services: each output copied into a vector, which is emptied
// when it holds 4096, so memory stays bounded.
struct MemoryOutputs {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (lines.size() >= 4096) lines.clear();
    lines.push_back(std::move(line));
  }
};

class MemorySink final : public moxappsupport::EventSink {
 public:
  explicit MemorySink(std::shared_ptr<MemoryOutputs> outputs) : outputs_(std::move(outputs)) {}
  void OnEvent(const moxappsupport::QELEvent& event) override {
    std::string line = event.EventName();
    for (const auto& item : event.Items()) line += std::string(" ") + item.key + "=" + moxcore::ToStdString(item.value);
    outputs_->Add(std::move(line));
  }

 private:
  std::shared_ptr<MemoryOutputs> outputs_;
};

class MemoryGroup final : public moxcore::UsageLoggerGroup {
 public:
  MemoryGroup(std::shared_ptr<MemoryOutputs> outputs, std::string line)
      : outputs_(std::move(outputs)), line_(std::move(line)) {}
  ~MemoryGroup() override { outputs_->Add(std::move(line_)); }
  void Add(const char* key, bool value) override { line_ += std::string(" ") + key + (value ? "=true" : "=false"); }
  void Add(const char* key, const moxcore::UTF8String& value) override {
    line_ += std::string(" ") + key + "=" + moxcore::ToStdString(value);
  }

 private:
  std::shared_ptr<MemoryOutputs> outputs_;
  std::string line_;
};

class MemoryLogger final : public moxcore::UsageLogger {
 public:
  explicit MemoryLogger(std::shared_ptr<MemoryOutputs> outputs) : outputs_(std::move(outputs)) {}
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateGroup(const char* area, const char* name) override {
    return std::make_shared<MemoryGroup>(outputs_, std::string(area) + "/" + name);
  }
  std::shared_ptr<moxcore::UsageLoggerGroup> CreateEventGroup(const char* area, const char* eventName, const char* name,
                                                              const moxcore::UTF8String&) override {
    return std::make_shared<MemoryGroup>(outputs_, std::string(area) + "/" + eventName + "/" + name);
  }
  void LogEvent(const char* area, const char* name, const moxcore::UTF8String& value,
                const moxcore::UTF8String&) override {
    outputs_->Add(std::string(area) + "/" + name + "=" + moxcore::ToStdString(value));
  }

 private:
  std::shared_ptr<MemoryOutputs> outputs_;
};

// The thread ids of this process, from /proc.
std::set<long> Threads() {
  std::set<long> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ids.insert(std::atol(entry->d_name));
    }
    closedir(tasks);
  }
  return ids;
}

// Nanoseconds a thread of this process has run: the CPU clock of its thread
// id, as Linux numbers thread clocks (MAKE_THREAD_CPUCLOCK(tid, CPUCLOCK_SCHED)).
double ThreadCpuNanoseconds(long id) {
  const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(id) << 3) | 6);
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

enum class Kind { Memory, Exporter, StalledExporter, OutboxExporter };

// A URL on 127.0.0.1 where nothing listens: every connection is refused.
std::string DeadUrl() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// The services of one benchmark, installed for its lifetime: in memory, or
// the exporter with a receiver (which answers, or is stalled).
class Services {
 public:
  explicit Services(Kind kind, bool waitWhenFull = false) {
    if (kind == Kind::Memory) {
      auto outputs = std::make_shared<MemoryOutputs>();
      moxappsupport::QELUsageLogger::Install(std::make_shared<MemorySink>(outputs));
      moxcore::UsageLogger::Install(std::make_shared<MemoryLogger>(outputs));
      return;
    }
    VelmarkOtlp::Options options;
    if (kind == Kind::OutboxExporter) {
      // The receiver is found unreachable at the first request, and every
      // request from then on goes to the outbox.
      char directory[] = "/tmp/velmark-otlp-bench-XXXXXX";
      outbox_ = mkdtemp(directory) != nullptr ? directory : "";
      options.SetEndpoint(DeadUrl());
      options.outboxDirectory = outbox_;
      options.maxAttempts = 1;
    } else {
      receiver_ = std::make_unique<LoopbackReceiver>(kind == Kind::StalledExporter);
      options.SetEndpoint(receiver_->Url());
    }
    options.waitWhenFull = waitWhenFull;
    const std::set<long> before = Threads();
    exporter_ = std::make_unique<VelmarkOtlp::Exporter>(options);
    for (const long id : Threads()) {
      if (before.count(id) == 0) exporterThread_ = id;
    }
    moxappsupport::QELUsageLogger::Install(exporter_->EventSink());
    moxcore::UsageLogger::Install(exporter_->UsageLogger());
  }
  ~Services() {
    moxappsupport::QELUsageLogger::Install(nullptr);
    moxcore::UsageLogger::Install(nullptr);
    if (exporter_) exporter_->Shutdown(std::chrono::milliseconds(200));
    std::error_code error;
    if (!outbox_.empty()) std::filesystem::remove_all(outbox_, error);
  }
  std::uint64_t Dropped() const { return exporter_ ? exporter_->GetStats().dropped : 0; }
  std::uint64_t Kept() const { return exporter_ ? exporter_->GetStats().kept : 0; }
  VelmarkOtlp::Exporter& Exporter() { return *exporter_; }
  double ExporterCpuNanoseconds() const { return ThreadCpuNanoseconds(exporterThread_); }

 private:
  std::unique_ptr<LoopbackReceiver> receiver_;
  std::string outbox_;
  std::unique_ptr<VelmarkOtlp::Exporter> exporter_;
  long exporterThread_ = 0;
};

const char* LabelOf(Kind kind) {
  switch (kind) {
    case Kind::Memory:
      return "memory";
    case Kind::Exporter:
      return "otlp";
    case Kind::StalledExporter:
      return "otlp, receiver stalled";
    case Kind::OutboxExporter:
      return "otlp, receiver down, outbox";
  }
  return "";
}

void LogDevice() {
  Velmark::LogVXDevice("NVIDIA GeForce RTX 4090", 24ull << 30, "CUDA", 0, "NVIDIA", "discrete", 12.2, false, 8.9, 32);
}

void SetPercentiles(benchmark::State& state, std::vector<double>& nanoseconds) {
  if (nanoseconds.empty()) return;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  const auto percentile = [&](double p) {
    return nanoseconds[static_cast<std::size_t>(p * static_cast<double>(nanoseconds.size() - 1))] / 1000.0;
  };
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["p999_us"] = percentile(0.999);
}

// range(0): 0 LogVXDevice, 1 LogTimeInBucket; range(1): 0 memory, 1 exporter,
// 2 exporter with the receiver down and an outbox.
void BM_PacedCall(benchmark::State& state) {
  const bool device = state.range(0) == 0;
  const Kind kind = state.range(1) == 0 ? Kind::Memory : state.range(1) == 1 ? Kind::Exporter : Kind::OutboxExporter;
  Services services(kind);
  Velmark::Initialize();
  const std::uint64_t before = services.Dropped();
  const auto period = std::chrono::nanoseconds(1000000000 / kPacedCallsPerSecond);
  std::vector<double> nanoseconds;
  nanoseconds.reserve(kPacedCalls);
  auto next = Clock::now();
  double time = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (device) {
      LogDevice();
    } else {
      Velmark::LogTimeInBucket(time);
      time = time < 60 ? time + 0.37 : 0;
    }
    const auto took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    nanoseconds.push_back(took * 1e9);
    next += period;
    std::this_thread::sleep_until(next);
  }
  Velmark::FlushTimeBucketLogging();
  Velmark::Terminate();
  SetPercentiles(state, nanoseconds);
  state.counters["dropped"] = static_cast<double>(services.Dropped() - before);
  if (kind == Kind::OutboxExporter) {
    services.Exporter().ForceFlush(std::chrono::seconds(10));  // what was handed over is kept
    state.counters["kept"] = static_cast<double>(services.Kept());
  }
  state.SetLabel(std::string(device ? "LogVXDevice, " : "LogTimeInBucket, ") + LabelOf(kind));
}

// range(0): the threads calling the module.
void BM_Delivered(benchmark::State& state) {
  constexpr int kCalls = 100000;  // two outputs each, shared among the threads
  const int threads = static_cast<int>(state.range(0));
  double outputs = 0, seconds = 0, cpu = 0, dropped = 0;
  for (auto _ : state) {
    Services services(Kind::Exporter, true);
    Velmark::Initialize();
    const double cpuBefore = services.ExporterCpuNanoseconds();
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
      callers.emplace_back([threads] {
        for (int i = 0; i < kCalls / threads; ++i) LogDevice();
      });
    }
    for (auto& caller : callers) caller.join();
    services.Exporter().ForceFlush(std::chrono::milliseconds::max());  // every output accepted
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += services.ExporterCpuNanoseconds() - cpuBefore;
    Velmark::Terminate();
    const auto stats = services.Exporter().GetStats();
    outputs += static_cast<double>(stats.accepted);
    dropped += static_cast<double>(stats.dropped);
  }
  state.counters["outputs_per_s"] = outputs / seconds;
  state.counters["exporter_cpu_us_per_output"] = cpu / 1000.0 / outputs;
  state.counters["dropped"] = dropped;
  state.SetLabel("LogVXDevice as fast as the callers go, waiting admission");
}

void BM_DropPath(benchmark::State& state) {
  Services services(Kind::Exporter);
  Velmark::Initialize();
  const std::uint64_t before = services.Dropped();
  for (auto _ : state) LogDevice();
  state.counters["dropped"] =
      benchmark::Counter(static_cast<double>(services.Dropped() - before), benchmark::Counter::kAvgIterations);
  Velmark::Terminate();
  state.SetLabel("drop path: LogVXDevice unpaced, the exporter dropping");
}

constexpr int kTailSamples = 100000;

void BM_Tail(benchmark::State& state) {
  const Kind kind = state.range(0) == 0 ? Kind::Memory : Kind::StalledExporter;
  Services services(kind);
  Velmark::Initialize();
  std::atomic<bool> done{false};
  std::thread reporter([&] {
    while (!done) {
      Velmark::LogVXDevice("GPU 0", 8ull << 30, "CUDA", 0, "Vendor", "discrete", 12.2, false, 8.6, 32);
      Velmark::FlushTimeBucketLogging();
    }
  });
  std::vector<double> nanoseconds;
  nanoseconds.reserve(kTailSamples);
  for (auto _ : state) {
    nanoseconds.clear();
    for (int i = 0; i < kTailSamples; ++i) {
      const auto start = Clock::now();
      Velmark::LogTimeInBucket(16.0);
      nanoseconds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
  }
  done = true;
  reporter.join();
  Velmark::Terminate();
  SetPercentiles(state, nanoseconds);
  state.SetLabel(std::string("drop path: render thread beside a reporter, ") + LabelOf(kind));
}

BENCHMARK(BM_PacedCall)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Iterations(kPacedCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Delivered)->Arg(1)->Arg(4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropPath);
BENCHMARK(BM_Tail)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
