// Speaker layouts and the pan table; a source's per-channel gains from the 3D scene.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/Mixer.h"

namespace {

// Turns a source's place in the 3D scene into one gain for each output channel. ALC_InitPanning
// has to run first: it picks a speaker layout from the device's format and fills the device's pan
// table and channel order. Mixer_CalcSourceGains then reads both, combining distance, cone, gain
// limits, doppler and the table row that Mixer_PanTableIndex finds. Mixer_StereoMatrixGain gives a
// second factor, which says how a stereo source's two channels are shared among the speakers. The
// shared state lives in the device; the layouts here are constants.
constexpr float kPi = 3.1415927f;

// The first panned entries of speakers and degrees belong together pairwise, with 0 degrees ahead
// and positive angles to the right. An LFE has no direction, so it appears in order but not in
// speakers, and channels is then one more than panned.
struct Layout {
  int32_t channels;
  int32_t panned;
  int32_t speakers[8];  // in angle order
  int32_t degrees[8];
  int32_t order[8];     // output channel order
};

const Layout kMono = {1, 1, {SPEAKER_FRONT_CENTER}, {0}, {SPEAKER_FRONT_CENTER}};
const Layout kStereo = {2, 2, {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT}, {-90, 90},
                        {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT}};
const Layout kQuad = {4, 4, {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_RIGHT},
                      {-135, -45, 45, 135},
                      {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_LEFT, SPEAKER_BACK_RIGHT}};
const Layout k51 = {6, 5,
                    {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_CENTER, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_RIGHT},
                    {-110, -30, 0, 30, 110},
                    {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTER, SPEAKER_LFE, SPEAKER_BACK_LEFT,
                     SPEAKER_BACK_RIGHT}};
const Layout k61 = {7, 6,
                    {SPEAKER_SIDE_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_CENTER, SPEAKER_FRONT_RIGHT, SPEAKER_SIDE_RIGHT,
                     SPEAKER_BACK_CENTER},
                    {-90, -30, 0, 30, 90, 180},
                    {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTER, SPEAKER_LFE, SPEAKER_BACK_CENTER,
                     SPEAKER_SIDE_LEFT, SPEAKER_SIDE_RIGHT}};
const Layout k71 = {8, 7,
                    {SPEAKER_BACK_LEFT, SPEAKER_SIDE_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_CENTER, SPEAKER_FRONT_RIGHT,
                     SPEAKER_SIDE_RIGHT, SPEAKER_BACK_RIGHT},
                    {-150, -90, -30, 0, 30, 90, 150},
                    {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTER, SPEAKER_LFE, SPEAKER_BACK_LEFT,
                     SPEAKER_BACK_RIGHT, SPEAKER_SIDE_LEFT, SPEAKER_SIDE_RIGHT}};

// Null for a format without a layout; both callers test for it before reading.
const Layout* LayoutOf(int32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: return &kMono;
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32: return &kStereo;
    case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: return &kQuad;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return &k51;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return &k61;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return &k71;
    default: return nullptr;
  }
}

// Inverse of Mixer_PanTableIndex: the angle in radians, from -pi up to but not including pi, that
// table row k stands for. Each quarter turn takes 128 rows: 64 gives atan(64 / 64), 45 degrees to
// the right, 256 gives -pi, straight behind, and 448 gives 45 degrees to the left. No divisor
// reaches zero for k below 512.
float DirectionAngle(int32_t k) {
  float fk = (float)k;
  if (k < 128) return std::atan(fk / (128 - fk));
  if (k < 256) return kPi / 2 + std::atan((fk - 128) / (256 - fk));
  if (k < 384) return std::atan((fk - 256) / (384 - fk)) - kPi;
  return std::atan((fk - 384) / (512 - fk)) - kPi / 2;
}

// A zero vector stays zero, which later marks a source without direction or one at the listener's
// own position.
void Normalise(float v[3]) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len > 0) v[0] /= len, v[1] /= len, v[2] /= len;
}

