// The plain kwex log: kwex.log in the log folder.
#pragma once

// Appends "[dd.mm.yyyy hh:mm:ss] message\n" to kwex.log in the log folder.
// The message is cut at 1022 characters.
void KwexLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
