// Console input for set-up programs: a line typed without echo (passwords), and the interrupt
// (Ctrl-C) turned into a flag the program looks at between its steps, so that it can undo what
// it has made before it ends.
//
// Thread safety: for the main thread of a console program.
#pragma once

#include <string>

namespace tessaron {

// Writes `prompt` to `outFd` and reads one line from `inFd` (without its line end). When `inFd`
// is a terminal its echo is off while the line is typed and restored afterwards (also after an
// interrupt). False at the end of input, on an interrupt or a read error.
bool ReadLineWithoutEcho(int inFd, int outFd, const std::string& prompt, std::string& line);

// The same with echo: one line of `inFd`.
bool ReadLine(int inFd, std::string& line);

// Writes the whole text to `fd` (a question, a line for the one who answers); false when it cannot.
bool WriteText(int fd, const std::string& text);

// True when the descriptor is a terminal (a person types there).
bool IsTerminal(int fd);

// From now on SIGINT, SIGTERM and SIGHUP set the interrupt flag (and a blocked read returns)
// instead of ending the process.
void CatchInterrupts();
bool Interrupted();

}  // namespace tessaron
