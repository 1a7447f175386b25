// The details list: columns, rows with sizes and dates, sorting by column,
// selection in step with the browser, rename, drag data and context menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <filesystem>

#include "BrowserFixture.h"
#include "BrowserSettings.h"
#include "CFilesList.h"
#include "CImgThumbsBrowser.h"
#include "CThumbsWnd.h"
#include "EventLoopWait.h"
#include "Screenshot.h"
#include "TestData.h"

using namespace BrowserFixture;
namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder, a host that records status and error text, and a builder
// whose items are made from `script` each time the factory lambda runs, so a test can control when
// loads happen.
class FilesList : public ::testing::Test {
protected:
    // The clipboard is emptied so the cut, copy and paste checks, and the disabled Paste entry in
    // the context menu, see only what the running test put there.
    void SetUp() override {
        ClearCache();
        QGuiApplication::clipboard()->clear();
    }
    // The builder is stopped before the cache is cleared, so no worker is still running when the
    // cache is emptied.
    void TearDown() override {
        builder.Stop();
        ClearCache();
    }
    // What the thumbnail item of a file learns once its picture is read.
    static void GiveSize(const fs::path& file) {
        // The cache lookup and the writes to the item happen under `g_csThumbsBrowser`, since
        // builder threads may still be running while a test calls this.
        std::lock_guard<std::recursive_mutex> lock(g_csThumbsBrowser);
        ThumbItemPtr item;
        // An ASSERT in a void helper only leaves the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(g_ThumbCache.Lookup(file, item) && item) << file;
        // These three values show in the Image Size column as "640x480, 24 bits", which the tests
        // compare against.
        item->m_sourceWidth = 640;
        item->m_sourceHeight = 480;
        item->m_bitsPerPixel = 24;
    }
    // Reads one column's display text for every row, top to bottom in the model's current order;
    // an empty model gives an empty vector.
    static std::vector<std::string> Column(const CFilesList& list, int column) {
        std::vector<std::string> texts;
        for (int row = 0; row < list.Model()->rowCount(); ++row)
            texts.push_back(list.Model()->index(row, column).data().toString().toStdString());
        return texts;
    }

    RecordingHost host;
    TestData::ScratchDir dir;
    LoadScript script;
    CThumbsBuilderThreads builder{[this] { return std::make_shared<ScriptedItem>(script); }};
};

// Access and modification times are both set to `when` whole seconds, so tests can give files a
// known date order.
void SetTime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

// The File Size column rounds up to whole kilobytes: 1024 bytes gives 1 KB, 1025 gives 2 KB and 16
// gives 1 KB.
TEST_F(FilesList, ColumnsRowsAndSizesInWholeKilobytes) {
    WriteFile(dir / "a.jpg", 1024);
    WriteFile(dir / "b.png", 1025);
    WriteFile(dir / "c.bmp", 16);
    CImgThumbsBrowser browser(builder);
    // Sort mode 0 is set before the folder opens so the rows come in name order a, b, c.
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    CFilesList list(&browser);
    list.Fill();
    ASSERT_EQ(list.Model()->columnCount(), 4);
    const char* titles[] = {"Name", "Image Size", "File Size", "Date"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list.Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
        EXPECT_EQ(list.columnWidth(c), 150);
    }
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"a.jpg", "b.png", "c.bmp"}));
    EXPECT_EQ(Column(list, 2), (std::vector<std::string>{"1 KB", "2 KB", "1 KB"}));
    // Only non-empty is checked, since the date comes from the clock at write time.
    EXPECT_FALSE(Column(list, 3)[0].empty());
    // The picture size once the thumbnail item knows it.
    ASSERT_TRUE(builder.WaitIdle(5000));
    ASSERT_NO_FATAL_FAILURE(GiveSize(dir / "a.jpg"));
    // A second Fill is what brings the new size into the row.
    list.Fill();
    EXPECT_EQ(Column(list, 1)[0], "640x480, 24 bits");
    // The edited text is the name without its extension.
    EXPECT_EQ(list.Model()->index(0, 0).data(Qt::EditRole).toString(), "a");
}

// Names are listed as file managers list them, numbers by their value, in
// the Thumbnails view and in Details alike.
TEST_F(FilesList, NumbersInNamesSortByValue) {
    // Traced order: img9 comes before img10 by value; mks_1 comes before mks_1a; mks_2 and mks_002
    // have the same value and mks_2 comes first; MKS_3 falls between 2 and 10 whatever its case.
    for (const char* name : {"mks_10.jpg", "mks_2.jpg", "mks_1.jpg", "MKS_3.jpg", "mks_1a.jpg", "mks_002.jpg",
                             "b.jpg", "img9.jpg", "img10.jpg"})
        WriteFile(dir / name);
    const std::vector<std::string> expected = {"b.jpg",       "img9.jpg",   "img10.jpg",
                                               "mks_1.jpg",   "mks_1a.jpg", "mks_2.jpg",
                                               "mks_002.jpg", "MKS_3.jpg",  "mks_10.jpg"};
    CImgThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    std::vector<std::string> thumbnails;
    // `Paths()` holds full paths, so only the file names are compared with the list.
    for (const std::string& path : browser.Paths())
        thumbnails.push_back(std::filesystem::path(path).filename().string());
    EXPECT_EQ(thumbnails, expected);
    CFilesList list(&browser);
    list.Fill();
    EXPECT_EQ(Column(list, 0), expected);
}

