// The process's file-creation mask, read without changing it.
#pragma once
#include <sys/types.h>

// Setting the mask to read it back would, for a moment, let other threads
// create files with the wrong permissions; this reads it from the kernel's
// process status instead.
mode_t CurrentUmask();
