// Small helpers of tests that run programs through the shell on files of
// their own: shell quoting and whole-file writes.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/run_command.h"
#include "testsupport/scratch.h"

using testsupport::ScratchDir;

using testsupport::WriteText;

using testsupport::ReadFile;