TEST_F(FilesList, AnArrivingThumbnailChangesOnlyItsOwnRow) {
    WriteFile(dir / "a.jpg");
    WriteFile(dir / "b.jpg");
    CImgThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    ASSERT_TRUE(builder.WaitIdle(5000));
    CFilesList list(&browser);
    list.Fill();
    // Row 1 is made current so the test can check that updating that row's data leaves it current.
    list.setCurrentIndex(list.Model()->index(1, 0));
    int resets = 0;
    std::vector<std::pair<int, int>> changed;
    QObject::connect(list.Model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(
        list.Model(), &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from.row(), to.row()); });
    // UpdateRow must refresh row 1 in place: a single dataChanged from row 1 to row 1 and no model
    // reset. A path the list does not show must send no signal at all.
    ASSERT_NO_FATAL_FAILURE(GiveSize(dir / "b.jpg"));
    list.UpdateRow(dir / "b.jpg");
    list.UpdateRow(dir / "elsewhere.jpg");  // not shown here: nothing
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{1, 1}}));
    // Row 0 never got a size, so its Image Size stays empty.
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"", "640x480, 24 bits"}));
    EXPECT_EQ(list.currentIndex().row(), 1) << "the row the user is on stays current";
}

TEST_F(FilesList, ThumbnailsArrivingWhileTheListShowsDoNotRefillIt) {
    const int count = 12;
    for (int i = 0; i < count; ++i)
        WriteFile(dir / ("IMG_" + std::to_string(100 + i) + ".jpg"));
    // Each scripted item waits in `during` until `go` is true, so no thumbnail can finish before
    // the signal counters are connected.
    std::atomic<bool> go{false};
    script.during = [&](const std::string&, bool, CProgress*) {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The global browser pointer is saved here, pointed at this test's browser while the frame
    // exists, and put back at the end.
    CImgThumbsBrowser* const shown = g_pThumbsBrowser;
    // With `filesListMode` set, the frame has to offer a files list, which `ASSERT_TRUE(list)`
    // checks.
    host.filesListMode = true;
    CImgThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    g_pThumbsBrowser = &browser;
    {
        CThumbsWnd frame;
        frame.resize(700, 400);
        frame.show();
        browser.OpenFolder("0," + dir.path().string());
        CFilesList* list = frame.FilesList();
        ASSERT_TRUE(list);
        list->Fill();
        ASSERT_EQ(list->Model()->rowCount(), count);
        int resets = 0, rows = 0;
        QObject::connect(list->Model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
        QObject::connect(list->Model(), &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& from, const QModelIndex& to) {
                             EXPECT_EQ(from.row(), to.row()) << "one row at a time";
                             ++rows;
                         });
        go = true;
        ASSERT_TRUE(builder.WaitIdle(5000));
        // Events are processed until every one of the 12 rows has reported a change of its own.
        EXPECT_TRUE(TestSupport::WaitForEvents([&] { return rows >= count; }, 5000)) << rows;
        // At most the one refill that ends a pass over the folder, never one a thumbnail.
        EXPECT_LE(resets, 1);
    }
    g_pThumbsBrowser = shown;
}

// The sizes order the files a, c, b (1000, 2000, 3000 bytes). The times order them b, c, a (…100,
// …200, …300).
TEST_F(FilesList, ColumnClicksSortAndTheSameColumnTwiceReverses) {
    WriteFile(dir / "b.jpg", 3000);
    WriteFile(dir / "a.jpg", 1000);
    WriteFile(dir / "c.jpg", 2000);
    SetTime(dir / "a.jpg", 1700000300);
    SetTime(dir / "b.jpg", 1700000100);
    SetTime(dir / "c.jpg", 1700000200);
    CImgThumbsBrowser browser(builder);
    browser.OpenFolder("0," + dir.path().string());
    CFilesList list(&browser);
    list.Fill();
    // Each column maps to a browser sort mode: Name to 0, Image Size to 5, File Size to 6 and Date
    // to 2.
    EXPECT_EQ(CFilesList::ColumnSortMode(0), 0);
    EXPECT_EQ(CFilesList::ColumnSortMode(1), 5);
    EXPECT_EQ(CFilesList::ColumnSortMode(2), 6);
    EXPECT_EQ(CFilesList::ColumnSortMode(3), 2);
    using V = std::vector<std::string>;
    // The first sort of a new list is descending.
    emit list.header()->sectionClicked(0);
    EXPECT_EQ(Column(list, 0), (V{"c.jpg", "b.jpg", "a.jpg"}));
    emit list.header()->sectionClicked(0);
    EXPECT_EQ(Column(list, 0), (V{"a.jpg", "b.jpg", "c.jpg"}));
    // Another column keeps the direction (ascending now).
    emit list.header()->sectionClicked(2);
    // File size ascending: a 1000, c 2000, b 3000.
    EXPECT_EQ(Column(list, 0), (V{"a.jpg", "c.jpg", "b.jpg"}));
    emit list.header()->sectionClicked(3);
    // Date ascending: b oldest, then c, then a.
    EXPECT_EQ(Column(list, 0), (V{"b.jpg", "c.jpg", "a.jpg"}));
    emit list.header()->sectionClicked(3);
    // A second click on Date reverses it to a, c, b.
    EXPECT_EQ(Column(list, 0), (V{"a.jpg", "c.jpg", "b.jpg"}));
    // A refill keeps the order.
    list.Fill();
    EXPECT_EQ(Column(list, 0), (V{"a.jpg", "c.jpg", "b.jpg"}));
}

TEST_F(FilesList, SelectionFollowsTheBrowserBothWays) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        WriteFile(dir / name);
    CImgThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    CFilesList list(&browser);
    list.Fill();
    // The browser selects: the list follows.
    browser.SelectAll();
    EXPECT_EQ(list.SelectedPaths().size(), 4u);
    browser.DeselectAll();
    // In name order, item 2 is c.jpg.
    browser.SelectItem(2);
    EXPECT_EQ(list.SelectedPaths(), (std::vector<std::string>{dir / "c.jpg"}));
    // The list selects: the browser follows and the status panes say so.
    list.selectionModel()->select(list.Model()->index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Select without Clear adds row 3 to row 0, so the browser ends up with a.jpg and d.jpg.
    list.selectionModel()->select(list.Model()->index(3, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::vector<std::string> selected;
    browser.GetSelectedFiles(selected);
    EXPECT_EQ(selected, (std::vector<std::string>{dir / "a.jpg", dir / "d.jpg"}));
    // The total comes from ItemCount rather than a fixed 4, so the text matches whatever the
    // browser counts in the folder.
    EXPECT_EQ(host.Status().at(0), "2 of " + std::to_string(browser.ItemCount()) + " files selected");
    // The drag offers the selected files in list order.
    std::unique_ptr<QMimeData> data(list.BuildDropFiles());
    ASSERT_EQ(data->urls().size(), 2);
    EXPECT_EQ(data->urls()[1].toLocalFile().toStdString(), dir / "d.jpg");
    list.clearSelection();
    // With nothing selected a data object still comes back, but with no URLs.
    data.reset(list.BuildDropFiles());
    EXPECT_TRUE(data->urls().isEmpty());
}

TEST_F(FilesList, RenameKeepsTheExtensionAndSaysWhyItFailed) {
    WriteFile(dir / "a.jpg", 100);
    WriteFile(dir / "b.jpg", 100);
    CImgThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    CFilesList list(&browser);
    list.Fill();
    CFilesListModel& model = *list.Model();
    // The edit text is the name without its extension. The same name or an empty one is refused
    // without any error message.
    EXPECT_FALSE(model.setData(model.index(0, 0), "a", Qt::EditRole));  // the same name
    EXPECT_FALSE(model.setData(model.index(0, 0), "", Qt::EditRole));
    EXPECT_TRUE(host.Errors().empty());
    // A taken name and a name with a slash are refused too, but each one records an error prefixed
    // with the old file name. Neither touches any file.
    EXPECT_FALSE(model.setData(model.index(0, 0), "b", Qt::EditRole));  // taken: nothing overwritten
    EXPECT_FALSE(model.setData(model.index(0, 0), "x/y", Qt::EditRole));
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{
                                 "a.jpg: " + std::make_error_code(std::errc::file_exists).message(),
                                 "a.jpg: " + std::make_error_code(std::errc::invalid_argument).message()}));
    EXPECT_TRUE(fs::exists(dir / "a.jpg"));
    EXPECT_EQ(model.index(0, 0).data().toString(), "a.jpg");
    // Another case is another name here.
    EXPECT_TRUE(model.setData(model.index(0, 0), "A", Qt::EditRole));
    EXPECT_TRUE(fs::exists(dir / "A.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    // Only the last extension is kept, so "pier.txt" becomes "pier.txt.jpg". The browser's path
    // list is updated to match.
    EXPECT_TRUE(model.setData(model.index(0, 0), "pier.txt", Qt::EditRole));
    EXPECT_TRUE(fs::exists(dir / "pier.txt.jpg"));
    EXPECT_EQ(model.index(0, 0).data().toString(), "pier.txt.jpg");
    EXPECT_EQ(browser.Paths()[0], dir / "pier.txt.jpg");
}

// The keys act on the chosen files as in the thumbnails.
TEST_F(FilesList, DeleteCutCopyAndPasteActOnTheChosenFilesAsInTheThumbnails) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WriteFile(dir / name);
    fs::create_directories(dir.path() / "target");
    CImgThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    CFilesList list(&browser);
    list.Fill();
    // Selects only the row whose name matches, clearing any other selection.
    auto choose = [&](const char* name) {
        for (int row = 0; row < list.Model()->rowCount(); ++row)
            if (list.Model()->index(row, 0).data().toString() == name)
                list.selectionModel()->select(
                    list.Model()->index(row, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    // Sends the key straight to the list and reports whether the list accepted it.
    auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&list, &event);
        return event.isAccepted();
    };
    // Cut in the list, pasted in another folder's browser: the file moves.
    choose("a.jpg");
    EXPECT_TRUE(press(Qt::Key_X, Qt::ControlModifier));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    // IsCutData tells cut data from copied data. Paste in another browser then moves the file
    // rather than copying it.
    EXPECT_TRUE(CThumbsBrowser::IsCutData(data));
    EXPECT_EQ(data->urls().value(0).toLocalFile().toStdString(), dir / "a.jpg");
    CImgThumbsBrowser target(builder);
    target.OpenFolder("0," + (dir.path() / "target").string());
    EXPECT_TRUE(target.Paste());
    EXPECT_TRUE(fs::exists(dir.path() / "target/a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    // Copy: the file, not its name's text.
    browser.ReadFolder();
    list.Fill();
    choose("b.jpg");
    EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier));
    data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_FALSE(CThumbsBrowser::IsCutData(data));
    EXPECT_EQ(data->urls().value(0).toLocalFile().toStdString(), dir / "b.jpg");
    // Delete moves the chosen file to the trash.
    choose("c.jpg");
    // Delete removes only c.jpg. b.jpg, which was only copied, is still there.
    EXPECT_TRUE(press(Qt::Key_Delete, Qt::NoModifier));
    EXPECT_FALSE(fs::exists(dir / "c.jpg"));
    EXPECT_TRUE(fs::exists(dir / "b.jpg"));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FilesList, ContextMenuBySelectionWithPasteOnlyForFiles) {
    WriteFile(dir / "a.jpg");
    WriteFile(dir / "b.jpg");
    CImgThumbsBrowser browser(builder);
    browser.OpenFolder("0," + dir.path().string());
    CFilesList list(&browser);
    list.Fill();
    // The menu built for a list with no selection carries one object name, and a full selection
    // carries another.
    auto menu = browser.CreateContextMenu(&list);
    EXPECT_EQ(menu->objectName(), "142");
    QAction* paste = nullptr;
    for (QAction* a : menu->actions())
        if (a->objectName() == "57637")
            paste = a;
    ASSERT_TRUE(paste);
    // Paste is disabled because the clipboard, emptied in SetUp, holds no files.
    EXPECT_FALSE(paste->isEnabled());
    list.selectAll();
    EXPECT_EQ(browser.CreateContextMenu(&list)->objectName(), "146");
}

TEST_F(FilesList, DetailsListScreenshot) {
    OVH_REQUIRE_PHOTOS();
    // A real builder reads the actual photos, so the Image Size text here comes from decoding
    // rather than from GiveSize.
    CThumbsBuilderThreads realBuilder;
    for (const char* name : {"boat1.jpg", "boat2.jpg", "boat3.jpg", "boat4.jpg"})
        fs::copy_file(TestData::Photo(std::string("boat-row/") + name), dir.path() / name);
    CImgThumbsBrowser browser(realBuilder);
    browser.SetSortMode(0);
    browser.OpenFolder("0," + dir.path().string());
    ASSERT_TRUE(realBuilder.WaitIdle(30000));
    CFilesList list(&browser);
    list.resize(640, 200);
    list.Fill();
    browser.SelectItem(1);
    const std::vector<std::string> sizes = Column(list, 1);
    // The size text of the first row must include its bit depth.
    EXPECT_NE(sizes[0].find("bits"), std::string::npos) << sizes[0];
    SaveScreenshot(&list, "browser_details_list");
    // Locals are destroyed in reverse order, so the builder declared first would outlive the
    // browser and list. Stopping it here ends its threads while both still exist.
    realBuilder.Stop();
}
