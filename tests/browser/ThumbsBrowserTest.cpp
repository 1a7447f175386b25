// The thumbnail browser model: what a folder read lists, the sort modes,
// the layout, the status texts, cache ageing and holds, and an offscreen
// pane drawing it in both views.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QWidget>

#include <unistd.h>

#include <filesystem>

#include "BrowserFixture.h"
#include "BrowserSettings.h"
#include "CImgThumbsBrowser.h"
#include "ExifFixture.h"
#include "Screenshot.h"
#include "TestData.h"
#include "TurnedCamera.h"
#include "TurnedJpeg.h"
#include "UprightQuarters.h"

using namespace BrowserFixture;
namespace fs = std::filesystem;

namespace {

class ThumbsBrowser : public ::testing::Test {
protected:
    // Each test starts from an empty thumbnail cache, so entries stored by an earlier test cannot
    // make a `Cached` check pass.
    void SetUp() override { ClearCache(); }
    void TearDown() override {
        // The builder is stopped before the cache is cleared, so no build still running can store
        // an entry after the clear.
        builder.Stop();
        ClearCache();
    }
    std::string Open(CThumbsBrowser& browser) {
        // The folder is passed as the string "0," followed by its path.
        browser.OpenFolder("0," + dir.path().string());
        return dir.path().string();
    }
    // Gives the bare file names in listing order, so expectations do not depend on the scratch
    // folder's location.
    std::vector<std::string> Names(const CThumbsBrowser& browser) const {
        std::vector<std::string> names;
        for (const CItem& item : browser.Items())
            names.push_back(fs::path(item.path).filename().string());
        return names;
    }

    SettingsGuard settings;
    RecordingHost host;
    TestData::ScratchDir dir;
    LoadScript script;
    // `builder` is declared after `script` because its factory lambda reads `script`. Members are
    // built in declaration order and destroyed in reverse, so `script` outlives every
    // `ScriptedItem` the builder makes.
    CThumbsBuilderThreads builder{[this] { return std::make_shared<ScriptedItem>(script); }};
};

}  // namespace

TEST_F(ThumbsBrowser, ReadingListsReadableFilesOfSixteenBytesOrMore) {
    // Exactly 16 bytes is listed and 15 is not. The text file, and the folder named like a
    // picture, are also left out. The upper-case `.PNG` is listed. The total is 16 + 100 + 100 =
    // 216.
    WriteFile(dir / "a.jpg", 16);
    WriteFile(dir / "short.jpg", 15);
    WriteFile(dir / "notes.txt", 100);
    WriteFile(dir / "b.PNG", 100);
    WriteFile(dir / std::string("caf\xe9 \\ n.jpg"), 100);  // Latin-1 bytes and a backslash
    fs::create_directory(dir / "folder.jpg");
    CThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    Open(browser);
    EXPECT_EQ(Names(browser), (std::vector<std::string>{"a.jpg", "b.PNG", std::string("caf\xe9 \\ n.jpg")}));
    EXPECT_EQ(browser.TotalSize(), 216.0);
    EXPECT_EQ(browser.Paths().size(), 3u);
    // The builder got the listed paths, the odd name as the same bytes.
    ASSERT_TRUE(builder.WaitIdle(5000));
    EXPECT_TRUE(Cached(dir / std::string("caf\xe9 \\ n.jpg")));
}

TEST_F(ThumbsBrowser, ACopyNotYetInPlaceIsNotListed) {
    // A paste into the shown folder writes each file under a temporary name
    // first; the folder is read again meanwhile.
    WriteFile(dir / "a.jpg", 100);
    // Only a temporary name carrying this process's id is hidden. The one with "x" in place of a
    // process id is listed, and sorts first because '.' comes before 'a'.
    WriteFile(dir / (".ovh-copy-" + std::to_string(::getpid()) + "-b.jpg"), 100);
    WriteFile(dir / ".ovh-copy-x-c.jpg", 100);
    CThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    Open(browser);
    EXPECT_EQ(Names(browser), (std::vector<std::string>{".ovh-copy-x-c.jpg", "a.jpg"}));
}

