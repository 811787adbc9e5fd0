// The binary log: compact machine-readable records, stamped with the local
// time in milliseconds, queued and appended by a writer thread to
// "<program>.binlog" in the common log folder. Little-endian, no header, no
// padding between records.
#pragma once
#include <cstdint>

#include "platform/win32.h"

#pragma pack(push, 1)
struct BinLogRecord {
  uint8_t time_ms[6];  // low 48 bits of the local wall-clock time in ms since 1970
  uint16_t length;     // of the whole record, header included
};

struct BinLogIntRecord {
  BinLogRecord header;  // length 12
  int32_t value;
};

// The text area of an event record: the bytes in use, then the texts one
// after another, each with its zero byte.
struct BinLogTextArea {
  uint16_t text_length;
  char texts[512];
};

struct BinLogEventRecord {
  BinLogRecord header;  // length 534
  int32_t a;
  int32_t b;
  int32_t c;
  BinLogTextArea text;
};
#pragma pack(pop)

static_assert(sizeof(BinLogRecord) == 8, "binary log header");
static_assert(sizeof(BinLogIntRecord) == 12, "integer record");
static_assert(sizeof(BinLogEventRecord) == 534, "event record");

// The text log's queue, then the binary log's queue.
void LogFlushAll(void);
// Stamps the time into the record, keeps its length and queues a copy of
// its first length bytes (at least the header).
void BinLogWrite(BinLogRecord* record);
void BinLogWriteInt(int32_t value);
// texts: five text pointers, each may be NULL; NULL texts: five empty texts.
void BinLogWriteEvent(int32_t a, int32_t b, int32_t c, const char* const* texts);
// Append one zero byte / a text with its zero byte to the text area. A text
// that does not fit is cut to the room left (still terminated); with no room
// left nothing is appended.
void BinLogPutNul(BinLogTextArea* area);
void BinLogPutString(BinLogTextArea* area, const char* text);
void BinLogGetFolder(char* out, int size);
void BinLogGetFilePath(char* out, int size, const char* name);
void BinLogFlushQueue(void);
// The writer thread: appends the queued records every 100 ms; never returns.
DWORD BinLogWriterThread(LPVOID param);