void Cross(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// With ref 1 and roll 1, a distance of 4 gives 1 / 4. A ref or denominator that is not positive
// gives full gain instead of a division by zero or a negative gain.
float InverseDistance(float dist, float ref, float roll) {
  float den = ref + roll * (dist - ref);
  return ref > 0 && den > 0 ? ref / den : 1.0f;
}

// With ref 1, max 11 and roll 1, a distance of 6 gives 1 - 5 / 10 = 0.5. A roll above 1 can take
// the result below zero; the gain limits in Mixer_CalcSourceGains are applied after it.
float LinearDistance(float dist, float ref, float max, float roll) {
  if (max == ref) return 1.0f;
  return 1.0f - roll * (std::fmin(dist, max) - ref) / (max - ref);
}

float ExponentDistance(float dist, float ref, float roll) {
  return dist > 0 && ref > 0 ? std::pow(dist / ref, -roll) : 1.0f;
}

}  // namespace

// Mono and stereo return early because ALC_InitPanning writes their order itself.
void ALCdevice_struct::SetChannelOrder() {
  const Layout* l = LayoutOf(format);
  if (!l || l->channels <= 2) return;
  for (int32_t i = 0; i < l->channels; ++i) channelOrder[i] = l->order[i];
}

const char* ALC_GetConfigString(const char*, const char* fallback) { return fallback; }

void ALC_SetSpeakerArrangement(const char* key, const char* text, int32_t count, int32_t* speakers,
                               int32_t* degrees) {
  static const struct {
    const char* name;
    const char* shortName;
    int32_t speaker;
  } kNames[] = {
      {"front-left", "fl", SPEAKER_FRONT_LEFT},   {"front-right", "fr", SPEAKER_FRONT_RIGHT},
      {"front-center", "fc", SPEAKER_FRONT_CENTER}, {"back-left", "bl", SPEAKER_BACK_LEFT},
      {"back-right", "br", SPEAKER_BACK_RIGHT},   {"back-center", "bc", SPEAKER_BACK_CENTER},
      {"side-left", "sl", SPEAKER_SIDE_LEFT},     {"side-right", "sr", SPEAKER_SIDE_RIGHT},
  };
  // Without text the arrays stay as the layout gave them, already in angle order.
  if (!text || !*text) return;
  const std::string all(text, strnlen(text, 255));
  size_t at = 0;
  // The last pair ends at the text's end and sets at one past it, which ends the loop. An empty
  // pair, as after a trailing comma, has no equals sign and is skipped.
  while (at <= all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string pair = all.substr(at, end - at);
    at = end + 1;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    const size_t first = pair.find_first_not_of(' ');
    // Trims the spaces before the equals sign, so "fl = -40" gives the name "fl". With nothing but
    // spaces before it, first equals eq and the name becomes empty, which is reported as unknown.
    size_t last = pair.find_last_not_of(' ', eq == 0 ? 0 : eq - 1);
    const std::string name = first < eq && last != std::string::npos ? pair.substr(first, last - first + 1) : "";
    int32_t speaker = -1;
    for (const auto& n : kNames)
      if (name == n.name || name == n.shortName) speaker = n.speaker;
    if (speaker < 0) {
      DebugConsoleOutput("Unknown speaker for %s: \"%s\"\n", key, name.c_str());
      continue;
    }
    const long angle = std::strtol(pair.c_str() + eq + 1, nullptr, 10);
    if (angle < -180 || angle > 180) {
      DebugConsoleOutput("Invalid angle for speaker \"%s\": %ld\n", name.c_str(), angle);
      continue;
    }
    for (int32_t i = 0; i < count; ++i)
      if (speakers[i] == speaker) degrees[i] = static_cast<int32_t>(angle);
  }
  // Selection sort that swaps both arrays together, so each angle stays with its speaker. The
  // interval search in ALC_InitPanning relies on rising angles.
  for (int32_t i = 0; i < count; ++i) {
    int32_t smallest = i;
    for (int32_t j = i + 1; j < count; ++j)
      if (degrees[j] < degrees[smallest]) smallest = j;
    std::swap(degrees[i], degrees[smallest]);
    std::swap(speakers[i], speakers[smallest]);
  }
}