TEST_F(ThumbsBrowser, ManyFilesFromFortyOne) {
    // 40 is the largest count that still gives `ManyFiles()` false, and 41 the first that gives
    // true.
    for (int n : {40, 41}) {
        TestData::ScratchDir folder;
        for (int i = 0; i < n; ++i)
            WriteFile(folder / ("IMG_" + std::to_string(i) + ".jpg"));
        CThumbsBrowser browser(builder);
        browser.OpenFolder("0," + folder.path().string());
        EXPECT_EQ(browser.ItemCount(), n);
        EXPECT_EQ(browser.ManyFiles(), n > 40) << n;
    }
}

TEST_F(ThumbsBrowser, UnreadableOrMissingFolderListsNothing) {
    WriteFile(dir / "a.jpg");
    CThumbsBrowser browser(builder);
    browser.OpenFolder("0," + (dir / "missing"));
    EXPECT_EQ(browser.ItemCount(), 0);
    // With no permissions the folder cannot be read, unless the test runs with rights that read
    // anything. Permissions are restored before any skip, so the scratch folder can still be
    // removed.
    fs::permissions(dir.path(), fs::perms::none);
    Open(browser);
    const bool readsAnyFolder = ::access(dir.path().c_str(), R_OK) == 0;
    fs::permissions(dir.path(), fs::perms::owner_all);
    if (readsAnyFolder)
        GTEST_SKIP() << "running with permissions that read any folder";
    EXPECT_EQ(browser.ItemCount(), 0);
}

TEST_F(ThumbsBrowser, ReReadingKeepsTheSelectionOfFilesStillThere) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WriteFile(dir / name);
    CThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    Open(browser);
    browser.SetSelected(0, true);
    browser.SetSelected(2, true);
    fs::remove(dir / "a.jpg");
    // After `a.jpg` goes, `c.jpg` moves from index 2 to 1, so the range follows it to 1-1. The
    // selection of the removed file is dropped.
    browser.ReadFolder();
    std::vector<std::string> selected;
    browser.GetSelectedFiles(selected);
    EXPECT_EQ(selected, std::vector<std::string>{dir / "c.jpg"});
    int first, last;
    browser.GetSelectionRange(first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
}

// The chosen files are found by look-up, not by a pass over the listing:
// they still come in the listing's order, and follow a re-sort and a rename.
TEST_F(ThumbsBrowser, SelectedFilesFollowTheListingOrderThroughSortAndRename) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        WriteFile(dir / name);
    CThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    Open(browser);
    auto selected = [&] {
        std::vector<std::string> files;
        browser.GetSelectedFiles(files);
        std::vector<std::string> names;
        for (const std::string& file : files)
            names.push_back(fs::path(file).filename().string());
        int first, last;
        browser.GetSelectionRange(first, last);
        // The range is appended as "first-last", so an empty selection shows as "-1--1".
        names.push_back(std::to_string(first) + "-" + std::to_string(last));
        return names;
    };
    EXPECT_EQ(selected(), (std::vector<std::string>{"-1--1"}));
    browser.SetSelected(3, true);
    browser.SetSelected(1, true);
    EXPECT_EQ(selected(), (std::vector<std::string>{"b.jpg", "d.jpg", "1-3"}));
    // Setting descending and then the mode re-sorts to e, d, c, b, a. This puts d at 1 and b at 3,
    // and the range stays 1-3.
    browser.SetSortDescending(true);
    browser.SetSortMode(0);
    EXPECT_EQ(selected(), (std::vector<std::string>{"d.jpg", "b.jpg", "1-3"}));
    // The new name "f" keeps the `.jpg` extension. The entry keeps its index 3, since the range
    // stays 1-3, and it is not re-sorted even though f would come first descending.
    ASSERT_TRUE(browser.RenameFile(dir / "b.jpg", "f"));
    EXPECT_EQ(selected(), (std::vector<std::string>{"d.jpg", "f.jpg", "1-3"}));
    fs::remove(dir / "d.jpg");
    // Re-reading sorts f, e, c, a descending, so `f.jpg` is at index 0.
    browser.ReadFolder();
    EXPECT_EQ(selected(), (std::vector<std::string>{"f.jpg", "0-0"}));
}

