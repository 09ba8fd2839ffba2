#pragma once

// A transport for the tests in place of HTTP: it answers as scripted, then
// 200; refuses with 413 any body over a limit, as a receiver with a body
// limit does; keeps every request and its time-out; with its gate closed
// makes a request wait for the gate to open, or answer nothing when its
// time-out passes; and down, answers nothing at once, as a receiver that
// refuses connections.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "VelmarkOtlp/Exporter.h"

inline VelmarkOtlp::HttpResponse Answer(int status, const char* retryAfter = "") {
  VelmarkOtlp::HttpResponse response;
  response.status = status;
  response.retryAfter = retryAfter;
  return response;
}

class ScriptedTransport final : public VelmarkOtlp::Transport {
 public:
  VelmarkOtlp::HttpResponse Send(const VelmarkOtlp::HttpRequest& request, std::chrono::milliseconds timeout) override {
    std::function<void()> onSend;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      timeouts_.push_back(timeout);
      onSend = onSend_;
    }
    changed_.notify_all();
    if (onSend) onSend();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !gateClosed_; })) {
      VelmarkOtlp::HttpResponse none;
      none.error = "timed out";
      return none;
    }
    if (down_) {
      VelmarkOtlp::HttpResponse none;
      none.error = "Couldn't connect to server";
      return none;
    }
    if (request.body.size() > maxBodyBytes_) return Answer(413);
    VelmarkOtlp::HttpResponse next = Answer(200);
    if (!answers_.empty()) {
      next = answers_.front();
      answers_.pop_front();
    }
    if (next.status >= 200 && next.status < 300) accepted_.push_back(request);
    return next;
  }

  void Script(std::vector<VelmarkOtlp::HttpResponse> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }
  void RefuseBodiesOver(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxBodyBytes_ = bytes;
  }
  // Runs on each Send, after the request is kept and before it is answered.
  void OnSend(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    onSend_ = std::move(action);
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gateClosed_ = true;
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gateClosed_ = false;
    }
    changed_.notify_all();
  }
  void Down(bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    down_ = down;
  }
  void WaitForRequests(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }
  std::vector<VelmarkOtlp::HttpRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The requests answered 2xx, in the order answered.
  std::vector<VelmarkOtlp::HttpRequest> Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  std::vector<std::chrono::milliseconds> Timeouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<VelmarkOtlp::HttpResponse> answers_;
  std::vector<VelmarkOtlp::HttpRequest> requests_;
  std::vector<VelmarkOtlp::HttpRequest> accepted_;
  std::vector<std::chrono::milliseconds> timeouts_;
  std::size_t maxBodyBytes_ = std::size_t{1} << 30;
  std::function<void()> onSend_;
  bool gateClosed_ = false;
  bool down_ = false;
};
