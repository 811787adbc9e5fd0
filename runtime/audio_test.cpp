/*
 * Tests the audio runtime with gtest: G.711 codes against fixed expectations and the sox tool,
 * RIFF/WAVE headers written and read, output lengths, peak normalisation and resampling, silence
 * trimming, rewrites that fail or go through links, buffer helpers, silence files and MP3 output
 * checked by outside decoders. Each AudioTest case gets a fresh scratch directory and calls
 * AudioInitTables in SetUp, and removes the directory in TearDown. The byte helpers build inputs
 * by hand in little-endian order and read whole outputs back. External tools run through Shell,
 * whose printed output some tests compare directly.
 */
#include "runtime/audio.h"

#include "core/profile.h"
#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::Shell;

using testsupport::Exists;
using testsupport::ScratchDir;

typedef std::vector<uint8_t> Bytes;

// Replaces the whole file with data, and an empty vector gives an empty file. A failed open ends
// only this helper through the gtest assertion, and the calling test carries on.
void Store(const std::string& path, const Bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

// Reads in 4 KiB pieces. A file that cannot be opened gives the same empty vector as an empty
// file, so tests use Exists where absence matters.
Bytes Load(const std::string& path) {
  Bytes data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

// Low byte first, and negative values keep their two's-complement bytes: 1000 (0x03E8) gives E8
// 03, and -1 gives FF FF.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so all four bytes come out little-endian.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<int>(v & 0xFFFF));
  Put16(b, static_cast<int>(v >> 16));
}
// The top byte is widened to uint32_t before its shift, so a byte of 0x80 or more cannot shift
// into an int's sign bit.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
int Get16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
// Get16 returns 0..65535, and the cast restores the sign: bytes 18 FC read as 0xFC18, which is
// -1000.
int16_t Sample16(const Bytes& b, size_t i) { return static_cast<int16_t>(Get16(b, 2 * i)); }

// Raw 16-bit mono samples, two bytes each, as type 0x108 expects.
Bytes Pcm16(const std::vector<int>& samples) {
  Bytes b;
  for (int s : samples) Put16(b, s);
  return b;
}

// A RIFF/WAVE file built by hand: format fields, extra chunks before "data".
Bytes Wav(int tag, int channels, uint32_t rate, int bits, const Bytes& data, const Bytes& extra = {},
          uint32_t fmt_size = 16) {
  // The RIFF size is left 0. The byte rate and block align follow from the arguments: 16-bit
  // stereo at 44100 Hz gives 176400 and 4.
  Bytes b;
  for (char c : std::string("RIFF")) b.push_back(c);
  Put32(b, 0);
  for (char c : std::string("WAVEfmt ")) b.push_back(c);
  Put32(b, fmt_size);
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * channels * bits / 8);
  Put16(b, channels * bits / 8);
  Put16(b, bits);
  // A format body longer than 16 bytes is zero-filled, with one more pad byte when fmt_size is
  // odd. Both 17 and 18 therefore put the data chunk header at byte 38 and the samples at 46.
  for (uint32_t i = 16; i < fmt_size + (fmt_size & 1); ++i) b.push_back(0);
  b.insert(b.end(), extra.begin(), extra.end());
  for (char c : std::string("data")) b.push_back(c);
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The declared size can differ from the stored byte count, so a chunk can claim more than it holds
// or an odd size with its pad byte. Chunk("junk", 3, 4) adds 12 bytes and moves the samples from
// 44 to 56.
Bytes Chunk(const char* id, uint32_t size, size_t stored) {
  Bytes b(id, id + 4);
  Put32(b, size);
  for (size_t i = 0; i < stored; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
  return b;
}

// Truncated toward zero. cycles_per_sample is frequency over rate, so 0.05 gives one cycle every
// 20 samples.
std::vector<int> Tone(int count, int amplitude, double cycles_per_sample) {
  std::vector<int> s(count);
  for (int i = 0; i < count; ++i) s[i] = static_cast<int>(amplitude * sin(2 * M_PI * cycles_per_sample * i));
  return s;
}

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every fixture test starts with an empty directory and the tables set up, whatever ran before
    // it.
    dir = ScratchDir("audio");
    AudioInitTables();
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string P(const std::string& name) { return dir + "/" + name; }
  std::string dir;
};

// ---- G.711 ----

TEST(G711, CodesOfTheReferenceConversion) {
  // G711 tests use no fixture, so each one calls AudioInitTables itself.
  AudioInitTables();
  struct Case {
    int sample;
    uint8_t alaw, ulaw, alaw_rev;
  } cases[] = {
      {0, 0xD5, 0xFF, 0xAB},    {-1, 0x55, 0x7E, 0xAA},    {32767, 0xAA, 0x80, 0x55}, {-32768, 0x2A, 0x02, 0x54},
      {1000, 0xFA, 0xCE, 0x5F}, {-1000, 0x7A, 0x4E, 0x5E}, {8, 0xD5, 0xFE, 0xAB},     {16, 0xD4, 0xFD, 0x2B},
  };
  // The reversed A-law code is checked two ways, through BitReverse8 of the encoder and through
  // the coding-4 writer, so the writer has to agree with reversing the plain code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(AlawEncode(c.sample), c.alaw);
    EXPECT_EQ(UlawEncode(c.sample), c.ulaw);
    EXPECT_EQ(BitReverse8(AlawEncode(c.sample)), c.alaw_rev);
    uint8_t b[1];
    WriteSampleAlawRev(b, static_cast<int16_t>(c.sample));
    EXPECT_EQ(b[0], c.alaw_rev);
  }
  struct Dec {
    uint8_t code;
    int alaw, ulaw;
  } decs[] = {{0xD5, 8, 716}, {0x55, -8, -716}, {0xAA, 32256, 5372}, {0x2A, -32256, -5372},
              {0xFF, 848, 0}, {0x7F, -848, 0},  {0x80, 5504, 32124}, {0x00, -5504, -32124}};
  // Each code byte is decoded under both laws against the expected linear values.
  for (const Dec& d : decs) {
    SCOPED_TRACE(d.code);
    EXPECT_EQ(AlawDecode(d.code), d.alaw);
    EXPECT_EQ(UlawDecode(d.code), d.ulaw);
  }
  // The bit order is mirrored, so bit 0 moves to bit 7.
  EXPECT_EQ(BitReverse8(0x01), 0x80);
  EXPECT_EQ(BitReverse8(0xD5), 0xAB);
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode) {
  AudioInitTables();
  // Each A-law code decodes to a level that encodes back to the same code.
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(AlawEncode(AlawDecode(k)), k) << k;
    // 0x7F and 0xFF both decode to zero; 0x00 and 0x01 are never written.
    if (k > 1) {
      EXPECT_EQ(UlawEncode(UlawDecode(k)), k == 0x7F ? 0xFF : k) << k;
    }
  }
  // The coding-4 reader has to equal reversing the byte and then decoding it as A-law.
  uint8_t code = 0x33;
  EXPECT_EQ(ReadSampleAlawRev(&code), AlawDecode(BitReverse8(0x33)));
}

