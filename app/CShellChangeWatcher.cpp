/*
 * Watches a set of folders through one inotify descriptor and turns folder events into notices
 * that are grouped by burst. SetFolders brings the watch map in line with the wanted folders. When
 * the descriptor is readable, the socket notifier runs OnReadable, which reads every queued event,
 * keeps the last folder change for each watched folder in m_pending and restarts the timers. Tell
 * runs on whichever of the two single-shot timers fires first and passes the pending notices to
 * onChange. If inotify_init1 fails, m_fd stays negative and no folder is watched, but the timers
 * still exist.
 */
#include "CShellChangeWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "MainFrame.h"

namespace {

// Names of folders appearing, going or renamed; the watched folder itself going.
constexpr uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

CShellChangeWatcher::CShellChangeWatcher(QObject* parent) : QObject(parent) {
    // Non-blocking, so the read loop in OnReadable ends when the queue is empty instead of
    // blocking the user-interface thread; CLOEXEC keeps the descriptor out of child processes.
    m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    }
    // The quiet timer restarts with each event. The latest timer starts only on a burst's first
    // event. Either one firing runs Tell, which stops both.
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    m_latest.setSingleShot(true);
    m_latest.setInterval(kMaxDelayMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] { Tell(); });
    connect(&m_latest, &QTimer::timeout, this, [this] { Tell(); });
}

CShellChangeWatcher::~CShellChangeWatcher() {
    // The notifier goes before the descriptor it listens on is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void CShellChangeWatcher::SetFolders(const std::vector<std::string>& folders) {
    if (m_fd < 0)
        return;
    std::set<std::string> wanted;
    for (std::string folder : folders) {
        // A trailing slash is dropped so "/a/b/" and "/a/b" are one key; the size check keeps "/"
        // as it is.
        if (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty())
            wanted.insert(folder);
    }
    // Folders already watched are taken out of wanted and keep their watch; watches for folders no
    // longer wanted are removed. Whatever is left in wanted after this loop is new.
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (wanted.erase(it->second)) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_fd, it->first);
        it = m_watches.erase(it);
    }
    for (const std::string& folder : wanted) {
        // A folder that cannot be watched (gone, no permission) is left out.
        const int wd = ::inotify_add_watch(m_fd, folder.c_str(), kMask);
        if (wd >= 0)
            m_watches[wd] = folder;
    }
}

// The map is keyed by watch descriptor, so the names are sorted here.
std::vector<std::string> CShellChangeWatcher::Folders() const {
    std::vector<std::string> folders;
    for (const auto& [wd, folder] : m_watches)
        folders.push_back(folder);
    std::sort(folders.begin(), folders.end());
    return folders;
}

bool CShellChangeWatcher::HasUntoldChange(const std::string& folder) {
    // The kernel's queue is read first, so a change made just before this call counts even if the
    // notifier has not fired yet. This can also start the timers.
    if (m_fd >= 0)
        OnReadable();
    std::string key = folder;
    // The same normalisation as in SetFolders, so "/a/b/" finds the key "/a/b".
    if (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return m_pending.count(key) != 0;
}

void CShellChangeWatcher::OnReadable() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        // The loop runs until read returns nothing or fails, which happens on an empty queue
        // because the descriptor is non-blocking.
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        // Each record is a header followed by e->len name bytes. The position moves past the
        // record before any continue, so a skipped record cannot stall the loop.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            const auto watch = m_watches.find(e->wd);
            // IN_IGNORED means the kernel dropped the watch, for example after the folder went or
            // inotify_rm_watch ran. The map entry goes too, so Folders stops listing the folder.
            if (e->mask & IN_IGNORED) {
                if (watch != m_watches.end())
                    m_watches.erase(watch);
                continue;
            }
            // Events still queued for a watch that SetFolders already removed are dropped here.
            if (watch == m_watches.end())
                continue;
            int event = 0;
            std::string path = watch->second;
            // The watched folder itself went or moved, and the notice names that folder. Example:
            // /home/u and /home/u/pics are both watched and pics is deleted. /home/u reports the
            // child "pics" as removed, so the IN_DELETE_SELF on /home/u/pics is skipped.
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // A folder shown inside another watched one: that one's
                // notice tells the same change, once.
                const size_t slash = path.find_last_of('/');
                // For "/tmp" the slash sits at 0, so the parent is "/". When there is no slash,
                // the npos test in the next condition comes first and the result of substr is
                // never used.
                const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
                if (slash != std::string::npos &&
                    std::any_of(m_watches.begin(), m_watches.end(),
                                [&](const auto& w) { return w.second == parent; }))
                    continue;
                event = CMainFrame::SHCNE_RMDIR;
            } else if (e->mask & IN_ISDIR) {
                if (e->len > 0)
                    path += "/" + std::string(e->name);
                // IN_MOVED_FROM and IN_MOVED_TO both become a rename. A rename inside one folder
                // gives FROM and then TO, and because only the last notice per folder is kept, the
                // new name is the one reported.
                if (e->mask & IN_CREATE)
                    event = CMainFrame::SHCNE_MKDIR;
                else if (e->mask & IN_DELETE)
                    event = CMainFrame::SHCNE_RMDIR;
                else
                    event = CMainFrame::SHCNE_RENAMEFOLDER;
            }
            if (event == 0)
                continue;  // a file: the browser's folder monitor follows files
            // Keyed by the watched folder, not by the path, so a burst keeps one notice per
            // folder.
            m_pending[watch->second] = Notice{event, path};
            // start() restarts a running timer, so the quiet timer fires kQuietMs after the last
            // event. With events every 100 ms, it never fires, and the latest timer flushes the
            // burst 1000 ms after its first event.
            m_quiet.start();
            if (!m_latest.isActive())
                m_latest.start();
        }
    }
}

void CShellChangeWatcher::Tell() {
    m_quiet.stop();
    m_latest.stop();
    // Taken first: a handler may change the watches or start a new burst.
    const std::map<std::string, Notice> pending = std::move(m_pending);
    m_pending.clear();
    // Without a handler, the burst is dropped.
    if (!onChange)
        return;
    for (const auto& [folder, notice] : pending)
        onChange(notice.event, notice.path);
}
