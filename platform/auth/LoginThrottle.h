// Counts failed logins per account and refuses further attempts once an account has
// collected `limit` failures within `window`, until the oldest of them leaves the window.
// Guessing passwords therefore costs the caller time instead of the server's one worker.
//
// Thread-safety: none; the server's logins all run on its worker thread.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>

namespace tessaron {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  LoginThrottle(int limit = 10, Clock::duration window = std::chrono::minutes(10));

  void Configure(int limit, Clock::duration window);

  // TRUE while the account may not try again. Accounts compare without regard to the case
  // of A to Z, as the users table does. A limit of 0 or below never locks.
  bool IsLocked(const std::string& account, Clock::time_point now);
  void RecordFailure(const std::string& account, Clock::time_point now);
  void RecordSuccess(const std::string& account);

 private:
  static std::string Key(const std::string& account);
  void Prune(Clock::time_point now);

  int limit_;
  Clock::duration window_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
  Clock::time_point lastPrune_{};
};

}  // namespace tessaron
