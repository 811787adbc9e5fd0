// A speech adapter for the tests of voicebake. It records every call it gets
// and speaks a fixed tone, so a test can tell what reached the adapter and
// what voicebake made of its output.
//
//   TESTTTS_LOG     file that gets one line per call: "init", "close",
//                   "type", "output <text as hex bytes>"
//   TESTTTS_INIT    result of TtsInit (default 1)
//   TESTTTS_OUTPUT  result of TtsOutput (default 1)
//   TESTTTS_PATHLOG file that gets the path TtsOutput was given
//   TESTTTS_TYPE    the type TtsAudiotype reports, hexadecimal (default 110);
//                   the samples are 16-bit PCM at its rate whatever the coding
//
// Built variants: TESTTTS_VERSION gives the library a version stamp;
// TESTTTS_NO_OUTPUT leaves out TtsOutput.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win_version.h"

#ifdef TESTTTS_VERSION
VAUN_VERSION_STAMP(TESTTTS_VERSION);
#endif

#define TTS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void Note(const char* text) {
  const char* log = getenv("TESTTTS_LOG");
  if (!log) return;
  FILE* f = fopen(log, "a");
  if (!f) return;
  fprintf(f, "%s\n", text);
  fclose(f);
}

int Setting(const char* name, int fallback, int base) {
  const char* v = getenv(name);
  return v && *v ? static_cast<int>(strtol(v, nullptr, base)) : fallback;
}

}  // namespace

TTS_EXPORT int TtsInit(void) {
  Note("init");
  return Setting("TESTTTS_INIT", 1, 10);
}

TTS_EXPORT int TtsClose(void) {
  Note("close");
  return 1;
}

TTS_EXPORT unsigned short TtsAudiotype(void) {
  Note("type");
  return static_cast<unsigned short>(Setting("TESTTTS_TYPE", 0x110, 16));
}

#ifndef TESTTTS_NO_OUTPUT
// 0.3 s of near-silence, 0.5 s of 440 Hz at amplitude 12000, 0.3 s of near-silence.
TTS_EXPORT int TtsOutput(const char* text, const char* path) {
  char line[3 * 4096 + 16] = "output";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && strlen(line) < sizeof line - 4; ++p)
    snprintf(line + strlen(line), 4, " %02x", *p);
  Note(line);
  if (const char* path_log = getenv("TESTTTS_PATHLOG")) {
    if (FILE* f = fopen(path_log, "w")) {
      fputs(path, f);
      fclose(f);
    }
  }
  if (!Setting("TESTTTS_OUTPUT", 1, 10)) return 0;
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int rate = (Setting("TESTTTS_TYPE", 0x110, 16) & 0xFF) * 1000;
  int total = rate * 11 / 10;
  for (int i = 0; i < total; ++i) {
    double t = static_cast<double>(i) / rate;
    int v = (t >= 0.3 && t < 0.8) ? static_cast<int>(12000 * sin(2 * M_PI * 440 * t)) : (i % 2 ? 50 : -50);
    unsigned char b[2] = {static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF)};
    fwrite(b, 1, 2, f);
  }
  return fclose(f) == 0;
}
#endif