TEST_F(ThumbsBrowser, SortModesAndTheirTieBreaks) {
    auto item = [](const std::string& path, double size, time_t written, time_t created = 0) {
        CItem i;
        i.path = path;
        i.size = size;
        i.written = written;
        i.created = created;
        i.infoRead = 1;
        return i;
    };
    struct Case {
        int mode;
        CItem a, b;
        int expected;  // sign of compare(a, b)
    };
    // Mode 7 compares the numbers in the names (2 < 10) and falls back to the full path when they
    // are equal. Mode 0 compares only the file name, ignoring case. Mode 2 compares write times
    // with a name tie-break. Mode 1 decides by creation time when write times are equal. Mode 4
    // compares extensions. Mode 6 compares sizes. Mode 5 gives 0 without thumbnails, even for
    // different names.
    const Case cases[] = {
        {7, item("/x/IMG_0002.JPG", 1, 1), item("/x/DSC_0010.JPG", 1, 1), -1},
        {7, item("/b/IMG_0002.JPG", 1, 1), item("/a/DSC_0002.JPG", 1, 1), 1},  // equal numbers: path
        {0, item("/x/b.jpg", 1, 1), item("/y/A.jpg", 1, 1), 1},
        {0, item("/x/a.jpg", 1, 1), item("/y/A.JPG", 1, 1), 0},
        {2, item("/x/a.jpg", 1, 5), item("/x/b.jpg", 1, 3), 1},
        {2, item("/x/a.jpg", 1, 3), item("/x/b.jpg", 1, 3), -1},
        {1, item("/x/a.jpg", 1, 3, 9), item("/x/b.jpg", 1, 3, 2), 1},
        {4, item("/x/z.bmp", 1, 1), item("/x/a.png", 1, 1), -1},
        {4, item("/x/z.jpg", 1, 1), item("/x/a.JPG", 1, 1), 1},
        {6, item("/x/a.jpg", 10, 1), item("/x/b.jpg", 20, 1), -1},
        {5, item("/x/a.jpg", 1, 1), item("/x/b.jpg", 1, 1), 0},  // no thumbnails: both 0
    };
    // Only the sign is checked, so any magnitude `Compare` returns is accepted. Descending must
    // flip every sign, and ties stay 0.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (bool descending : {false, true}) {
        for (const Case& c : cases)
            EXPECT_EQ(sign(CThumbsListing::Compare(c.mode, c.a, c.b, descending, {})),
                      descending ? -c.expected : c.expected)
                << "mode " << c.mode << " " << c.a.path << " " << c.b.path << " descending " << descending;
    }
}

TEST_F(ThumbsBrowser, SortModeComesFromTheProfileAndOrdersTheList) {
    WriteFile(dir / "DSC_0010.jpg", 300);
    WriteFile(dir / "IMG_0002.jpg", 100);
    WriteFile(dir / "abc_0005.jpg", 200);
    CThumbsBrowser browser(builder);
    // The default mode 7 comes from the profile. It orders by the number in the name: 2, 5, 10.
    EXPECT_EQ(browser.SortMode(), 7);
    Open(browser);
    EXPECT_EQ(Names(browser), (std::vector<std::string>{"IMG_0002.jpg", "abc_0005.jpg", "DSC_0010.jpg"}));
    browser.SetSortMode(6);
    // Mode 6 sorts by size, 100 < 200 < 300, which happens to match the number order.
    EXPECT_EQ(Names(browser), (std::vector<std::string>{"IMG_0002.jpg", "abc_0005.jpg", "DSC_0010.jpg"}));
    browser.SetSortMode(0);
    // Mode 0 sorts by name ignoring case: abc, DSC, IMG.
    EXPECT_EQ(Names(browser), (std::vector<std::string>{"abc_0005.jpg", "DSC_0010.jpg", "IMG_0002.jpg"}));
    // The picture date is asked for: a folder sorts by name.
    browser.SetSortDescending(true);
    browser.SetSortMode(3);
    // None of these files has a picture date, so mode 3 falls back to names. Descending, that
    // gives IMG, DSC, abc.
    EXPECT_EQ(Names(browser), (std::vector<std::string>{"IMG_0002.jpg", "DSC_0010.jpg", "abc_0005.jpg"}));
    EXPECT_EQ(browser.Paths()[0], dir / "IMG_0002.jpg");
}

