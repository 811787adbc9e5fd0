// Random bytes from the kernel's generator, for names and keys that nobody may
// guess or repeat.
#pragma once

// Fills the buffer with bytes of the kernel's random generator; returns it.
void* RandomBytes(void* buf, int length);
