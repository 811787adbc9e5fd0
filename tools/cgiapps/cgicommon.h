// What every web gateway program does with its request before it serves it.
#pragma once

#include "core/cmdline.h"

// How the start of a gateway ended.
enum CgiStart {
  kCgiServe,           // serve the request
  kCgiAnswered,        // a first argument --help or --version was answered
  kCgiProfileMissing,  // the profile named does not exist
};

// The start every gateway makes: a first argument --help or --version is
// answered (the web server's arguments are no options of the program); the
// request body the front end may hand over on standard input is read and
// dropped, so the front end never blocks on a full pipe; the profile is
// found. A profile named that does not exist is said on standard error and
// in the log, as for any program; the gateway answers the request in its own
// words. *exit_code gets the exit code of the answered argument or of the
// missing profile.
CgiStart CgiBegin(const ProgramText* text, int argc, char** argv, int* exit_code);
