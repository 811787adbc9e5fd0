#include "tools/cgiapps/cgicommon.h"

#include <cstdio>

void CgiDrainInput() {
  char buf[4096];
  while (fread(buf, 1, sizeof buf, stdin) > 0) {
  }
}
