#pragma once
// Moving files to the desktop's trash in the freedesktop.org trash layout:
// the home trash ($XDG_DATA_HOME/Trash) for files on its file system, else
// the trash at the top of the file's own mount ($topdir/.Trash/$uid or
// $topdir/.Trash-$uid). The file moves by rename, so it is either in the
// trash with its info record or untouched. A file on the home's file system
// that no rename takes to the home trash (it lies on another mount of that
// file system, as a bind mount) goes to its own mount's trash, else into the
// home trash by copy and removal, as a move to another file system does.

#include <functional>
#include <string>

struct CopyObserver;

// 0 when the file or folder now lies in a trash, else an errno value saying
// why it could not go there; trashedPath receives its new place. Never
// deletes anything that is not then in a trash. A copy into the home trash
// asks the observer whether to stop (ECANCELED, the file stays).
int MoveToTrash(const std::string& path, std::string* trashedPath = nullptr,
                const CopyObserver* observer = nullptr);

// Renames without ever replacing an existing target; 0 or an errno value.
int RenameNoReplace(const std::string& from, const std::string& to);

// How the trash meets the mounts, for tests that cannot make a mount: the
// rename that carries a file into a trash (RenameNoReplace), and the top
// folder of the mount an absolute path lies on. An empty member keeps the
// real call; set only while no file is being trashed.
struct TrashMounts {
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<std::string(const std::string& path)> top;
};
void SetTrashMounts(TrashMounts mounts);
