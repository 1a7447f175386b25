// The file-properties list and the "Image info" dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>

#include "BrowserHost.h"
#include "CJFIFDlg.h"
#include "ExifFixture.h"
#include "Screenshot.h"
#include "TestData.h"

using namespace Fixture;

namespace {

// Stands in as the browser host: HasBrowserSelection reports the public selection flag, so a test
// can set it to false and check that the dialog then leaves out the image and EXIF groups.
class SelectionHost : public IBrowserHost {
public:
    bool HasBrowserSelection() override { return selection; }
    bool selection = true;
};

// SetUp installs this fixture's host before any dialog is built, and TearDown clears it with
// nullptr, so every dialog in a test reads this host's selection flag. dir gives each test its own
// scratch folder for files.
class ImageInfo : public ::testing::Test {
protected:
    void SetUp() override { SetBrowserHost(&host); }
    void TearDown() override { SetBrowserHost(nullptr); }

    // Reads column 0 of each top-level row in list order, group headers included. Rows hidden
    // under a collapsed group are not top-level items, so they drop out of the result.
    static QStringList Captions(const CFilePropDlg& dlg) {
        QStringList rows;
        for (int i = 0; i < dlg.List()->topLevelItemCount(); ++i)
            rows << dlg.List()->topLevelItem(i)->text(0);
        return rows;
    }
    // Returns column 1 of the first row whose caption matches. "<absent>" tells a missing row
    // apart from a row whose value is an empty string.
    static QString ValueOf(const CFilePropDlg& dlg, const QString& caption) {
        for (int i = 0; i < dlg.List()->topLevelItemCount(); ++i)
            if (dlg.List()->topLevelItem(i)->text(0) == caption)
                return dlg.List()->topLevelItem(i)->text(1);
        return "<absent>";
    }

    SelectionHost host;
    TestData::ScratchDir dir;
};

}  // namespace

// 1536 / 1024 = 1.5 gives "1.50KB". 1024000 bytes is exactly 1000 KB, so the unit moves up:
// 1024000 / 1048576 ≈ 0.977 gives "0.98MB". Zero bytes still prints in KB.
TEST_F(ImageInfo, SizeTextsChangeUnitAtOneThousand) {
    EXPECT_EQ(CFilePropDlg::SizeText(1536), "1.50KB");
    EXPECT_EQ(CFilePropDlg::SizeText(1024000), "0.98MB");
    EXPECT_EQ(CFilePropDlg::SizeText(0), "0.00KB");
    EXPECT_EQ(CFilePropDlg::SizeText(1024ull * 1024 * 1024 * 3), "3.00GB");
}

// With more than one file, only the count row and the summed size appear: 1024 + 512 = 1536 bytes,
// which is 1.50KB.
TEST_F(ImageInfo, SeveralFilesGiveTheirCountAndSizeOnly) {
    WriteFile(dir / "a.jpg", Bytes(1024, 1));
    WriteFile(dir / "b.jpg", Bytes(512, 1));
    CJFIFDlg dlg("");
    dlg.Properties().FillFromFiles({dir / "a.jpg", dir / "b.jpg"}, false);
    EXPECT_EQ(Captions(dlg.Properties()), (QStringList{"Total Files", "Size"}));
    EXPECT_EQ(ValueOf(dlg.Properties(), "Total Files"), "2");
    EXPECT_EQ(ValueOf(dlg.Properties(), "Size"), "1.50KB");
}

TEST_F(ImageInfo, CameraPhotoShowsTheThreeGroupsWhichCollapse) {
    const std::string path = dir / "IMG_0001.JPG";
    CameraOptions held;
    held.orientation = 6;  // the camera was held upright: 64 x 48 stored, shown 48 x 64
    WriteFile(path, CameraJpeg(held));
    CJFIFDlg dlg(path);
    CFilePropDlg& props = dlg.Properties();
    // Taken once before any group is collapsed, so the rows list covers all three expanded groups.
    const QStringList rows = Captions(props);
    for (const char* caption : {"File", "Name", "Location", "Size", "Modified", "Image Attributes", "Format",
                                "Dimensions", "Bit Depth", "EXIF Metadata", "Manufacturer", "Exposure time"})
        EXPECT_TRUE(rows.contains(caption)) << caption;
    EXPECT_EQ(ValueOf(props, "Name"), "IMG_0001.JPG");
    EXPECT_EQ(ValueOf(props, "Location"), QString::fromStdString(dir.path().string() + "/"));
    // The shown size is 48 × 64 = 3072 pixels, about 0.003 MP, which rounds to 0.0.
    EXPECT_EQ(ValueOf(props, "Dimensions"), "48x64 (0.0 MP)");
    EXPECT_EQ(ValueOf(props, "Bit Depth"), "24");
    EXPECT_EQ(ValueOf(props, "Orientation of image"), "90 left");
    EXPECT_FALSE(rows.contains("Y and C positioning"));  // empty texts are not shown

    // Full row count with every group open. After both groups are collapsed and opened again, the
    // count must come back to this value.
    const int all = props.List()->topLevelItemCount();
    // Activating a group's header row toggles that group. Collapsing File hides its value rows but
    // leaves the EXIF rows shown.
    props.OnItemActivated(props.GroupRow(CFilePropDlg::GroupFile));
    EXPECT_FALSE(props.IsExpanded(CFilePropDlg::GroupFile));
    EXPECT_FALSE(Captions(props).contains("Name"));
    EXPECT_TRUE(Captions(props).contains("Manufacturer"));
    props.OnItemActivated(props.GroupRow(CFilePropDlg::GroupExif));
    EXPECT_FALSE(Captions(props).contains("Manufacturer"));
    EXPECT_TRUE(Captions(props).contains("EXIF Metadata"));
    props.OnItemActivated(props.GroupRow(CFilePropDlg::GroupFile));
    props.OnItemActivated(props.GroupRow(CFilePropDlg::GroupExif));
    EXPECT_EQ(props.List()->topLevelItemCount(), all);
    // A value row does nothing.
    props.OnItemActivated(1);
    // Activating row 1, a value row under File, must leave the row count unchanged.
    EXPECT_EQ(props.List()->topLevelItemCount(), all);
}

