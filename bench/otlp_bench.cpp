// What the OTLP/HTTP exporter costs the threads that call the module.
//
// - BM_LogTimeInBucket, BM_LogVXDevice: the recording call and the device
//   report with the application's services installed, either an in-memory
//   sink and logger (they copy each output into a vector, as an application
//   that queues its analytics would) or the exporter's, sending to a receiver
//   on 127.0.0.1 (a socket server in this program that answers 200 at once).
//   The exporter rows carry "dropped": outputs its full queue dropped per
//   call, when the calls outrun the network.
// - BM_Tail: one render thread times each of 100000 LogTimeInBucket calls
//   while another thread reports devices and flushes the frame blits without
//   pause, with the in-memory services, or with the exporter and a receiver
//   that takes each request and never answers (stalled). Counters p50_us,
//   p99_us, p999_us.
//
// Goals: each exporter row within 1.2 times the in-memory row of the same
// call; the stalled-receiver p99.9 no worse than the in-memory p99.9 (the
// figures of one run are in docs/benchmarks.md). Nothing here asserts a time.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Velmark/Velmark.h"
#include "VelmarkOtlp/Exporter.h"
#include "moxappsupport/QELEvent.h"
#include "moxcore/UsageLogger.h"

namespace {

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
    char chunk[65536];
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
      const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(got));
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

// The services of one benchmark: in memory (range 0) or the exporter with a
// receiver (range 1; stalled when asked), installed for the run's lifetime.
class Services {
 public:
  Services(bool exporter, bool stalled) {
    if (!exporter) {
      auto outputs = std::make_shared<MemoryOutputs>();
      moxappsupport::QELUsageLogger::Install(std::make_shared<MemorySink>(outputs));
      moxcore::UsageLogger::Install(std::make_shared<MemoryLogger>(outputs));
      return;
    }
    receiver_ = std::make_unique<LoopbackReceiver>(stalled);
    VelmarkOtlp::Options options;
    options.SetEndpoint(receiver_->Url());
    exporter_ = std::make_unique<VelmarkOtlp::Exporter>(options);
    moxappsupport::QELUsageLogger::Install(exporter_->EventSink());
    moxcore::UsageLogger::Install(exporter_->UsageLogger());
  }
  ~Services() {
    moxappsupport::QELUsageLogger::Install(nullptr);
    moxcore::UsageLogger::Install(nullptr);
    if (exporter_) exporter_->Shutdown(std::chrono::milliseconds(200));
  }
  std::uint64_t Dropped() const { return exporter_ ? exporter_->GetStats().dropped : 0; }

 private:
  std::unique_ptr<LoopbackReceiver> receiver_;
  std::unique_ptr<VelmarkOtlp::Exporter> exporter_;
};

const char* Label(benchmark::State& state) { return state.range(0) == 0 ? "memory" : "otlp"; }

void BM_LogTimeInBucket(benchmark::State& state) {
  Services services(state.range(0) == 1, false);
  Velmark::Initialize();
  double time = 0;
  for (auto _ : state) {
    Velmark::LogTimeInBucket(time);
    time = time < 60 ? time + 0.37 : 0;
  }
  Velmark::FlushTimeBucketLogging();
  Velmark::Terminate();
  state.SetLabel(Label(state));
}

void BM_LogVXDevice(benchmark::State& state) {
  Services services(state.range(0) == 1, false);
  Velmark::Initialize();
  const std::uint64_t before = services.Dropped();
  for (auto _ : state) {
    Velmark::LogVXDevice("NVIDIA GeForce RTX 4090", 24ull << 30, "CUDA", 0, "NVIDIA", "discrete", 12.2, false, 8.9, 32);
  }
  state.counters["dropped"] =
      benchmark::Counter(static_cast<double>(services.Dropped() - before), benchmark::Counter::kAvgIterations);
  Velmark::Terminate();
  state.SetLabel(Label(state));
}

constexpr int kTailSamples = 100000;

void BM_Tail(benchmark::State& state) {
  Services services(state.range(0) == 1, true);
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
      const auto start = std::chrono::steady_clock::now();
      Velmark::LogTimeInBucket(16.0);
      nanoseconds.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
  }
  done = true;
  reporter.join();
  Velmark::Terminate();
  std::sort(nanoseconds.begin(), nanoseconds.end());
  const auto percentile = [&](double p) {
    return nanoseconds[static_cast<std::size_t>(p * static_cast<double>(nanoseconds.size() - 1))] / 1000.0;
  };
  state.counters["p50_us"] = percentile(0.5);
  state.counters["p99_us"] = percentile(0.99);
  state.counters["p999_us"] = percentile(0.999);
  state.SetLabel(state.range(0) == 0 ? "memory" : "otlp, receiver stalled");
}

BENCHMARK(BM_LogTimeInBucket)->Arg(0)->Arg(1);
BENCHMARK(BM_LogVXDevice)->Arg(0)->Arg(1);
BENCHMARK(BM_Tail)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
