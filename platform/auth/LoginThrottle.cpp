#include "platform/auth/LoginThrottle.h"

namespace tessaron {

LoginThrottle::LoginThrottle(int limit, Clock::duration window) : limit_(limit), window_(window) {}

void LoginThrottle::Configure(int limit, Clock::duration window) {
  limit_ = limit;
  window_ = window;
}

std::string LoginThrottle::Key(const std::string& account) {
  std::string key = account;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void LoginThrottle::Prune(Clock::time_point now) {
  // Dropping whole entries now and then keeps the table as small as the recent failures.
  if (now - lastPrune_ < window_) return;
  lastPrune_ = now;
  for (auto it = failures_.begin(); it != failures_.end();) {
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= window_) times.pop_front();
    it = times.empty() ? failures_.erase(it) : std::next(it);
  }
}

bool LoginThrottle::IsLocked(const std::string& account, Clock::time_point now) {
  if (limit_ <= 0) return false;
  Prune(now);
  auto it = failures_.find(Key(account));
  if (it == failures_.end()) return false;
  auto& times = it->second;
  while (!times.empty() && now - times.front() >= window_) times.pop_front();
  return static_cast<int>(times.size()) >= limit_;
}

void LoginThrottle::RecordFailure(const std::string& account, Clock::time_point now) {
  if (limit_ <= 0) return;
  auto& times = failures_[Key(account)];
  times.push_back(now);
  while (static_cast<int>(times.size()) > limit_) times.pop_front();
}

void LoginThrottle::RecordSuccess(const std::string& account) { failures_.erase(Key(account)); }

}  // namespace tessaron
