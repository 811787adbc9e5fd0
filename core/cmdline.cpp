/*
 * Answers the command-line options shared by the programs. It prints the synopsis line by line
 * under one prefix, gives --help and --version on standard output, and names wrong arguments on
 * standard error with exit code 2. It also checks that the profile is found.
 */
#include "core/cmdline.h"

#include <cstdarg>
#include <cstring>

#include "core/log.h"
#include "core/profile.h"

const char* ProgramVersion() { return VAUN_VERSION; }

void ProgramPrintSynopsis(const ProgramText* text, FILE* to) {
  const char* prefix = "usage: ";
  // Each newline-separated form gets its own line, the first after "usage: " and the rest after
  // seven spaces so the names line up; a trailing newline adds no empty form.
  for (const char* line = text->synopsis; *line;) {
    const char* end = strchr(line, '\n');
    size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
    fprintf(to, "%s%s %.*s\n", prefix, text->name, static_cast<int>(n), line);
    prefix = "       ";
    line += n;
    if (*line == '\n') ++line;
  }
}

int ProgramStandardOption(const ProgramText* text, const char* arg) {
  if (!arg) return -1;
  if (strcmp(arg, "--help") == 0) {
    ProgramPrintSynopsis(text, stdout);
    if (text->help && *text->help) printf("\n%s", text->help);
    // A failed flush, such as on a closed standard output, turns the answer into exit code 1.
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (strcmp(arg, "--version") == 0) {
    printf("%s (vaun) %s\n", text->name, ProgramVersion());
    return fflush(stdout) == 0 ? 0 : 1;
  }
  return -1;
}

int ProgramFirstArgument(const ProgramText* text, int argc, char** argv) {
  return argc > 1 ? ProgramStandardOption(text, argv[1]) : -1;
}

int ProgramWrongArgument(const ProgramText* text, const char* fault, ...) {
  fprintf(stderr, "%s: ", text->name);
  va_list ap;
  va_start(ap, fault);
  vfprintf(stderr, fault, ap);
  va_end(ap);
  fputc('\n', stderr);
  ProgramPrintSynopsis(text, stderr);
  fprintf(stderr, "Try '%s --help' for more information.\n", text->name);
  return kExitUsage;
}

int ProgramProfileCheck(const ProgramText* text) {
  if (ProfileInit(nullptr)) return -1;
  fprintf(stderr, "%s: the profile %s does not exist\n", text->name, ProfileGetFilePath());
  LogError("config", ProfileGetFilePath(), "the profile does not exist");
  return 1;
}
