#pragma once
// File URLs of the clipboard and of drags, byte for byte, header-only so the
// platform library itself stays free of Qt. A name on this file system is
// bytes, not always UTF-8: going through QString would turn the bytes that
// are not into U+FFFD and name a file that does not exist. The percent-encoded
// form carries any byte, so both directions go through it.

#include <QByteArray>
#include <QUrl>

#include <string>

namespace Platform {

// The file URL of a path (absolute) with each byte that needs it percent-encoded.
inline QUrl UrlOfLocalPath(const std::string& path) {
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

// The path a file URL names, its percent-encoded bytes decoded as they are;
// "" for any other URL. A file URL naming another host ("file://server/x") is
// a file over there, not "/x" here: only an empty host or "localhost" is ours.
// No file name holds a NUL byte: a path decoded with one ("a.jpg%00x.png") is
// refused, as every system call would read it only up to that byte and take
// another file.
inline QByteArray DecodedPathOfLocalUrl(const QUrl& url) {
    if (!url.isLocalFile())
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

inline std::string LocalPathOfUrl(const QUrl& url) {
    const QByteArray path = DecodedPathOfLocalUrl(url);
    if (path.contains('\0'))
        return {};
    return path.toStdString();
}

// True for a file URL of this machine that LocalPathOfUrl refuses for the NUL
// byte in its path: a paste or drop of it tells the user why nothing came.
inline bool LocalUrlHoldsNul(const QUrl& url) {
    return DecodedPathOfLocalUrl(url).contains('\0');
}

}  // namespace Platform