// sox as the independent witness: it decodes every code to our value, and
// its encoder picks our code or, at a quantisation boundary, the neighbouring
// level (sox rounds negative boundary values the other way).
TEST_F(AudioTest, G711AgainstSox) {
  Bytes codes;
  // Each byte value appears once, so sox decodes all 256 codes into exactly 512 bytes of 16-bit
  // samples.
  for (int k = 0; k < 256; ++k) codes.push_back(static_cast<uint8_t>(k));
  Store(P("codes.raw"), codes);
  std::vector<int> ramp;
  // Steps of 7 across the full range give 9363 samples, hitting levels inside the steps and near
  // their boundaries.
  for (int i = -32768; i < 32768; i += 7) ramp.push_back(i);
  Store(P("ramp.raw"), Pcm16(ramp));
  for (const char* enc : {"a-law", "u-law"}) {
    SCOPED_TRACE(enc);
    int16_t (*decode)(uint8_t) = enc[0] == 'a' ? AlawDecode : UlawDecode;
    uint8_t (*encode)(int) = enc[0] == 'a' ? AlawEncode : UlawEncode;
    std::string dec = P(std::string("dec.") + enc);
    // Every decoded value must match exactly, with no tolerance.
    Shell("sox -t raw -r 8000 -e " + std::string(enc) + " -b 8 -c 1 " + P("codes.raw") + " -t raw -e signed -b 16 " +
          dec);
    Bytes sox_dec = Load(dec);
    ASSERT_EQ(sox_dec.size(), 512u);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(Sample16(sox_dec, k), decode(static_cast<uint8_t>(k))) << k;

    std::string out = P(std::string("ramp.") + enc);
    // -D turns off dither, so sox's codes depend only on the ramp.
    Shell("sox -D -t raw -r 8000 -e signed -b 16 -c 1 " + P("ramp.raw") + " -t raw -e " + enc + " -b 8 " + out);
    Bytes sox = Load(out);
    ASSERT_EQ(sox.size(), ramp.size());
    // The distinct decoded levels are sorted, so level_index gives a level's rank. Mu-law's two
    // zero codes count as one level.
    std::vector<int> levels;
    for (int k = 0; k < 256; ++k) levels.push_back(decode(static_cast<uint8_t>(k)));
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    auto level_index = [&](int v) { return std::lower_bound(levels.begin(), levels.end(), v) - levels.begin(); };
    size_t differ = 0;
    for (size_t i = 0; i < ramp.size(); ++i) {
      uint8_t ours = encode(ramp[i]);
      if (ours == sox[i] || (ours == 0x02 && sox[i] <= 0x01)) continue;  // 0x00/0x01 are written as 0x02
      ++differ;
      // A differing code must decode to the same or an adjacent level.
      EXPECT_LE(std::abs(level_index(decode(ours)) - level_index(decode(sox[i]))), 1) << ramp[i];
    }
    // Fewer than 187 of the 9363 ramp samples may differ at all.
    EXPECT_LT(differ, ramp.size() / 50);
  }
}

// ---- headers ----