// Fills in the device's layout and its pan table, one row for each of ALC_PAN_ENTRIES directions
// with gains indexed by speaker, not by output channel. An unknown format leaves the table all
// zero and the channel counts untouched.
void ALC_InitPanning(ALCdevice_struct* d) {
  const Layout* l = LayoutOf(d->format);
  for (auto& e : d->panTable)
    for (float& g : e) g = 0;
  if (!l) return;
  d->channelCount = l->channels;
  d->pannedCount = l->panned;
  // Working copies, since the arrangement text may move and reorder speakers while the layouts are
  // constant.
  int32_t speakers[8], degrees[8];
  std::copy(l->speakers, l->speakers + 8, speakers);
  std::copy(l->degrees, l->degrees + 8, degrees);
  if (l->panned > 1) ALC_SetSpeakerArrangement("layout", ALC_GetConfigString("layout", ""), l->panned, speakers, degrees);
  for (int32_t i = 0; i < l->panned; ++i) {
    d->pannedSpeaker[i] = speakers[i];
    d->pannedAngle[i] = (float)degrees[i] * kPi / 180.0f;
  }
  // Mono and stereo keep the order the layout gives; the rest get theirs from the device.
  if (l->channels <= 2)
    for (int32_t i = 0; i < l->channels; ++i) d->channelOrder[i] = l->order[i];
  const int32_t count = d->pannedCount;
  const float* angle = d->pannedAngle;
  for (int32_t k = 0; k < ALC_PAN_ENTRIES; ++k) {
    float* gains = d->panTable[k];
    if (count == 1) {
      gains[d->pannedSpeaker[0]] = 1.0f;
      continue;
    }
    float a = DirectionAngle(k);
    // Finds the neighbouring speakers around the angle. The intervals are half open, so two
    // speakers at one angle form an empty interval that is not chosen, and the width divided by
    // below is not zero. When none matches, i stops at count - 1 and the gap behind the listener
    // is used.
    int32_t i = 0;
    while (i < count - 1 && !(angle[i] <= a && a < angle[i + 1])) ++i;
    if (i < count - 1) {
      // Maps the gap to a quarter circle, so the squares of the two gains add up to 1 and loudness
      // holds across it. In stereo, straight ahead lies halfway between -90 and 90 degrees: t is
      // 45 degrees and both gains are about 0.707.
      float t = (a - angle[i]) * (kPi / 2) / (angle[i + 1] - angle[i]);
      gains[d->pannedSpeaker[i]] = std::cos(t);
      gains[d->pannedSpeaker[i + 1]] = std::sin(t);
    } else {
      const int32_t last = count - 1;
      // The gap runs from the last speaker across the rear to the first, so angles below the first
      // are lifted by a full turn. In the quad layout -180 becomes 180, halfway between 135 and
      // -135 + 360 = 225.
      float a2 = a < angle[0] ? a + 2 * kPi : a;
      float t = (a2 - angle[last]) * (kPi / 2) / (angle[0] + 2 * kPi - angle[last]);
      gains[d->pannedSpeaker[last]] = std::cos(t);
      gains[d->pannedSpeaker[0]] = std::sin(t);
    }
  }
  d->SetChannelOrder();
}

// Maps a direction, re ahead and im to the right, to a pan table row without trigonometry. Equal
// parts of both give 128 * 0.5 = 64; with re negative that becomes 192, and with im negative as
// well 320. A zero vector counts as straight ahead.
int32_t Mixer_PanTableIndex(float re, float im) {
  float d = std::fabs(re) + std::fabs(im);
  int32_t p = d > 0 ? (int32_t)(128.0f * std::fabs(im) / d + 0.5f) : 0;
  if (re < 0) p = 256 - p;
  if (im < 0) p = 512 - p;
  // A direction a hair left of straight ahead rounds to 512, which must wrap to row 0.
  return ((p % 512) + 512) % 512;
}

