/*
 * Checks how the save dialog picks a file type, a file name and its starting folder.
 * SaveFileChoice::Preselect and NameFilter get a fixed format list and starting names, and each
 * preselected filter index, file name and default extension is compared. The CMySaveFileDlg cases
 * build the dialog with a format source that can record the pixel type it is asked for. They drive
 * the dialog's child widgets by object name and end DoModal from a zero-delay timer that rejects
 * or accepts once the loop runs. The profile key FILES/DEFAULTSAVEDIR is then read to check that
 * only an accepted dialog stores a folder, and that a new dialog starts there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTimer>

#include "CMySaveFileDlg.h"
#include "DocTestSupport.h"
#include "EventLoopWait.h"
#include "SaveFileChoice.h"
#include "Screenshot.h"

namespace {

// The dialog's file list shows at least count entries of its folder (the
// folder is listed in the background).
bool ListsEntries(QFileDialog& dialog, int count) {
    // Without a QFileSystemModel child this returns false at once; otherwise it polls the row
    // count under the dialog's current folder through WaitForEvents, with a limit of 30000.
    auto* model = dialog.findChild<QFileSystemModel*>();
    return model &&
           TestSupport::WaitForEvents(
               [&] { return model->rowCount(model->index(dialog.directory().absolutePath())) >= count; },
               30000);
}

// The explicit length 63 keeps the embedded '\0' separators and the closing double '\0'; a
// constructor from a plain C string would stop at the first one. The pairs are description then
// patterns, and the cases below count them from 1: BMP is 1, JPEG 2, TIFF 3.
const std::string kFormats("BMP files\0*.bmp\0JPEG files\0*.jpg;*.jpeg\0TIFF files\0*.tif;*.tiff\0\0", 63);

std::vector<FileFilters::Pair> Pairs() {
    // Parses with the explicit size on every call, so each caller gets its own vector of
    // description/pattern pairs.
    return FileFilters::ParseFormatList(kFormats.data(), kFormats.size());
}

// The returned source ignores the type it is given and always returns kFormats. When askedTypes is
// given, each requested pixel type is appended to it, so the caller can check which types the
// dialog asked for and how often.
CMySaveFileDlg::FormatSource Formats(std::vector<int>* askedTypes = nullptr) {
    return [askedTypes](int type) {
        if (askedTypes)
            askedTypes->push_back(type);
        return kFormats;
    };
}

}  // namespace

TEST(SaveFileChoice, TheNamePicksTheTypeOrTakesTheFirstTypesExtension) {
    struct Case {
        const char* name;
        int index;
        const char* fileName;
        const char* ext;
    };
    // The extension is matched without regard to case: "pano.JPEG" picks index 2 but keeps "JPEG"
    // as the default extension. An unknown extension is replaced, and the dot in the folder "a.b"
    // is not taken as the extension of "pano".
    const Case cases[] = {
        {"/home/ann/pano.jpg", 2, "/home/ann/pano.jpg", "jpg"},
        {"pano.JPEG", 2, "pano.JPEG", "JPEG"},
        {"pano.tiff", 3, "pano.tiff", "tiff"},
        // No writer for the extension: the first type's first pattern.
        {"/home/ann/pano.xyz", 1, "/home/ann/pano.bmp", "bmp"},
        {"/home/a.b/pano", 1, "/home/a.b/pano.bmp", "bmp"},
    };
    for (const Case& c : cases) {
        const auto choice = SaveFileChoice::Preselect(Pairs(), c.name);
        EXPECT_EQ(choice.filterIndex, c.index) << c.name;
        EXPECT_EQ(choice.fileName, c.fileName) << c.name;
        EXPECT_EQ(choice.defaultExt, c.ext) << c.name;
    }
    // A first pair of several patterns gives one extension, not the list.
    const std::string jpegFirst("JPEG\0*.jpg;*.jpeg\0\0", 19);
    // Only the first pattern of the first pair is used, so the unknown ".xyz" becomes ".jpg"
    // rather than the whole list.
    EXPECT_EQ(
        SaveFileChoice::Preselect(FileFilters::ParseFormatList(jpegFirst.data(), jpegFirst.size()), "p.xyz")
            .fileName,
        "p.jpg");
    // The module's own pattern lists come without '*'.
    const std::string plain("PNG\0.png\0TIFF\0.tif;.tiff\0\0", 26);
    // Patterns without '*' still match, without regard to case: "p.TIFF" gives index 2. NameFilter
    // turns ".tif;.tiff" into the space-separated "*.tif *.tiff".
    const auto plainPairs = FileFilters::ParseFormatList(plain.data(), plain.size());
    EXPECT_EQ(SaveFileChoice::Preselect(plainPairs, "p.TIFF").filterIndex, 2);
    EXPECT_EQ(SaveFileChoice::Preselect(plainPairs, "p.jpg").fileName, "p.png");
    EXPECT_EQ(SaveFileChoice::NameFilter(plainPairs[1]), "TIFF (*.tif *.tiff)");
    // A description that already carries a parenthesised pattern list comes out with a single
    // list, rewritten with spaces.
    EXPECT_EQ(SaveFileChoice::NameFilter({"JPEG (*.jpg;*.jpeg)", ".jpg;.jpeg"}), "JPEG (*.jpg *.jpeg)");
    // No name yet: JPEG first, the name left empty.
    EXPECT_EQ(SaveFileChoice::Preselect(Pairs(), "").filterIndex, 2);
    // An empty name preselects JPEG, index 2, rather than the first type, and the name stays
    // empty.
    EXPECT_EQ(SaveFileChoice::Preselect(Pairs(), "").fileName, "");
    // No writers: the extension goes.
    EXPECT_EQ(SaveFileChoice::Preselect({}, "/a/pano.jpg").fileName, "/a/pano");
}

TEST(CMySaveFileDlg, ModuleTypesJpegKeptTypeChangeFollowsAndFolderAfterOkOnly) {
    TestDoubles::DocEnvironment env;
    const QString folder = QString::fromStdString(env.scratch.path().string());
    std::vector<int> asked;
    {
        // The pixel type and folder are set before Prepare, because Prepare is where the format
        // source is called: asked must hold exactly one 16.
        CMySaveFileDlg dialog("pano.jpg", nullptr, Formats(&asked));
        dialog.SetPixelType(16);
        dialog.setDirectory(folder);
        dialog.Prepare();
        EXPECT_EQ(asked, std::vector<int>{16});
        EXPECT_EQ(dialog.FilterIndex(), 2);
        EXPECT_EQ(dialog.FileNameText(), "pano.jpg");
        // Picking TIFF makes the name follow.
        dialog.findChild<QLineEdit*>("fileNameEdit")->setText(folder + "/pano.jpg");
        auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(2);
        // setCurrentIndex does not emit textActivated, which Qt sends only for user choices, so
        // the signal is emitted by hand to imitate one. Combo index 2 (0-based) is TIFF, so after
        // processEvents the name ends in ".tif", the first TIFF pattern, and defaultSuffix
        // follows.
        emit types->textActivated(types->itemText(2));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.FileNameText(), folder + "/pano.tif");
        EXPECT_EQ(dialog.defaultSuffix(), "tif");
        // Back to JPEG (combo index 1) with a bare name, for the screenshot.
        types->setCurrentIndex(1);
        dialog.findChild<QLineEdit*>("fileNameEdit")->setText("pano.jpg");
        dialog.resize(760, 460);
        // A folder shows whatever type is chosen.
        std::filesystem::create_directories(env.scratch.path() / "earlier");
        dialog.show();
        // One listed entry is enough, the "earlier" folder made above, which shows whatever type
        // is chosen.
        EXPECT_TRUE(ListsEntries(dialog, 1));
        SaveScreenshot(&dialog, "save-dialog");
    }
    {
        CMySaveFileDlg dialog("pano.jpg", nullptr, Formats());
        dialog.SetPixelType(16);
        // The zero-delay shot fires only once DoModal's event loop runs. Rejecting returns 2, and
        // reading back the default "none" shows that no folder was stored.
        QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
        EXPECT_EQ(dialog.DoModal(), 2);
        EXPECT_EQ(AppProfile::GetProfileString("FILES", "DEFAULTSAVEDIR", "none"), "none");
    }
    {
        CMySaveFileDlg dialog("pano.jpg", nullptr, Formats());
        dialog.SetPixelType(16);
        // The folder, then the name, then accept, all inside the modal loop. DoModal returns 1 and
        // the accepted path's folder is written to the profile.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.setDirectory(folder);
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText("pano.jpg");
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        EXPECT_EQ(dialog.DoModal(), 1);
        EXPECT_EQ(dialog.GetPathName(), env.scratch / "pano.jpg");
        EXPECT_EQ(AppProfile::GetProfileString("FILES", "DEFAULTSAVEDIR", ""), env.scratch.path().string());
    }
    // The module's own list for 24-bit colour offers the four writers.
    const std::string module = CMySaveFileDlg::ModuleSaveFormats(16);
    // All patterns are joined with ';' so that one find per extension checks that the writer is
    // offered.
    std::string all;
    for (const auto& pair : FileFilters::ParseFormatList(module.data(), module.size()))
        all += pair.patterns + ";";
    for (const char* pattern : {".jpg", ".png", ".tif", ".bmp"})
        EXPECT_NE(all.find(pattern), std::string::npos) << pattern << " in " << all;
}

TEST(CMySaveFileDlg, ANameTypedWithItsFolderIsWhereTheNextDialogStarts) {
    TestDoubles::DocEnvironment env;
    const std::filesystem::path listed = env.scratch / "listed", typed = env.scratch / "typed";
    std::filesystem::create_directories(listed);
    std::filesystem::create_directories(typed);
    const QString listedDir = QString::fromStdString(listed.string());
    const QString typedName = QString::fromStdString((typed / "pano.jpg").string());
    {
        // The list shows listedDir, but the typed name carries its own folder, and that typed
        // folder is what is stored.
        CMySaveFileDlg dialog("", nullptr, Formats());
        dialog.SetPixelType(16);
        QTimer::singleShot(0, &dialog, [&] {
            dialog.setDirectory(listedDir);
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText(typedName);
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        ASSERT_EQ(dialog.DoModal(), 1);
        EXPECT_EQ(dialog.GetPathName(), typedName.toStdString());
    }
    EXPECT_EQ(AppProfile::GetProfileString("FILES", "DEFAULTSAVEDIR", ""), typed.string());
    // A later run of the program: a new dialog from the profile.
    CMySaveFileDlg dialog("", nullptr, Formats());
    dialog.SetPixelType(16);
    // Prepare takes its folder from the profile, since setDirectory is not called on this dialog.
    dialog.Prepare();
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), typed.string());
}
