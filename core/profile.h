// The profile: the start-up configuration file "vaun.oxp" (INI).
//
// Where it is found (first existing file wins, once per process):
//   1. $VAUN_PROFILE, when set: that file, whether or not it exists yet;
//   2. the executable's folder, then its "../" and "../../";
//   3. the system's data folder (AppDataDir, ".../ORVILEX/").
// When none exists, the system's data folder is used (created as needed) and
// the first write creates the profile there.
//
// Every getter writes the value it read back into the file (the full stored
// value, also when the caller's buffer is shorter), so each key the system
// has asked for shows in the file, empty where unset. A NULL section means
// "main".
//
// Scrambled values are stored as 32-byte struct values, scrambled with
// Blowfish under the profile key. The key is the environment variable
// VAUN_PROFILE_KEY (32 hexadecimal digits = 16 bytes; 8 to 112 digits are
// accepted); when it is unset the shipped key is used.
#pragma once
#include <cstdint>

#define PROFILE_FILE_NAME "vaun.oxp"
#define PROFILE_KEY_VARIABLE "VAUN_PROFILE_KEY"
#define PROFILE_PATH_VARIABLE "VAUN_PROFILE"

int ProfileInit(const char* file_name);
const char* ProfileGetFilePath(void);
char* ProfileGetString(const char* section, const char* key, char* out, int size);
char* ProfileGetScrambled(const char* section, const char* key, char* out, int size);
int ProfileGetStruct(const char* section, const char* key, void* buf, int size);
char* ProfileGetPath(const char* section, const char* key, char* out, int size);
int ProfileGetBool(const char* section, const char* key);
int ProfileGetInt(const char* section, const char* key);
int64_t ProfileGetInt64(const char* section, const char* key);
int ProfileSetString(const char* section, const char* key, const char* value);
int ProfileSetScrambled(const char* section, const char* key, const char* value);
int ProfileSetStruct(const char* section, const char* key, const void* data, int size);
int ProfileSetPath(const char* section, const char* key, const char* path);
int ProfileSetBool(const char* section, const char* key, int flag);
int ProfileSetInt(const char* section, const char* key, int value);
int ProfileSetInt64(const char* section, const char* key, int64_t value);
void ProfileDropEmptyKeys(const char* section);
char* ProfileReadName(const char* profile_path);
int ProfileAppendFileName(char* buf, int size, const char* file_name);

// The profile key in use (16 bytes unless VAUN_PROFILE_KEY gives another
// length); *length gets its length.
const unsigned char* ProfileKey(int* length);
// Forgets the found profile path, base folder and key, so the next access
// searches again. For tests.
void ProfileForget(void);
