// eventview: shows the entries of the event store with the texts of their
// sources' message files, oldest first.
//
//   eventview [--lang de|en] [--store FILE] [--last N]
//
// Texts are written as UTF-8; an entry is its head line, its message and an
// empty line. A line of the store that is no entry is named on standard
// error. Exit code 0, 1 when the store cannot be read, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/strutil.h"
#include "sysnote/eventread.h"

namespace {

int Usage() {
  fputs("usage: eventview [--lang de|en] [--store FILE] [--last N]\n", stderr);
  return 2;
}

void PrintUtf8(const std::string& text) {
  std::string out(text.size() * 2 + 1, '\0');
  Latin1ToUtf8(&out[0], static_cast<int>(out.size()), text.c_str());
  fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  WORD language = EventDefaultLanguage();
  std::string store;
  long last = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--lang" && (value == "de" || value == "en")) {
      language = value == "de" ? LANG_ID_GERMAN : LANG_ID_ENGLISH;
    } else if (arg == "--store" && !value.empty()) {
      store = value;
    } else if (arg == "--last") {
      char* end = nullptr;
      last = strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || last < 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (store.empty()) {
    char path[4096];
    if (!PlatformEventStorePath(path, sizeof path)) {
      fputs("eventview: no event store\n", stderr);
      return 1;
    }
    store = path;
  }
  FILE* f = fopen(store.c_str(), "rb");
  if (!f) {
    fprintf(stderr, "eventview: cannot read %s\n", store.c_str());
    return 1;
  }
  std::deque<EventEntry> entries;
  std::string line;
  long number = 0;
  int c;
  do {
    c = fgetc(f);
    if (c != EOF && c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.empty()) continue;
    ++number;
    EventEntry e{};
    if (EventParseLine(line.c_str(), &e)) {
      entries.push_back(e);
      if (last >= 0 && static_cast<long>(entries.size()) > last) entries.pop_front();
    } else {
      fprintf(stderr, "eventview: line %ld is no event entry\n", number);
    }
    line.clear();
  } while (c != EOF);
  fclose(f);
  for (const EventEntry& e : entries) {
    PrintUtf8(EventRender(&e, language));
    fputs("\n\n", stdout);
  }
  return 0;
}
