// The message table of an event message file.
//
// ELF objects carry no resources, so a message file exports its message
// table (resource type RT_MESSAGETABLE, identifier 1) as the data symbol
// named by MESSAGE_TABLE_SYMBOL. Each text is UTF-16 and ends in CR LF;
// category texts are the messages of identifiers 1, 2, ...
#pragma once
#include "platform/win_types.h"

#define MESSAGE_TABLE_SYMBOL "MessageTableResource"
#define LANG_ID_GERMAN 1031
#define LANG_ID_ENGLISH 1033

struct MessageTableEntry {
  DWORD id;
  WORD language;
  const char16_t* text;
};

struct MessageTable {
  DWORD count;
  const MessageTableEntry* entries;
};
