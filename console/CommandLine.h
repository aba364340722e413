// What the command line gives the console.
#pragma once

#include <string>
#include <vector>

namespace dorvel {

// The main page file of the program's parameters: parameter 1, joined by one
// blank to parameter 2 (empty when missing) when parameter 1 has no
// extension; empty without parameters. Further parameters are ignored.
std::string MainPageFromParams(const std::vector<std::string>& params);

} // namespace dorvel
