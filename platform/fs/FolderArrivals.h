// FolderArrivals: the names that come into one folder (made there or moved there) while it is
// watched, told by the kernel (inotify) as they come, so that asking whether a name came is one
// read that finds nothing in the common case instead of a lookup of the name in the folder.
//
// The kernel queues the event within the call that makes the name, so a name made before Drain
// is asked is always among those it reports. When the kernel's queue overflows, or the folder
// itself is removed, moved or unmounted, names may have been missed: Drain then returns false
// and the watch is over (Watching() turns false); the caller falls back to looking.
//
// Thread safety: one thread at a time (the caller holds a lock around Drain).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tessaron {

class FolderArrivals {
public:
    // Starts watching `folder`. Not watching when the folder is missing or the kernel gives no
    // more watches.
    explicit FolderArrivals(const std::filesystem::path& folder);
    ~FolderArrivals();
    FolderArrivals(const FolderArrivals&) = delete;
    FolderArrivals& operator=(const FolderArrivals&) = delete;

    bool Watching() const { return m_fd >= 0; }

    // Calls `arrived` with every name that came in since the last call. False when names may
    // have been missed (or nothing is watched): the watch then ends.
    bool Drain(const std::function<void(std::string_view)>& arrived);

private:
    void Stop();
    int m_fd = -1;
};

}  // namespace tessaron
