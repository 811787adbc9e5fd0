// The Ghostscript output file argument, for the fax renderer until it builds
// its command with GhostscriptFaxCommand as the converter library does.
#pragma once
#include "imaging/ghostscript.h"
