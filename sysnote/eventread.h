// Reading the event store: entries parsed from its lines and rendered with the
// texts of the system's message file, as an event viewer shows them.
#pragma once
#include <string>
#include <vector>

#include "platform/win32.h"
#include "sysnote/msgtable.h"

#define SYSNOTE_FILE_NAME "libsysnote.so"

struct EventEntry {
  long long time;  // seconds since 1970
  char source[256];
  WORD type;
  WORD category;
  DWORD event_id;
  char user[64];  // "-" without one
  std::vector<std::string> strings;
};

// Parses one line of the event store (with or without its line end); 0 when
// it is no entry.
int EventParseLine(const char* line, EventEntry* entry);

// The text of a message in a table, as 8-bit Windows-1252 without its final
// line end, for the language or else any other; 0 when the table has none.
int MessageTableText(const MessageTable* table, DWORD id, WORD language, char* out, int size);

// Fills a message text's inserts: %1 to %99 (a "!fmt!" after the number is
// passed over) take the insertion strings, which are not expanded again, and
// stay as they are when the entry has no such string; %n is a line break,
// %t a tab, %r a carriage return, %0 ends the text, %% and %. %! stand for the
// character itself.
std::string FormatEventMessage(const char* text, const std::vector<std::string>& strings);

// Renders an entry for the language (LANG_ID_GERMAN or LANG_ID_ENGLISH):
//   <dd.mm.yyyy hh:mm:ss> <type> <source> <category> 0x<event id> <user>
//   <message text>
// in Windows-1252. The texts of the system's own source come from
// SYSNOTE_FILE_NAME beside the program; no other library is loaded, so a
// file registered for a source never runs. Without texts (another source,
// or an event without one) the message says so and lists the insertion
// strings.
std::string EventRender(const EventEntry* entry, WORD language);

// A rendered Windows-1252 text as UTF-8 for a terminal: control characters
// other than line feed and tab (and bytes that name no character) are shown
// as \xNN, so a stored text cannot steer the terminal.
std::string EventTextForTerminal(const std::string& text);

// The language of the user's locale: German for LC_ALL, LC_MESSAGES or LANG
// beginning with "de", else English.
WORD EventDefaultLanguage(void);
