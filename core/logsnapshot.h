// The log snapshot: the system's logs and settings in one zip file.
#pragma once

// Packs the logs and settings into a new zip file in the temporary folder
// (readable by its owner only) and writes its path into out; 0 on failure.
int LogSnapshotZip(char* out, int size, const char* comment);
