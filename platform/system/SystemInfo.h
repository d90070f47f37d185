// What the machine is and how its threads are scheduled: the operating system's description, the
// physical memory, the processors, and the idle priority of a background thread.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessaron {

// "Linux 6.1.0-13-amd64 #1 SMP ... x86_64" (system, release, version, machine); empty when the
// system does not say.
std::string OsDescription();

// This process's id.
long CurrentProcessId();

// The physical memory in bytes; 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();

// The processors online; at least 1.
int OnlineProcessorCount();

// The machine's name as other machines know it: its fully qualified name where the resolver
// gives one, else its host name; empty when the system does not say.
std::string MachineName();

// The running program's file; empty when the system does not say.
std::filesystem::path ProgramPath();
// The folder of the running program's file (its texts, PAM files and helpers ship beside it); the
// current folder when the system does not say.
std::filesystem::path ProgramFolder();

// The folder of the loaded file (the program or a shared library) that holds the code at
// `address`; ProgramFolder() when the system does not say.
std::filesystem::path FolderOfCodeAt(const void* address);

// Moves the calling thread to idle priority: it runs only when nothing else wants the
// processor. False when the system refuses (the thread keeps its priority).
bool SetCurrentThreadIdlePriority();

// Raises this process's limit of open files towards `wanted`, as far as its hard limit allows (a
// limit above it is kept); the limit in force afterwards.
std::uint64_t RaiseOpenFilesLimit(std::uint64_t wanted);

}  // namespace tessaron