float Mixer_DistanceAttenuation(int32_t model, float dist, float ref, float max, float roll) {
  // The clamped and faded models use this distance; the plain ones take dist as it is.
  float c = std::fmin(std::fmax(dist, ref), max);
  switch (model) {
    case 0: return 1.0f;
    case AL_INVERSE_DISTANCE: return InverseDistance(dist, ref, roll);
    case AL_INVERSE_DISTANCE_CLAMPED: return ref > max ? 1.0f : InverseDistance(c, ref, roll);
    case AL_LINEAR_DISTANCE: return LinearDistance(dist, ref, max, roll);
    case AL_LINEAR_DISTANCE_CLAMPED: return ref > max ? 1.0f : LinearDistance(c, ref, max, roll);
    case AL_EXPONENT_DISTANCE: return ExponentDistance(dist, ref, roll);
    case AL_EXPONENT_DISTANCE_CLAMPED: return ref > max ? 1.0f : ExponentDistance(c, ref, roll);
    // The first factor falls from 1 at ref to 0 at max, so the source fades out fully there. With
    // ref 1, max 11, roll 1 and distance 6 it is 0.5 to the power 6/11, about 0.69, times 1/6,
    // about 0.11. The guard above it keeps max - ref from being zero.
    case AL_INVERSE_DISTANCE_FADED: {
      if (ref >= max || ref <= 0) return 1.0f;
      float v = ref + roll * (c - ref);
      if (v <= 0) return 1.0f;
      return std::pow((max - c) / (max - ref), c / max) * (ref / v);
    }
    case AL_EXPONENT_DISTANCE_FADED:
      if (ref >= max || ref <= 0) return 1.0f;
      return std::pow((max - c) / (max - ref), c / max) * std::pow(c / ref, -roll);
    default: return 1.0f;
  }
}

// Works from the source, context and device without changing them, and writes the result to out
// alone. PrepareSource calls it twice for a source that has just started: once for the gains to
// start from, once for the target.
void Mixer_CalcSourceGains(const ALsource* s, const ALCcontext* ctx, const ALCdevice_struct* dev, float gain,
                           MixerGains* out) {
  // 1. Geometry in the listener's frame (right, up, -at).
  float P[3], V[3], D[3], L[3] = {0, 0, 0};
  // A relative source is already given in the listener's frame, so it is copied as it is and the
  // listener's velocity L stays zero.
  if (s->relative) {
    for (int i = 0; i < 3; ++i) P[i] = s->position[i], V[i] = s->velocity[i], D[i] = s->direction[i];
  } else {
    float at[3] = {ctx->listenerAt[0], ctx->listenerAt[1], ctx->listenerAt[2]};
    float up[3] = {ctx->listenerUp[0], ctx->listenerUp[1], ctx->listenerUp[2]};
    Normalise(at);
    Normalise(up);
    float right[3];
    Cross(at, up, right);
    Normalise(right);
    const float back[3] = {-at[0], -at[1], -at[2]};
    auto basis = [&](const float v[3], float o[3]) {
      o[0] = Dot(right, v), o[1] = Dot(up, v), o[2] = Dot(back, v);
    };
    float rel[3];
    // Only the position is taken relative to the listener's; direction and velocities are merely
    // turned into the listener's axes.
    for (int i = 0; i < 3; ++i) rel[i] = s->position[i] - ctx->listenerPosition[i];
    basis(rel, P);
    basis(s->direction, D);
    basis(s->velocity, V);
    basis(ctx->listenerVelocity, L);
  }
  // 2.
  float toListener[3] = {-P[0], -P[1], -P[2]};
  Normalise(toListener);
  float dir[3] = {D[0], D[1], D[2]};
  Normalise(dir);
  float dist = std::sqrt(Dot(P, P));
  // 3, 4. Distance.
  const float ref = s->referenceDistance, maxd = s->maxDistance;
  float a = Mixer_DistanceAttenuation(s->distanceModel, dist, ref, maxd, s->rolloffFactor) * gain;
  // 5. Cone.
  bool hasDirection = dir[0] != 0 || dir[1] != 0 || dir[2] != 0;
  // The clamp keeps rounding from pushing the dot product outside -1..1, where acos gives NaN. A
  // source without direction counts as 90 degrees off axis and still goes through the cone test.
  float angle = hasDirection ? std::acos(std::fmax(-1.0f, std::fmin(1.0f, Dot(toListener, dir)))) * 180.0f / kPi
                             : 90.0f;
  const float inner = s->coneInnerAngle, outer = s->coneOuterAngle, outerGain = s->coneOuterGain;
  // Between inner and outer the gain runs in a straight line from 1 to outerGain: with 60, 120 and
  // 0.5, an angle of 90 gives 1 + 0.5 * -0.5 = 0.75.
  float cone;
  if (angle >= inner)
    cone = angle <= outer ? 1.0f + (angle - inner) / (outer - inner) * (outerGain - 1.0f) : outerGain;
  else
    cone = angle > outer ? outerGain : 1.0f;
  if (!std::isfinite(cone)) cone = 1.0f;  // inner == outer == angle
  // 6.
  float E = std::fmax(std::fmin(cone * a, s->maxGain), s->minGain) * ctx->listenerGain;
  const int32_t N = dev->channelCount;
  // Clears all nine, beyond the device's channels too, because the whole array is copied into the
  // source's previousGains.
  for (float& g : out->gains) g = 0;
  // 7.
  if (s->unspatialised) {
    // Distance, cone and limits still count here through E; panning and doppler do not.
    out->dopplerRatio = 1.0f;
    for (int32_t i = 0; i < N && i < 9; ++i) out->gains[i] = E;
    return;
  }
  // 8. Doppler.
  float F = s->dopplerFactor * ctx->dopplerFactor;
  // Tested first because the speed limit below divides by F.
  if (F == 0) {
    out->dopplerRatio = 1.0f;
  } else {
    float S = ctx->speedOfSound * ctx->dopplerVelocity;
    float limit = S / F;
    // Keeps speeds along the line below the limit. With S and F positive, a source at limit - 1
    // leaves a divisor of F, so the ratio stays finite and positive.
    auto clampV = [&](float v) { return v >= limit ? limit - 1 : v <= -limit ? 1 - limit : v; };
    float vs = clampV(Dot(V, toListener)), vl = clampV(Dot(L, toListener));
    // Speeds are positive along the line from source to listener, so an approaching source raises
    // the pitch: with S 343, F 1 and a source speed of 34.3 the ratio is 343 / 308.7, about 1.11.
    out->dopplerRatio = (S - F * vl) / (S - F * vs);
  }
  // 9. Panning.
  float h = std::fmax(dist, ref);
  float x = P[0], z = P[2];
  if (h > 0) x /= h, z /= h;
  // The third axis points backwards, so -z is the part ahead.
  int32_t k = Mixer_PanTableIndex(-z, x);
  float Y = std::sqrt(x * x + z * z);
  // What panning does not use goes evenly to the channels. Halfway inside ref on a quad device Y
  // is 0.5 and spread is 0.5 / 2 = 0.25; straight overhead Y is 0 and each channel gets 0.5.
  float spread = (1.0f - Y) / std::sqrt((float)N);
  for (int32_t i = 0; i < N && i < 9; ++i) {
    int32_t sp = dev->channelOrder[i];
    // The pan table has no gain for the LFE, so it takes the unpanned gain.
    out->gains[i] = sp == SPEAKER_LFE ? E : (Y * dev->panTable[k][sp] + spread) * E;
  }
}

