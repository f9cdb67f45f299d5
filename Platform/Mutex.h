// A named recursive lock; the name is descriptive only. Every engine lock is one.
#pragma once
#include <mutex>

class Mutex {
 public:
  explicit Mutex(const char* name = "Mutex") : m_name(name) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock() { m_cs.lock(); }
  void Unlock() { m_cs.unlock(); }
  bool TryLock() { return m_cs.try_lock(); }
  const char* Name() const { return m_name; }
  // std::lock_guard compatibility
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex m_cs;
  const char* m_name;
};
