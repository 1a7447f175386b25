#pragma once
// Temporary files the program leaves only when it is killed mid-write (a
// save's hidden replacement, a copy not yet renamed into place). Their names
// carry the id of the process that made them, so the next writer into the
// folder removes those of processes that no longer run, and never a file
// another running instance is still writing.

#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

// The process id a temporary name carries, or 0 when the name is not one of
// the kind the function knows.
using TemporaryOwner = long (*)(const std::string& name);

// Whether a process of that id runs on this machine (another user's counts).
bool ProcessAlive(long pid);

// The decimal process id in name[at, at + length), or 0 when those are not
// all digits or name ends before.
long PidInName(const std::string& name, std::size_t at, std::size_t length);

// Removes from folder each entry (a file, or a folder with its content; a
// link itself, never what it points to) whose name ownerOf gives a process
// id other than this process's and of no running process. Best effort:
// what cannot be removed stays.
void RemoveStaleTemporaries(const std::string& folder, TemporaryOwner ownerOf);

// A replacement's hidden temporary name ".<targetName>.tmp-<pid>-XXXXXX",
// this process's id in it and the X's left for mkstemp to fill.
std::string TemporaryTemplate(const std::string& targetName);
// The writer of such a name (FileReplacement's own names are of this kind).
long ReplacementTemporaryOwner(const std::string& name);
// The writer of an export's name "~qx<pid, 8 hex digits><8 hex digits>.tmp".
long ExportTemporaryOwner(const std::string& name);
// Either kind: every temporary the program writes into its own folders.
long ProgramTemporaryOwner(const std::string& name);

// The note that names one temporary written outside the program's own
// folders (an export's "~qx" file beside the picture it replaces) while its
// writer runs. A writer killed half-way leaves its note behind, and the next
// start removes the temporary the note names. The note goes with the object.
class TemporaryNote {
public:
    TemporaryNote(const std::string& notesFolder, const std::string& temporary);
    ~TemporaryNote();
    TemporaryNote(const TemporaryNote&) = delete;
    TemporaryNote& operator=(const TemporaryNote&) = delete;

private:
    std::string path_;
};

// Where the notes of exports' temporaries are kept (in the per-user cache);
// empty when there is no home folder.
std::string ExportNotesFolder();

// Removes each note in notesFolder written by a process that no longer runs,
// and the temporary it names when ownerOf gives that temporary's name the
// same writer (never another file, and never a running writer's).
void RemoveNotedTemporaries(const std::string& notesFolder, TemporaryOwner ownerOf);

// At start-up: the program's own folders (cache, settings, pending uploads)
// lose the temporaries of writers killed before they finished.
void RemoveKilledWritersTemporaries(const std::vector<std::string>& folders);

}  // namespace Platform
