// The help and version answers (platform/program_info.h) as a DOS program gives them: asked for
// with /? (DOS's own way), --help or --version as the first word of the command tail.
// DOS: written to standard output as text (CR LF), then the end with ERRORLEVEL 0.
// Differs from the Linux build: the help handed in speaks of that build (its environment
// settings, its exit statuses, UTF-8 terminals), none of which a DOS program has, so for the two
// programs of comlink, known by the name in the help's usage line, a DOS text of its own is
// written; for any other, the help as handed in.
#include "platform/program_info.h"

#include "platform/dos/program_end.h"
#include "platform/dos/standard_output.h"

#ifndef COMLINK_VERSION
#error "COMLINK_VERSION must be defined by the build (the project version)"
#endif

namespace {

struct DosHelp {
  const char* name;
  const char* text;
};

constexpr DosHelp dos_help[] = {
    {"comsend",
     "Usage: COMSEND [/? | --help | --version]\n"
     "Sends every key typed here out of COM1, one byte per key, and echoes it on this screen.\n"
     "COM1 is set through the BIOS to 9600 baud, 8 data bits, no parity, 1 stop bit.\n"
     "\n"
     "  any key   is sent as its code; an arrow or function key as 00 and its scan code\n"
     "  Enter     sends CR LF (0D 0A)\n"
     "  ESC       is sent (1B), then COMSEND ends\n"
     "\n"
     "Keys may come from a file: COMSEND < KEYS.TXT (it ends at ESC or at the file's end).\n"
     "The BIOS sends a byte only while the far end holds DSR and CTS: use a null-modem cable\n"
     "with its handshake lines wired, or one with DSR and CTS looped back at this end.\n"
     "Needs a 386 or later. Any other argument is ignored. ERRORLEVEL is 0.\n"},
    {"comrecv",
     "Usage: COMRECV [/? | --help | --version]\n"
     "Writes every byte that arrives on COM1 to standard output, until ESC is pressed here.\n"
     "Bytes are written unchanged, except LF (0A), which is written as CR LF (0D 0A).\n"
     "COM1 is set through the BIOS to 9600 baud, 8 data bits, no parity, 1 stop bit;\n"
     "nothing is ever sent.\n"
     "\n"
     "  ESC             ends COMRECV\n"
     "  Ctrl-C, Break   end COMRECV at once (what a redirection still holds is lost)\n"
     "  other keys      are read and ignored\n"
     "\n"
     "To keep what arrives: COMRECV > OUT.TXT (written out as it fills and when ESC ends it).\n"
     "The BIOS takes a byte only while the far end holds DSR: use a null-modem cable with its\n"
     "handshake lines wired, or one with DSR looped back at this end.\n"
     "Needs a 386 or later. Any other argument is ignored. ERRORLEVEL is 0.\n"},
};

bool same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

uint16_t length(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

void write(const char* s) { platform::dos::write_text(s, length(s)); }

// The program's name: the word after "Usage: " in the help handed in, copied into name.
void name_in_usage(const char* help, char (&name)[16]) {
  constexpr char usage[] = "Usage: ";
  uint16_t n = 0;
  for (const char* u = usage; *u != '\0'; ++u, ++help) {
    if (*help != *u) {
      name[0] = '\0';
      return;
    }
  }
  while (n + 1 < sizeof name && help[n] != '\0' && help[n] != ' ' && help[n] != '\n') {
    name[n] = help[n];
    ++n;
  }
  name[n] = '\0';
}

}  // namespace

namespace platform {

void answer_help_and_version(int argc, char* argv[], const char* help) {
  if (argc < 2 || argv[1] == nullptr) return;
  const char* word = argv[1];
  const bool wants_help = same(word, "/?") || same(word, "--help");
  const bool wants_version = same(word, "--version");
  if (!wants_help && !wants_version) return;
  char name[16];
  name_in_usage(help, name);
  if (wants_version) {
    write(name[0] != '\0' ? name : "comlink");
    write(" (comlink) " COMLINK_VERSION "\n");
  } else {
    const char* text = help;
    for (const DosHelp& h : dos_help) {
      if (same(name, h.name)) text = h.text;
    }
    write(text);
  }
  dos::end_program(0);
}

}  // namespace platform
