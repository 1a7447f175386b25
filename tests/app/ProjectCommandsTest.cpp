/*
 * Checks the project commands that bring photos into a document and take them out. Dropped URI
 * lists are filtered to local files, adding to a stitched project asks first, removal follows the
 * strip's selection and the task, and the open dialog passes on the chosen files. ProjectPaths
 * reads the project's photo paths in list order. UriList builds drag data from local paths plus
 * extra URLs. CommandsRig binds a CProjectCommands to the rig's document and collects its messages
 * instead of showing them.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "CEditVideoStoryboard.h"
#include "DocTestSupport.h"
#include "ProjectCommands.h"
#include "Screenshot.h"
#include "ThumbRequests.h"

using namespace TestDoubles;

namespace {

std::vector<std::string> ProjectPaths(COvHorizelDoc& doc) {
    std::vector<std::string> paths;
    doc.GetPhotoList().CollectPaths(paths);
    return paths;
}

// The caller owns the returned data, and the tests keep it in a unique_ptr or let it leak into the
// drop. Paths go through the local 8-bit encoding.
QMimeData* UriList(const std::vector<std::string>& paths, const QList<QUrl>& extra = {}) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QFile::decodeName(path.c_str()));
    data->setUrls(urls + extra);
    return data;
}

struct CommandsRig : DocRig {
    // Messages go into the vector instead of a message box.
    explicit CommandsRig(QWidget* frame = nullptr) : commands(frame, *doc) {
        commands.showMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    CProjectCommands commands;
    std::vector<std::string> messages;
};

}  // namespace

TEST(ProjectCommands, DroppedFilesAreAddedOneByOneFoldersAndUrlsAreNot) {
    DocEnvironment env;
    CommandsRig rig;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b png.png");
    const std::string empty = env.scratch / "empty.jpg";
    // Creates a file of zero bytes.
    std::ofstream(empty).flush();
    std::filesystem::create_directory(env.scratch / "folder.jpg");
    const std::string notes = env.scratch / "notes.txt";
    std::ofstream(notes) << "x";
    std::unique_ptr<QMimeData> data(
        UriList({a, env.scratch / "folder.jpg", b, empty, notes, a}, {QUrl("http://example.com/c.jpg")}));

    EXPECT_TRUE(CProjectCommands::AcceptsDrop(data.get()));
    // DroppedFiles keeps the order and the duplicate a, and leaves out the folder and the web URL.
    EXPECT_EQ(CProjectCommands::DroppedFiles(data.get()), (std::vector<std::string>{a, b, empty, notes, a}));
    rig.commands.OnDropFiles(data.get());
    // Only a, b and the empty file join the project: the text file and the second a do not.
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{a, b, empty}));
    EXPECT_EQ(rig.viewLog.Count("view 0"), 5);  // one add per file, as the shell hands them over

    // The empty file is reported and dropped when the photos load.
    rig.doc->SetCurrentTask(2);
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0].rfind("empty.jpg\n", 0), 0u);
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{a, b}));

    // A file on another host is not the local file of the same path.
    std::unique_ptr<QMimeData> remote(UriList({}, {QUrl("file://otherhost" + QFile::decodeName(a.c_str()))}));
    EXPECT_TRUE(CProjectCommands::DroppedFiles(remote.get()).empty());

    std::unique_ptr<QMimeData> web(UriList({}, {QUrl("http://example.com/c.jpg")}));
    EXPECT_FALSE(CProjectCommands::AcceptsDrop(web.get()));
    QMimeData text;
    text.setText("/tmp/a.jpg");
    EXPECT_FALSE(CProjectCommands::AcceptsDrop(&text));
}

TEST(ProjectCommands, ANameThatIsNotUtf8KeepsItsBytes) {
    DocEnvironment env;
    CommandsRig rig;
    const std::string latin1 = env.scratch / "caf\xe9.jpg";
    std::filesystem::copy_file(env.Photo("x.jpg"), latin1);
    QMimeData data;
    // The raw bytes are percent-encoded with "/" kept, just as a file manager would put them in a
    // URI list.
    data.setData("text/uri-list",
                 QByteArray("file://") + QByteArray::fromStdString(latin1).toPercentEncoding("/") + "\r\n");
    // The decoded path has the same bytes as the name on disk.
    EXPECT_EQ(CProjectCommands::DroppedFiles(&data), std::vector<std::string>{latin1});
    rig.commands.OnDropFiles(&data);
    EXPECT_EQ(ProjectPaths(*rig.doc), std::vector<std::string>{latin1});
    // The engine opens files by wide names, which cannot carry these bytes:
    // the photo is reported with its name and dropped, nothing else is lost.
    const std::string y = env.Photo("y.jpg");
    rig.doc->AddFiles({y});
    rig.doc->SetCurrentTask(2);
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0].rfind("caf\xe9.jpg\n", 0), 0u);
    EXPECT_EQ(ProjectPaths(*rig.doc), std::vector<std::string>{y});
}

// A NUL byte decoded into a path would end it early: "a.jpg%00x.png"
// would add a.jpg. Such a drop is refused at the drag already.
TEST(ProjectCommands, DroppedUrlsWhosePathHoldsANulAreRefused) {
    DocEnvironment env;
    CommandsRig rig;
    const std::string a = env.Photo("a.jpg");
    const QByteArray encoded = QByteArray("file://") + QByteArray::fromStdString(a).toPercentEncoding("/");
    const QByteArray cases[] = {encoded + "%00x.png", encoded + "%00",
                                "file://localhost" + encoded.mid(7) + "%00.jpg"};
    for (const QByteArray& url : cases) {
        SCOPED_TRACE(url.toStdString());
        QMimeData data;
        data.setData("text/uri-list", url + "\r\n");
        EXPECT_FALSE(CProjectCommands::AcceptsDrop(&data));
        EXPECT_TRUE(CProjectCommands::DroppedFiles(&data).empty());
        rig.commands.OnDropFiles(&data);
        EXPECT_TRUE(ProjectPaths(*rig.doc).empty());
    }
}

TEST(ProjectCommands, AddingToAStitchedProjectAsksFirst) {
    DocEnvironment env;
    CommandsRig rig;
    rig.Stitched({env.Photo("a.jpg"), env.Photo("b.jpg")});
    const std::string c = env.Photo("c.jpg");
    rig.host.answer = DocResult::kNo;
    // With the answer No the photo is not added, and the project keeps its 2 photos.
    EXPECT_FALSE(rig.commands.AddFilesToProject({c}));
    EXPECT_EQ(rig.doc->GetPhotoList().GetCount(), 2u);
    rig.host.answer = DocResult::kYes;
    EXPECT_TRUE(rig.commands.AddFilesToProject({c}));
    EXPECT_EQ(rig.doc->GetPhotoList().GetCount(), 3u);
    // The old result is out of date, so the new photo gets stitched.
    EXPECT_TRUE(rig.doc->IsResultStale());
    // One question was asked per attempt.
    EXPECT_EQ(rig.host.asked.size(), 2u);
}

TEST(ProjectCommands, SelectionRemoveAndRemoveAll) {
    DocEnvironment env;
    CommandsRig rig;
    // The strip's thumbnails are cached in the test's own folder.
    CMapStringToObPlus::SetCacheRoot(env.scratch / "cache");
    // Restores the default cache root when the test ends, even after a failed assertion.
    struct RestoreCacheRoot {
        ~RestoreCacheRoot() { CMapStringToObPlus::SetCacheRoot({}); }
    } restore;
    CEditVideoStoryboard strip(rig.doc.get());
    rig.commands.SetStrip(&strip);
    rig.doc->SetCurrentTask(1);

    // With nothing selected, both commands only report a message.
    rig.commands.OnAddSelectedImages({}, {});
    rig.commands.OnRemoveImage();
    EXPECT_EQ(rig.messages,
              (std::vector<std::string>{"Please select images to add to panorama project first!",
                                        "Please select images to delete from panorama project first!"}));
    bool deselected = false;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b.jpg"), c = env.Photo("c.jpg");
    // The callback runs after the photos were added, so the caller can clear its selection.
    rig.commands.OnAddSelectedImages({a, b, c}, [&] { deselected = true; });
    EXPECT_TRUE(deselected);
    ASSERT_EQ(rig.doc->GetPhotoList().GetCount(), 3u);
    CClipDescription* second = std::next(rig.doc->GetPhotoList().begin())->get();
    // Selects the second photo, b, in the strip, so the remove takes only that one.
    strip.Manager()->SetAnchorAndCurrent(second, second);
    rig.commands.OnRemoveImage();
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{a, c}));

    strip.MarkPhotos({c}, true);
    // After b is removed, c is the second photo, and marking in the strip reaches its entry in the
    // document.
    EXPECT_TRUE(std::next(rig.doc->GetPhotoList().begin())->get()->IsMarked());
    strip.MarkPhotos({c}, false);
    EXPECT_FALSE(std::next(rig.doc->GetPhotoList().begin())->get()->IsMarked());

    rig.doc->SetCurrentTask(2);
    // In task 2 Remove All is unavailable and does nothing.
    EXPECT_FALSE(rig.commands.CanRemoveAllImages());
    rig.commands.OnRemoveAllImages();
    EXPECT_EQ(rig.doc->GetPhotoList().GetCount(), 2u);
    rig.doc->SetCurrentTask(1);
    rig.commands.OnRemoveAllImages();
    // Back in task 1 it empties the project and the strip together.
    EXPECT_TRUE(rig.doc->GetPhotoList().IsEmpty());
    EXPECT_TRUE(strip.GetItems(strip.Manager()).empty());
}

TEST(ProjectCommands, AddImagesRunsTheOpenDialog) {
    DocEnvironment env;
    CommandsRig rig;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b.jpg");
    // A filter list of name and pattern, separated and ended by NULs. The explicit 19 keeps them:
    // 10 for "JPEG files", 1 NUL, 5 for "*.jpg", 2 NULs, and the literal's closing NUL.
    rig.commands.openFormats = [] { return std::string("JPEG files\0*.jpg\0\0", 19); };
    rig.commands.onOpenDialog = [&](CMyOpenFileDlg& dialog) {
        // Queued on the dialog, so it runs inside the dialog's exec. It sets the folder, types two
        // quoted names and accepts.
        QTimer::singleShot(0, &dialog, [&dialog, &env] {
            dialog.setDirectory(QString::fromStdString(env.scratch.path().string()));
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText("\"b.jpg\" \"a.jpg\"");
            QMetaObject::invokeMethod(&dialog, "accept");
        });
    };
    rig.commands.OnFileOpen();
    // The photos are added in the order they were typed, b before a.
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{b, a}));
}
