/*
 * Speaks prompts, greetings, digits and single words through the host's Say slot, looking up their
 * texts in the database tables prompts and soundslike. Each lookup formats a query with SqlFormat,
 * opens a cursor with ODBCQuery, reads the first row and closes the cursor on every path once it
 * is open. PromptGreeting picks a label from the seconds since midnight and plays it through
 * PromptPlay. Pauses go to Say as "@" followed by milliseconds, just as PromptSayDigits sends
 * "@400" after each digit.
 */
#include "runtime/prompts.h"

#include <cstdio>

#include "core/log.h"
#include "core/strutil.h"
#include "runtime/sqlutil.h"

namespace {

// Builds the pause string from the milliseconds, e.g. 250 gives "@250", and returns whatever Say
// returns for it.
int SayPause(HostRecord* rec, int pause_ms) {
  char pause[16];
  snprintf(pause, sizeof pause, "@%d", pause_ms);
  return rec->Say(rec, pause);
}

// Opens the soundslike query for a word; -1 when it cannot run.
int QuerySoundslike(HostRecord* rec, const char* word) {
  char sql[kQuerySize];
  // A query that does not fit into the buffer gives -1, just as a failed ODBCQuery does, so
  // callers need only one check.
  if (!SqlFormat(sql, sizeof sql, "SELECT trans FROM soundslike WHERE token = '%s' ORDER BY rank", word)) return -1;
  return rec->ODBCQuery(rec, sql);
}

}  // namespace

// Returns Say's result, or 0 when the label is empty, the query fails, no row matches or the text
// column is empty; the pause is only said after text that was said.
int PromptPlay(HostRecord* rec, const char* label, int pause_ms) {
  if (!label || !*label) return 0;
  char sql[kQuerySize];
  if (!SqlFormat(sql, sizeof sql, "SELECT * FROM prompts WHERE label = '%s'", label)) return 0;
  int cursor = rec->ODBCQuery(rec, sql);
  if (cursor == -1) return 0;
  int said = 0;
  if (!rec->ODBCFetch(cursor)) {
    LogError("prompts", label, "prompt missing in database");
  } else {
    const char* text = rec->ODBCGetText(cursor, "text");
    if (!text || !*text) {
      LogWarning("prompts", label, "text field of the prompt is empty");
    } else {
      said = rec->Say(rec, text);
      if (said && pause_ms > 0) SayPause(rec, pause_ms);
    }
  }
  // Closed on both the missing-row and the found-row paths, since the cursor was opened above.
  rec->ODBCClose(cursor);
  return said;
}

// Ranges in seconds since midnight: below 18000 (5 h) no greeting, up to 32399 (before 9 h)
// morning, up to 64799 (before 18 h) plain, up to 75599 (before 21 h) evening, later neutral; e.g.
// 30000 gives "p_hello_morning".
const char* PromptGreetingLabel(uint32_t seconds_of_day) {
  if (seconds_of_day < 18000) return nullptr;
  if (seconds_of_day < 32400) return "p_hello_morning";
  if (seconds_of_day < 64800) return "p_hello";
  if (seconds_of_day < 75600) return "p_hello_evening";
  return "p_hello_neutral";
}

int PromptGreeting(HostRecord* rec, uint32_t seconds_of_day) {
  const char* label = PromptGreetingLabel(seconds_of_day);
  return label ? PromptPlay(rec, label, 0) : 0;
}

// Only the digits 0 to 9 are said, each followed by a 400 ms pause; every other character is
// skipped, so "03-1" says 0, 3 and 1.
void PromptSayDigits(HostRecord* rec, const char* text) {
  if (!text) return;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') continue;
    char digit[2] = {*text, 0};
    rec->Say(rec, digit);
    rec->Say(rec, "@400");
  }
}

// Says the first translation by rank and falls back to the word itself when there is no row, no
// text or Say fails; when a pause follows, the result is that of the pause.
int PromptSayToken(HostRecord* rec, const char* word, int pause_ms) {
  if (!word || !*word) return 0;
  int said = 0;
  int cursor = QuerySoundslike(rec, word);
  if (cursor != -1) {
    if (rec->ODBCFetch(cursor)) {
      const char* trans = rec->ODBCGetText(cursor, "trans");
      if (trans && *trans) said = rec->Say(rec, trans);
    }
    rec->ODBCClose(cursor);
  }
  if (!said) {
    said = rec->Say(rec, word);
    if (!said) return 0;
  }
  if (pause_ms > 0) said = SayPause(rec, pause_ms);
  return said;
}

// On a match, word is overwritten with the first translation by rank, copied with StrLCopy within
// size; otherwise word stays as it was and 0 is returned.
int SoundslikeLookup(HostRecord* rec, char* word, int size) {
  if (!word || !*word || size <= 0) return 0;
  int cursor = QuerySoundslike(rec, word);
  if (cursor == -1) return 0;
  int found = 0;
  if (rec->ODBCFetch(cursor)) {
    const char* trans = rec->ODBCGetText(cursor, "trans");
    if (trans && *trans) {
      StrLCopy(word, trans, size);
      found = 1;
    }
  }
  rec->ODBCClose(cursor);
  return found;
}
