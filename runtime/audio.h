// Audio conversion: sound files from one sample format into another (RIFF/WAVE
// headers on either side, peak normalisation, sample-rate conversion, MP3
// encoding) and the silence trim of recordings. Whole files are held in memory.
#pragma once
#include <cstdint>

// High byte: the coding; low byte: the sample rate in kHz (8 = 8000 Hz).
typedef uint16_t AudioType;

#define AUDIO_CODING(type) (((type) >> 8) & 0xFF)
#define AUDIO_KHZ(type) ((type)&0xFF)

// Codings.
constexpr int kAudioCodingPcm16 = 1;         // 16-bit linear PCM mono
constexpr int kAudioCodingAlaw = 2;          // G.711 A-law
constexpr int kAudioCodingUlaw = 3;          // G.711 mu-law
constexpr int kAudioCodingAlawReversed = 4;  // A-law with every byte's bit order reversed
constexpr int kAudioCodingPcm16Stereo = 5;   // 16-bit linear PCM stereo (left first)
constexpr int kAudioCodingMp3 = 6;           // MPEG layer 3 (write only)

constexpr AudioType AudioTypeOf(int coding, int khz) {
  return static_cast<AudioType>((coding & 0xFF) << 8 | (khz & 0xFF));
}

// The types the system names.
constexpr AudioType kAudioPcm8k = AudioTypeOf(kAudioCodingPcm16, 8);  // 0x108: what the host records and plays
constexpr AudioType kAudioAlaw8k = AudioTypeOf(kAudioCodingAlaw, 8);  // 0x208
constexpr AudioType kAudioMp316k = AudioTypeOf(kAudioCodingMp3, 16);  // 0x610
// As a source type: the file's RIFF/WAVE header tells the type.
constexpr AudioType kAudioFromHeader = 0;

typedef int16_t (*AudioReadFn)(const uint8_t* sample);
typedef void (*AudioWriteFn)(uint8_t* sample, int16_t value);

// The sample rate in hertz of a rate byte: kHz x 1000, except 11, 22 and 44,
// which are 11025, 22050 and 44100 Hz.
int AudioRateHz(int khz);

// Files. Only regular files are read. Rates other than equal are converted
// with an anti-alias filter. A RIFF/WAVE source gives the samples of its data
// chunk, or the rest of the file where that is shorter or the size is a
// placeholder (0, 0xFFFFFFFF); a path ending in "wav" is written and trimmed
// with a whole 44-byte header.
int AudioConvertFile(const char* target, AudioType target_type, const char* source, AudioType source_type);
int AudioClipSilence(const char* path, AudioType type, int16_t threshold);
AudioType WavReadHeader(const char* path, uint32_t* data_offset);
// WavReadHeader, plus the byte count of the data chunk (-1: the data run to
// the end of the file, as for a streamed file's placeholder size or a data
// chunk that declares more than the file holds).
AudioType WavReadData(const char* path, uint32_t* data_offset, int64_t* data_bytes);
int AudioWriteSilence(const char* path, AudioType type, int ms);

// MP3: a malloc'd buffer the caller frees, or NULL.
uint8_t* AcmEncodeMp3(const int16_t* samples, AudioType type, int count, int* out_bytes);

// The silence threshold of the profile ([main] silence_clip_value), read once.
int16_t AudioSilenceThreshold(void);

// Samples.
void AudioInitTables(void);
AudioReadFn AudioSampleReader(AudioType type, int* bytes_per_sample);
AudioWriteFn AudioSampleWriter(AudioType type, int* bytes_per_sample);
int AudioBytesToSamples(AudioType type, int bytes);
int AudioConvertBuffer(void* target, AudioType target_type, const void* source, AudioType source_type, int count);
int AudioTrailingSilence(int running_ms, const void* samples, int count, int threshold, AudioType type);
unsigned AudioMeanLevel(const void* samples, int count, AudioType type);

int16_t ReadSamplePcm16(const uint8_t* p);
int16_t ReadSampleAlaw(const uint8_t* p);
int16_t ReadSampleUlaw(const uint8_t* p);
int16_t ReadSampleAlawRev(const uint8_t* p);
int16_t ReadSampleStereo(const uint8_t* p);
void WriteSamplePcm16(uint8_t* p, int16_t v);
void WriteSampleAlaw(uint8_t* p, int16_t v);
void WriteSampleUlaw(uint8_t* p, int16_t v);
void WriteSampleAlawRev(uint8_t* p, int16_t v);
void WriteSampleStereo(uint8_t* p, int16_t v);

// G.711.
uint8_t AlawEncode(int sample);
uint8_t UlawEncode(int sample);
int16_t AlawDecode(uint8_t code);
int16_t UlawDecode(uint8_t code);
uint8_t BitReverse8(uint8_t byte);
