// The process-wide job number counter.
#pragma once

// The next job number: 0x10000 ... 0x1FFFF, then 0x10000 again. Safe to call
// from several threads at once; no two callers get the same number within a
// round of 0x10000 numbers.
int KwexNextJobNumber(void);
