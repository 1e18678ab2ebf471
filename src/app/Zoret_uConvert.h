#pragma once
// The command line's mass conversion: zoret --convert PATH... [OPTIONS].
#include "Zoret_uBatch.h"

#include <cstdio>
#include <istream>
#include <string>
#include <vector>

struct TConvertArgs {
    std::vector<std::string> Paths;
    TBatchOptions Options;
    // Otherwise the stored quality, metadata and coding choices apply.
    bool QualityGiven = false;
    bool MetadataGiven = false;
    bool CodingGiven = false;
    int Jobs = 0;               // 0: one per core
    bool Recursive = false;
    int ShardK = 1, ShardN = 1;
    std::string ListFile;       // "-" for standard input
    bool Json = false;          // the report as JSON lines
    bool Help = false;
    bool Version = false;
};

// True when the arguments ask for the command line's conversion (one of
// them is --convert).
bool IsConvertCommand(int argc, char** argv);

// Reads the arguments that follow the program's name ("--convert" among
// them). Returns an empty text when they are valid, otherwise the one-line
// message that names the bad option.
std::string ParseConvertArgs(const std::vector<std::string>& args, TConvertArgs& out);

// The usage text of --help: the window's arguments and the conversion's
// options.
std::string ConvertUsage();

// True when the arguments ask for the usage text or the version (--help,
// -h or --version before any "--"), which need no display.
bool IsInfoRequest(int argc, char** argv);
// Prints the usage text (when asked) or the version; returns the exit status.
int InfoCommand(int argc, char** argv);

// Runs a parsed conversion: one line per picture on out, in list order,
// errors on err as well, the summary last; a progress line on err while
// progress is true. Returns the exit status (0 all written or skipped by
// rule, 1 when any failed or was not done, 2 for a bad --list).
int RunConversion(const TConvertArgs& args, std::FILE* out, std::FILE* err, bool progress,
                  std::istream& standardInput, const TBatchEncoder& encoder = EngineBatchEncoder());

// The whole command: parses argv, starts a QCoreApplication (no display is
// needed), reads the stored quality from the settings file beside the
// program, and converts. Returns the exit status.
int ConvertCommand(int argc, char** argv);
