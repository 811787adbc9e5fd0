// Reading and rendering the entries of the event store.
#include "sysnote/eventread.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/eventlog.h"
#include "core/folders.h"
#include "core/strutil.h"

namespace {

// Splits at TAB and undoes the store's escapes in every field.
std::vector<std::string> SplitFields(const char* line) {
  // fields starts with one empty string, so a line without a TAB is one field and each TAB opens
  // the next; an empty line still yields one empty field, which EventParseLine rejects by count.
  std::vector<std::string> fields(1);
  for (const char* p = line; *p && *p != '\n'; ++p) {
    if (*p == '\t') {
      fields.emplace_back();
    } else if (*p == '\\' && p[1]) {
      ++p;
      switch (*p) {
        case 't': fields.back() += '\t'; break;
        case 'n': fields.back() += '\n'; break;
        case 'r': fields.back() += '\r'; break;
        default: fields.back() += *p;  // "\\" and anything else as it stands
      }
    } else if (*p == '\r' && (p[1] == '\n' || p[1] == 0)) {
      // a CR LF line end
    } else {
      fields.back() += *p;
    }
  }
  return fields;
}

// Refuses empty text, trailing characters, overflow reported through errno and values above max;
// the leading '-' is tested apart because strtoul accepts a minus and negates, e.g. "-1" would
// otherwise come back as the largest unsigned long.
bool ParseNumber(const std::string& text, int base, unsigned long max, unsigned long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text.c_str(), &end, base);
  if (*end || errno || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

const char* TypeText(WORD type, bool german) {
  switch (type) {
    case EVENTLOG_SUCCESS: return german ? "Erfolg" : "Success";
    case EVENTLOG_ERROR_TYPE: return german ? "Fehler" : "Error";
    case EVENTLOG_WARNING_TYPE: return german ? "Warnung" : "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
      // The literal is split so the hex escape ends before the 'b', which is itself a hex digit
      // and would otherwise be read into the escape.
      return german ? "\xDC"
                      "berwachung erfolgreich"
                    : "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
      return german ? "\xDC"
                      "berwachung gescheitert"
                    : "Audit Failure";
    default: return "?";
  }
}

// Puts "; " only between strings: {"a","b"} gives "a; b", an empty vector the empty text.
std::string JoinStrings(const std::vector<std::string>& strings) {
  std::string out;
  for (size_t i = 0; i < strings.size(); ++i) out += (i ? "; " : "") + strings[i];
  return out;
}

}  // namespace

// Fields in order are time, source, type, category, a 0x-prefixed hex id, user, a count, then
// exactly count insertion strings; "...\t2\tx\ty" thus needs 9 fields.
int EventParseLine(const char* line, EventEntry* entry) {
  if (!line || !entry) return 0;
  std::vector<std::string> f = SplitFields(line);
  if (f.size() < 7) return 0;
  unsigned long type = 0, category = 0, id = 0, count = 0;
  char* end = nullptr;
  long long time = strtoll(f[0].c_str(), &end, 10);
  // strtoll on "" stops at once with *end == 0, so the empty field must be refused separately.
  if (f[0].empty() || *end) return 0;
  // Checked here because strtoul in base 16 would accept the id with or without 0x; substr(2) then
  // drops the prefix.
  if (f[4].size() < 3 || f[4][0] != '0' || (f[4][1] != 'x' && f[4][1] != 'X')) return 0;
  if (!ParseNumber(f[2], 10, 0xFFFF, &type) || !ParseNumber(f[3], 10, 0xFFFF, &category) ||
      !ParseNumber(f[4].substr(2), 16, 0xFFFFFFFFul, &id) || !ParseNumber(f[6], 10, 0xFFFF, &count))
    return 0;
  // count is at most 0xFFFF, so the sum cannot overflow; a missing or extra string rejects the
  // line.
  if (f.size() != 7 + count) return 0;
  // Every check comes before the first write, so a rejected line leaves entry as it was; >= leaves
  // room for the terminator.
  if (f[1].empty() || f[1].size() >= sizeof entry->source || f[5].size() >= sizeof entry->user) return 0;
  entry->time = time;
  StrLCopy(entry->source, f[1].c_str(), sizeof entry->source);
  entry->type = static_cast<WORD>(type);
  entry->category = static_cast<WORD>(category);
  entry->event_id = static_cast<DWORD>(id);
  StrLCopy(entry->user, f[5].c_str(), sizeof entry->user);
  entry->strings.assign(f.begin() + 7, f.end());
  return 1;
}

// An exact language match ends the search; otherwise the first entry of the id in any language is
// kept, and entries without text are skipped.
int MessageTableText(const MessageTable* table, DWORD id, WORD language, char* out, int size) {
  if (!table || !out || size <= 0) return 0;
  // Emptied first, so out is the empty text on every later 0 return.
  out[0] = 0;
  const MessageTableEntry* found = nullptr;
  for (DWORD i = 0; i < table->count; ++i) {
    const MessageTableEntry& e = table->entries[i];
    if (e.id != id || !e.text) continue;
    if (e.language == language) {
      found = &e;
      break;
    }
    if (!found) found = &e;
  }
  if (!found) return 0;
  std::string text;
  // Converted one UTF-16 unit at a time; then trailing CR and LF are stripped, so "Server\r\n"
  // gives "Server".
  for (const char16_t* p = found->text; *p; ++p) text += static_cast<char>(UnicodeToCp1252(*p));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  StrLCopy(out, text.c_str(), size);
  return 1;
}

std::string FormatEventMessage(const char* text, const std::vector<std::string>& strings) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    // A '%' that ends the text is copied as an ordinary character: "end %" stays "end %".
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    const char* q = p + 1;
    if (*q >= '1' && *q <= '9') {
      int n = *q - '0';
      // At most two digits are read: "%123" is insert 12 followed by "3".
      if (q[1] >= '0' && q[1] <= '9') n = n * 10 + (*++q - '0');
      const char* end = q;
      if (q[1] == '!') {  // a printf format between '!' marks
        const char* close = strchr(q + 2, '!');
        // Without a closing '!' end stays on the last digit and the '!' is copied as text.
        if (close) end = close;
      }
      // n is at least 1 since the first digit is 1 to 9; a number past the strings copies the
      // whole insert, format included: "%2!s!" with one string stays "%2!s!".
      if (static_cast<size_t>(n) <= strings.size()) {
        out += strings[n - 1];
      } else {
        out.append(p, end + 1);
      }
      p = end;
      continue;
    }
    switch (*q) {
      case '0': return out;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += ' '; break;
      default: out += *q;  // %% %. %! and the like
    }
    p = q;
  }
  return out;
}

