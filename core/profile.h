// The profile: the start-up configuration file "vaun.oxp" (INI).
//
// Where it is found (once per process):
//   1. $VAUN_PROFILE, when set: that file (a folder: vaun.oxp inside it);
//   2. an installed program (in <root>/usr/bin/ or <root>/usr/lib/vaun/, or
//      the same below usr/local): the installed profile <root>/etc/vaun/vaun.oxp;
//   3. else (a build tree) the first existing of the executable's folder, its
//      "../" and "../../", then the system's data folder (AppDataDir,
//      ".../ORVILEX/"), created as needed; the first write creates the
//      profile there.
// A profile named by 1 or 2 that does not exist is an error: ProfileInit
// answers 0, reads give the defaults and nothing creates the file.
//
// Every getter writes the value it read back into the file (the full stored
// value, also when the caller's buffer is shorter), so each key the system
// has asked for shows in the file, empty where unset; except into the
// installed profile (a file ending in /etc/vaun/vaun.oxp), which is the
// operator's and is only read. A write that fails is logged with the file and
// the reason (the write-backs once per process). A NULL section means "main".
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

// Finds the profile once; 1, or 0 when the named profile does not exist.
int ProfileInit(const char* file_name);
// The installed profile of a program in the folder dir (ending in '/') into
// (out, size): 1 for a folder of the installed layout, else 0.
int ProfileInstalledPath(const char* dir, char* out, int size);
// 1 when path is an installed profile (ends in /etc/vaun/vaun.oxp).
int ProfileIsInstalled(const char* path);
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
