// A wave-table oscillator (inverse saw, saw, sine, square, triangle) read with linear
// interpolation; the five 512-entry tables are shared by every oscillator.
#pragma once
#include <cstdint>

class WavetableLFO {
 public:
  WavetableLFO();  // the first oscillator builds the tables
  void SetFrequency(float f);     // clamped to 0..20 Hz
  void SetSampleRate(int64_t rate);
  void SetPhaseOffset(float o);   // clamped to 0..1; moves the phase by the change
  void SetShape(int32_t s);       // clamped to 0..4
  float Next();                   // the value at the phase before this step, then one step
  float Frequency() const { return m_frequency; }
  float Phase() const { return m_phase; }
  int32_t Shape() const { return m_shape; }

 private:
  int64_t m_sampleRate = 48000;
  int32_t m_shape = 0;
  float m_frequency = 1.0f;
  float m_phase = 0;
  float m_increment = 0;
  float m_phaseOffset = 0;
};