std::string EventRender(const EventEntry* entry, WORD language) {
  if (!entry) return {};
  bool german = language == LANG_ID_GERMAN;
  char when[64] = "?";
  time_t t = static_cast<time_t>(entry->time);
  struct tm tm;
  if (localtime_r(&t, &tm))
    snprintf(when, sizeof when, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min, tm.tm_sec);

  // Loading a library runs its code: only the system's own message file,
  // from its installed place beside the program, is ever loaded, never a
  // file that the (writable) registry names for a source.
  char file[MAX_PATH];
  HMODULE lib = nullptr;
  if (strcmp(entry->source, EVENT_SOURCE_NAME) == 0 && ModuleDir(nullptr, file, sizeof file) &&
      StrLCat(file, SYSNOTE_FILE_NAME, sizeof file) < static_cast<int>(sizeof file)) {
    lib = LoadLibraryA(file);
  }
  // Without library or symbol table is null; MessageTableText then finds nothing and the fallback
  // texts are used.
  const MessageTable* table =
      lib ? reinterpret_cast<const MessageTable*>(GetProcAddress(lib, MESSAGE_TABLE_SYMBOL)) : nullptr;
  char category[256], text[2048];
  // Category 0 means none and is never looked up.
  bool have_category = entry->category && MessageTableText(table, entry->category, language, category, sizeof category);
  bool have_text = MessageTableText(table, entry->event_id, language, text, sizeof text);
  std::string message;
  if (have_text) {
    message = FormatEventMessage(text, entry->strings);
  } else {
    char head[512];
    snprintf(head, sizeof head,
             german ? "Die Beschreibung f\xFCr das Ereignis 0x%08X der Quelle %s wurde nicht gefunden. "
                      "Eingef\xFCgte Zeichenfolgen: "
                    : "The description for event 0x%08X from source %s cannot be found. Inserted strings: ",
             unsigned(entry->event_id), entry->source);
    message = head + JoinStrings(entry->strings);
  }
  // Freed only after category, text and message hold copies, since table and its texts live in the
  // library.
  if (lib) FreeLibrary(lib);
  if (!have_category) {
    if (entry->category) {
      // An unknown category shows its number, e.g. "(5)"; category 0 shows "None" or "Keine".
      snprintf(category, sizeof category, "(%u)", unsigned(entry->category));
    } else {
      StrLCopy(category, german ? "Keine" : "None", sizeof category);
    }
  }
  char head[800];
  snprintf(head, sizeof head, "%s %s %s %s 0x%08X %s\n", when, TypeText(entry->type, german), entry->source, category,
           unsigned(entry->event_id), entry->user);
  return head + message;
}

std::string EventTextForTerminal(const std::string& text) {
  std::string out;
  std::string run;  // printable bytes not yet converted
  auto flush = [&]() {
    if (run.empty()) return;
    // Three UTF-8 bytes per input byte plus a terminator bound any conversion; n is taken to count
    // the terminator, and a failed conversion appends nothing.
    std::string utf8(run.size() * 3 + 1, '\0');
    int n = ConvertCodePage(65001, utf8.data(), static_cast<int>(utf8.size()), 1252, run.c_str());
    out.append(utf8.data(), n > 0 ? static_cast<size_t>(n - 1) : 0);
    run.clear();
  };
  for (unsigned char c : text) {
    uint32_t u = Cp1252ToUnicode(c);
    // Control characters, the C1 controls that the code page's undefined bytes
    // stand for among them, are shown as escapes, never sent to the terminal.
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || (u >= 0x80 && u < 0xA0)) {
      flush();
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      run += static_cast<char>(c);
    }
  }
  flush();
  return out;
}

WORD EventDefaultLanguage(void) {
  // The first non-empty variable decides: LC_ALL="C" with LANG="de_DE" gives English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v && *v) return strncmp(v, "de", 2) == 0 ? LANG_ID_GERMAN : LANG_ID_ENGLISH;
  }
  return LANG_ID_ENGLISH;
}