TEST_F(ThumbsBrowser, GridAndListLayout) {
    for (int i = 0; i < 7; ++i)
        WriteFile(dir / ("IMG_" + std::to_string(i) + ".jpg"));
    CThumbsBrowser browser(builder);
    Open(browser);
    g_nThumbnailSize = 100;  // cells of 232 x 197
    g_bThumbsListMode = 0;
    // 700 / 232 fits 3 columns. A view narrower than a cell still gets 1.
    EXPECT_EQ(browser.GetColumns(700), 3);
    EXPECT_EQ(browser.GetColumns(100), 1);
    // x = W c / C + (W / C - cx) / 2, y = cy r
    EXPECT_EQ(browser.GetItemPosition(0, 700), QPoint(0, 0));
    // For item 4, row 1 and column 1: x = 700 / 3 + (233 - 232) / 2 = 233 + 0 = 233, and y = 197.
    EXPECT_EQ(browser.GetItemPosition(4, 700), QPoint(700 * 1 / 3, 197));
    // An index past the end is clamped to the last item, 6.
    EXPECT_EQ(browser.GetItemPosition(99, 700), browser.GetItemPosition(6, 700));
    EXPECT_EQ(browser.GetItemRect(4, 700), QRect(QPoint(233, 197), QSize(232, 197)));
    // The caption is the bottom 20 pixels of the cell: 197 - 20 = 177.
    EXPECT_EQ(browser.GetCaptionRect(0, 700), QRect(0, 177, 232, 20));
    // The point (240, 200) falls in column 1 (233..464) and row 1, giving 1 * 3 + 1 = 4. With a
    // scroll of 97, y = 100 + 97 = 197 lands in the same row. Column 2 of row 3 would be index 11,
    // past the last item, so it gives -1.
    EXPECT_EQ(browser.HitTest({240, 200}, 700, {}), 4);
    EXPECT_EQ(browser.HitTest({240, 100}, 700, {0, 97}), 4);
    EXPECT_EQ(browser.HitTest({600, 600}, 700, {}), -1);
    EXPECT_EQ(browser.GetPathAt({240, 200}, 700, {}), browser.Paths()[4]);
    // Item 6 is in row 2, whose bottom is 591. Showing it in a 300-high view scrolls to 291. Item
    // 0 above a scroll of 400 scrolls back to 0.
    EXPECT_EQ(browser.EnsureVisible(6, {700, 300}, {}), QPoint(0, 2 * 197 + 197 - 300));
    EXPECT_EQ(browser.EnsureVisible(0, {700, 300}, {0, 400}), QPoint(0, 0));
    // 7 items in 3 columns need 3 rows: 3 * 197 = 591 high.
    EXPECT_EQ(browser.ContentSize(700), QSize(700, 3 * 197));

    g_bThumbsListMode = 1;
    // List rows are laid out to the width set here, one per line, below a top margin of
    // `kListTopMargin`. A point inside that margin hits nothing.
    browser.SetListRowWidth(700);
    const QSize row = browser.GetItemCellSize();
    EXPECT_EQ(browser.GetColumns(700), 1);
    EXPECT_EQ(browser.GetItemPosition(2, 700), QPoint(0, 2 * row.height() + kListTopMargin));
    EXPECT_EQ(browser.HitTest({10, kListTopMargin - 1}, 700, {}), -1);
    EXPECT_EQ(browser.HitTest({10, kListTopMargin + row.height() + 1}, 700, {}), 1);
    EXPECT_EQ(browser.GetRowRect(1, 700, {}).top(), kListTopMargin + row.height());
}

