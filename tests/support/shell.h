// Commands run through the shell, for the tests that drive another program by its command line
// (tmux): each word quoted, stdout read back.
#pragma once

#include <string>
#include <vector>

namespace support {

// The word as the shell reads it back unchanged: in single quotes, each ' written as '\''.
std::string quoted(const std::string& word);
// Runs the words as one command, stderr discarded -> what it printed on stdout; nothing if it
// could not be run.
std::string command_output(const std::vector<std::string>& words);

}  // namespace support
