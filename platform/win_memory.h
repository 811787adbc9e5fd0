// Memory checks: whether a text can be read without a fault.
#pragma once
#include "platform/win_types.h"

// TRUE when any byte of the text, up to its terminating zero or max bytes,
// cannot be read; FALSE for a readable text. A NULL text is bad. The bytes are
// read through the kernel, which refuses an unmapped address instead of
// faulting; where the layer cannot probe, the text counts as readable.
PLATFORM_API BOOL IsBadStringPtrA(LPCSTR text, uintptr_t max);