TEST_F(ThumbsBrowser, StatusTextsCountAndSizes) {
    struct Case {
        double bytes;
        const char* text;
    };
    // Each unit divides by 1024 and switches to the next unit once a value reaches 1000. So 1000
    // KB shows as 1000 / 1024 = 0.98MB.
    for (const Case& c : {Case{512, "0.50KB"}, Case{999.0 * 1024, "999.00KB"}, Case{1000.0 * 1024, "0.98MB"},
                          Case{999.0 * 1024 * 1024, "999.00MB"}, Case{1000.0 * 1024 * 1024, "0.98GB"}})
        EXPECT_EQ(CThumbsBrowser::SizeText(c.bytes), c.text) << c.bytes;

    WriteFile(dir / "a.jpg", 1024);
    WriteFile(dir / "b.jpg", 2048);
    CThumbsBrowser browser(builder);
    browser.SetSortMode(0);
    Open(browser);
    // Opening the folder reports six fields: the file count, the total 1024 + 2048 = 3072 bytes =
    // 3.00KB, and four empty fields.
    EXPECT_EQ(host.Status(), (std::vector<std::string>{"Total 2 files", "3.00KB", "", "", "", ""}));
    browser.SetSelected(0, true);
    // With one file selected, field 1 is empty, field 2 is that file's size, field 3 is non-empty
    // and field 4 is its name. Selecting both fills field 1 with the selected total, 3.00KB.
    auto texts = browser.StatusTexts();
    EXPECT_EQ(texts[0], "1 of 2 files selected");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], "1.00KB");
    EXPECT_FALSE(texts[3].empty());
    EXPECT_EQ(texts[4], "a.jpg");
    browser.SelectAll();
    texts = browser.StatusTexts();
    EXPECT_EQ(texts[0], "2 of 2 files selected");
    EXPECT_EQ(texts[1], "3.00KB");
}

TEST_F(ThumbsBrowser, AgeingAtTheFirstBrowserDropsOldAndVanishedEntries) {
    const std::time_t now = 1700000000;
    const auto add = [](const std::string& path, int days) {
        auto item = std::make_shared<CPaletteItemImg>();
        // Each entry's last use is its day count plus one hour before the fixed `now`, so the
        // result never sits on an exact day boundary.
        item->m_lastUse = now - static_cast<std::time_t>(days) * 86400 - 3600;
        StoreThumbCache(path, item);
    };
    const std::string kept = WriteFile(dir / "kept.jpg"), old = WriteFile(dir / "old.jpg");
    add(kept, 30);
    add(old, 31);
    add(dir / "vanished.jpg", 0);
    // An entry 30 days and an hour old stays, while 31 days and an hour is dropped. An entry whose
    // file does not exist is dropped whatever its age.
    CThumbsBrowser::AgeThumbCache(now);
    EXPECT_TRUE(Cached(kept)) << "exactly 30 days stays";
    EXPECT_FALSE(Cached(old));
    EXPECT_FALSE(Cached(dir / "vanished.jpg"));

    // Above 1800 entries the ten-day rule applies too.
    ClearCache();
    for (int i = 0; i < 1801; ++i)
        add(WriteFile(dir / ("f" + std::to_string(i) + ".jpg"), 16), i == 0 ? 11 : 10);
    CThumbsBrowser::AgeThumbCache(now);
    EXPECT_FALSE(Cached(dir / "f0.jpg"));
    EXPECT_TRUE(Cached(dir / "f1.jpg"));
}

TEST_F(ThumbsBrowser, EachBrowserReleasesItsCacheHoldOnce) {
    const int before = ThumbCacheUsers();
    auto first = std::make_unique<CThumbsBrowser>(builder);
    {
        CThumbsBrowser second(builder);
        // Each browser adds one hold on the cache when constructed.
        EXPECT_EQ(ThumbCacheUsers(), before + 2);
        second.ReleaseThumbCache();
        // A second release has no effect. Destroying `second` after its own release does not drop
        // the count again either.
        second.ReleaseThumbCache();
        EXPECT_EQ(ThumbCacheUsers(), before + 1) << "a second release takes nobody else's hold";
    }
    EXPECT_EQ(ThumbCacheUsers(), before + 1);
    first.reset();
    EXPECT_EQ(ThumbCacheUsers(), before);
}

