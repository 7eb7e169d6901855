/*
 * Reads the arguments once from left to right, sorting them into switches and link names, and
 * checks the names as a group only after that. Every refusal is a thrown Failure with
 * exit_bad_usage, which main prints and turns into the exit status, so a caller never receives
 * half-checked options. Nothing here touches the file system: names are judged by their text
 * alone.
 */
#include "nullmodem/options.h"

#include <algorithm>
#include <string_view>

#include "nullmodem/error.h"

namespace nullmodem {

const char* const usage_text =
    "Usage: nullmodem [--fast] [LINK_A LINK_B]\n"
    "A virtual null-modem cable: two linked pseudo-terminals, reachable as the\n"
    "symbolic links LINK_A and LINK_B (with no names: com-a and com-b in a fresh\n"
    "temporary folder). The two names are printed on the first two lines of standard\n"
    "output once the cable is ready.\n"
    "\n"
    "Every byte written into one end comes out of the other, in order and unchanged.\n"
    "Bytes go at the pace of the sending end's line settings (speed, data bits,\n"
    "parity and stop bits, as the program on that end last set them; 9600 8N1 until\n"
    "then), and a faster writer is held back, never dropped. A pty always has 8 data\n"
    "bits and no parity, so of the framing only the stop bits count. Bytes sent\n"
    "toward an end that no program has open are lost, as on a real line. When the\n"
    "two ends' settings differ, standard error says so.\n"
    "\n"
    "  --fast      no pacing: bytes go through as fast as the ends take them\n"
    "  -h, --help  show this text (alone, with no other argument)\n"
    "  --version   show the version (alone)\n"
    "\n"
    "Example:\n"
    "  nullmodem ./com-a ./com-b &\n"
    "  COMLINK_COM1=./com-a comsend     (in one terminal)\n"
    "  COMLINK_COM1=./com-b comrecv     (in another)\n"
    "\n"
    "SIGINT, SIGTERM, SIGHUP or any other signal that would end a program (but\n"
    "SIGKILL) ends the cable and removes the links it made. (A SIGPIPE or SIGXFSZ\n"
    "that the system sends for a write of the cable's own is not one of them: that\n"
    "write fails instead.)\n"
    "Exit status: 0 ended by one of those signals, or the help or version answered;\n"
    "1 bad arguments, a link name that already exists, or the cable could not be set\n"
    "up (the two names could not be printed, too) or failed.\n";

Options parse_options(int argc, const char* const* argv) {
  Options options;
  bool names_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The empty test must precede arg[0]. An empty argument counts as a name here so that the
    // later check can refuse it with a fitting message; a lone "-" is a name too.
    if (names_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.link_names.emplace_back(arg);
    } else if (arg == "--") {
      // Everything after this is a name, even "--help" or a second "--".
      names_only = true;
    } else if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--help" || arg == "-h" || arg == "--version") {
      // argc includes the program's name, so 2 means this is the sole argument: "--fast --help"
      // gives 3 and is refused.
      if (argc != 2) throw Failure(exit_bad_usage, std::string(arg) + " takes no other argument; see nullmodem --help");
      options.help = arg != "--version";
      options.version = arg == "--version";
    } else {
      throw Failure(exit_bad_usage, "unknown option " + std::string(arg) + "; see nullmodem --help");
    }
  }
  if (options.help || options.version) return options;
  if (!options.link_names.empty() && options.link_names.size() != 2) {
    throw Failure(exit_bad_usage, "give two link names, one for each end, or none; see nullmodem --help");
  }
  // Runs before the comparison below, so two empty names are reported as empty, not as equal.
  if (std::any_of(options.link_names.begin(), options.link_names.end(), [](const auto& n) { return n.empty(); })) {
    throw Failure(exit_bad_usage, "a link name can't be empty; see nullmodem --help");
  }
  // Catches identical spelling only: "com-a" and "./com-a" pass, and run_cable's same_file check
  // refuses them once the first link exists.
  if (options.link_names.size() == 2 && options.link_names[0] == options.link_names[1]) {
    throw Failure(exit_bad_usage, "the two ends need different names, not " + options.link_names[0] + " twice");
  }
  return options;
}

}  // namespace nullmodem
