// voicebake: the web front end starts it once per request to speak a text
// into a voice prompt file (16-bit PCM, mono, 8 kHz) through the speech
// adapter library that the profile names ([tts] dll).
//
//   environment  text          the text, UTF-8, at most 4095 bytes
//                OXP_FILENAME  must be set (not used)
//                dest          path of the prompt file to write
//   answer       one text on standard output, no line end; exit code 0
//
// The adapter exports TtsInit, TtsClose, TtsOutput and TtsAudiotype; its
// version stamp, when it has one, must be 3.0 or later. An adapter whose
// TtsInit fails is answered "TTS error: adapter failed to start"; a profile
// that VAUN_PROFILE names and that does not exist "TTS error: config file
// '<path>' not found".

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmdline.h"
#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"
#include "platform/win32.h"
#include "platform/win_file.h"
#include "runtime/audio.h"
#include "tools/cgiapps/cgicommon.h"

namespace {

const ProgramText kText = {"voicebake", "(environment: text=TEXT OXP_FILENAME=NAME dest=PROMPT)",
                           "Speaks a text into a voice prompt (16-bit PCM, mono, 8 kHz) through the speech\n"
                           "adapter that the profile names ([tts] dll). The web front end starts it once\n"
                           "per request; standard input is read and dropped.\n"
                           "\n"
                           "  text           the text, UTF-8, at most 4095 bytes\n"
                           "  OXP_FILENAME   must be set (not used)\n"
                           "  dest           the prompt file to write (a WAV header when its name ends in wav)\n"
                           "\n"
                           "The answer is one text on standard output without a line end: OK, or what\n"
                           "failed. The exit code is 0.\n"
                           "Arguments are not used; --help and --version only as the first one.\n"};

typedef int (*TtsInitFn)(void);
typedef int (*TtsCloseFn)(void);
typedef int (*TtsOutputFn)(const char* text, const char* path);
typedef unsigned short (*TtsAudiotypeFn)(void);

HMODULE adapter = nullptr;
TtsInitFn tts_init = nullptr;
TtsCloseFn tts_close = nullptr;
TtsOutputFn tts_output = nullptr;
TtsAudiotypeFn tts_audiotype = nullptr;
char adapter_error[260];

// An export of the adapter as the function type it has.
template <typename Fn>
Fn Entry(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(GetProcAddress(adapter, name)));
}

void ClearEntries() {
  tts_init = nullptr;
  tts_close = nullptr;
  tts_output = nullptr;
  tts_audiotype = nullptr;
}

}  // namespace

// Loads the adapter once and starts it (TtsInit); 1, or 0 with adapter_error
// set.
int LoadTtsAdapter() {
  if (adapter) return 1;
  ClearEntries();
  char path[260];
  ProfileGetPath("tts", "dll", path, sizeof path);
  if (!path[0]) {
    StrLCopy(adapter_error, "TTS error: adapter not specified in config file", sizeof adapter_error);
    return 0;
  }
  if (!FileExists(path)) {
    StrLCopy(adapter_error, "TTS error: adapter '", sizeof adapter_error);
    StrLCat(adapter_error, path, sizeof adapter_error);
    StrLCat(adapter_error, "' not found", sizeof adapter_error);
    return 0;
  }
  DWORD product_ms = 0;
  if (FileGetVersion(path, nullptr, &product_ms) && product_ms < 0x30000) {
    StrLCopy(adapter_error, "TTS error: conflicting product and adapter versions", sizeof adapter_error);
    return 0;
  }
  adapter = LoadLibraryA(path);
  if (!adapter) {
    StrLCopy(adapter_error, "TTS error loading adapter", sizeof adapter_error);
    return 0;
  }
  tts_init = Entry<TtsInitFn>("TtsInit");
  tts_close = tts_init ? Entry<TtsCloseFn>("TtsClose") : nullptr;
  tts_output = tts_close ? Entry<TtsOutputFn>("TtsOutput") : nullptr;
  tts_audiotype = tts_output ? Entry<TtsAudiotypeFn>("TtsAudiotype") : nullptr;
  if (!tts_audiotype) {
    StrLCopy(adapter_error, "TTS error: function not found, incompatible adapter", sizeof adapter_error);
    ClearEntries();
    FreeLibrary(adapter);
    adapter = nullptr;
    return 0;
  }
  if (!tts_init()) {
    // The adapter's own start failed: say so, as for the other failures.
    StrLCopy(adapter_error, "TTS error: adapter failed to start", sizeof adapter_error);
    return 0;
  }
  return 1;
}

namespace {

// Speaks the text into dest; the answer for the front end.
const char* Bake(char* text, const char* dest) {
  if (!LoadTtsAdapter()) return adapter_error;
  Utf8ToLatin1(text);
  char folder[260];
  char temp[260];
  DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder || GetTempFileNameA(folder, "VM_", 0, temp) == 0)
    return "Fehler beim Erzeugen der Sprachausgabe";
  const char* answer = "OK";
  if (!tts_output(text, temp)) {
    answer = "Fehler beim Erzeugen der Sprachausgabe";
  } else {
    AudioType type = tts_audiotype();
    AudioClipSilence(temp, type, 200);
    if (!AudioConvertFile(dest, kAudioPcm8k, temp, type)) answer = "Fehler beim Konvertieren der TTS-Ausgabe";
  }
  // The adapter's output is of no use once the request is answered.
  DeleteFileA(temp);
  return answer;
}

const char* Request() {
  static char text[4096];
  char name[260];
  char dest[260];
  DWORD len = GetEnvironmentVariableA("text", text, sizeof text);
  if (len == 0) return "Parameter 'text' fehlt";
  if (len >= sizeof text) return "Text zu lang";
  if (GetEnvironmentVariableA("OXP_FILENAME", name, sizeof name) == 0) return "Parameter 'OXP_FILENAME' fehlt";
  if (GetEnvironmentVariableA("dest", dest, sizeof dest) == 0) return "Parameter 'dest' fehlt";
  LogSetMode(4);
  return Bake(text, dest);
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  CgiStart start = CgiBegin(&kText, argc, argv, &code);
  if (start == kCgiAnswered) return code;
  const char* answer;
  if (start == kCgiProfileMissing) {
    // The profile that VAUN_PROFILE names does not exist: the adapter
    // cannot be found, and the answer says why in the loader's terms.
    StrLCopy(adapter_error, "TTS error: config file '", sizeof adapter_error);
    StrLCat(adapter_error, ProfileGetFilePath(), sizeof adapter_error);
    StrLCat(adapter_error, "' not found", sizeof adapter_error);
    answer = adapter_error;
  } else {
    answer = Request();
  }
  fputs(answer, stdout);
  if (tts_close) tts_close();
  if (adapter) FreeLibrary(adapter);
  fflush(stdout);
  return 0;
}