TEST_F(AudioTest, WrittenHeaderFields) {
  struct Case {
    AudioType type;
    int tag, channels, rate, bytes_per_sec, align, bits;
  } cases[] = {
      {0x108, 1, 1, 8000, 16000, 2, 16},  {0x208, 6, 1, 8000, 8000, 1, 8},    {0x308, 7, 1, 8000, 8000, 1, 8},
      {0x408, 0, 1, 8000, 8000, 1, 8},    {0x508, 1, 2, 8000, 32000, 4, 16},  {0x610, 0, 1, 16000, 16000, 1, 8},
      {0x10B, 1, 1, 11025, 22050, 2, 16}, {0x12C, 1, 1, 44100, 88200, 2, 16},
  };
  // 801 raw samples at 8 kHz serve as the source for every target type, 0x10B being rate byte 11,
  // which is 11025 Hz.
  Store(P("in.pcm"), Pcm16(Tone(801, 20000, 0.05)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The upper-case ".WAV" suffix still gets a header, so the suffix match ignores case.
    std::string out = P("out.WAV");
    ASSERT_EQ(AudioConvertFile(out.c_str(), c.type, P("in.pcm").c_str(), 0x108), 1);
    Bytes h = Load(out);
    ASSERT_GE(h.size(), 44u);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(h.begin() + 8, h.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Get32(h, 16), 16u);
    EXPECT_EQ(Get16(h, 20), c.tag);
    EXPECT_EQ(Get16(h, 22), c.channels);
    EXPECT_EQ(Get32(h, 24), (uint32_t)c.rate);
    EXPECT_EQ(Get32(h, 28), (uint32_t)c.bytes_per_sec);
    EXPECT_EQ(Get16(h, 32), c.align);
    EXPECT_EQ(Get16(h, 34), c.bits);
    EXPECT_EQ(std::string(h.begin() + 36, h.begin() + 40), "data");
    // A data size of file length minus 44 and a RIFF size of file length minus 8 mean the header
    // is exactly 44 bytes, with no extra chunks.
    EXPECT_EQ(Get32(h, 40), h.size() - 44);
    EXPECT_EQ(Get32(h, 4), h.size() - 8);
  }
}

TEST_F(AudioTest, HeaderOnlyForTargetsEndingInWav) {
  Store(P("in.pcm"), Pcm16(std::vector<int>(100, 500)));
  // "x.wav.pcm" ends in "pcm", so it stays raw: 100 samples give 99, which is 198 bytes.
  ASSERT_EQ(AudioConvertFile(P("x.wav.pcm").c_str(), 0x108, P("in.pcm").c_str(), 0x108), 1);
  EXPECT_EQ(Load(P("x.wav.pcm")).size(), 99u * 2);
  ASSERT_EQ(AudioConvertFile(P("x.Wav").c_str(), 0x108, P("in.pcm").c_str(), 0x108), 1);
  EXPECT_EQ(Load(P("x.Wav")).size(), 44u + 99 * 2);
}

TEST_F(AudioTest, ReadHeaderKinds) {
  Bytes data = Pcm16({1, 2, 3, 4});
  // A format chunk that claims almost 4 GiB: the walk would start far past the file.
  Bytes huge_fmt = Wav(1, 1, 8000, 16, data);
  // Bytes 16..19 hold the format chunk size, here set to 0xFFFFFFF0.
  huge_fmt[16] = 0xF0, huge_fmt[17] = huge_fmt[18] = huge_fmt[19] = 0xFF;
  struct Case {
    const char* name;
    Bytes file;
    AudioType type;
    uint32_t offset;
  } cases[] = {
      {"mono 16k", Wav(1, 1, 16000, 16, data), 0x110, 44},
      {"stereo 44.1k", Wav(1, 2, 44100, 16, data), 0x52C, 44},
      {"11025", Wav(1, 1, 11025, 16, data), 0x10B, 44},
      {"alaw", Wav(6, 1, 8000, 8, data), 0x208, 44},
      {"ulaw", Wav(7, 1, 8000, 8, data), 0x308, 44},
      {"fmt of 18 bytes", Wav(1, 1, 8000, 16, data, {}, 18), 0x108, 46},
      {"odd fmt with pad", Wav(1, 1, 8000, 16, data, {}, 17), 0x108, 46},
      {"LIST chunk first", Wav(1, 1, 8000, 16, data, Chunk("LIST", 26, 26)), 0x108, 78},
      {"odd chunk and its pad byte", Wav(1, 1, 8000, 16, data, Chunk("junk", 3, 4)), 0x108, 56},
      {"8-bit PCM", Wav(1, 1, 8000, 8, data), 0, 0},
      {"float", Wav(3, 1, 8000, 32, data), 0, 0},
      {"extensible", Wav(0xFFFE, 1, 8000, 16, data, {}, 40), 0, 0},
      {"three channels", Wav(1, 3, 8000, 16, data), 0, 0},
      {"stereo alaw", Wav(6, 2, 8000, 8, data), 0, 0},
      {"chunk size near 4 GiB", Wav(1, 1, 8000, 16, data, Chunk("LIST", 0xFFFFFFF8u, 8)), 0, 0},
      {"chunk past the end", Wav(1, 1, 8000, 16, data, Chunk("LIST", 5000, 8)), 0, 0},
      {"rate beyond the rate byte", Wav(1, 1, 300000, 16, data), 0, 0},
      {"rate of 4 GHz", Wav(1, 1, 0xFFFFFFFFu, 16, data), 0, 0},
      {"rate below 500 Hz", Wav(1, 1, 499, 16, data), 0x100, 44},
      {"fmt size near 4 GiB", huge_fmt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(P("h.wav"), c.file);
    uint32_t offset = 0;
    EXPECT_EQ(WavReadHeader(P("h.wav").c_str(), &offset), c.type);
    // The offset is compared only for accepted files, because a refusal returns type 0.
    if (c.type) {
      EXPECT_EQ(offset, c.offset);
    }
  }
  // The samples are the data chunk, or the rest of the file where that is
  // shorter: a writer streaming into a pipe leaves a placeholder size (0,
  // 0xFFFFFFFF, or sox's 0x7FFFF000), and a file may end early. A chunk after
  // the data is no sound.
  struct Sized {
    const char* what;
    uint32_t declared;
    Bytes after;
    size_t samples;
  } sized[] = {
      {"placeholder 0xFFFFFFFF", 0xFFFFFFFFu, {}, 100},
      {"placeholder 0x7FFFF000", 0x7FFFF000u, {}, 100},
      {"zero", 0, {}, 100},
      {"more than the file holds", 300, {}, 100},
      {"the chunk exactly, a LIST chunk after it", 200, Chunk("LIST", 40, 40), 100},
      {"fewer than the file holds", 120, {}, 60},
  };
  for (const Sized& c : sized) {
    SCOPED_TRACE(c.what);
    // 100 samples of 3000 give 200 data bytes. The loop then overwrites the data size at bytes
    // 40..43 with the declared value.
    Bytes streamed = Wav(1, 1, 8000, 16, Pcm16(std::vector<int>(100, 3000)), {});
    for (int i = 0; i < 4; i++) streamed[40 + i] = static_cast<uint8_t>(c.declared >> (8 * i));
    streamed.insert(streamed.end(), c.after.begin(), c.after.end());
    Store(P("s.wav"), streamed);
    // A null offset pointer is accepted, and the header still reads as 8 kHz PCM.
    EXPECT_EQ(WavReadHeader(P("s.wav").c_str(), nullptr), 0x108);
    ASSERT_EQ(AudioConvertFile(P("s.raw").c_str(), 0x108, P("s.wav").c_str(), 0), 1);
    // One sample fewer, as every conversion at the same rate gives.
    EXPECT_EQ(Load(P("s.raw")).size(), (c.samples - 1) * 2);
  }
  // Truncated and foreign files.
  Bytes full = Wav(1, 1, 8000, 16, data);
  // Every cut ends before the 44-byte header is complete, including an empty file.
  for (size_t cut : {0u, 12u, 35u, 40u}) {
    Store(P("t.wav"), Bytes(full.begin(), full.begin() + cut));
    EXPECT_EQ(WavReadHeader(P("t.wav").c_str(), nullptr), 0) << cut;
  }
  Bytes mp3 = {0xFF, 0xFB, 0x90, 0x64};
  mp3.resize(400, 0);
  // A file named .wav without a RIFF header is refused.
  Store(P("m.wav"), mp3);
  EXPECT_EQ(WavReadHeader(P("m.wav").c_str(), nullptr), 0);
  EXPECT_EQ(WavReadHeader(P("missing.wav").c_str(), nullptr), 0);
  EXPECT_EQ(WavReadHeader(nullptr, nullptr), 0);
}

// ---- conversion ----

TEST_F(AudioTest, OutputLengths) {
  struct Case {
    int n;
    AudioType from, to;
    size_t samples;
  } cases[] = {
      {100, 0x108, 0x108, 99}, {100, 0x108, 0x110, 199}, {100, 0x110, 0x108, 49}, {100, 0x12C, 0x108, 17},
      {2, 0x110, 0x108, 0},    {1, 0x108, 0x108, 0},     {441, 0x12C, 0x108, 79}, {100, 0x108, 0x208, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << std::hex << c.from << "->" << c.to);
    Store(P("in.pcm"), Pcm16(Tone(c.n, 10000, 0.01)));
    ASSERT_EQ(AudioConvertFile(P("out.raw").c_str(), c.to, P("in.pcm").c_str(), c.from), 1);
    int b = 0;
    // The writer reports the target's bytes per sample, 1 for A-law and 2 for PCM, which turns the
    // sample count into a file length.
    AudioSampleWriter(c.to, &b);
    EXPECT_EQ(Load(P("out.raw")).size(), c.samples * b);
  }
}

TEST_F(AudioTest, PeakNormalisation) {
  struct Case {
    int peak, expect_peak;
  } cases[] = {{14000, 28000}, {30000, 30000}, {0, 0}, {27999, 28000}, {28000, 28000}, {1, 28000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    std::vector<int> s(50, 0);
    s[10] = c.peak;
    s[20] = -c.peak / 2;
    Store(P("in.pcm"), Pcm16(s));
    ASSERT_EQ(AudioConvertFile(P("out.raw").c_str(), 0x108, P("in.pcm").c_str(), 0x108), 1);
    Bytes out = Load(P("out.raw"));
    EXPECT_EQ(Sample16(out, 10), c.expect_peak);
    // The other sample must scale by the same factor, using C++ integer division. For a peak of
    // 14000, -7000 becomes -14000; for a peak of 1, -1/2 is already 0.
    EXPECT_EQ(Sample16(out, 20), c.peak ? -c.peak / 2 * c.expect_peak / c.peak : 0);
  }
}

// Other rates go through an anti-alias filter: a tone the new rate can hold
// keeps its level, one above half the new rate is gone (not folded back).
TEST_F(AudioTest, ResamplingKeepsTheBandAndDropsWhatLiesAbove) {
  struct Case {
    AudioType from, to;
    double cycles_per_sample;  // of the source
    bool kept;
  } cases[] = {
      {0x108, 0x110, 1000.0 / 8000, true},
      {0x12C, 0x108, 1000.0 / 44100, true},
      {0x12C, 0x108, 5000.0 / 44100, false},
      {0x110, 0x108, 6000.0 / 16000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.from << "->" << c.to << " " << c.cycles_per_sample);
    // Half a second of source: rate/2 samples, for example 22050 at 44.1 kHz.
    Store(P("in.pcm"), Pcm16(Tone(AudioRateHz(AUDIO_KHZ(c.from)) / 2, 28000, c.cycles_per_sample)));
    ASSERT_EQ(AudioConvertFile(P("out.raw").c_str(), c.to, P("in.pcm").c_str(), c.from), 1);
    Bytes out = Load(P("out.raw"));
    size_t n = out.size() / 2;
    // The output is half a second at the target rate less one sample, for example 3999 at 8 kHz.
    ASSERT_EQ(n, static_cast<size_t>(AudioRateHz(AUDIO_KHZ(c.to)) / 2 - 1));
    double sum = 0;
    // Only the middle half is summed, away from the filter's edges, and it is divided by its
    // length n/2.
    for (size_t i = n / 4; i < n * 3 / 4; ++i) sum += double(Sample16(out, i)) * Sample16(out, i);
    double rms = sqrt(sum / double(n / 2));
    if (c.kept) {
      // A full-scale sine at peak 28000 has an RMS of 28000/√2, about 19799, here allowed within
      // 500.
      EXPECT_NEAR(rms, 28000 / sqrt(2.0), 500);
    } else {
      // The limit is about 198. The rejected tones, 5000 Hz into 8 kHz and 6000 Hz into 8 kHz,
      // both lie above the 4000 Hz the target can hold.
      EXPECT_LT(rms, 28000 / sqrt(2.0) / 100);  // more than 40 dB down
    }
  }
}

TEST_F(AudioTest, StereoFramesAreTheMeanOfBothChannels) {
  // Three stereo frames average to 14000, -14000 and 0. At the same rate that gives two output
  // samples, which normalisation then scales to ±28000.
  Store(P("st.pcm"), Pcm16({20000, 8000, -28000, 0, 0, 0}));
  ASSERT_EQ(AudioConvertFile(P("st.raw").c_str(), 0x108, P("st.pcm").c_str(), 0x508), 1);
  Bytes out = Load(P("st.raw"));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(Sample16(out, 0), 14000 * 28000 / 14000);
  EXPECT_EQ(Sample16(out, 1), -28000 / 2 * 2);
}

TEST_F(AudioTest, ProbesAndRefusals) {
  Store(P("in.pcm"), Pcm16({1, 2, 3}));
  Store(P("wave.wav"), Wav(7, 1, 8000, 8, Bytes(10, 0xFF)));
  // Without a path the call only asks whether the formats convert.
  EXPECT_EQ(AudioConvertFile(nullptr, 0x108, P("in.pcm").c_str(), 0x108), 1);
  EXPECT_EQ(AudioConvertFile(P("o").c_str(), 0x108, nullptr, 0x208), 1);
  EXPECT_EQ(AudioConvertFile(nullptr, 0x708, P("in.pcm").c_str(), 0x108), 0);
  EXPECT_EQ(AudioConvertFile(nullptr, 0x108, nullptr, 0x608), 0);
  // Type 0 takes the type from the file's header. A raw file given type 0 has no header and is
  // refused on the next line.
  EXPECT_EQ(AudioConvertFile(nullptr, 0x108, P("wave.wav").c_str(), 0), 1);
  EXPECT_EQ(AudioConvertFile(nullptr, 0x108, P("in.pcm").c_str(), 0), 0);
  EXPECT_FALSE(Exists(P("o")));
  // An empty path is no question but a destination that cannot be written.
  EXPECT_EQ(AudioConvertFile("", 0x108, P("in.pcm").c_str(), 0x108), 0);
  EXPECT_EQ(AudioConvertFile(P("o").c_str(), 0x108, "", 0x108), 0);
  struct Case {
    const char* name;
    Bytes source;
    AudioType from, to;
  } cases[] = {
      {"rate byte 0 source", Pcm16({1, 2, 3}), 0x100, 0x108},
      {"rate byte 0 target", Pcm16({1, 2, 3}), 0x108, 0x100},
      {"shorter than a sample", Bytes(1, 7), 0x108, 0x108},
      {"empty", Bytes(), 0x208, 0x108},
      {"mp3 cannot be read", Pcm16({1, 2, 3}), 0x608, 0x108},
      {"coding 7", Pcm16({1, 2, 3}), 0x108, 0x708},
      {"empty mp3", Pcm16({1}), 0x108, 0x608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(P("src.raw"), c.source);
    EXPECT_EQ(AudioConvertFile(P("dst.raw").c_str(), c.to, P("src.raw").c_str(), c.from), 0);
    // No refused conversion may leave a target file behind.
    EXPECT_FALSE(Exists(P("dst.raw")));
  }
  EXPECT_EQ(AudioConvertFile(P("dst.raw").c_str(), 0x108, P("missing.raw").c_str(), 0x108), 0);
  // A target in a directory that does not exist is refused.
  EXPECT_EQ(AudioConvertFile(P("nodir/dst.raw").c_str(), 0x108, P("in.pcm").c_str(), 0x108), 0);
  // A raw file named .wav is read as RIFF/WAVE and refused.
  Store(P("raw.wav"), Pcm16(std::vector<int>(100, 1000)));
  EXPECT_EQ(AudioConvertFile(P("dst.raw").c_str(), 0x108, P("raw.wav").c_str(), 0x108), 0);
}

// A write that fails half-way (file size limit) leaves neither a truncated
// target nor a leftover temporary file, and an old target stays as it was.
TEST_F(AudioTest, FailedWriteLeavesNoTruncatedTarget) {
  // 8000 samples are 16000 bytes, well above the 4096-byte file size limit set below.
  Store(P("in.pcm"), Pcm16(Tone(8000, 20000, 0.01)));
  Store(P("dst.raw"), Bytes(10, 0x42));
  std::string before_dir = Shell("ls " + dir);
  // Ignoring SIGXFSZ turns a write past the limit into a failed write instead of ending the test
  // process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int converted = AudioConvertFile(P("dst.raw").c_str(), 0x108, P("in.pcm").c_str(), 0x108);
  int converted_new = AudioConvertFile(P("new.raw").c_str(), 0x108, P("in.pcm").c_str(), 0x108);
  // No sample reaches 30000, so the trim would write the first 500 ms less one sample, 7998 bytes.
  // That is above the limit, so this rewrite fails too.
  int trimmed = AudioClipSilence(P("in.pcm").c_str(), 0x108, 30000);
  // The old limit comes back before any expectation, so the reads and the ls below are not
  // limited.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(converted, 0);
  EXPECT_EQ(converted_new, 0);
  EXPECT_EQ(trimmed, 0);
  EXPECT_EQ(Load(P("dst.raw")), Bytes(10, 0x42));
  EXPECT_FALSE(Exists(P("new.raw")));
  EXPECT_EQ(Load(P("in.pcm")).size(), 16000u);
  // An unchanged listing shows that no temporary file was left in the directory.
  EXPECT_EQ(Shell("ls " + dir), before_dir);
}

// ---- trim ----

TEST_F(AudioTest, TrimBoundaries) {
  struct Case {
    int value;
    bool loud;
  } cases[] = {{1500, false}, {1501, true}, {-1501, false}, {-1502, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<int> s(10000, 0);
    s[5000] = c.value;
    Store(P("rec.pcm"), Pcm16(s));
    ASSERT_EQ(AudioClipSilence(P("rec.pcm").c_str(), 0x108, 1500), 1);
    Bytes out = Load(P("rec.pcm"));
    if (c.loud) {
      // 500 ms (8000 bytes) before the loud sample and from its start after it.
      ASSERT_EQ(out.size(), 16000u);
      // The kept samples run from index 1000 to 8999 of the 10000, so the loud sample lands at
      // index 4000.
      EXPECT_EQ(Sample16(out, 4000), c.value);
    } else {
      EXPECT_EQ(out.size(), 7998u);  // the first 500 ms less one sample, in whole samples
    }
  }
}

TEST_F(AudioTest, TrimEdges) {
  // No loud sample in a short file: all but its last sample.
  Store(P("short.pcm"), Pcm16(std::vector<int>(1000, 0)));
  ASSERT_EQ(AudioClipSilence(P("short.pcm").c_str(), 0x108, 1500), 1);
  // 1000 samples become 999.
  EXPECT_EQ(Load(P("short.pcm")).size(), 1998u);
  // Empty file and a file shorter than one sample stay.
  Store(P("empty.pcm"), {});
  EXPECT_EQ(AudioClipSilence(P("empty.pcm").c_str(), 0x108, 1500), 1);
  EXPECT_EQ(Load(P("empty.pcm")).size(), 0u);
  Store(P("one.pcm"), Bytes(1, 0x7F));
  EXPECT_EQ(AudioClipSilence(P("one.pcm").c_str(), 0x108, 1500), 1);
  EXPECT_EQ(Load(P("one.pcm")).size(), 1u);
  // Loud at both ends: start stays, the end loses its last sample.
  std::vector<int> s(100, 0);
  s[0] = s[99] = 9000;
  Store(P("both.pcm"), Pcm16(s));
  ASSERT_EQ(AudioClipSilence(P("both.pcm").c_str(), 0x108, 1500), 1);
  // 100 samples become 99.
  EXPECT_EQ(Load(P("both.pcm")).size(), 198u);
  // A WAV file: its samples are trimmed (its header is no sound), and it
  // gets a header that counts what is kept; the type is the file's own.
  std::vector<int> quiet(20000, 0);
  quiet[19000] = 5000;
  // 20000 samples at 16 kHz with a loud sample at 19000, after a 4-byte LIST chunk.
  Bytes wav = Wav(1, 1, 16000, 16, Pcm16(quiet), Chunk("LIST", 4, 4));
  Store(P("rec.wav"), wav);
  ASSERT_EQ(AudioClipSilence(P("rec.wav").c_str(), 0x108, 1500), 1);
  Bytes out = Load(P("rec.wav"));
  // From 500 ms (8000 samples) before the loud one to the end, less the last.
  ASSERT_EQ(out.size(), 44u + 8999 * 2);
  // The file reads back as 16 kHz even though the call named 0x108, and the LIST chunk does not
  // survive the rewrite.
  EXPECT_EQ(WavReadHeader(P("rec.wav").c_str(), nullptr), 0x110);
  EXPECT_EQ(Get32(out, 40), 8999u * 2);
  EXPECT_EQ(Get32(out, 4), out.size() - 8);
  EXPECT_EQ(Sample16(Bytes(out.begin() + 44, out.end()), 8000), 5000);
  // Refusals, and the file is left as it was.
  EXPECT_EQ(AudioClipSilence(P("short.pcm").c_str(), 0x108, -2), 0);
  EXPECT_EQ(AudioClipSilence(P("short.pcm").c_str(), 0x708, 1500), 0);
  EXPECT_EQ(AudioClipSilence(P("short.pcm").c_str(), 0x100, 1500), 0);
  EXPECT_EQ(AudioClipSilence(P("missing.pcm").c_str(), 0x108, 1500), 0);
  EXPECT_EQ(AudioClipSilence(nullptr, 0x108, 1500), 0);
  EXPECT_EQ(Load(P("short.pcm")).size(), 1998u);
}

// Threshold -1 takes [main] silence_clip_value of the profile, read once.
TEST_F(AudioTest, TrimThresholdFromProfile) {
  const std::string profile = "[main]\nsilence_clip_value=2000\n";
  Store(P("vaun.oxp"), Bytes(profile.begin(), profile.end()));
  // The profile path comes from this variable, and ProfileForget drops whatever was loaded before,
  // so the new file is read.
  setenv("VAUN_PROFILE", P("vaun.oxp").c_str(), 1);
  ProfileForget();
  for (int value : {2000, 2001}) {
    std::vector<int> s(10000, 0);
    s[5000] = value;
    Store(P("edge.pcm"), Pcm16(s));
    ASSERT_EQ(AudioClipSilence(P("edge.pcm").c_str(), 0x108, -1), 1);
    // 2000 is quiet and 2001 loud, the same boundary the explicit threshold 1500 draws at
    // 1500/1501.
    EXPECT_EQ(Load(P("edge.pcm")).size(), value == 2000 ? 7998u : 16000u) << value;
  }
  EXPECT_EQ(AudioSilenceThreshold(), 2000);
  // The environment and the profile cache are reset so later tests do not see this threshold.
  unsetenv("VAUN_PROFILE");
  ProfileForget();
}

TEST_F(AudioTest, RewrittenFilesKeepTheirPermissions) {
  std::vector<int> s(20000, 0);
  s[10000] = 9000;
  Store(P("perm.pcm"), Pcm16(s));
  chmod(P("perm.pcm").c_str(), 0640);
  // Trimming 20000 samples with a loud one at 10000 keeps 8000 samples, 16000 bytes, and the 0640
  // mode stays.
  ASSERT_EQ(AudioClipSilence(P("perm.pcm").c_str(), 0x108, 1500), 1);
  struct stat st;
  ASSERT_EQ(stat(P("perm.pcm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A prompt that a conversion replaces keeps its permissions too.
  Store(P("prompt.raw"), Bytes(4, 0));
  chmod(P("prompt.raw").c_str(), 0604);
  // The 8000 trimmed samples convert to 7999, which is 15998 bytes, written over a 4-byte file
  // whose 0604 mode stays.
  ASSERT_EQ(AudioConvertFile(P("prompt.raw").c_str(), 0x108, P("perm.pcm").c_str(), 0x108), 1);
  ASSERT_EQ(stat(P("prompt.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(st.st_size, 16000 - 2);
}

// Every writer replaces a prompt reached through a symbolic link as writing
// the path would: the file it points to gets the new content and keeps its
// permissions, and the link stays a link.
TEST_F(AudioTest, RewritesGoThroughSymbolicLinks) {
  std::vector<int> s(20000, 0);
  s[10000] = 9000;
  Store(P("rec.pcm"), Pcm16(s));
  struct Case {
    const char* name;
    int (*write)(const char* path, const char* source);
    // Trim keeps 8000 samples. Convert reads the untouched 20000-sample rec.pcm and writes 19999,
    // which is 39998 bytes. Silence for 64 ms is 1024 bytes.
    off_t size;
  } cases[] = {
      {"trim", [](const char* path, const char*) { return AudioClipSilence(path, 0x108, 1500); }, 16000},
      {"convert", [](const char* path, const char* src) { return AudioConvertFile(path, 0x108, src, 0x108); },
       40000 - 2},
      {"silence", [](const char* path, const char*) { return AudioWriteSilence(path, 0x108, 64); }, 1024},
  };
  mkdir(P("shared").c_str(), 0775);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(P("shared/prompt.pcm"), Pcm16(s));
    chmod(P("shared/prompt.pcm").c_str(), 0604);
    // The link from the previous case is removed so that symlink can create it again.
    unlink(P("prompt.pcm").c_str());
    ASSERT_EQ(symlink(P("shared/prompt.pcm").c_str(), P("prompt.pcm").c_str()), 0);
    ASSERT_EQ(c.write(P("prompt.pcm").c_str(), P("rec.pcm").c_str()), 1);
    struct stat st;
    ASSERT_EQ(lstat(P("prompt.pcm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(P("shared/prompt.pcm").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.size);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    // Only the target is in the shared directory, so no temporary file was left beside it.
    EXPECT_EQ(Shell("ls -A " + P("shared")), "prompt.pcm\n");
  }
}

// ---- buffers and small helpers ----

TEST_F(AudioTest, BufferHelpers) {
  // A trailing odd byte is dropped: 9 bytes hold 4 PCM samples, 2 stereo frames of 4 bytes each,
  // or 9 A-law samples.
  EXPECT_EQ(AudioBytesToSamples(0x108, 9), 4);
  EXPECT_EQ(AudioBytesToSamples(0x508, 9), 2);
  EXPECT_EQ(AudioBytesToSamples(0x208, 9), 9);
  Bytes pcm = Pcm16({0, 1000, -1000});
  uint8_t alaw[3];
  EXPECT_EQ(AudioConvertBuffer(alaw, 0x208, pcm.data(), 0x108, 3), 1);
  EXPECT_EQ(alaw[0], 0xD5);
  EXPECT_EQ(alaw[1], 0xFA);
  EXPECT_EQ(alaw[2], 0x7A);
  // Different rates (8 against 16 kHz) are refused, because a buffer conversion does not resample.
  EXPECT_EQ(AudioConvertBuffer(alaw, 0x210, pcm.data(), 0x108, 3), 0);
  EXPECT_EQ(AudioConvertBuffer(alaw, 0x708, pcm.data(), 0x108, 3), 0);
  // A null target with convertible types only answers the question, as AudioConvertFile does.
  EXPECT_EQ(AudioConvertBuffer(nullptr, 0x208, pcm.data(), 0x108, 3), 1);

  // Trailing silence: 800 quiet samples after the last loud one at 8 kHz.
  std::vector<int> s(1000, 0);
  s[199] = 5000;
  Bytes b = Pcm16(s);
  // The 800 quiet samples after index 199 are 100 ms at 8 kHz. The loud sample replaces the
  // running 700 with that.
  EXPECT_EQ(AudioTrailingSilence(700, b.data(), 1000, 1500, 0x108), 100);
  Bytes quiet = Pcm16(std::vector<int>(800, 10));
  // With no loud sample, 800 samples (100 ms) are added to the running 700.
  EXPECT_EQ(AudioTrailingSilence(700, quiet.data(), 800, 1500, 0x108), 800);
  // A negative threshold, a null buffer and rate byte 0 each return the running count unchanged.
  EXPECT_EQ(AudioTrailingSilence(700, quiet.data(), 800, -5, 0x108), 700);
  EXPECT_EQ(AudioTrailingSilence(700, nullptr, 800, 1500, 0x108), 700);
  EXPECT_EQ(AudioTrailingSilence(700, quiet.data(), 800, 1500, 0x100), 700);

  Bytes level = Pcm16({100, -300, 0, 200});
  // The mean of absolute values: (100 + 300 + 0 + 200) / 4 = 150. A count of 0 and the MP3 type
  // give 0.
  EXPECT_EQ(AudioMeanLevel(level.data(), 4, 0x108), 150u);
  EXPECT_EQ(AudioMeanLevel(level.data(), 0, 0x108), 0u);
  EXPECT_EQ(AudioMeanLevel(level.data(), 4, 0x608), 0u);
}

TEST_F(AudioTest, WriteSilence) {
  struct Case {
    AudioType type;
    int ms;
    size_t bytes;
    uint8_t fill;
  } cases[] = {{0x108, 64, 1024, 0},  {0x108, 65, 2048, 0},   {0x208, 100, 1024, 0xD5},
               {0x308, 1, 512, 0xFF}, {0x408, 64, 512, 0xAB}, {0x508, 64, 2048, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(AudioWriteSilence(P("s.raw").c_str(), c.type, c.ms), 1);
    Bytes out = Load(P("s.raw"));
    EXPECT_EQ(out.size(), c.bytes);
    EXPECT_EQ(out.front(), c.fill);
    EXPECT_EQ(out.back(), c.fill);
  }
  // A length whose sample count does not fit 32 bits is refused, not wrapped.
  EXPECT_EQ(AudioWriteSilence(P("long.raw").c_str(), 0x1FF, 0x7FFFFFFF), 0);
  EXPECT_FALSE(Exists(P("long.raw")));
  EXPECT_EQ(AudioWriteSilence(P("mp3.raw").c_str(), 0x608, 100), 0);
  EXPECT_FALSE(Exists(P("mp3.raw")));
}

// ---- MP3 ----

// MP3 data: frames from the first byte, none of them a tag frame, and an
// independent decoder gets back the rate and the length.
TEST_F(AudioTest, Mp3DecodesWithAnIndependentDecoder) {
  struct Case {
    AudioType source;
    int rate;
    int samples;
  } cases[] = {{0x108, 8000, 8000}, {0x10B, 11025, 11000}, {0x110, 16000, 16000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Store(P("in.pcm"), Pcm16(Tone(c.samples, 16000, 400.0 / c.rate)));
    // The target keeps the source's rate byte, so the MP3 path gets no resampling.
    ASSERT_EQ(AudioConvertFile(P("msg.mp3").c_str(), static_cast<AudioType>(0x600 | (c.source & 0xFF)),
                               P("in.pcm").c_str(), c.source),
              1);
    Bytes mp3 = Load(P("msg.mp3"));
    ASSERT_GT(mp3.size(), 100u);
    EXPECT_EQ(mp3[0], 0xFF);
    // 0xFF and the top three bits of the next byte form the MPEG frame sync, so audio starts at
    // byte 0.
    EXPECT_EQ(mp3[1] & 0xE0, 0xE0);
    // No ID3 tag at either end, and the first frame is audio, not a Xing or
    // Info frame (which would carry the encoder's tag).
    std::string text(mp3.begin(), mp3.end());
    EXPECT_NE(text.substr(0, 3), "ID3");
    // An ID3v1 tag would sit in the last 128 bytes.
    EXPECT_NE(text.substr(text.size() - 128, 3), "TAG");
    std::string first = text.substr(0, 200);
    EXPECT_EQ(first.find("Xing"), std::string::npos);
    EXPECT_EQ(first.find("Info"), std::string::npos);
    // mpg123 writes a WAV file, and soxi reads its rate, channel count and sample count.
    Shell("mpg123 -q -w " + P("dec.wav") + " " + P("msg.mp3"));
    EXPECT_EQ(Shell("soxi -r " + P("dec.wav")), std::to_string(c.rate) + "\n");
    EXPECT_EQ(Shell("soxi -c " + P("dec.wav")), "1\n");
    long decoded = atol(Shell("soxi -s " + P("dec.wav")).c_str());
    // Encoder delay and frame padding add at most a few frames.
    EXPECT_GE(decoded, c.samples - 1);
    // At least the one sample every conversion drops, and no more than four 1152-sample frames
    // beyond the source.
    EXPECT_LE(decoded, c.samples + 4 * 1152);
    // A tone of 400 Hz at peak 28000 keeps its level through the codec.
    std::string stat = Shell("sox " + P("dec.wav") + " -n stat");
    const char* rms = strstr(stat.c_str(), "RMS     amplitude:");
    ASSERT_NE(rms, nullptr) << stat;
    double level = atof(rms + strlen("RMS     amplitude:"));
    // Normalised to peak 28000, the RMS is 28000/√2/32768, about 0.60 of full scale. The bounds
    // allow for codec loss.
    EXPECT_GT(level, 0.45);
    EXPECT_LT(level, 0.75);
  }
  int bytes = 0;
  // Null samples, a non-PCM type and a count of zero each return NULL.
  EXPECT_EQ(AcmEncodeMp3(nullptr, 0x108, 100, &bytes), nullptr);
  int16_t one[2] = {0, 0};
  EXPECT_EQ(AcmEncodeMp3(one, 0x208, 2, &bytes), nullptr);
  EXPECT_EQ(AcmEncodeMp3(one, 0x108, 0, &bytes), nullptr);
}

}  // namespace
