/*
 * Both dialogs share the folder helpers here: ChosenFolder turns the user's choice into profile
 * bytes, and FirstUseFolder picks a start folder before any is remembered. The open dialog is
 * built once, and each DoModal runs Prepare to fill the filters from the format source and restore
 * the remembered folder. After OK, StoreChoice writes the filter index and the chosen folder back
 * to the profile. Paths leave and enter as QFile::encodeName bytes, so non-ASCII names survive the
 * round trip through std::string.
 */
#include "CMyOpenFileDlg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "AppSettings.h"
#include "CImgThumbsBrowser.h"
#include "Formgate.h"
#include "Profile.h"
#include "StringTable.h"

std::string ChosenFolder(const QFileDialog& dialog) {
    const QStringList files = dialog.selectedFiles();
    // With no file chosen, the folder the dialog lists is used instead.
    const QString folder =
        files.isEmpty() ? dialog.directory().absolutePath() : QFileInfo(files.first()).absolutePath();
    return QFile::encodeName(folder).toStdString();
}

QString FirstUseFolder() {
    std::vector<std::string> candidates;
    if (g_pThumbsBrowser)
        candidates.push_back(g_pThumbsBrowser->CurrentFolder());
    candidates.push_back(ProfileKeys::Read(ProfileKeys::kFoldersDefault));
    for (const std::string& folder : candidates) {
        const QString path = QFile::decodeName(folder.c_str());
        // Candidates that are empty, or that no longer exist as folders, fall through to the next
        // one.
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return path;
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

CMyOpenFileDlg::CMyOpenFileDlg(QWidget* parent, FormatSource formats)
    : QFileDialog(parent), m_formats(formats ? std::move(formats) : FormatSource(&ModuleReadFormats)) {
    setObjectName("CMyOpenFileDlg");
    // The non-native dialog: its filters and selection behave alike everywhere.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFiles);
    // Until the profile names a folder of this dialog's (read when it runs).
    setDirectory(FirstUseFolder());
}

std::string CMyOpenFileDlg::ModuleReadFormats() {
    // The first call only asks for the length of the list, and the second call fills the buffer.
    const int size = ImExp_FillReadFormatsInfo(nullptr, 0);
    if (size <= 0)
        return {};
    // Two spare zero bytes beyond the reported size let the list end in NULs even if the module
    // fills every byte it was given.
    std::string buffer(static_cast<std::size_t>(size) + 2, '\0');
    ImExp_FillReadFormatsInfo(buffer.data(), static_cast<unsigned>(size));
    return buffer;
}

void CMyOpenFileDlg::Prepare() {
    const std::string list = m_formats();
    m_filter = FileFilters::BuildOpenFilter(FileFilters::ParseFormatList(list.data(), list.size()),
                                            Res::LoadStr(186));
    m_nameFilters.clear();
    for (const FileFilters::Pair& pair : m_filter)
        m_nameFilters << QString::fromStdString(FileFilters::ToNameFilter(pair));
    if (!m_nameFilters.isEmpty()) {
        setNameFilters(m_nameFilters);
        // "All supported files", the last: photos of every kind show at first.
        selectNameFilter(m_nameFilters.back());
    }
    // This runs after the constructor's FirstUseFolder, so a folder remembered in the profile wins
    // over it.
    const std::string folder = ProfileKeys::Read(ProfileKeys::kDefaultOpenDir);
    if (!folder.empty())
        setDirectory(QFile::decodeName(folder.c_str()));
}

int CMyOpenFileDlg::FilterIndex() const {
    const qsizetype index = m_nameFilters.indexOf(selectedNameFilter());
    // The index is 1-based, so the third filter gives 3; a filter not in the list counts as the
    // first.
    return index < 0 ? 1 : static_cast<int>(index) + 1;
}

int CMyOpenFileDlg::DoModal() {
    Prepare();
    // Any result other than Accepted, such as Escape or closing the window, yields 2, and nothing
    // is stored then.
    const int result = exec() == QDialog::Accepted ? 1 : 2;
    if (result == 1)
        StoreChoice();
    return result;
}

void CMyOpenFileDlg::StoreChoice() {
    AppProfile::WriteProfileInt(ProfileKeys::kDefaultOpenFormatSection, ProfileKeys::kDefaultOpenFormatKey,
                                FilterIndex());
    ProfileKeys::Write(ProfileKeys::kDefaultOpenDir, ChosenFolder(*this));
}

std::vector<std::string> CMyOpenFileDlg::GetSelectedPaths() const {
    std::vector<std::string> paths;
    for (const QString& file : selectedFiles())
        paths.push_back(QFile::encodeName(file).toStdString());
    return paths;
}
