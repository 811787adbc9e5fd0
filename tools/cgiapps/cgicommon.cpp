/*
 * Answers a leading --help or --version, otherwise drains standard input and checks the profile
 * before the request is served.
 */
#include "tools/cgiapps/cgicommon.h"

#include <cstdio>

CgiStart CgiBegin(const ProgramText* text, int argc, char** argv, int* exit_code) {
  *exit_code = ProgramFirstArgument(text, argc, argv);
  // A non-negative code means the first argument was answered; a negative one means the start goes
  // on.
  if (*exit_code >= 0) return kCgiAnswered;
  char buf[4096];
  while (fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  *exit_code = ProgramProfileCheck(text);
  return *exit_code >= 0 ? kCgiProfileMissing : kCgiServe;
}
