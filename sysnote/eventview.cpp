// eventview: shows the entries of the event store with the texts of their
// sources' message files, oldest first.
//
//   eventview [--lang de|en] [--store FILE] [--last N]
//
// Texts are written as UTF-8, control characters shown as \xNN; an entry is
// its head line, its message and an empty line. A line of the store that is
// no entry is named on standard error. A store that does not exist yet (no
// event was ever reported) shows nothing. Exit code 0, 1 when the store
// cannot be read (with the reason), 2 for bad arguments.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/cmdline.h"
#include "sysnote/eventread.h"

namespace {

const ProgramText kText = {"eventview", "[--lang de|en] [--store FILE] [--last N]",
                           "Shows the entries of the event store, oldest first, with the texts of their\n"
                           "sources' messages.\n"
                           "\n"
                           "  --lang de|en       the language of the texts (default: the system's)\n"
                           "  --store FILE       the event store (default: $VAUN_EVENT_STORE or the system's)\n"
                           "  --last N           only the last N entries\n"
                           "  --help, --version  this text; the version\n"
                           "\n"
                           "Exit codes: 0 shown (also when no event was ever reported); 1 the store cannot\n"
                           "be read; 2 wrong arguments.\n"};

int CannotRead(const std::string& store, int err) {
  fprintf(stderr, "eventview: cannot read %s: %s\n", store.c_str(), strerror(err));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  WORD language = EventDefaultLanguage();
  std::string store;
  long last = -1;
  for (int i = 1; i < argc; ++i) {
    int answered = ProgramStandardOption(&kText, argv[i]);
    if (answered >= 0) return answered;
    std::string arg = argv[i];
    if (arg != "--lang" && arg != "--store" && arg != "--last") {
      if (arg[0] == '-') return ProgramWrongArgument(&kText, "unknown option '%s'", argv[i]);
      return ProgramWrongArgument(&kText, "extra operand '%s'", argv[i]);
    }
    if (i + 1 >= argc) return ProgramWrongArgument(&kText, "%s needs a value", argv[i]);
    std::string value = argv[++i];
    if (arg == "--lang") {
      if (value != "de" && value != "en")
        return ProgramWrongArgument(&kText, "--lang takes de or en, not '%s'", argv[i]);
      language = value == "de" ? LANG_ID_GERMAN : LANG_ID_ENGLISH;
    } else if (arg == "--store") {
      if (value.empty()) return ProgramWrongArgument(&kText, "--store needs a file");
      store = value;
    } else {
      char* end = nullptr;
      errno = 0;
      last = strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || last < 0 || errno == ERANGE)
        return ProgramWrongArgument(&kText, "--last takes a number of 0 or more, not '%s'", argv[i]);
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
  if (!f) return errno == ENOENT ? 0 : CannotRead(store, errno);
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    fclose(f);
    return CannotRead(store, err);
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
  int err = ferror(f) ? errno : 0;
  fclose(f);
  if (err) return CannotRead(store, err);
  for (const EventEntry& e : entries) {
    fputs(EventTextForTerminal(EventRender(&e, language)).c_str(), stdout);
    fputs("\n\n", stdout);
  }
  return 0;
}