TEST_F(ThumbsBrowser, LockItemsNestsAndCancelWorkReturns) {
    CThumbsBrowser browser(builder);
    browser.LockItems();
    browser.LockItems();
    // `LockItems` nests through a global depth, and each `UnlockItems` takes off one level.
    EXPECT_EQ(g_nItemsLockDepth, 2);
    browser.UnlockItems();
    browser.UnlockItems();
    EXPECT_EQ(g_nItemsLockDepth, 0);
    browser.CancelWork();  // nothing runs: passes at once
    browser.CancelWork();
}

TEST_F(ThumbsBrowser, PaneShowsThumbnailsAsTheyArriveInGridAndList) {
    // A real builder decodes the pictures, unlike the scripted one in the fixture.
    CThumbsBuilderThreads realBuilder;
    for (int i = 0; i < 5; ++i)
        Fixture::WriteFile(dir / ("IMG_000" + std::to_string(i) + ".JPG"), Fixture::CameraJpeg());
    // The 100-byte file cannot be decoded, so only the five camera pictures count toward `ready`.
    WriteFile(dir / "IMG_0009.JPG", 100);  // not a picture: its placeholder stays
    g_nThumbnailSize = 57;
    g_bThumbsListMode = 0;
    CImgThumbsBrowser browser(realBuilder);
    Pane pane(browser);
    Open(browser);
    ASSERT_TRUE(realBuilder.WaitIdle(20000));
    // Events are processed so the pane receives the notifications queued by the builder threads
    // before `ready` is read.
    QCoreApplication::processEvents();
    EXPECT_GE(pane.ready.load(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Cached(dir / ("IMG_000" + std::to_string(i) + ".JPG"))) << i;
    browser.SetSelected(1, true);
    SaveScreenshot(&pane, "thumbs_browser_grid");

    g_bThumbsListMode = 1;
    // The list view needs the row width set to the pane's width before it is drawn.
    browser.SetListRowWidth(pane.width());
    SaveScreenshot(&pane, "thumbs_browser_list");
    realBuilder.Stop();
}

// Photos the camera turned show upright in the pane, from the whole picture
// and from the preview a camera embeds (stored turned like the picture).
TEST_F(ThumbsBrowser, TurnedPhotosShowUpright) {
    CThumbsBuilderThreads realBuilder;
    // 1, 3, 6 and 8 are EXIF orientation values. Each gives two files: a turned whole picture, and
    // a camera picture whose 48 x 32 embedded preview is turned the same way. That makes 8 items.
    for (int tag : {1, 3, 6, 8}) {
        TurnedJpeg::WriteFile(dir / ("turned" + std::to_string(tag) + ".jpg"),
                              TurnedJpeg::TurnedPhoto(TurnedJpeg::Quarters(96, 64), tag));
        Fixture::WriteFile(
            dir / ("IMG_010" + std::to_string(tag) + ".JPG"),
            Fixture::TurnedCameraJpeg(tag, TurnedJpeg::Quarters(96, 64), TurnedJpeg::Quarters(48, 32)));
    }
    g_nThumbnailSize = 80;
    g_bThumbsListMode = 0;
    CImgThumbsBrowser browser(realBuilder);
    Pane pane(browser);
    Open(browser);
    ASSERT_TRUE(realBuilder.WaitIdle(20000));
    QCoreApplication::processEvents();
    EXPECT_GE(pane.ready.load(), 8);
    SaveScreenshot(&pane, "thumbs_browser_turned");
    const QImage shot = pane.grab().toImage();
    ASSERT_EQ(browser.Items().size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(
            UprightQuarters::Upright(shot, browser.GetItemRect(i, pane.width()).translated(-pane.m_scroll)))
            << browser.Items()[static_cast<std::size_t>(i)].path;
    realBuilder.Stop();
}
