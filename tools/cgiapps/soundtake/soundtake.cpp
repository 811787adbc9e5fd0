// soundtake: the web front end starts it once per request to import an
// uploaded sound file (RIFF/WAVE) as a voice prompt (16-bit PCM, mono, 8 kHz).
//
//   environment  file  path of the uploaded sound file
//                dest  path of the prompt file to write
//   answer       one line on standard output, exit code:
//                "OK" 0, "Systemfehler: Parameter 'file' fehlt\n" 1,
//                "Systemfehler: Parameter 'dest' fehlt\n" 2,
//                "Konvertierungs- oder Formatfehler\n" 3,
//                "Systemfehler: Konfigurationsdatei fehlt\n" 4 (the profile
//                that VAUN_PROFILE names does not exist)
//
// The uploaded file is never changed or deleted. Only a regular file is read
// (a FIFO or a device never holds the program up); an upload below 4 kHz or
// longer than ten minutes is refused as a format error. The samples are the
// data chunk's, or the rest of the file where that is shorter or the size
// is a placeholder (a recorder writing into a pipe leaves one).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmdline.h"
#include "core/strutil.h"
#include "platform/win_env.h"
#include "runtime/audio.h"
#include "tools/cgiapps/cgicommon.h"

namespace {

const ProgramText kText = {"soundtake", "(environment: file=UPLOAD dest=PROMPT)",
                           "Imports an uploaded sound file (RIFF/WAVE) as a voice prompt: 16-bit PCM, mono,\n"
                           "8 kHz, trimmed to half a second of silence. The web front end starts it once\n"
                           "per request; standard input is read and dropped.\n"
                           "\n"
                           "  file   the uploaded sound file (never changed)\n"
                           "  dest   the prompt file to write (a WAV header when its name ends in wav)\n"
                           "\n"
                           "Answer on standard output and exit code:\n"
                           "  OK                                     0\n"
                           "  Systemfehler: Parameter 'file' fehlt   1\n"
                           "  Systemfehler: Parameter 'dest' fehlt   2\n"
                           "  Konvertierungs- oder Formatfehler      3\n"
                           "  Systemfehler: Konfigurationsdatei fehlt 4  (VAUN_PROFILE names no file)\n"
                           "Arguments are not used; --help and --version only as the first one.\n"};

// Whether dest names the file at source (also through another name or a link).
int SameFile(const char* source, const char* dest) {
  if (strcmp(source, dest) == 0) return 1;
  struct stat a, b;
  return stat(source, &a) == 0 && stat(dest, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The shortest rate in kHz and the longest prompt in seconds taken.
const int kMinKhz = 4;
const int64_t kMaxSeconds = 600;

// Whether the upload is a RIFF/WAVE file (a regular one) of a rate and a
// length a prompt can have.
int AcceptableUpload(const char* file) {
  uint32_t offset = 0;
  int64_t bytes = -1;
  AudioType type = WavReadData(file, &offset, &bytes);
  int b = 0;
  if (!type || !AudioSampleReader(type, &b) || AUDIO_KHZ(type) < kMinKhz) return 0;
  if (bytes < 0) {
    struct stat st;
    if (stat(file, &st) != 0) return 0;
    bytes = static_cast<int64_t>(st.st_size) - offset;
  }
  return bytes / b <= kMaxSeconds * AudioRateHz(AUDIO_KHZ(type));
}

int Answer(const char* text, int code) {
  fputs(text, stdout);
  fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  CgiStart start = CgiBegin(&kText, argc, argv, &code);
  if (start == kCgiAnswered) return code;
  // A profile named that does not exist is the server's configuration
  // fault, not the request's.
  if (start == kCgiProfileMissing) return Answer("Systemfehler: Konfigurationsdatei fehlt\n", 4);
  char file[260];
  char dest[260];
  if (GetEnvironmentVariableA("file", file, sizeof file) == 0)
    return Answer("Systemfehler: Parameter 'file' fehlt\n", 1);
  if (GetEnvironmentVariableA("dest", dest, sizeof dest) == 0)
    return Answer("Systemfehler: Parameter 'dest' fehlt\n", 2);
  // A prompt written over the upload would destroy it.
  if (!*file || !*dest || SameFile(file, dest) || !AcceptableUpload(file) ||
      !AudioConvertFile(dest, kAudioPcm8k, file, kAudioFromHeader))
    return Answer("Konvertierungs- oder Formatfehler\n", 3);
  AudioClipSilence(dest, kAudioPcm8k, 1500);
  return Answer("OK", 0);
}
