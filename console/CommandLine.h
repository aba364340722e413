// What the command line gives the console.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dorvel {

// The program's own options, read from the arguments Qt has left.
struct TCommandLine {
    enum class TAsk { Run, Help, Version, WrongOption };
    TAsk Ask = TAsk::Run;
    // Run: the parameters, the "--" that ends the options left out.
    std::vector<std::string> Params;
    // WrongOption: the first argument that looks like an option and is none.
    std::string Wrong;
    // --local: serve this machine only (127.0.0.1 and ::1).
    bool LocalOnly = false;
};

// Reads the arguments after the program's name. --local serves this machine
// only. --help and -h ask for the
// usage, --version for the version (the first of them wins, also after a
// wrong option, so that help is always at hand); "--" ends the options, and
// every later argument is a parameter; before it, any other argument that
// starts with "-" is a wrong option. Qt's own options must be taken first.
TCommandLine ReadCommandLine(const std::vector<std::string>& args);

// The arguments before the first "--" (Qt may read its options there), and
// the rest from that "--" on (never Qt's, whatever they look like).
std::pair<std::vector<std::string>, std::vector<std::string>> SplitAtOptionsEnd(const std::vector<std::string>& args);

// The main page file of the program's parameters: parameter 1, joined by one
// blank to parameter 2 (empty when missing) when parameter 1 has no
// extension; empty without parameters. Further parameters are ignored.
std::string MainPageFromParams(const std::vector<std::string>& params);

} // namespace dorvel
