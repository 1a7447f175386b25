/*
 * The plain host's answers to the browser's questions, and the switch between it and an installed
 * host. Each question first checks that a widget application runs; without one it answers no or
 * shows nothing, so it never blocks. Texts are loaded from the string table by id, filled in with
 * QString::arg and shown as modal message boxes owned by MainWindow(). BrowserHost returns the
 * installed host when there is one, and ReportRefusedUrls reports through whichever host is
 * current.
 */
#include "BrowserHost.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>

#include "QtFileUrls.h"
#include "StringTable.h"

namespace {

// The installed host; while null, the plain one serves.
IBrowserHost* g_host = nullptr;

IBrowserHost& PlainHost() {
    // A function-local static is built on first use, so a host exists before any is installed.
    static IBrowserHost host;
    return host;
}

bool CanAsk() {
    // Under a bare QCoreApplication this cast yields null, so no message box is shown.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// A question is titled as the window it belongs to.
QString QuestionTitle(const QWidget* window) {
    if (window && !window->windowTitle().isEmpty())
        return window->windowTitle();
    // Used when there is no window or its title is empty.
    return QApplication::applicationDisplayName();
}

// Our own texts for the questions the platform's file operations would ask.
enum : unsigned {
    // String-table ids whose texts are filled by arg with paths, names or reasons below.
    IDS_CONFIRM_PERMANENT_DELETE = 0xFB01,
    IDS_CONFIRM_REPLACE = 0xFB02,
    IDS_FILE_OPERATION_FAILED = 0xFB03,
    IDS_FILES_SKIPPED = 0xFB04,
    IDS_NUL_IN_FILE_NAME = 0xFB05,
};

}  // namespace

bool ExtensionInList(const std::string& path, const std::string& list) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext = path.substr(dot);
    // ext keeps its dot, so ".gz" (size 3) is refused without consulting the list.
    if (ext.size() < 4)
        return false;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t start = 0;
    // compare matches whole entries only: "/x/P.JPG" gives ".jpg", which equals the second entry.
    // The trailing ';' just ends the loop, and empty entries never match.
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(start, end - start, ext) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool IBrowserHost::IsReadableImageFile(const std::string& path) {
    return ExtensionInList(path, ".bmp;.jpg;.tif;.png;");
}

bool IBrowserHost::ConfirmPermanentDelete(const std::vector<std::string>& paths) {
    if (!CanAsk())
        return false;
    // A long selection is named in part; the question stays readable.
    QStringList names;
    // At most ten names are listed; any more are summed up by one "..." line.
    for (size_t i = 0; i < paths.size() && i < 10; ++i)
        names << QString::fromStdString(paths[i]);
    if (paths.size() > 10)
        names << QStringLiteral("...");
    const QString text = QString::fromUtf8(Res::LoadStr(IDS_CONFIRM_PERMANENT_DELETE)).arg(names.join('\n'));
    return QMessageBox::question(MainWindow(), QuestionTitle(MainWindow()), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool IBrowserHost::AskYesNo(const std::string& text) {
    if (!CanAsk())
        return false;
    return QMessageBox::question(MainWindow(), QuestionTitle(MainWindow()), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool IBrowserHost::ConfirmReplace(const std::string& target) {
    if (!CanAsk())
        return false;
    const QString text =
        QString::fromUtf8(Res::LoadStr(IDS_CONFIRM_REPLACE)).arg(QString::fromStdString(target));
    return QMessageBox::question(MainWindow(), QuestionTitle(MainWindow()), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void IBrowserHost::ReportFileOperationError(const std::string& path, const std::string& reason) {
    if (!CanAsk())
        return;
    // A single two-argument arg fills path and reason in one pass, so a '%' in the path is not
    // substituted again.
    const QString text = QString::fromUtf8(Res::LoadStr(IDS_FILE_OPERATION_FAILED))
                             .arg(QString::fromStdString(path), QString::fromStdString(reason));
    // Plain text: a file name is never read as markup.
    QMessageBox box(QMessageBox::Warning, QuestionTitle(MainWindow()), text, QMessageBox::Ok, MainWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void IBrowserHost::ReportSkippedFiles(const std::vector<std::pair<std::string, std::string>>& skipped) {
    if (!CanAsk() || skipped.empty())
        return;
    QStringList lines;
    for (const auto& [path, reason] : skipped)
        lines << QFile::decodeName(path.c_str()) + QStringLiteral(": ") + QString::fromStdString(reason);
    const QString text = QString::fromUtf8(Res::LoadStr(IDS_FILES_SKIPPED)).arg(lines.join('\n'));
    QMessageBox box(QMessageBox::Warning, QuestionTitle(MainWindow()), text, QMessageBox::Ok, MainWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool ReportRefusedUrls(const QList<QUrl>& urls) {
    std::vector<std::pair<std::string, std::string>> refused;
    // The encoded form is shown because it keeps the NUL visible as %00.
    for (const QUrl& url : urls)
        if (Platform::LocalUrlHoldsNul(url))
            refused.emplace_back(url.toEncoded().toStdString(), Res::LoadStr(IDS_NUL_IN_FILE_NAME));
    if (!refused.empty())
        BrowserHost().ReportSkippedFiles(refused);
    return !refused.empty();
}

IBrowserHost& BrowserHost() {
    return g_host ? *g_host : PlainHost();
}

void SetBrowserHost(IBrowserHost* host) {
    // Takes no ownership.
    g_host = host;
}
