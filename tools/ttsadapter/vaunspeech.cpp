// The speech adapter library: speaks Latin-1 text with a German espeak-ng
// voice into a file of raw 16-bit mono samples at the synthesiser's rate,
// without ever opening an audio output.
//
// Exports (C names, cdecl):
//   int TtsInit(void)                        1 when the synthesiser is ready
//   int TtsClose(void)                       releases it
//   int TtsOutput(const char* text, const char* path)
//                                            speaks text (Latin-1) into path; 1 on success
//   unsigned short TtsAudiotype(void)        the type of the samples: 0x100 | kHz
//
// Settings, from the environment of the program that loads it:
//   VAUN_TTS_VOICE   espeak-ng voice, by name or by its file under
//                    espeak-ng-data/lang (default "gmw/de", the German voice:
//                    a voice given by its file needs no listing of the voice
//                    folders, which the 32-bit library cannot always read)
//   VAUN_TTS_DATA    folder that holds "espeak-ng-data" (default: the
//                    library's own, then the usual places of the machine)
//   VAUN_TTS_RATE    speaking rate in words per minute (default 150)
#include <espeak-ng/speak_lib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win_version.h"

VAUN_VERSION_STAMP("3.0.0.0");

#define TTS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int sample_rate = 0;  // set by TtsInit
FILE* output = nullptr;
int output_failed = 0;
long output_samples = 0;

int OnSamples(short* wav, int count, espeak_EVENT*) {
  if (!wav || count <= 0 || !output) return 0;
  if (fwrite(wav, sizeof(short), static_cast<size_t>(count), output) != static_cast<size_t>(count)) {
    output_failed = 1;
    return 1;  // abort the synthesis
  }
  output_samples += count;
  return 0;
}

int IsDataFolder(const char* parent) {
  std::string probe = std::string(parent) + "/espeak-ng-data/phontab";
  struct stat st;
  return stat(probe.c_str(), &st) == 0;
}

// The folder that holds espeak-ng-data: the setting, else the first of the
// machine's usual places that has one; NULL leaves it to the library.
const char* DataFolder() {
  const char* set = getenv("VAUN_TTS_DATA");
  if (set && *set) return set;
  static const char* const places[] = {
#if defined(__i386__)
    "/usr/lib/i386-linux-gnu",
#endif
    "/usr/lib/x86_64-linux-gnu",
    "/usr/lib",
    "/usr/share",
    "/usr/local/share"
  };
  for (const char* p : places)
    if (IsDataFolder(p)) return p;
  return nullptr;
}

// Latin-1 to UTF-8, for the synthesiser.
std::string Latin1ToUtf8(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p);
    } else {
      out += static_cast<char>(0xC0 | (*p >> 6));
      out += static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  return out;
}

}  // namespace

// espeak-ng asks the audio library for a playback device whenever its output
// is set up, also for synthesis into a callback, and that reaches the user's
// sound server (and may start it). This adapter only synthesises: it answers
// the device request itself, with no device. The synthesiser's own library
// is loaded with this one, which comes first in its lookup scope, so this
// definition is the one espeak-ng calls; it needs a device only to play.
extern "C" __attribute__((visibility("default"))) struct audio_object* create_audio_device_object(const char*,
                                                                                                  const char*,
                                                                                                  const char*) {
  return nullptr;
}

TTS_EXPORT int TtsInit(void) {
  if (sample_rate > 0) return 1;
  int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, DataFolder(), espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return 0;
  const char* voice = getenv("VAUN_TTS_VOICE");
  if (espeak_SetVoiceByName(voice && *voice ? voice : "gmw/de") != EE_OK) {
    espeak_Terminate();
    return 0;
  }
  const char* wpm = getenv("VAUN_TTS_RATE");
  espeak_SetParameter(espeakRATE, wpm && atoi(wpm) > 0 ? atoi(wpm) : 150, 0);
  espeak_SetSynthCallback(OnSamples);
  sample_rate = rate;
  return 1;
}

TTS_EXPORT int TtsClose(void) {
  if (sample_rate > 0) espeak_Terminate();
  sample_rate = 0;
  return 1;
}

TTS_EXPORT int TtsOutput(const char* text, const char* path) {
  if (sample_rate <= 0 || !text || !path) return 0;
  output = fopen(path, "wb");
  if (!output) return 0;
  output_failed = 0;
  output_samples = 0;
  std::string utf8 = Latin1ToUtf8(text);
  espeak_ERROR err = espeak_Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE,
                                  nullptr, nullptr);
  if (err == EE_OK) err = espeak_Synchronize();
  int ok = err == EE_OK && !output_failed;
  if (fclose(output) != 0) ok = 0;
  output = nullptr;
  return ok;
}

TTS_EXPORT unsigned short TtsAudiotype(void) {
  int khz = (sample_rate > 0 ? sample_rate : 22050) / 1000;
  return static_cast<unsigned short>(0x100 | (khz & 0xFF));
}
