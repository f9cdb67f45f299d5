// The tremolo's oscillator and its shared wave tables.
#include "Files/Sound/Effects/WavetableLFO.h"

#include <cmath>
#include <mutex>

namespace {

// Fills five one-cycle waveforms with values from 0 to 1 once per process, then steps a phase
// through the chosen one. The setters keep the phase step equal to frequency over sample rate. A
// new oscillator stands still until one of those two is set.
constexpr int32_t kEntries = 512;
float g_tables[5][kEntries];
std::once_flag g_built;

void BuildTables() {
  const double pi = 3.14159265358979323846;
  for (int32_t i = 0; i < kEntries; ++i) {
    const double x = (double)i / kEntries;
    g_tables[0][i] = (float)(1.0 - x);
    g_tables[1][i] = (float)x;
    g_tables[2][i] = (float)((std::sin(2 * pi * x - pi / 2) + 1) / 2);
    g_tables[3][i] = x < 0.5 ? 0.0f : 1.0f;
    g_tables[4][i] = (float)(x < 0.5 ? 2 * x : 2 - 2 * x);
  }
}

// The negated test sends NaN to lo as well.
float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

}  // namespace

WavetableLFO::WavetableLFO() { std::call_once(g_built, BuildTables); }

void WavetableLFO::SetFrequency(float f) {
  m_frequency = Clamp(f, 0, 20);
  m_increment = m_frequency / (float)m_sampleRate;
}

void WavetableLFO::SetSampleRate(int64_t rate) {
  m_sampleRate = rate > 0 ? rate : 1;
  m_increment = m_frequency / (float)m_sampleRate;
}

void WavetableLFO::SetPhaseOffset(float o) {
  o = Clamp(o, 0, 1);
  m_phase += o - m_phaseOffset;
  m_phaseOffset = o;
  while (m_phase >= 1) m_phase -= 1;
  while (m_phase < 0) m_phase += 1;
}

void WavetableLFO::SetShape(int32_t s) { m_shape = s < 0 ? 0 : s > 4 ? 4 : s; }

float WavetableLFO::Next() {
  const float* table = g_tables[m_shape];
  const float p = Clamp(m_phase, 0, 1) * kEntries;
  int32_t i = (int32_t)p;
  const float t = p - (float)i;
  if (i >= kEntries) i -= kEntries;
  // The last entry blends towards entry 0, which closes the cycle: p = 511.5 gives the mean of
  // entries 511 and 0.
  const float a = table[i], b = table[i + 1 < kEntries ? i + 1 : 0];
  m_phase += m_increment;
  while (m_phase >= 1) m_phase -= 1;
  return a + (b - a) * t;
}
