// The binary log: callers queue stamped copies of their records; a writer
// thread of idle priority appends them to the file every 100 ms.
#include "core/binlog.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/strutil.h"
#include "core/threads.h"

namespace {

constexpr uint64_t kEpochDiff = 116444736000000000ull;  // 100 ns units from 1601 to 1970

char binlog_path[MAX_PATH];
std::once_flag set_up;

struct Queued {
  Queued* next;
  uint8_t data[1];
};
std::mutex queue_lock;  // guards the queue; held for a whole drain
Queued* queue_head = nullptr;
Queued* queue_tail = nullptr;

bool UsableFolder(const char* folder) {
  return FileExists(folder) || CreateDirectoryA(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

void FolderWithLog(char* folder, int size) {
  if (StrLastChar(folder) != '/') StrLCat(folder, "/", size);
  StrLCat(folder, "log/", size);
}

// Takes back the written part of a record that could not be written whole:
// a partial record would make every later record of the file misread. Only
// when nothing was appended after it (another process may share the file).
void CutPartialRecord(HANDLE file, DWORD written) {
  LARGE_INTEGER zero{}, end{}, size{};
  if (!SetFilePointerEx(file, zero, &end, FILE_CURRENT) || !GetFileSizeEx(file, &size)) return;
  if (size.QuadPart != end.QuadPart) return;
  LARGE_INTEGER start{};
  start.QuadPart = end.QuadPart - written;
  if (start.QuadPart >= 0 && SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) SetEndOfFile(file);
}

// One pass: appends every queued record in order. With the file not
// openable the records stay queued for the next pass; a record that cannot
// be written whole is taken back out of the file and dropped.
void Drain() {
  std::lock_guard<std::mutex> guard(queue_lock);
  if (!queue_head) return;
  HANDLE file = CreateFileA(binlog_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  while (Queued* q = queue_head) {
    queue_head = q->next;
    BinLogRecord header;
    memcpy(&header, q->data, sizeof header);
    DWORD written = 0;
    if (!WriteFile(file, q->data, header.length, &written, nullptr) || written != header.length) {
      if (written > 0) CutPartialRecord(file, written);
    }
    free(q);
  }
  queue_tail = nullptr;
  CloseHandle(file);
}

void SetUp() {
  BinLogGetFilePath(binlog_path, sizeof binlog_path, nullptr);
  HANDLE writer = ThreadCreate(BinLogWriterThread, nullptr, nullptr);
  if (writer) {
    SetThreadPriority(writer, THREAD_PRIORITY_IDLE);
    // The thread runs in this module's code until the process ends.
    PlatformPinModuleOfAddress(reinterpret_cast<const void*>(&BinLogWriterThread));
  }
}

}  // namespace

void LogFlushAll(void) {
  LogFlushQueue();
  BinLogFlushQueue();
}

void BinLogGetFolder(char* out, int size) {
  if (!out || size <= 0) return;
  char folder[MAX_PATH];
  if (AppDataDir(folder, sizeof folder, LOG_MODE_COMMON)) {
    FolderWithLog(folder, sizeof folder);
    if (UsableFolder(folder)) {
      StrLCopy(out, folder, size);
      return;
    }
  }
  if (ModuleDir(nullptr, folder, sizeof folder)) {
    FolderWithLog(folder, sizeof folder);
    if (UsableFolder(folder)) {
      StrLCopy(out, folder, size);
      return;
    }
  }
  // Last resort, as the text log: the temporary folder.
  DWORD n = GetTempPathA(sizeof folder, folder);
  StrLCopy(out, n > 0 && n < sizeof folder ? folder : "/tmp/", size);
}

void BinLogGetFilePath(char* out, int size, const char* name) {
  if (!out || size <= 0) return;
  char path[MAX_PATH];
  BinLogGetFolder(path, sizeof path);
  if (name) {
    StrLCat(path, name, sizeof path);
  } else {
    char file[MAX_PATH];
    if (!ModuleFileName(nullptr, file, sizeof file)) StrLCopy(file, "program", sizeof file);
    ReplaceExtension(file, sizeof file, ".binlog");
    StrLCat(path, file, sizeof path);
  }
  StrLCopy(out, path, size);
}

void BinLogWrite(BinLogRecord* record) {
  if (!record || record->length < sizeof(BinLogRecord)) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME ft{};
  SystemTimeToFileTime(&now, &ft);
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
  uint64_t ms = (t - kEpochDiff) / 10000;
  for (int i = 0; i < 6; ++i) record->time_ms[i] = static_cast<uint8_t>(ms >> (8 * i));

  std::call_once(set_up, SetUp);

  Queued* q = static_cast<Queued*>(malloc(sizeof(Queued) + record->length));
  if (!q) return;  // a record that cannot be copied is dropped
  q->next = nullptr;
  memcpy(q->data, record, record->length);
  std::lock_guard<std::mutex> guard(queue_lock);
  if (queue_tail) queue_tail->next = q;
  else queue_head = q;
  queue_tail = q;
}

void BinLogWriteInt(int32_t value) {
  BinLogIntRecord r{};
  r.header.length = sizeof r;
  r.value = value;
  BinLogWrite(&r.header);
}

void BinLogPutNul(BinLogTextArea* area) {
  if (!area || area->text_length >= sizeof area->texts) return;
  area->texts[area->text_length++] = 0;
}

void BinLogPutString(BinLogTextArea* area, const char* text) {
  if (!area) return;
  if (!text || !*text) {
    BinLogPutNul(area);
    return;
  }
  int room = static_cast<int>(sizeof area->texts) - area->text_length;
  if (room <= 0) return;
  int n = StrLCopy(area->texts + area->text_length, text, room);
  area->text_length = static_cast<uint16_t>(area->text_length + (n < room ? n + 1 : room));
}

void BinLogWriteEvent(int32_t a, int32_t b, int32_t c, const char* const* texts) {
  BinLogEventRecord r;
  memset(&r, 0, sizeof r);
  r.header.length = sizeof r;
  r.a = a;
  r.b = b;
  r.c = c;
  for (int i = 0; i < 5; ++i) BinLogPutString(&r.text, texts ? texts[i] : nullptr);
  BinLogWrite(&r.header);
}

void BinLogFlushQueue(void) {
  if (!binlog_path[0]) return;
  Drain();
}

DWORD BinLogWriterThread(LPVOID) {
  for (;;) {
    Sleep(100);
    Drain();
  }
  return 0;
}
