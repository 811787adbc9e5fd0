// The command line every program of the product answers: --help (usage on
// standard output, exit code 0), --version (name and version on standard
// output, exit code 0), and a wrong argument named on standard error with a
// short usage hint (exit code 2).
#pragma once
#include <cstdio>

struct ProgramText {
  const char* name;      // the program's name, as it is installed
  const char* synopsis;  // the usage lines without "usage: ", one per form, '\n' between them
  const char* help;      // what --help prints after the synopsis (description, options, exit codes)
};

// Exit codes of the command line itself.
const int kExitUsage = 2;

// The version of the product, one for every program.
const char* ProgramVersion();

// Prints the synopsis ("usage: NAME ..." and "       NAME ..." for the further forms).
void ProgramPrintSynopsis(const ProgramText* text, FILE* to);

// When arg is "--help" or "--version": prints that answer on standard output
// and returns 0, the program's exit code. Any other argument: -1.
int ProgramStandardOption(const ProgramText* text, const char* arg);

// The gateway programs' form: only the first argument is looked at (the web
// server's arguments are no options of theirs); 0 after an answer, else -1.
int ProgramFirstArgument(const ProgramText* text, int argc, char** argv);

// Names a wrong argument on standard error ("NAME: fault", the synopsis and
// where more is told); returns kExitUsage. The fault text is printf-style.
int ProgramWrongArgument(const ProgramText* text, const char* fault, ...) __attribute__((format(printf, 2, 3)));

// Finds the profile (core/profile.h). A profile named through VAUN_PROFILE or
// the installed profile of an installed program that does not exist is an
// error: "NAME: the profile FILE does not exist" on standard error and in the
// log; returns 1, the program's exit code. Else -1.
int ProgramProfileCheck(const ProgramText* text);