// How much of one source channel goes to one output channel. AccumulateRamped multiplies it with
// that output channel's gain from Mixer_CalcSourceGains.
float Mixer_StereoMatrixGain(const ALCdevice_struct* d, int32_t sourceChannels, int32_t deviceChannels,
                             int32_t sourceChannel, int32_t outputChannel) {
  // A mono source is placed by its panned gains alone.
  if (sourceChannels == 1) return 1.0f;
  if (deviceChannels == 1) return 0.707f;
  // Output channels are matched by speaker, since their order differs between layouts.
  const int32_t s = d->channelOrder[outputChannel];
  const bool left = sourceChannel == 0;
  const int32_t front = left ? SPEAKER_FRONT_LEFT : SPEAKER_FRONT_RIGHT;
  const int32_t back = left ? SPEAKER_BACK_LEFT : SPEAKER_BACK_RIGHT;
  switch (deviceChannels) {
    case 2: return s == front ? 1.0f : 0.0f;
    case 4: return s == front || s == back ? 1.0f : 0.0f;
    case 6: return s == front || s == back ? 1.0f : s == SPEAKER_FRONT_CENTER ? 0.707f : 0.0f;
    case 7:
      return s == front || s == back ? 1.0f : s == SPEAKER_FRONT_CENTER || s == SPEAKER_BACK_CENTER ? 0.707f : 0.0f;
    case 8:
      if (s == front || s == back) return 1.0f;
      if (s == SPEAKER_FRONT_CENTER) return 0.707f;
      return s == (left ? SPEAKER_SIDE_LEFT : SPEAKER_SIDE_RIGHT) ? 0.5f : 0.0f;
    default: return 0.0f;
  }
}
