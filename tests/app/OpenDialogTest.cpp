/*
 * Tests how file-type filters are built from a module's format list, where null bytes separate a
 * description from its patterns and an empty entry ends the list. Each filter list gets an "All
 * supported files" entry as well. The open dialog takes this list from a format source, shows it
 * as name filters, and writes the chosen type and folder to the profile only when the user presses
 * OK. The tests also check which folder the open and save dialogs start in, depending on the
 * profile, the thumbnail browser and the last folder shown.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTimer>

#include "AppSettings.h"
#include "CImgThumbsBrowser.h"
#include "CMyOpenFileDlg.h"
#include "CMySaveFileDlg.h"
#include "DocTestSupport.h"
#include "EventLoopWait.h"
#include "FileFilters.h"
#include "Screenshot.h"

namespace {

// The dialog's file list shows at least count entries of its folder (the
// folder is listed in the background).
bool ListsEntries(QFileDialog& dialog, int count) {
    // The dialog's own file-system model, found among its children; if there is none, the check
    // fails.
    auto* model = dialog.findChild<QFileSystemModel*>();
    return model &&
           TestSupport::WaitForEvents(
               [&] { return model->rowCount(model->index(dialog.directory().absolutePath())) >= count; },
               30000);
}

// The explicit length keeps the embedded null bytes; building the string from a bare char pointer
// would stop at the first one.
const std::string kThreeFormats("BMP files\0*.bmp\0TIFF files\0*.tif;*.tiff\0JPEG files\0*.jpg;*.jpeg\0\0",
                                63);

CMyOpenFileDlg::FormatSource Formats(std::string list) {
    // Captures the list by value, so the source stays valid after the caller's string is gone.
    return [list] { return list; };
}

}  // namespace

TEST(FileFilters, OpenFilterFromTheModuleList) {
    const auto pairs = FileFilters::ParseFormatList(kThreeFormats.data(), kThreeFormats.size());
    const auto filter = FileFilters::BuildOpenFilter(pairs, "All supported files");
    // The three pairs plus the appended "All supported files" entry, whose patterns join all the
    // others in order.
    ASSERT_EQ(FileFilters::CountFilters(filter), 4);
    EXPECT_EQ(filter[3].description, "All supported files");
    EXPECT_EQ(filter[3].patterns, "*.bmp;*.tif;*.tiff;*.jpg;*.jpeg");
    // The index is 1-based, so 3 is the JPEG entry; GetFilterPatterns takes the same numbering,
    // which is why 2 gives TIFF and 5 gives nothing.
    EXPECT_EQ(FileFilters::PreselectJpegIndex(filter), 3);
    EXPECT_EQ(FileFilters::GetFilterPatterns(2, filter), (std::vector<std::string>{"*.tif", "*.tiff"}));
    EXPECT_TRUE(FileFilters::GetFilterPatterns(5, filter).empty());
    EXPECT_EQ(FileFilters::ToNameFilter(filter[1]), "TIFF files (*.tif *.tiff)");

    // No converters: no pairs, no "All supported files", index 1.
    const auto none =
        FileFilters::BuildOpenFilter(FileFilters::ParseFormatList("\0", 1), "All supported files");
    EXPECT_EQ(FileFilters::CountFilters(none), 0);
    // With no pairs at all, the preselected index falls back to 1.
    EXPECT_EQ(FileFilters::PreselectJpegIndex(none), 1);
    // The readable extensions the project accepts, from the same list.
    EXPECT_EQ(ProjectFiles::ExtensionsFromFormatList(kThreeFormats.data(), kThreeFormats.size()),
              ".bmp;.tif;.tiff;.jpg;.jpeg;");
    EXPECT_EQ(ProjectFiles::ExtensionsFromFormatList("\0", 1), ProjectFiles::kDefaultReadableExtensions);
    // The module's own list, with the converters built beside it, offers JPEG.
    const std::string module = CMyOpenFileDlg::ModuleReadFormats();
    const auto modulePairs = FileFilters::ParseFormatList(module.data(), module.size());
    ASSERT_FALSE(modulePairs.empty());
    const int jpeg = FileFilters::PreselectJpegIndex(modulePairs);
    // The 1-based index becomes a vector position by subtracting one.
    EXPECT_NE(modulePairs[jpeg - 1].patterns.find("jpg"), std::string::npos);
    // The module lists bare extensions; the dialog needs wildcards to show any file.
    EXPECT_EQ(FileFilters::ToNameFilter({"JPEG", ".jpg;.jpeg"}), "JPEG (*.jpg *.jpeg)");
    for (const std::string& pattern : FileFilters::GetFilterPatterns(jpeg, modulePairs))
        EXPECT_EQ(pattern.rfind("*.", 0), 0u) << pattern;
    // A list cut short keeps its whole pairs only.
    EXPECT_EQ(FileFilters::ParseFormatList("BMP\0*.bmp\0TIF", 13).size(), 1u);
}

TEST(CMyOpenFileDlg, ShowsTheModuleFormatsWithAllSupportedFilesPreselected) {
    TestDoubles::DocEnvironment env;
    CMyOpenFileDlg dialog(nullptr, Formats(kThreeFormats));
    dialog.Prepare();
    // Qt's own widget dialog is used, which is what lets the tests reach "fileNameEdit" and
    // "fileTypeCombo" by object name.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog.nameFilters(),
              (QStringList{"BMP files (*.bmp)", "TIFF files (*.tif *.tiff)", "JPEG files (*.jpg *.jpeg)",
                           "All supported files (*.bmp *.tif *.tiff *.jpg *.jpeg)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), "All supported files (*.bmp *.tif *.tiff *.jpg *.jpeg)");
    // Index 4 is "All supported files", matching the selected name filter above.
    EXPECT_EQ(dialog.FilterIndex(), 4);
    dialog.setDirectory(QString::fromStdString(env.scratch.path().string()));
    env.Photo("a.jpg");
    env.Photo("b.jpg");
    dialog.resize(760, 460);
    dialog.show();
    EXPECT_TRUE(ListsEntries(dialog, 2));
    SaveScreenshot(&dialog, "open-dialog");
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    types->showPopup();
    QCoreApplication::processEvents();
    SaveScreenshot(types->view()->window(), "open-dialog-types");
    types->hidePopup();
}

TEST(CMyOpenFileDlg, OkStoresTheTypeAndFolderCancelStoresNothing) {
    TestDoubles::DocEnvironment env;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b.jpg");
    const QString folder = QString::fromStdString(env.scratch.path().string());
    {
        CMyOpenFileDlg dialog(nullptr, Formats(kThreeFormats));
        QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
        // In these tests DoModal returns 2 on Cancel and 1 on OK. After a cancel both profile
        // reads fall back to their defaults, so nothing was written.
        EXPECT_EQ(dialog.DoModal(), 2);
        EXPECT_EQ(AppProfile::GetProfileString("FILES", "DEFAULTOPENDIR", "none"), "none");
        EXPECT_EQ(AppProfile::GetProfileInt("FILES", "DEFAULTOPENFORMAT", -1), -1);
    }
    {
        CMyOpenFileDlg dialog(nullptr, Formats(kThreeFormats));
        QTimer::singleShot(0, &dialog, [&] {
            dialog.setDirectory(folder);
            // Two quoted names in the edit select both files of the folder.
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText("\"a.jpg\" \"b.jpg\"");
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_EQ(dialog.GetSelectedPaths(), (std::vector<std::string>{a, b}));
        // After OK, the chosen type (4) and the folder are both stored.
        EXPECT_EQ(AppProfile::GetProfileInt("FILES", "DEFAULTOPENFORMAT", -1), 4);
        EXPECT_EQ(AppProfile::GetProfileString("FILES", "DEFAULTOPENDIR", ""), env.scratch.path().string());
    }
    {
        // The next dialog opens in the stored folder; no converters: no types.
        CMyOpenFileDlg dialog(nullptr, Formats(std::string(1, '\0')));
        // Prepare reads the folder stored by the OK above. A list holding only a terminator offers
        // no types, so the index is 1.
        dialog.Prepare();
        EXPECT_EQ(dialog.directory().absolutePath(), folder);
        EXPECT_EQ(dialog.FilterIndex(), 1);
    }
}

TEST(CMyOpenFileDlg, AFileTypedWithItsFolderIsWhereTheNextDialogStarts) {
    TestDoubles::DocEnvironment env;
    const std::string photo = env.Photo("a.jpg");
    const QString folder = QString::fromStdString(env.scratch.path().string());
    {
        CMyOpenFileDlg dialog(nullptr, Formats(kThreeFormats));
        QTimer::singleShot(0, &dialog, [&] {
            dialog.setDirectory(QDir::tempPath());
            // A full path is typed while the dialog shows the temporary folder; the folder stored
            // afterwards is the file's, as the next dialog shows.
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(photo));
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        ASSERT_EQ(dialog.DoModal(), 1);
        EXPECT_EQ(dialog.GetSelectedPaths(), std::vector<std::string>{photo});
    }
    CMyOpenFileDlg dialog(nullptr, Formats(kThreeFormats));
    dialog.Prepare();
    EXPECT_EQ(dialog.directory().absolutePath(), folder);
}

// Until the profile remembers a folder of theirs, Add Images... and Export...
// start where the user browses (the browser's folder, else the one it showed
// last), else in Pictures or home: never in the folder the program was
// started from.
TEST(FileDialogs, TheFirstDialogsStartWhereTheUserBrowses) {
    TestDoubles::DocEnvironment env;
    const std::filesystem::path root = env.scratch.path();
    for (const char* name : {"started", "shown", "last", "remembered"})
        std::filesystem::create_directories(root / name);
    auto folder = [&](const char* name) { return QString::fromStdString((root / name).string()); };
    const QString saved = QDir::currentPath();
    // Making the "started" folder the working directory means a dialog that fell back to it would
    // be caught; it is restored at the end.
    QDir::setCurrent(folder("started"));
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The expected last resort, worked out the same way: Pictures if it exists as a folder,
    // otherwise home.
    if (pictures.isEmpty() || !QFileInfo(pictures).isDir())
        pictures = QDir::homePath();
    CThumbsBuilderThreads builder;
    CImgThumbsBrowser browser(builder);
    const struct {
        const char* what;
        QString browsed, shownLast, remembered, expected;
    } cases[] = {
        {"the browser's folder", folder("shown"), folder("last"), "", folder("shown")},
        {"the folder the browser showed last", "", folder("last"), "", folder("last")},
        {"a browser folder gone since", folder("shown") + "/gone", folder("last"), "", folder("last")},
        {"a remembered folder wins", folder("shown"), folder("last"), folder("remembered"),
         folder("remembered")},
        {"nothing known", "", "", "", pictures},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser.SetCurrentFolder(c.browsed.toStdString());
        // The global browser is set only in cases that give it a folder.
        g_pThumbsBrowser = c.browsed.isEmpty() ? nullptr : &browser;
        ProfileKeys::Write(ProfileKeys::kFoldersDefault, c.shownLast.toStdString());
        ProfileKeys::Write(ProfileKeys::kDefaultOpenDir, c.remembered.toStdString());
        // The remembered folder is written for both the open and the save dialog, since either one
        // must start there.
        ProfileKeys::Write(ProfileKeys::kDefaultSaveDir, c.remembered.toStdString());
        CMyOpenFileDlg open(nullptr, Formats(kThreeFormats));
        open.Prepare();
        EXPECT_EQ(open.directory().absolutePath(), c.expected) << "Add Images...";
        CMySaveFileDlg save("Panorama1.jpg", nullptr);
        save.Prepare();
        EXPECT_EQ(save.directory().absolutePath(), c.expected) << "Export...";
        EXPECT_NE(save.directory().absolutePath(), folder("started"));
    }
    g_pThumbsBrowser = nullptr;
    // Stops the thumbnail builder's work before the builder is destroyed at the end of the test.
    builder.Stop();
    QDir::setCurrent(saved);
}
