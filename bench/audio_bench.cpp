// How fast the audio conversion turns recordings and uploads into prompts and
// message copies: whole files, as the callers hand them over.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/audio.h"

namespace {

std::string Scratch(const char* name) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/audio-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  }
  return dir + "/" + name;
}

// seconds of a 440 Hz tone, quieter than the normalisation peak, as raw
// 16-bit samples at khz (frames of two channels for stereo).
std::string MakeSource(const char* name, int khz, int channels, int seconds) {
  std::string path = Scratch(name);
  FILE* f = fopen(path.c_str(), "wb");
  int n = khz * 1000 * seconds;
  std::vector<int16_t> buf(static_cast<size_t>(n) * channels);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      buf[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(9000 * sin(2 * M_PI * 440.0 * i / (khz * 1000)));
  fwrite(buf.data(), sizeof(int16_t), buf.size(), f);
  fclose(f);
  return path;
}

void Convert(benchmark::State& state, AudioType from, AudioType to, const char* target_name, int channels) {
  const int seconds = static_cast<int>(state.range(0));
  std::string source = MakeSource("source.raw", from & 0xFF, channels, seconds);
  std::string target = Scratch(target_name);
  for (auto _ : state) {
    if (!AudioConvertFile(target.c_str(), to, source.c_str(), from)) state.SkipWithError("conversion failed");
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate);
  unlink(source.c_str());
  unlink(target.c_str());
}

// A recording into its A-law WAV copy (same rate).
void BM_RecordingToAlawWav(benchmark::State& state) { Convert(state, 0x108, 0x208, "copy.wav", 1); }
// A recording into its MP3 copy.
void BM_RecordingToMp3(benchmark::State& state) { Convert(state, 0x108, 0x608, "copy.mp3", 1); }
// A 44.1 kHz stereo upload into an 8 kHz prompt.
void BM_StereoUploadToPrompt(benchmark::State& state) { Convert(state, 0x52C, 0x108, "prompt.pcm", 2); }
// Speech at 22 kHz into an 8 kHz prompt.
void BM_SpeechToPrompt(benchmark::State& state) { Convert(state, 0x116, 0x108, "prompt.pcm", 1); }

void BM_ClipSilence(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  std::string source = MakeSource("rec.raw", 8, 1, seconds);
  std::string work = Scratch("work.raw");
  for (auto _ : state) {
    state.PauseTiming();
    std::string cmd = "cp " + source + " " + work;
    if (system(cmd.c_str()) != 0) state.SkipWithError("copy failed");
    state.ResumeTiming();
    AudioClipSilence(work.c_str(), 0x108, 1500);
  }
  unlink(source.c_str());
  unlink(work.c_str());
}

}  // namespace

BENCHMARK(BM_RecordingToAlawWav)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingToMp3)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StereoUploadToPrompt)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeechToPrompt)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipSilence)->Arg(60)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
