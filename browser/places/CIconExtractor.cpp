/*
 * Implements the shared icon list and the icon look-ups for places and files. IndexFor searches
 * the list for a key and calls the maker only on a miss, appending its icon, so each key builds
 * one icon at most. Entries are never removed, so an index handed out keeps pointing at the same
 * icon. Place icons are keyed by the place's name, with "-open" for the opened look, and file
 * icons by "mime:" plus the content type's name; folders reuse the folder place icon. Each icon
 * prefers the desktop theme and falls back to Qt's provider or style icons.
 */
#include "CIconExtractor.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

CSystemImageList& CSystemImageList::Instance() {
    static CSystemImageList list;
    return list;
}

QIcon CSystemImageList::Icon(int index) const {
    // Any index outside the list, such as the -1 left by a failed GetIcons, gives a null icon
    // rather than an error.
    return index >= 0 && index < Count() ? m_icons[static_cast<size_t>(index)].second : QIcon();
}

int CSystemImageList::Count() const {
    return static_cast<int>(m_icons.size());
}

// A linear search; the list stays short because keys are per kind of file, not per file.
int CSystemImageList::Find(const QString& key) const {
    for (size_t i = 0; i < m_icons.size(); ++i)
        if (m_icons[i].first == key)
            return static_cast<int>(i);
    return -1;
}

int CSystemImageList::Add(const QString& key, const QIcon& icon) {
    m_icons.emplace_back(key, icon);
    // The new entry is the last one, so its index is the old count.
    return Count() - 1;
}

namespace {

QIcon ProviderIcon(QFileIconProvider::IconType type) {
    // One provider for the whole process, built on first use.
    static QFileIconProvider provider;
    return provider.icon(type);
}

QIcon StyleIcon(QStyle::StandardPixmap pixmap) {
    // Without an application style, a null icon is returned.
    return QApplication::style() ? QApplication::style()->standardIcon(pixmap) : QIcon();
}

// The theme's icon when the desktop has one, else the fallback.
QIcon Themed(const char* name, const QIcon& fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), fallback);
}

}  // namespace

int CIconExtractor::PlaceIcon(Place place, bool open) {
    static const char* const kKeys[] = {"folder",   "home",  "desktop",   "pictures",
                                        "computer", "drive", "removable", "network"};
    // kKeys must follow the order of Place: Place::Removable (value 6) gives "removable", and an
    // open Home gives "home-open".
    const QString key = QString::fromLatin1(kKeys[static_cast<int>(place)]) + (open ? "-open" : "");
    // The lambda runs only the first time this key is asked for.
    return CSystemImageList::Instance().IndexFor(key, [place, open] {
        switch (place) {
            case Place::Home:
                return Themed("user-home", StyleIcon(QStyle::SP_DirHomeIcon));
            case Place::Desktop:
                return Themed("user-desktop", ProviderIcon(QFileIconProvider::Desktop));
            case Place::Pictures:
                return Themed("folder-pictures", ProviderIcon(QFileIconProvider::Folder));
            case Place::Computer:
                return Themed("computer", ProviderIcon(QFileIconProvider::Computer));
            case Place::Drive:
                return Themed("drive-harddisk", ProviderIcon(QFileIconProvider::Drive));
            case Place::Removable:
                return Themed("drive-removable-media", StyleIcon(QStyle::SP_DriveCDIcon));
            case Place::Network:
                return Themed("network-workgroup", ProviderIcon(QFileIconProvider::Network));
            case Place::Folder:
                break;
        }
        // Only a plain folder has a separate opened look; other places asked for open get their
        // own key but the same icon.
        return open ? Themed("folder-open", StyleIcon(QStyle::SP_DirOpenIcon))
                    : Themed("folder", ProviderIcon(QFileIconProvider::Folder));
    });
}

bool CIconExtractor::GetIcons(const std::string& path, bool open) {
    // Reset first, so every failing return leaves both indexes at -1.
    m_nLargeIndex = m_nSmallIndex = -1;
    const QFileInfo info(QString::fromStdString(path));
    if (path.empty() || !info.exists())
        return false;
    if (info.isDir()) {
        m_nLargeIndex = m_nSmallIndex = PlaceIcon(Place::Folder, open);
        return true;
    }
    // One icon per content type, judged by name first (no read of the file
    // for a known extension).
    static QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(info);
    // For example "mime:image/jpeg"; the theme's specific icon is tried first, then the generic
    // one for the type's family, then the provider's plain file icon.
    m_nLargeIndex = m_nSmallIndex = CSystemImageList::Instance().IndexFor("mime:" + type.name(), [&type] {
        QIcon icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
        return icon.isNull() ? ProviderIcon(QFileIconProvider::File) : icon;
    });
    return true;
}
