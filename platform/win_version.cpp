// Version information from the marker text "VAUNVERSION=a.b.c.d[;PRODUCT=a.b.c.d]"
// that a deliverable carries (win_version.h). The file is scanned, not loaded.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win_error.h"
#include "platform/win_version.h"

namespace {

// The marker's name, built at run time so that this library's own copy of the
// text is never followed by a version.
const char kMarkerParts[][8] = {"VAUNVER", "SION="};

struct VersionBlock {
  char magic[8];  // "VAUNVI1"
  VS_FIXEDFILEINFO info;
};

// Parses "a.b.c.d" (1 to 4 numbers of 0..65535); advances p.
bool ParseVersion(const char*& p, const char* end, DWORD* ms, DWORD* ls) {
  unsigned parts[4] = {0, 0, 0, 0};
  int count = 0;
  while (count < 4) {
    if (p >= end || *p < '0' || *p > '9') return false;
    unsigned v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      v = v * 10 + unsigned(*p++ - '0');
      if (v > 65535) return false;
    }
    parts[count++] = v;
    if (p < end && *p == '.') {
      p++;
      continue;
    }
    break;
  }
  *ms = (parts[0] << 16) | parts[1];
  *ls = (parts[2] << 16) | parts[3];
  return true;
}

bool ParseMarker(const char* p, const char* end, VS_FIXEDFILEINFO* info) {
  memset(info, 0, sizeof *info);
  if (!ParseVersion(p, end, &info->dwFileVersionMS, &info->dwFileVersionLS)) return false;
  info->dwProductVersionMS = info->dwFileVersionMS;
  info->dwProductVersionLS = info->dwFileVersionLS;
  static const char kProduct[] = ";PRODUCT=";
  size_t n = sizeof kProduct - 1;
  if (p < end && *p == ';') {
    if (size_t(end - p) < n || memcmp(p, kProduct, n) != 0) return false;
    p += n;
    if (!ParseVersion(p, end, &info->dwProductVersionMS, &info->dwProductVersionLS)) return false;
  }
  if (p >= end || *p != 0) return false;
  info->dwSignature = VS_FFI_SIGNATURE;
  info->dwStrucVersion = 0x00010000;
  info->dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32 in the original; kept for callers that look
  info->dwFileType = 1;         // VFT_APP
  return true;
}

// Finds the first valid marker in the file.
bool ScanFile(const char* path, VS_FIXEDFILEINFO* info) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  char marker[16];
  snprintf(marker, sizeof marker, "%s%s", kMarkerParts[0], kMarkerParts[1]);
  const size_t mlen = strlen(marker);
  const size_t kTail = 96;  // room for the marker and its versions across a chunk edge
  std::vector<char> buf(65536 + kTail);
  size_t have = 0;
  bool found = false;
  for (;;) {
    size_t r = fread(buf.data() + have, 1, buf.size() - have, f);
    size_t total = have + r;
    bool last = r == 0 || feof(f);
    const char* end = buf.data() + total;
    const char* p = buf.data();
    while (!found) {
      p = static_cast<const char*>(memmem(p, size_t(end - p), marker, mlen));
      if (!p) break;
      const char* v = p + mlen;
      if (!last && size_t(end - v) < kTail) break;  // finish it with the next chunk
      if (ParseMarker(v, end, info)) found = true;
      p++;
    }
    if (found || last) break;
    // Keep the tail so that a marker across the edge is seen whole.
    size_t keep = total < kTail + mlen ? total : kTail + mlen;
    memmove(buf.data(), end - keep, keep);
    have = keep;
  }
  fclose(f);
  if (!found) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return found;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle) *handle = 0;
  VS_FIXEDFILEINFO info;
  if (!path || !ScanFile(path, &info)) return 0;
  return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID data) {
  if (!path || !data || size < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionBlock block;
  memcpy(block.magic, "VAUNVI1", 8);
  if (!ScanFile(path, &block.info)) return FALSE;
  memcpy(data, &block, sizeof block);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID data, LPCSTR sub_block, LPVOID* value, UINT* length) {
  if (!data || !sub_block || !value) return FALSE;
  const VersionBlock* block = static_cast<const VersionBlock*>(data);
  if (memcmp(block->magic, "VAUNVI1", 8) != 0) return FALSE;
  if (strcmp(sub_block, "\\") != 0 && strcmp(sub_block, "/") != 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *value = const_cast<VS_FIXEDFILEINFO*>(&block->info);
  if (length) *length = sizeof block->info;
  return TRUE;
}
