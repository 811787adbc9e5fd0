// How fast the audio conversion turns recordings and uploads into prompts and
// message copies: whole files, as the callers hand them over.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <lame/lame.h>

#include "runtime/audio.h"
#include "scratch.h"

namespace {

std::string Scratch(const char* name) { return BenchScratchFolder("audio-bench-") + name; }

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

// The MP3 coding of a message alone (60 s of 16 kHz speech-band samples in
// memory): ours (AcmEncodeMp3, LAME at quality 7), and beside it LAME with
// the same settings at its default quality.
std::vector<int16_t> Tone16k(int seconds) {
  std::vector<int16_t> buf(static_cast<size_t>(16000) * seconds);
  for (size_t i = 0; i < buf.size(); ++i)
    buf[i] = static_cast<int16_t>(6000 * sin(2 * M_PI * 440.0 * i / 16000) + 3000 * sin(2 * M_PI * 1210.0 * i / 16000));
  return buf;
}

void BM_Mp3Ours(benchmark::State& state) {
  std::vector<int16_t> samples = Tone16k(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int bytes = 0;
    uint8_t* mp3 =
        AcmEncodeMp3(samples.data(), static_cast<AudioType>(0x110), static_cast<int>(samples.size()), &bytes);
    if (!mp3) state.SkipWithError("coding failed");
    free(mp3);
  }
}

void BM_Mp3LameDefaultQuality(benchmark::State& state) {
  std::vector<int16_t> samples = Tone16k(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(samples.size() * 5 / 4 + 7200 * 2);
  for (auto _ : state) {
    lame_global_flags* gf = lame_init();
    lame_set_num_channels(gf, 1);
    lame_set_in_samplerate(gf, 16000);
    lame_set_out_samplerate(gf, 16000);
    lame_set_mode(gf, MONO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, 32);
    lame_set_bWriteVbrTag(gf, 0);
    lame_set_write_id3tag_automatic(gf, 0);
    if (lame_init_params(gf) < 0) state.SkipWithError("LAME refused");
    int n = lame_encode_buffer(gf, samples.data(), samples.data(), static_cast<int>(samples.size()), out.data(),
                               static_cast<int>(out.size()));
    if (n < 0 || lame_encode_flush(gf, out.data() + n, static_cast<int>(out.size()) - n) < 0)
      state.SkipWithError("coding failed");
    lame_close(gf);
  }
}

}  // namespace

BENCHMARK(BM_Mp3Ours)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3LameDefaultQuality)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3Ours)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3LameDefaultQuality)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingToAlawWav)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingToMp3)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StereoUploadToPrompt)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeechToPrompt)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipSilence)->Arg(60)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
