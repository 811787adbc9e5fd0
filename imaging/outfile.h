// The output files of the imaging writers, through the system's one file
// replacement (core/files): the writers write a stdio stream, and the file
// appears whole under its name only when everything was written; a failure
// leaves the old file (or none). A device or FIFO is written in place.
#pragma once
#include <cstdio>

#include "core/files.h"

// Opens the replacement of path and a binary stream onto it; the stream, or
// null with nothing left behind, the failure logged with its reason (null
// path: not logged, the caller says it).
FILE* OutFileOpen(FileReplacement* r, const char* path);
// Closes the stream and puts the file in place when ok is non-zero and every
// byte reached it (1); else gives the replacement up (0).
int OutFileClose(FileReplacement* r, FILE* f, int ok);
