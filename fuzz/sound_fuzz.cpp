// libFuzzer target over the sound readers: the first byte picks WAVE parsing with the Ogg
// probe, the SOND, AGRP and AUDO chunk loaders over an archive image, or an audio group
// file's header and the binding of its entries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Run/Run_Load.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"

namespace {
struct Quiet : tagIConsole {
  void Output(const char*, ...) override {}
};
Quiet s_quiet;
void QuietLog(ArchiveConsole, const char*) {}
uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_DebugConsole = g_StartupConsole = g_OutputConsole = &s_quiet;
  ArchiveLinkServices services;
  services.log = QuietLog;
  Archive_SetLinkServices(services);
  const uint8_t mode = data[0] % 3;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (mode == 0) {
    WavInfo w;
    Wav_Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &w);
    OggFacts facts;
    Ogg_ProbeImage(bytes.data(), bytes.size(), &facts);
    return 0;
  }
  if (mode == 1) {
    // The image: three bodies laid one after another, their sizes in the first three words.
    if (bytes.size() < 12) return 0;
    Archive_SetImage(bytes, "fuzz.win");
    uint8_t* image = g_Archive.image.data();
    const uint64_t n = g_Archive.image.size();
    uint64_t at = 12;
    for (int i = 0; i < 3; ++i) {
      uint64_t len = Word(image + 4 * i);
      if (at > n) break;
      if (len > n - at) len = n - at;
      const uint8_t* body = image + at;
      if (i == 0) Audio_Load(body, static_cast<uint32_t>(len), image);
      else if (i == 1) AudioGroup_Load(body, static_cast<uint32_t>(len), image);
      else Audio_LoadAudoChunk(body, static_cast<uint32_t>(len), image);
      Archive_TakeRefusal();
      at += len;
    }
    for (int32_t s = 0; s < Audio_SoundCount(); ++s) Audio_FindSound(Audio_GetSound(s) ? Audio_GetSoundName(s) : "");
    UnloadGameData();
    Audio_ReleaseAssets();
    return 0;
  }
  uint32_t body = 0;
  if (AudioGroup_CheckFile(bytes.data(), bytes.size(), &body)) {
    // Bind against sounds of group 0 with every data index 0..7.
    for (int32_t i = 0; i < 8; ++i) {
      g_Audio.sounds.push_back(new cAudio_Sound());
      g_Audio.sounds.back()->dataIndex = i;
      g_Audio.names.emplace_back();
      g_Audio.hasName.push_back(false);
    }
    Audio_WAVs(bytes.data() + 16, body, bytes.data(), bytes.size(), 0);
    for (cAudio_Sound* s : g_Audio.sounds)
      if (s->data) {
        WavInfo w;
        Wav_Parse(s->DataBytes(), s->DataSize(), &w);
      }
    Audio_FreeTables();
  }
  return 0;
}