// With no browser selection, the same camera photo gives only the File group.
TEST_F(ImageInfo, OnlyTheFileGroupWithoutABrowserSelection) {
    host.selection = false;
    const std::string path = dir / "IMG_0001.JPG";
    CameraOptions held;
    held.orientation = 6;  // the camera was held upright: 64 x 48 stored, shown 48 x 64
    WriteFile(path, CameraJpeg(held));
    CJFIFDlg dlg(path);
    const QStringList rows = Captions(dlg.Properties());
    EXPECT_TRUE(rows.contains("File"));
    EXPECT_FALSE(rows.contains("Image Attributes"));
    EXPECT_FALSE(rows.contains("EXIF Metadata"));
}

TEST_F(ImageInfo, NoExifGroupForPlainOrDamagedFiles) {
    WriteFile(dir / "plain.jpg", EncodeJpeg(20, 10));
    // The EXIF directory cut short: the reader throws, the dialog still stands.
    Bytes cut = CameraJpeg();
    const size_t exifDir = Find(cut, {0x9A, 0x82, 0x05, 0x00});  // exposure time entry
    ASSERT_NE(exifDir, std::string::npos);
    // Nothing past the File group is checked for the damaged file, so this file shows that a
    // broken EXIF directory drops only the EXIF group.
    cut[exifDir - 1] = 0x7F;  // the entry count jumps past the block
    WriteFile(dir / "damaged.jpg", cut);
    WriteFile(dir / "notimage.jpg", {'n', 'o'});
    // All three files keep the File and Image Attributes groups. None of them gets an EXIF group,
    // whether it has no EXIF data, a broken directory, or is not an image at all.
    for (const char* name : {"plain.jpg", "damaged.jpg", "notimage.jpg"}) {
        CJFIFDlg dlg(dir / name);
        const QStringList rows = Captions(dlg.Properties());
        EXPECT_TRUE(rows.contains("File")) << name;
        EXPECT_TRUE(rows.contains("Image Attributes")) << name;
        EXPECT_FALSE(rows.contains("EXIF Metadata")) << name;
    }
    // A file no reader knows gets defined, empty attributes.
    CJFIFDlg dlg(dir / "notimage.jpg");
    // A two-byte non-image file gives an empty format and a 0x0 size.
    EXPECT_EQ(ValueOf(dlg.Properties(), "Format"), "");
    EXPECT_EQ(ValueOf(dlg.Properties(), "Dimensions"), "0x0 (0.0 MP)");
}

TEST_F(ImageInfo, CopyPutsEveryRowOrTheSelectedOnes) {
    WriteFile(dir / "a.jpg", Bytes(1536, 1));
    WriteFile(dir / "b.jpg", Bytes(10, 1));
    CJFIFDlg dlg("");
    CFilePropDlg& props = dlg.Properties();
    props.FillFromFiles({dir / "a.jpg", dir / "b.jpg"}, false);
    // The copy button is found by its object name. Clicking it writes every row to the clipboard
    // as caption, tab, value and CRLF.
    auto* copy = dlg.findChild<QPushButton*>("1043");
    ASSERT_TRUE(copy);
    copy->click();
    // The sizes sum to 1536 + 10 = 1546 bytes, and 1546 / 1024 ≈ 1.5098, so the value shows as
    // 1.51KB.
    EXPECT_EQ(QApplication::clipboard()->text(), "Total Files\t2\r\nSize\t1.51KB\r\n");

    host.selection = false;
    props.FillFromFiles({dir / "a.jpg"}, false);
    // Refilling with a single file lists the File group header first, with an empty value, and
    // then its rows.
    EXPECT_TRUE(props.RowsText().startsWith("File\t\r\nName\ta.jpg\r\n")) << props.RowsText().toStdString();
    // Once any row is selected, RowsText copies only the selected rows. Row 1 here is the Name
    // row.
    props.List()->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(props.RowsText(), "Name\ta.jpg\r\n");
}

TEST_F(ImageInfo, ScreenshotsOfOneAndTwoPhotos) {
    OVH_REQUIRE_PHOTOS();
    const std::string first = TestData::Photo("boat-row/boat1.jpg").string();
    const std::string second = TestData::Photo("boat-row/boat2.jpg").string();
    {
        CJFIFDlg dlg(first);
        dlg.show();
        QApplication::processEvents();
        const QStringList rows = Captions(dlg.Properties());
        EXPECT_TRUE(rows.contains("EXIF Metadata"));
        EXPECT_TRUE(rows.contains("Dimensions"));
        SaveScreenshot(&dlg, "image_info_one_photo");
    }
    {
        // The dialog is opened on one photo and then refilled with both, so the second screenshot
        // shows the several-files view. processEvents lets the shown dialog lay out before it is
        // captured.
        CJFIFDlg dlg(first);
        dlg.Properties().FillFromFiles({first, second}, false);
        dlg.show();
        QApplication::processEvents();
        SaveScreenshot(&dlg, "image_info_two_photos");
    }
}
