#include "runtime/audio.h"

#include <lame/lame.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/strutil.h"

namespace {

// Whole files are read into memory; nothing larger is taken (a recording of
// this size is more than 9 hours at 8 kHz).
constexpr int64_t kMaxFileBytes = 256ll * 1024 * 1024;
// The peak that quieter sound is raised to.
constexpr int kNormalPeak = 28000;

int16_t alaw_decode_table[256];
int16_t ulaw_decode_table[256];
int16_t alaw_rev_decode_table[256];
uint8_t alaw_encode_table[65536];
uint8_t ulaw_encode_table[65536];
uint8_t alaw_rev_encode_table[65536];
std::once_flag tables_once;

std::once_flag threshold_once;
std::atomic<int16_t> silence_threshold{-1};

int HasWavExtension(const char* path) {
  const char* ext = path ? PathExtension(path) : nullptr;
  return ext && strcasecmp(ext, "wav") == 0;
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Size of an open file; -1 when it cannot be told.
int64_t FileSize(FILE* f) {
  struct stat64 st;
  if (fstat64(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Reads length bytes of the file from offset (length -1: to its end) into a
// malloc'd buffer (at least one byte is allocated, so an empty rest gives a
// valid pointer and length 0). A file that ends before offset + length
// fails: its data were cut short.
int ReadFileFrom(const char* path, int64_t offset, int64_t length, uint8_t** data, int64_t* got_length) {
  *data = nullptr;
  *got_length = 0;
  FILE* f = FileOpenRegular(path);
  if (!f) return 0;
  int64_t size = FileSize(f);
  if (size < 0 || offset < 0 || fseeko64(f, offset, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  int64_t rest = size > offset ? size - offset : 0;
  if (length >= 0) {
    if (length > rest) {
      fclose(f);
      return 0;
    }
    rest = length;
  }
  if (rest > kMaxFileBytes) {
    fclose(f);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(rest) + 1));
  if (!buf) {
    fclose(f);
    return 0;
  }
  size_t got = rest ? fread(buf, 1, static_cast<size_t>(rest), f) : 0;
  fclose(f);
  if (static_cast<int64_t>(got) != rest) {
    free(buf);
    return 0;
  }
  *data = buf;
  *got_length = rest;
  return 1;
}

// Writes head and body as the new content of path (FileReplaceOpen): a failed
// write leaves the old file, never a truncated one.
int WriteFileReplacing(const char* path, const uint8_t* head, size_t head_len, const uint8_t* body, size_t body_len) {
  if (!path || !*path) return 0;
  FileReplacement r;
  if (!FileReplaceOpen(&r, path, 0)) return 0;
  if (!FileReplaceWrite(&r, head, head_len) || !FileReplaceWrite(&r, body, body_len)) {
    FileReplaceAbort(&r);
    return 0;
  }
  return FileReplaceCommit(&r);
}

void FillTables() {
  for (int k = 0; k < 256; ++k) {
    alaw_decode_table[k] = AlawDecode(static_cast<uint8_t>(k));
    ulaw_decode_table[k] = UlawDecode(static_cast<uint8_t>(k));
    alaw_rev_decode_table[BitReverse8(static_cast<uint8_t>(k))] = AlawDecode(static_cast<uint8_t>(k));
  }
  for (int i = 0; i < 65536; ++i) {
    int sample = static_cast<int16_t>(static_cast<uint16_t>(i));
    alaw_encode_table[i] = AlawEncode(sample);
    ulaw_encode_table[i] = UlawEncode(sample);
    alaw_rev_encode_table[i] = BitReverse8(alaw_encode_table[i]);
  }
}

// The 44-byte RIFF/WAVE header for units_bytes of data of the given coding.
void BuildWavHeader(uint8_t* h, AudioType type, uint32_t data_bytes) {
  int coding = AUDIO_CODING(type);
  uint32_t khz = AUDIO_KHZ(type);
  uint32_t b = coding == kAudioCodingPcm16 ? 2 : coding == kAudioCodingPcm16Stereo ? 4 : 1;
  bool pcm = coding == kAudioCodingPcm16 || coding == kAudioCodingPcm16Stereo;
  uint32_t tag = pcm ? 1 : coding == kAudioCodingAlaw ? 6 : coding == kAudioCodingUlaw ? 7 : 0;
  memcpy(h, "RIFF", 4);
  Put32(h + 4, data_bytes + 36);
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  Put32(h + 16, 16);
  Put16(h + 20, tag);
  Put16(h + 22, coding == kAudioCodingPcm16Stereo ? 2 : 1);
  Put32(h + 24, static_cast<uint32_t>(AudioRateHz(static_cast<int>(khz))));
  Put32(h + 28, static_cast<uint32_t>(AudioRateHz(static_cast<int>(khz))) * b);
  Put16(h + 32, b);
  Put16(h + 34, coding == kAudioCodingPcm16Stereo ? 16 : 8 * b);
  memcpy(h + 36, "data", 4);
  Put32(h + 40, data_bytes);
}

int Segment(int value, int first) {
  // Segment 0 below first, then one segment per further bit, at most 7.
  int seg = 0;
  for (int limit = first; seg < 7 && value >= limit; limit <<= 1) ++seg;
  return seg;
}

}  // namespace

int AudioRateHz(int khz) {
  switch (khz) {
    case 11: return 11025;
    case 22: return 22050;
    case 44: return 44100;
    default: return khz * 1000;
  }
}

// ---- G.711 ----

uint8_t BitReverse8(uint8_t byte) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (byte & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

uint8_t AlawEncode(int sample) {
  int v = sample >> 3;
  int sign = 0x80;
  if (v < 0) {
    v = -v - 1;
    sign = 0;
  }
  int seg = Segment(v, 0x20);
  int quant = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
  return static_cast<uint8_t>((sign | (seg << 4) | quant) ^ 0x55);
}

int16_t AlawDecode(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a >> 4) & 0x07;
  // 0x108 here is no audio type: the segment's leading bit 0x100 plus half a
  // step.
  if (seg == 0) t += 8;
  else if (seg == 1) t += 0x108;
  else t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t UlawEncode(int sample) {
  int v = sample >> 2;
  int sign = 0x80;
  if (v < 0) {
    v = -v;
    sign = 0;
  }
  if (v > 8158) v = 8158;
  v += 33;
  int seg = Segment(v, 0x40);
  int quant = (v >> (seg + 1)) & 0x0F;
  uint8_t code = static_cast<uint8_t>((sign | (seg << 4) | quant) ^ 0x7F);
  return code <= 0x01 ? 0x02 : code;
}

int16_t UlawDecode(uint8_t code) {
  int u = ~code & 0xFF;
  int t = (((u & 0x0F) << 3) + 132) << ((u >> 4) & 0x07);
  return static_cast<int16_t>((code & 0x80) ? t - 132 : 132 - t);
}

void AudioInitTables(void) { std::call_once(tables_once, FillTables); }

// ---- samples ----

int16_t ReadSamplePcm16(const uint8_t* p) { return static_cast<int16_t>(Get16(p)); }
int16_t ReadSampleAlaw(const uint8_t* p) { return alaw_decode_table[*p]; }
int16_t ReadSampleUlaw(const uint8_t* p) { return ulaw_decode_table[*p]; }
int16_t ReadSampleAlawRev(const uint8_t* p) { return alaw_rev_decode_table[*p]; }
int16_t ReadSampleStereo(const uint8_t* p) {
  int left = static_cast<int16_t>(Get16(p));
  int right = static_cast<int16_t>(Get16(p + 2));
  return static_cast<int16_t>((left + right) >> 1);
}

void WriteSamplePcm16(uint8_t* p, int16_t v) { Put16(p, static_cast<uint16_t>(v)); }
void WriteSampleAlaw(uint8_t* p, int16_t v) { *p = alaw_encode_table[static_cast<uint16_t>(v)]; }
void WriteSampleUlaw(uint8_t* p, int16_t v) { *p = ulaw_encode_table[static_cast<uint16_t>(v)]; }
void WriteSampleAlawRev(uint8_t* p, int16_t v) { *p = alaw_rev_encode_table[static_cast<uint16_t>(v)]; }
void WriteSampleStereo(uint8_t* p, int16_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v));
}

AudioReadFn AudioSampleReader(AudioType type, int* bytes_per_sample) {
  AudioReadFn fn = nullptr;
  int b = 0;
  switch (AUDIO_CODING(type)) {
    case kAudioCodingPcm16: fn = ReadSamplePcm16, b = 2; break;
    case kAudioCodingAlaw: fn = ReadSampleAlaw, b = 1; break;
    case kAudioCodingUlaw: fn = ReadSampleUlaw, b = 1; break;
    case kAudioCodingAlawReversed: fn = ReadSampleAlawRev, b = 1; break;
    case kAudioCodingPcm16Stereo: fn = ReadSampleStereo, b = 4; break;
    default: break;
  }
  if (fn && bytes_per_sample) *bytes_per_sample = b;
  return fn;
}

AudioWriteFn AudioSampleWriter(AudioType type, int* bytes_per_sample) {
  AudioWriteFn fn = nullptr;
  int b = 0;
  switch (AUDIO_CODING(type)) {
    case kAudioCodingPcm16: fn = WriteSamplePcm16, b = 2; break;
    case kAudioCodingAlaw: fn = WriteSampleAlaw, b = 1; break;
    case kAudioCodingUlaw: fn = WriteSampleUlaw, b = 1; break;
    case kAudioCodingAlawReversed: fn = WriteSampleAlawRev, b = 1; break;
    case kAudioCodingPcm16Stereo: fn = WriteSampleStereo, b = 4; break;
    case kAudioCodingMp3: fn = WriteSamplePcm16, b = 2; break;  // encoded after the conversion
    default: break;
  }
  if (fn && bytes_per_sample) *bytes_per_sample = b;
  return fn;
}

int AudioBytesToSamples(AudioType type, int bytes) {
  switch (AUDIO_CODING(type)) {
    case kAudioCodingPcm16: return bytes / 2;
    case kAudioCodingPcm16Stereo: return bytes / 4;
    default: return bytes;
  }
}

int AudioConvertBuffer(void* target, AudioType target_type, const void* source, AudioType source_type, int count) {
  int in_b = 0, out_b = 0;
  AudioReadFn reader = AudioSampleReader(source_type, &in_b);
  AudioWriteFn writer = AudioSampleWriter(target_type, &out_b);
  if (AUDIO_KHZ(target_type) != AUDIO_KHZ(source_type) || !reader || !writer) return 0;
  if (count <= 0 || !target || !source) return 1;
  AudioInitTables();
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(target);
  for (int i = 0; i < count; ++i)
    writer(out + static_cast<size_t>(i) * out_b, reader(in + static_cast<size_t>(i) * in_b));
  return 1;
}

namespace {
// Loud as the trim counts it: the 16-bit value read as unsigned v lies
// strictly between threshold and 65535 - threshold.
inline int IsLoud(int16_t sample, int threshold) {
  int v = static_cast<uint16_t>(sample);
  return v > threshold && v < 65535 - threshold;
}
}  // namespace

int AudioTrailingSilence(int running_ms, const void* samples, int count, int threshold, AudioType type) {
  if (threshold == -1) threshold = AudioSilenceThreshold();
  if (threshold < 0) return running_ms;
  int b = 0;
  AudioReadFn reader = AudioSampleReader(type, &b);
  int khz = AUDIO_KHZ(type);
  if (!samples || count <= 0 || !reader || khz == 0) return running_ms;
  AudioInitTables();
  const uint8_t* p = static_cast<const uint8_t*>(samples);
  int last_loud = -1;
  for (int i = 0; i < count; ++i)
    if (IsLoud(reader(p + static_cast<size_t>(i) * b), threshold)) last_loud = i;
  if (last_loud >= 0) return (count - 1 - last_loud) / khz;
  return running_ms + count / khz;
}

unsigned AudioMeanLevel(const void* samples, int count, AudioType type) {
  int b = 0;
  AudioReadFn reader = AudioSampleReader(type, &b);
  if (!samples || count <= 0 || !reader) return 0;
  AudioInitTables();
  const uint8_t* p = static_cast<const uint8_t*>(samples);
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    int v = reader(p + static_cast<size_t>(i) * b);
    sum += static_cast<uint32_t>(v < 0 ? -v : v);
  }
  unsigned mean = sum / static_cast<unsigned>(count);
  LogNote("audio", nullptr, "mean level %u", mean);
  return mean;
}

int16_t AudioSilenceThreshold(void) {
  std::call_once(threshold_once, [] {
    int v = ProfileGetInt("main", "silence_clip_value");
    if (v < 1) v = 1500;
    if (v > 32767) v = 32767;
    silence_threshold.store(static_cast<int16_t>(v));
  });
  return silence_threshold.load();
}

// ---- RIFF/WAVE ----

AudioType WavReadHeader(const char* path, uint32_t* data_offset) { return WavReadData(path, data_offset, nullptr); }

AudioType WavReadData(const char* path, uint32_t* data_offset, int64_t* data_bytes) {
  if (!path) return 0;
  FILE* f = FileOpenRegular(path);
  if (!f) return 0;
  int64_t size = FileSize(f);
  uint8_t h[36];
  if (size < 36 || fread(h, 1, sizeof h, f) != sizeof h || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0 ||
      memcmp(h + 12, "fmt ", 4) != 0 || Get32(h + 16) < 16) {
    fclose(f);
    return 0;
  }
  uint32_t fmt_size = Get32(h + 16);
  unsigned tag = Get16(h + 20);
  unsigned channels = Get16(h + 22);
  uint32_t rate = Get32(h + 24);
  unsigned bits = Get16(h + 34);

  // Walk the chunks after the format chunk up to the first "data" chunk. All
  // positions are 64-bit, so no size in the file can wrap them; a chunk that
  // runs past the end of the file ends the walk as a failure, and a chunk of
  // odd size is followed by its pad byte.
  int64_t pos = 20 + static_cast<int64_t>(fmt_size) + (fmt_size & 1);
  int64_t data = -1;
  uint32_t declared = 0;
  while (pos + 8 <= size) {
    uint8_t ch[8];
    if (fseeko64(f, pos, SEEK_SET) != 0 || fread(ch, 1, 8, f) != 8) break;
    if (memcmp(ch, "data", 4) == 0) {
      data = pos + 8;
      declared = Get32(ch + 4);
      break;
    }
    uint32_t chunk = Get32(ch + 4);
    int64_t next = pos + 8 + chunk + (chunk & 1);
    if (pos + 8 + static_cast<int64_t>(chunk) > size) break;
    pos = next;
  }
  fclose(f);
  if (data < 0 || data > UINT32_MAX) return 0;

  int coding;
  if (tag == 1) {
    if (bits != 16 || (channels != 1 && channels != 2)) return 0;
    coding = channels == 1 ? kAudioCodingPcm16 : kAudioCodingPcm16Stereo;
  } else if (tag == 6 || tag == 7) {
    if (channels != 1 || bits != 8) return 0;
    coding = tag == 6 ? kAudioCodingAlaw : kAudioCodingUlaw;
  } else {
    return 0;
  }
  // The rate in kHz, rounded; a rate that does not fit the rate byte is no
  // supported kind rather than another rate.
  uint64_t khz = (static_cast<uint64_t>(rate) + 500) / 1000;
  if (khz > 255) return 0;
  if (data_offset) *data_offset = static_cast<uint32_t>(data);
  // The samples are the data chunk, not whatever follows it (a writer may
  // add a LIST chunk after the data), and no more than the file holds: a
  // writer that streamed the file into a pipe could not go back to write
  // the size and left a placeholder (0, 0xFFFFFFFF, or a large value such as
  // 0x7FFFF000): then the samples run to the end of the file.
  if (data_bytes) {
    int64_t rest = size - data;
    *data_bytes = declared == 0 || declared == 0xFFFFFFFFu || declared >= rest ? -1 : static_cast<int64_t>(declared);
  }
  return AudioTypeOf(coding, static_cast<int>(khz));
}

// ---- conversion ----

uint8_t* AcmEncodeMp3(const int16_t* samples, AudioType type, int count, int* out_bytes) {
  int coding = AUDIO_CODING(type);
  if (!samples || count <= 0 || (coding != kAudioCodingPcm16 && coding != kAudioCodingPcm16Stereo)) return nullptr;
  int channels = coding == kAudioCodingPcm16Stereo ? 2 : 1;
  int frames = count / channels;
  int rate = AudioRateHz(AUDIO_KHZ(type));
  if (frames <= 0 || rate <= 0) return nullptr;
  lame_global_flags* gf = lame_init();
  if (!gf) return nullptr;
  // Constant bit rate for speech, mono, at the input's rate; no tag frames.
  lame_set_num_channels(gf, channels);
  lame_set_in_samplerate(gf, rate);
  lame_set_out_samplerate(gf, rate);
  lame_set_mode(gf, MONO);
  lame_set_VBR(gf, vbr_off);
  lame_set_brate(gf, rate <= 12000 ? 16 : rate <= 24000 ? 32 : 64);
  lame_set_bWriteVbrTag(gf, 0);
  lame_set_write_id3tag_automatic(gf, 0);
  // Quality 7 of LAME's 0 (best) ... 9 (fastest): a voice message at 16 kHz
  // and a low constant bit rate gains nothing audible from the slower
  // search of the default, which takes about half again as long.
  lame_set_quality(gf, 7);
  uint8_t* out = nullptr;
  int used = 0;
  if (lame_init_params(gf) >= 0) {
    int64_t cap = static_cast<int64_t>(frames) * 5 / 4 + 7200 * 2;
    if (cap < INT32_MAX) out = static_cast<uint8_t*>(malloc(static_cast<size_t>(cap)));
    if (out) {
      int n = channels == 2 ? lame_encode_buffer_interleaved(gf, const_cast<int16_t*>(samples), frames, out,
                                                             static_cast<int>(cap))
                            : lame_encode_buffer(gf, samples, samples, frames, out, static_cast<int>(cap));
      int f = n >= 0 ? lame_encode_flush(gf, out + n, static_cast<int>(cap - n)) : -1;
      used = (n >= 0 && f >= 0) ? n + f : 0;
    }
  }
  lame_close(gf);
  if (used <= 0) {
    free(out);
    return nullptr;
  }
  if (out_bytes) *out_bytes = used;
  return out;
}

int AudioConvertFile(const char* target, AudioType target_type, const char* source, AudioType source_type) {
  // A RIFF/WAVE source tells its own type and where its samples are.
  uint32_t data_offset = 0;
  int64_t data_bytes = -1;
  if (source && (source_type == kAudioFromHeader || HasWavExtension(source))) {
    source_type = WavReadData(source, &data_offset, &data_bytes);
    if (source_type == 0) return 0;
  }
  // Reader and writer; without both paths this only asks whether the
  // formats convert. An empty path is a path, not a question.
  int in_b = 0, out_b = 0;
  AudioReadFn reader = AudioSampleReader(source_type, &in_b);
  AudioWriteFn writer = AudioSampleWriter(target_type, &out_b);
  if (!reader || !writer) return 0;
  if (!target || !source) return 1;
  if (!*target || !*source) return 0;
  // The source and target rates; a type without one converts nothing.
  int s = AUDIO_KHZ(source_type), t = AUDIO_KHZ(target_type);
  if (s == 0 || t == 0) return 0;
  // The source samples, read whole.
  uint8_t* raw = nullptr;
  int64_t raw_len = 0;
  if (!ReadFileFrom(source, data_offset, data_bytes, &raw, &raw_len)) return 0;
  int64_t n = raw_len / in_b;
  if (n <= 0) {
    free(raw);
    return 0;
  }
  AudioInitTables();
  int16_t* x = static_cast<int16_t*>(malloc(static_cast<size_t>(n) * sizeof(int16_t)));
  if (!x) {
    free(raw);
    return 0;
  }
  for (int64_t i = 0; i < n; ++i) x[i] = reader(raw + i * in_b);
  free(raw);

  // Peak normalisation.
  int peak = 0;
  for (int64_t i = 0; i < n; ++i) {
    int a = x[i] < 0 ? -x[i] : x[i];
    if (a > peak) peak = a;
  }
  if (peak >= 1 && peak < kNormalPeak)
    for (int64_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(x[i] * kNormalPeak / peak);

  // Output count, in 64 bits, at the true rates (44 kHz is 44100 Hz).
  const int64_t s_hz = AudioRateHz(s), t_hz = AudioRateHz(t);
  int64_t m = n * t_hz / s_hz - 1;
  if (m < 0) m = 0;
  int64_t out_cap = m * out_b;
  if (out_cap > kMaxFileBytes * 8) {
    free(x);
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(out_cap) + 1));
  if (!out) {
    free(x);
    return 0;
  }
  int64_t written = 0;
  if (s == t) {
    // Equal rates: the last input sample is dropped.
    for (; written < m; ++written) writer(out + written * out_b, x[written]);
  } else if (m > 0) {
    // Other rates: resampled with an anti-alias filter, so nothing above
    // the new rate's half folds back into the band it keeps.
    int16_t* y = static_cast<int16_t*>(malloc(static_cast<size_t>(m) * sizeof(int16_t)));
    size_t done = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error =
        y ? soxr_oneshot(static_cast<double>(s_hz), static_cast<double>(t_hz), 1, x, static_cast<size_t>(n), nullptr, y,
                         static_cast<size_t>(m), &done, &io, &quality, nullptr)
          : "out of memory";
    if (error) {
      free(y);
      free(x);
      free(out);
      return 0;
    }
    for (; written < static_cast<int64_t>(done); ++written) writer(out + written * out_b, y[written]);
    free(y);
  }
  free(x);

  // An MP3 target: the samples encoded.
  const uint8_t* data = out;
  int64_t data_len = written * out_b;
  uint8_t* mp3 = nullptr;
  if (AUDIO_CODING(target_type) == kAudioCodingMp3) {
    int mp3_len = 0;
    mp3 = AcmEncodeMp3(reinterpret_cast<const int16_t*>(out), AudioTypeOf(kAudioCodingPcm16, t),
                       static_cast<int>(written), &mp3_len);
    if (!mp3) {
      free(out);
      return 0;
    }
    data = mp3;
    data_len = mp3_len;
  }

  // The target, with a header when its name ends in "wav".
  uint8_t header[44];
  int with_header = HasWavExtension(target);
  int ok = data_len <= static_cast<int64_t>(UINT32_MAX) - 36;
  if (ok) {
    if (with_header) BuildWavHeader(header, target_type, static_cast<uint32_t>(data_len));
    ok = WriteFileReplacing(target, with_header ? header : nullptr, with_header ? sizeof header : 0, data,
                            static_cast<size_t>(data_len));
  }
  free(mp3);
  free(out);
  return ok;
}

int AudioClipSilence(const char* path, AudioType type, int16_t threshold) {
  // Threshold, tables; a RIFF/WAVE file ("wav") has its samples and its
  // type in its data and format chunks.
  if (!path) return 0;
  int th = threshold;
  if (th == -1) th = AudioSilenceThreshold();
  if (th < 0) return 0;
  AudioInitTables();
  const int with_header = HasWavExtension(path);
  uint32_t data_offset = 0;
  int64_t data_bytes = -1;
  if (with_header) {
    type = WavReadData(path, &data_offset, &data_bytes);
    if (!type) return 0;
  }
  int b = 0;
  AudioReadFn reader = AudioSampleReader(type, &b);
  int khz = AUDIO_KHZ(type);
  if (!reader || khz == 0) return 0;
  // The samples whole; none, or fewer bytes than a sample, are left as
  // they are.
  uint8_t* buf = nullptr;
  int64_t size = 0;
  if (!ReadFileFrom(path, data_offset, data_bytes, &buf, &size)) return 0;
  if (size < b) {
    free(buf);
    return 1;
  }
  // First and last loud sample.
  int64_t first = -1, last = -1;
  for (int64_t off = 0; off + b <= size; off += b) {
    if (IsLoud(reader(buf + off), th)) {
      if (first < 0) first = off;
      last = off;
    }
  }
  // 500 ms of margin on both sides, in whole samples.
  int64_t margin = static_cast<int64_t>(AudioRateHz(khz)) / 2 * b;
  int64_t start = first - margin;
  if (start < 0) start = 0;
  int64_t end = (first > last ? first : last) + margin;
  if (end >= size) end = size - b;
  if (end < start) end = start;
  end -= (end - start) % b;
  // The new content replaces the file only once it is written whole; a
  // RIFF/WAVE file gets a header that counts the samples it keeps.
  uint8_t header[44];
  if (with_header) BuildWavHeader(header, type, static_cast<uint32_t>(end - start));
  int ok = WriteFileReplacing(path, with_header ? header : nullptr, with_header ? sizeof header : 0, buf + start,
                              static_cast<size_t>(end - start));
  free(buf);
  return ok;
}

int AudioWriteSilence(const char* path, AudioType type, int ms) {
  int coding = AUDIO_CODING(type);
  if (!path || coding < kAudioCodingPcm16 || coding > kAudioCodingPcm16Stereo) return 0;
  uint8_t unit[4] = {0, 0, 0, 0};
  int b = coding == kAudioCodingPcm16 ? 2 : coding == kAudioCodingPcm16Stereo ? 4 : 1;
  if (coding == kAudioCodingAlaw) unit[0] = 0xD5;
  if (coding == kAudioCodingUlaw) unit[0] = 0xFF;
  if (coding == kAudioCodingAlawReversed) unit[0] = 0xAB;
  int64_t samples = static_cast<int64_t>(AUDIO_KHZ(type)) * (ms > 0 ? ms : 0);
  int64_t blocks = (samples + 511) / 512;
  int64_t bytes = blocks * 512 * b;
  if (bytes > kMaxFileBytes) return 0;
  uint8_t* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes) + 1));
  if (!buf) return 0;
  for (int64_t i = 0; i < bytes; i += b) memcpy(buf + i, unit, b);
  int ok = WriteFileReplacing(path, nullptr, 0, buf, static_cast<size_t>(bytes));
  free(buf);
  return ok;
}
