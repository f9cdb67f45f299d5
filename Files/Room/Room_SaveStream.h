// The saved-game stream's byte level: little-endian values appended to a byte vector, and a
// reader that checks every value against the end of the stream and remembers the first
// fault with its byte position.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

class SaveWriter : public IValueBuffer {
 public:
  // Appends to *out. The bytes go into a block of the writer's own (grown by doubling, never
  // cleared) and reach *out when the writer finishes or goes away.
  explicit SaveWriter(std::vector<uint8_t>* out, size_t expected = 0) : m_out(out) {
    if (out) Reserve(out->size() + expected);
    if (out && !out->empty()) Raw(out->data(), out->size());
  }
  ~SaveWriter() {
    Finish();
    MemoryManager::Free(m_data);
  }
  SaveWriter(const SaveWriter&) = delete;
  SaveWriter& operator=(const SaveWriter&) = delete;

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_used; }
  // Hands the bytes to the vector given at construction (once).
  void Finish() {
    if (m_out) m_out->assign(m_data, m_data + m_used);
    m_out = nullptr;
  }

  void Raw(const void* p, size_t n) {
    Room(n);
    std::memcpy(m_data + m_used, p, n);
    m_used += n;
  }
  template <typename T>
  void Put(T v) {
    Room(sizeof v);
    std::memcpy(m_data + m_used, &v, sizeof v);
    m_used += sizeof v;
  }
  void S16(int16_t v) { Put(v); }
  void S32(int32_t v) { Put(v); }
  void U32(uint32_t v) { Put(v); }
  void F32(float v) { Put(v); }
  void F64(double v) { Put(v); }
  void Bool(bool v) { S32(v ? 1 : 0); }
  // A missing text is written as the one-character text 0x04.
  void Text(const char* t) { Raw(t ? t : "\x04", t ? std::strlen(t) + 1 : 2); }
  // The value encoding: the kind, then the payload. Kinds with a fixed payload are written
  // here; texts and arrays go through the general writer.
  bool Value(const RValue* v) {
    switch (v->kind) {
      case VALUE_REAL: case VALUE_BOOL: case VALUE_INT64: case VALUE_PTR: case VALUE_REF:
        Room(12);
        std::memcpy(m_data + m_used, &v->kind, 4);
        std::memcpy(m_data + m_used + 4, &v->v64, 8);   // a real's bits as they are
        m_used += 12;
        return true;
      case VALUE_INT32:
        Put(v->kind);
        Put(v->v32);
        return true;
      case VALUE_UNDEFINED: case VALUE_UNSET:
        Put(v->kind);
        return true;
      default: return RValue_WriteToBuffer(v, this);
    }
  }

  bool Write(const void* data, size_t n) override {
    Raw(data, n);
    return true;
  }
  bool Read(void*, size_t) override { return false; }
  size_t Remaining() const override { return 0; }

 private:
  void Room(size_t n) {
    if (m_capacity - m_used < n) Reserve(m_used + n);
  }
  void Reserve(size_t want) {
    if (want <= m_capacity) return;
    const size_t cap = std::max<size_t>({want, m_capacity * 2, 4096});
    auto* grown = static_cast<uint8_t*>(MemoryManager::Alloc(cap, __FILE__, __LINE__, false));
    if (!grown) throw std::bad_alloc();
    if (m_used) std::memcpy(grown, m_data, m_used);
    MemoryManager::Free(m_data);
    m_data = grown;
    m_capacity = cap;
  }

  std::vector<uint8_t>* m_out;
  uint8_t* m_data = nullptr;
  size_t m_used = 0, m_capacity = 0;
};

class SaveReader : public IValueBuffer {
 public:
  SaveReader(const uint8_t* data, int64_t size) : m_data(data), m_end(size) {}

  bool ok() const { return m_ok; }
  int64_t Position() const { return m_pos; }
  int64_t Left() const { return m_end - m_pos; }
  // The bytes at the position (Left() of them are there).
  const uint8_t* Here() const { return m_data + m_pos; }
  const std::string& Reason() const { return m_reason; }
  int64_t FailedAt() const { return m_failedAt; }
  // Records the first fault only; always false.
  bool Fail(const std::string& reason, int64_t at) {
    if (m_ok) {
      m_ok = false;
      m_reason = reason;
      m_failedAt = at;
    }
    return false;
  }
  bool Fail(const std::string& reason) { return Fail(reason, m_last); }

  template <typename T>
  T Get() {
    m_last = m_pos;
    T v{};
    if (!m_ok) return v;
    if (Left() < static_cast<int64_t>(sizeof v)) {
      Fail("the stream ends early", m_pos);
      return T{};
    }
    std::memcpy(&v, m_data + m_pos, sizeof v);
    m_pos += static_cast<int64_t>(sizeof v);
    return v;
  }
  int16_t S16() { return Get<int16_t>(); }
  int32_t S32() { return Get<int32_t>(); }
  uint32_t U32() { return Get<uint32_t>(); }
  float F32() { return Get<float>(); }
  double F64() { return Get<double>(); }
  bool Bool() { return S32() > 0; }
  std::string Text() {
    m_last = m_pos;
    if (!m_ok) return {};
    const void* zero = std::memchr(m_data + m_pos, 0, static_cast<size_t>(Left()));
    if (!zero) {
      Fail("a text runs past the end of the stream", m_pos);
      return {};
    }
    const auto* z = static_cast<const uint8_t*>(zero);
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), static_cast<size_t>(z - (m_data + m_pos)));
    m_pos = z + 1 - m_data;
    return s;
  }
  // A count of records of at least minBytes each that what is left of the stream can hold.
  int32_t Count(int64_t minBytes, const char* what) {
    const int32_t n = S32();
    if (!m_ok) return 0;
    if (n < 0) Fail(std::string(what) + " count " + std::to_string(n) + " is negative");
    else if (static_cast<int64_t>(n) * minBytes > Left())
      Fail(std::string(what) + " count " + std::to_string(n) + " is larger than the rest of the stream");
    return m_ok ? n : 0;
  }
  // Moves on to a later position inside the stream (past a record checked elsewhere).
  void SkipTo(int64_t pos) {
    if (m_ok && pos >= m_pos && pos <= m_end) m_pos = pos;
  }
  // A value of the value encoding; only the kinds that encoding carries whole are accepted
  // (an object's members are not in the stream: it reads back undefined).
  bool Value(RValue* out);
  // Whether a read value (and each element of an array) has a kind the encoding carries
  // whole; objects become undefined on the way.
  static bool Sound(RValue* v);

  bool Write(const void*, size_t) override { return false; }
  bool Read(void* data, size_t n) override {
    if (Left() < static_cast<int64_t>(n)) return false;
    std::memcpy(data, m_data + m_pos, n);
    m_pos += static_cast<int64_t>(n);
    return true;
  }
  size_t Remaining() const override { return static_cast<size_t>(m_end - m_pos); }

 private:
  const uint8_t* m_data;
  int64_t m_end;
  int64_t m_pos = 0;
  int64_t m_last = 0;
  int64_t m_failedAt = 0;
  bool m_ok = true;
  std::string m_reason;
};
