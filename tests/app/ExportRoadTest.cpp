// The main road as a user walks it: the program started with the six boat
// photos, "2. Stitch", Start Stitching, "3. Export", "&Start", then the
// panorama exported to each format and opened in that format's own library.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <memory>

#include "CDlgOptions.h"
#include "CDlgProgressIndicator.h"
#include "CDlgSaving.h"
#include "CMySaveFileDlg.h"
#include "CommandIds.h"
#include "CustomDialogBar.h"
#include "CustomTabCtrl.h"
#include "DlgStitching.h"
#include "FrameEngineCallbacks.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "Profile.h"
#include "SamplePhotos.h"
#include "Screenshot.h"
#include "StartedProgram.h"
#include "UiServices.h"
#include "WaitForJobs.h"

namespace {

// Top-down rows of blue, green, red.
struct Picture {
    // Zero sizes with no bytes are what every reader returns when a file can't be opened or
    // decoded. The width and height assertions in the tests therefore catch a failed read before
    // any bytes are compared.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
};

Picture ReadPng(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return p;
    // Asking for BGR makes libpng convert whatever the file stores into the byte order Picture
    // keeps. PNG_IMAGE_SIZE then gives width * height * 3 bytes.
    image.format = PNG_FORMAT_BGR;
    p.bgr.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng pack the rows tightly, top row first. On failure an empty
    // Picture is returned instead of the partly filled buffer.
    if (!png_image_finish_read(&image, nullptr, p.bgr.data(), 0, nullptr))
        return {};
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    return p;
}

// mgr must stay the first member. error_exit receives a pointer to it and casts that pointer back
// to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

Picture ReadJpeg(const std::string& path) {
    Picture p;
    // Closed by its owner on every way out, the error jump's included.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return p;
    jpeg_decompress_struct cinfo{};
    JpegError error;
    cinfo.err = jpeg_std_error(&error.mgr);
    // libjpeg's default error_exit ends the process. This captureless handler jumps back to the
    // setjmp below instead, so a broken file only makes the read fail.
    error.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    // setjmp returns nonzero only when a libjpeg call after it reports an error. The decompressor
    // is then destroyed and an empty Picture returned.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_read_header(&cinfo, TRUE);
    // JCS_EXT_BGR is libjpeg-turbo's extension that writes pixels in the blue, green, red order
    // Picture uses.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    p.width = static_cast<int>(cinfo.output_width);
    p.height = static_cast<int>(cinfo.output_height);
    p.bgr.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline counts the rows already read, so each row lands at its own offset.
        // Example: row 2 of a 40-pixel-wide image starts at byte 2 * 40 * 3 = 240.
        JSAMPROW row = p.bgr.data() + static_cast<std::size_t>(cinfo.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

Picture ReadTiff(const std::string& path) {
    Picture p;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return p;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(w) * h);
    // libtiff converts any layout it supports into one 32-bit RGBA value per pixel, here top row
    // first. Each value is split back into three bytes and alpha is dropped. If the read fails,
    // width stays 0 and the Picture stays empty.
    if (TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        p.width = static_cast<int>(w);
        p.height = static_cast<int>(h);
        for (std::uint32_t v : rgba) {
            p.bgr.push_back(static_cast<std::uint8_t>(TIFFGetB(v)));
            p.bgr.push_back(static_cast<std::uint8_t>(TIFFGetG(v)));
            p.bgr.push_back(static_cast<std::uint8_t>(TIFFGetR(v)));
        }
    }
    TIFFClose(tiff);
    return p;
}

// Reads the file header and the 24-bit bottom-up rows itself.
Picture ReadBmp(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    // 54 bytes is the 14-byte file header plus the 40-byte info header. Below that, or without the
    // BM signature, the file is not read.
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M')
        return p;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    // The header fields read are: the offset of the pixel data (10), the width (18), the signed
    // height (22) and the bits per pixel (28).
    const std::uint32_t offset = u32(10);
    const auto width = static_cast<std::int32_t>(u32(18));
    const auto height = static_cast<std::int32_t>(u32(22));
    std::uint16_t bpp = 0;
    std::memcpy(&bpp, data.data() + 28, 2);
    if (bpp != 24 || width <= 0 || height == 0)
        return p;
    // BMP rows are padded to a multiple of 4 bytes. Example: width 41 needs 123 bytes, and (123 +
    // 3) / 4 * 4 = 124.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    const int rows = std::abs(height);
    // Every row must lie inside the file before any byte is copied, so a truncated file yields an
    // empty Picture rather than a partial one.
    if (offset + stride * rows > data.size())
        return p;
    p.width = width;
    p.height = rows;
    for (int y = 0; y < rows; ++y) {
        const int line = height > 0 ? rows - 1 - y : y;
        const char* row = data.data() + offset + stride * line;
        p.bgr.insert(p.bgr.end(), row, row + width * 3);
    }
    return p;
}

// The document's full-size result as top-down blue, green, red rows.
Picture FromElement(PanoramaLib::IPanoElement* element) {
    Picture p;
    p.width = element->GetWidth();
    p.height = element->GetHeight();
    // The element stores its rows bottom-up, so output row y reads element row height - 1 - y.
    // Only width * 3 bytes of each row are copied, which leaves out any padding the stride adds.
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row =
            element->GetBits() + static_cast<std::ptrdiff_t>(p.height - 1 - y) * element->GetStride();
        p.bgr.insert(p.bgr.end(), row, row + p.width * 3);
    }
    return p;
}

// The first value of a JPEG file's luminance quantisation table: 3 at
// quality 90, 40 at quality 20 (libjpeg's scaling of the standard table).
int JpegLuminanceQuant(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // Only the header is read. It holds the quantisation tables, so no decompression is started
    // before the decompressor is destroyed.
    jpeg_read_header(&info, TRUE);
    const int value = info.quant_tbl_ptrs[0] ? info.quant_tbl_ptrs[0]->quantval[0] : -1;
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return value;
}

// The result is the mean absolute difference per byte over all channels. Example: bytes 10 and 20
// against 13 and 20 give (3 + 0) / 2 = 1.5. b is indexed with a's size, so callers first assert
// that both pictures have the same width and height.
double MeanDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.bgr.size(); ++i)
        sum += std::abs(int(a.bgr[i]) - int(b.bgr[i]));
    return sum / static_cast<double>(a.bgr.size());
}

}  // namespace

TEST(ExportRoad, StitchRenderAndExportTheBoatRowToEveryFormat) {
    QTemporaryDir dir;
    // The profile and this stitching setting are written before the app is created, so it starts
    // with them.
    AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
    AppProfile::WriteProfileInt("STITCHING", "HorzVert", 1);
    // The JPEG quality chosen below is the user's setting: kept in the run's folder.
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    QStringList messages;
    // Every message the app shows is collected here instead. The test ends by expecting none.
    UiServices::SetMessageHandler([&](QWidget*, const QString& t, const QString&) { messages << t; });
    const std::vector<std::string> photos = SamplePhotos::BoatRow();
    COvHorizelApp app;
    CMainFrame& frame = StartShown(app, photos);

    // The save dialog is answered as a user would: a name typed, Save pressed.
    QString answerName;
    // dialogShot limits the save-dialog screenshot to the first export. optionsAsked and jpegAsked
    // count how often each dialog appeared.
    bool dialogShot = false;
    int optionsAsked = 0, jpegAsked = 0;
    const int lowQuality = 20;
    QTimer watcher;
    // A modal dialog runs its own event loop, and that loop still fires this timer. Polling the
    // active modal widget every 5 ms therefore answers each dialog while its exec() is running.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<CMySaveFileDlg*>(modal)) {
            if (!dialogShot) {
                dialogShot = true;
                // Pending events are delivered first, so the screenshot shows the dialog once it
                // has settled.
                TestSupport::DeliverQueuedEvents();
                SaveScreenshot(dialog, "export_save_dialog");
            }
            // As typed: the folder's listing must not keep an older selection.
            dialog->selectFile(answerName);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(answerName);
            // accept is queued so it runs from the dialog's own loop after this handler returns,
            // not inside the timer callback.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* options = qobject_cast<CDlgOptions*>(modal)) {
            ++optionsAsked;
            auto* show = options->findChild<QCheckBox*>(QString::number(CDlgOptions::kShowOptions));
            ASSERT_TRUE(show);
            // The box is clicked only when unchecked, so a second visit never turns the setting
            // off. The click lands near the box's left edge instead of on its label.
            if (!show->isChecked())
                QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(8, show->height() / 2));
            SaveScreenshot(options, "options_show_saving_options");
            QTest::mouseClick(options->findChild<QPushButton*>(QString::number(CDlgOptions::kOk)),
                              Qt::LeftButton);
        } else if (modal && modal->objectName() == "JpegOptions") {
            if (jpegAsked++ == 0) {
                TestSupport::DeliverQueuedEvents();
                SaveScreenshot(modal, "jpeg_options");
            }
            // Quality 20 is set every time the JPEG dialog appears. The test expects it only once,
            // for pano_low.jpg.
            modal->findChild<QSpinBox*>("quality")->setValue(lowQuality);
            QMetaObject::invokeMethod(modal, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The text is recorded so the final check can name any message that appeared. Yes is
            // pressed when offered, and any other box is simply accepted.
            messages << box->text();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    watcher.start(5);

    // Started with photos, the frame opens on task 2, the stitch page.
    ASSERT_EQ(frame.GetTask(), 2);
    CDlgStitching* stitch = frame.StitchBar()->StitchPage();
    // Poll refreshes the page first, so the start button's state reflects the photos that were
    // loaded.
    stitch->Poll();
    ASSERT_TRUE(stitch->StartButton()->isEnabled());
    QTest::mouseClick(stitch->StartButton(), Qt::LeftButton);
    WaitForJobs(frame.Document());
    TestSupport::DeliverQueuedEvents();
    COvHorizelDoc& doc = frame.Document();
    ASSERT_NE(doc.GetDisplayResult(), nullptr);

    // Before the full-size render, only Start is usable: Export and Save As stay disabled until a
    // full result exists.
    frame.Router().Execute(CmdId::TaskExport);
    WaitForJobs(frame.Document());
    ASSERT_EQ(frame.GetTask(), 3);
    CDlgSaving* page = frame.SavePage();
    ASSERT_TRUE(page->isVisible());
    frame.RefreshExportPage();
    EXPECT_TRUE(page->StartButton()->isEnabled());
    EXPECT_FALSE(page->ExportButton()->isEnabled());
    EXPECT_FALSE(frame.Router().Update(CmdId::FileSaveAs).enabled);
    EXPECT_EQ(page->AspectCombo()->itemText(0), "No crop");
    TestSupport::DeliverQueuedEvents();
    SaveScreenshot(&frame, "export_page_before_render");

    // Rendering flips the page: Export and Save become enabled, and Start is disabled because the
    // full result is current.
    QTest::mouseClick(page->StartButton(), Qt::LeftButton);
    WaitForJobs(frame.Document());
    TestSupport::DeliverQueuedEvents();
    ASSERT_TRUE(doc.IsFullResultCurrent());
    EXPECT_TRUE(page->ExportButton()->isEnabled());
    EXPECT_FALSE(page->StartButton()->isEnabled());
    EXPECT_TRUE(frame.Router().Update(CmdId::FileSave).enabled);
    SaveScreenshot(&frame, "export_page_after_render");
    EXPECT_EQ(frame.windowTitle(), "ORVEX Horizel 2") << "nothing saved yet";
    PanoramaLib::IPanoElement* full = doc.GetPlanarEngine()->GetFullResult();
    ASSERT_TRUE(full && full->IsValid());
    ASSERT_EQ(full->GetBpp(), 24);
    // Every exported file is compared against this picture, taken straight from the engine's full
    // result.
    const Picture expected = FromElement(full);
    EXPECT_GT(expected.width, 2 * expected.height) << "a row of six photos is wide";

    struct Format {
        const char* name;
        Picture (*read)(const std::string&);
        double tolerance;
    };
    // PNG, TIFF and BMP must reproduce every byte. JPEG may differ by up to 6 per byte on average.
    const Format formats[] = {{"pano.png", &ReadPng, 0.0},
                              {"pano.jpg", &ReadJpeg, 6.0},
                              {"pano.tif", &ReadTiff, 0.0},
                              {"pano.bmp", &ReadBmp, 0.0}};
    for (const Format& format : formats) {
        // answerName is set before the click because the watcher reads it when the save dialog
        // opens.
        answerName = dir.path() + "/" + format.name;
        QTest::mouseClick(page->ExportButton(), Qt::LeftButton);
        WaitForJobs(doc);
        TestSupport::DeliverQueuedEvents();
        // Each export sets the document's path to the file just written and clears its modified
        // flag, while the window title stays the same.
        EXPECT_EQ(doc.GetPathName(), answerName.toStdString()) << format.name;
        EXPECT_EQ(frame.windowTitle(), "ORVEX Horizel 2");
        EXPECT_FALSE(doc.IsModified()) << format.name;
        const Picture written = format.read(answerName.toStdString());
        ASSERT_EQ(written.width, expected.width) << format.name;
        ASSERT_EQ(written.height, expected.height) << format.name;
        EXPECT_LE(MeanDifference(written, expected), format.tolerance) << format.name;
    }
    // With saving options off, none of the four exports showed the JPEG dialog.
    EXPECT_EQ(jpegAsked, 0) << "saving options are off by default";

    // "&Show saving options" on: the JPEG export first shows the converter's
    // settings, and the file is written with the quality chosen there.
    frame.Router().Execute(CmdId::AppOptions);
    // The options command opens CDlgOptions, where the watcher turns the setting on and presses
    // OK.
    EXPECT_EQ(optionsAsked, 1);
    answerName = dir.path() + "/pano_low.jpg";
    QTest::mouseClick(page->ExportButton(), Qt::LeftButton);
    WaitForJobs(doc);
    TestSupport::DeliverQueuedEvents();
    EXPECT_EQ(jpegAsked, 1);
    // pano.jpg was written in the loop above without the dialog, pano_low.jpg after it.
    EXPECT_EQ(JpegLuminanceQuant(dir.path().toStdString() + "/pano.jpg"), 3) << "quality 90";
    EXPECT_EQ(JpegLuminanceQuant(answerName.toStdString()), 40) << "quality 20";
    // The low-quality file must be less than half the size of the first one.
    EXPECT_LT(QFileInfo(answerName).size() * 2, QFileInfo(dir.path() + "/pano.jpg").size());

    EXPECT_TRUE(dialogShot);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    // Saved: quitting asks nothing.
    EXPECT_TRUE(doc.SaveModified());
    watcher.stop();
    app.ExitInstance();
    UiServices::SetMessageHandler(nullptr);
    // The variable is removed if it was empty before, and otherwise set back to its old value.
    if (configBefore.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configBefore);
}

// Every edit of the export page keeps its height and every control lies inside
// the page, before and after a print product is chosen ("Send to web..."
// shows, the product's name widens the combo): without a result, and after
// "3. Export" stitched two photos, when the printer's description came late.
TEST(ExportRoad, ProductChoiceKeepsEveryControlWhole) {
    // The same checks run twice: once with no photos, and once with two photos that the export
    // task stitches itself.
    for (const bool withPhotos : {false, true}) {
        SCOPED_TRACE(withPhotos ? "after the export task's stitch" : "without photos");
        QTemporaryDir dir;
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        const QByteArray dataBefore = qgetenv("XDG_DATA_HOME");
        // Redirecting XDG_DATA_HOME makes the app read the aspect.xml written below, which
        // describes a single print product.
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        QDir(dir.path()).mkpath("ORVEXQXLOGS");
        {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the app starts and reads it.
            std::ofstream(dir.path().toStdString() + "/ORVEXQXLOGS/aspect.xml")
                << "<PRODUCT w=\"30\" h=\"10\" oms_id=\"5\" name=\"Panorama poster 30 x 10 cm\"/>\n";
        }
        QStringList messages;
        UiServices::SetMessageHandler([&](QWidget*, const QString& t, const QString&) { messages << t; });
        COvHorizelApp app;
        CMainFrame& frame =
            StartShown(app, withPhotos ? SamplePhotos::BoatRow(2) : std::vector<std::string>{});
        CCustomTabCtrl* tabs = frame.TaskBar()->Tabs();
        // Tab index 2 is the third task, which the next assertion confirms by expecting task 3.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        WaitForJobs(frame.Document());
        TestSupport::DeliverQueuedEvents();
        ASSERT_EQ(frame.GetTask(), 3);
        EXPECT_EQ(frame.Document().GetDisplayResult() != nullptr, withPhotos);
        CDlgSaving* page = frame.SavePage();
        // Each line edit must be at least its minimum hint height. Each visible direct child must
        // lie inside the page's rectangle. Only direct children are checked because a nested
        // widget's geometry is relative to its own parent.
        const auto expectWhole = [&](const char* when) {
            SCOPED_TRACE(when);
            for (QLineEdit* edit : page->findChildren<QLineEdit*>())
                EXPECT_GE(edit->height(), edit->minimumSizeHint().height())
                    << edit->objectName().toStdString();
            for (QWidget* w : page->findChildren<QWidget*>()) {
                if (w->isVisible() && w->parentWidget() == page) {
                    EXPECT_TRUE(page->rect().contains(w->geometry())) << w->objectName().toStdString();
                }
            }
        };
        expectWhole("before a product is chosen");
        QComboBox* aspect = page->AspectCombo();
        // Three entries are expected with the one product written above, and index 2 is the one
        // chosen.
        ASSERT_EQ(aspect->count(), 3);
        aspect->setCurrentIndex(2);
        TestSupport::DeliverQueuedEvents();
        QWidget* send = page->findChild<QWidget*>(QString::number(CDlgSaving::kSendToWeb));
        ASSERT_TRUE(send);
        EXPECT_TRUE(send->isVisible());
        const QString shot =
            withPhotos ? "export_page_print_product_after_stitch" : "export_page_print_product";
        SaveScreenshot(&frame, shot);
        SaveScreenshot(page, shot + "_page");
        // The product's whole text fits its box.
        EXPECT_GE(aspect->width(), aspect->sizeHint().width()) << aspect->currentText().toStdString();
        expectWhole("with the product chosen");
        // Without photos the task says first that there are none to export.
        EXPECT_EQ(messages, withPhotos
                                ? QStringList{}
                                : QStringList{"Please select images to add to panorama project first!"});
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
        if (dataBefore.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataBefore);
    }
}

// A full-size save runs as a job: its progress window shows while the write
// works on, and Cancel pressed there ends it with the picture saved before
// untouched and no other file in its folder; the next save writes it.
TEST(ExportRoad, CancelledSaveKeepsTheFileSavedBefore) {
    QTemporaryDir dir;
    AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
    AppProfile::WriteProfileInt("STITCHING", "HorzVert", 1);
    QStringList messages;
    UiServices::SetMessageHandler([&](QWidget*, const QString& t, const QString&) { messages << t; });
    COvHorizelApp app;
    CMainFrame& frame = StartShown(app, SamplePhotos::BoatRow());
    COvHorizelDoc& doc = frame.Document();

    // A folder of its own lets the listing check see any extra file a save leaves behind.
    const QString folder = dir.path() + "/saved";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + "/pano.png";
    const std::string original = "the picture saved before";
    // These bytes are not an image. Comparing them after the cancelled save shows whether the file
    // was touched.
    std::ofstream(target.toStdString(), std::ios::binary) << original;
    const auto readTarget = [&] {
        std::ifstream in(target.toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<CMySaveFileDlg*>(modal)) {
            dialog->selectFile(target);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(target);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Replacing the file saved before is asked inside the save dialog.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else {
                messages << box->text();
                box->accept();
            }
        }
    });
    answerer.start(5);

    ASSERT_EQ(frame.GetTask(), 2);
    frame.Router().Execute(CmdId::TaskExport);
    WaitForJobs(doc);
    CDlgSaving* page = frame.SavePage();
    QTest::mouseClick(page->StartButton(), Qt::LeftButton);
    WaitForJobs(doc);
    ASSERT_TRUE(doc.IsFullResultCurrent());
    const Picture expected = FromElement(doc.GetPlanarEngine()->GetFullResult());

    // What the progress window shows while a save runs; with cancel, Cancel
    // is pressed as soon as it shows.
    CDlgProgressIndicator* progress = frame.Callbacks().ProgressWindow();
    bool saving = false, cancel = false;
    int shownWhileSaving = 0, paintedWhileSaving = 0;
    QString textWhileSaving;
    // Every event the progress window receives passes through seen. Returning false lets the
    // window still handle each one normally.
    struct Watch : QObject {
        std::function<void(QEvent*)> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            seen(e);
            return false;
        }
    } watch;
    // Events are counted only while a save job runs. saving is set and cleared by the jobStarted
    // and jobFinished connections below.
    watch.seen = [&](QEvent* e) {
        if (!saving)
            return;
        if (e->type() == QEvent::Show) {
            ++shownWhileSaving;
            // The screenshot and the Cancel click are queued, so they happen after the show event
            // has been handled, from the event loop.
            if (cancel)
                QMetaObject::invokeMethod(
                    progress,
                    [&] {
                        SaveScreenshot(progress, "save_progress_window");
                        QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
                    },
                    Qt::QueuedConnection);
        } else if (e->type() == QEvent::Paint) {
            ++paintedWhileSaving;
            // The label's text is sampled at each paint, so the last paint during the save decides
            // what is compared.
            textWhileSaving = progress->TextControl()->text();
        }
    };
    progress->installEventFilter(&watch);
    QObject::connect(&doc.Jobs(), &CDocumentJobs::jobStarted,
                     [&](JobKind kind) { saving = kind == JobKind::Save; });
    QObject::connect(&doc.Jobs(), &CDocumentJobs::jobFinished, [&](JobKind) { saving = false; });

    struct Case {
        const char* name;
        bool cancel;
    };
    // The cancelled case runs first, so the completed case shows that the next save still writes
    // over the file the cancel left alone.
    for (const Case c : {Case{"cancelled", true}, Case{"completed", false}}) {
        SCOPED_TRACE(c.name);
        cancel = c.cancel;
        shownWhileSaving = paintedWhileSaving = 0;
        // The document is marked modified before each export, so a cancelled save visibly leaves
        // it modified.
        doc.SetModifiedFlag(true);
        ASSERT_TRUE(page->ExportButton()->isEnabled());
        QTest::mouseClick(page->ExportButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitForJobs(doc));
        TestSupport::DeliverQueuedEvents();
        EXPECT_FALSE(progress->isVisible());
        EXPECT_GE(shownWhileSaving, 1);
        EXPECT_GE(paintedWhileSaving, 1);
        EXPECT_EQ(textWhileSaving, "Writing file...");
        // Hidden files are listed too, so a leftover dot-named file from the write would also fail
        // this check.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"pano.png"});
        if (c.cancel) {
            EXPECT_EQ(readTarget(), original);
            EXPECT_TRUE(doc.IsModified());
            EXPECT_TRUE(doc.GetPathName().empty());
        } else {
            const Picture written = ReadPng(target.toStdString());
            ASSERT_EQ(written.width, expected.width);
            ASSERT_EQ(written.height, expected.height);
            // PNG is lossless, so the written bytes must equal the full result's exactly.
            EXPECT_EQ(written.bgr, expected.bgr);
            EXPECT_FALSE(doc.IsModified());
            EXPECT_EQ(doc.GetPathName(), target.toStdString());
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    progress->removeEventFilter(&watch);
    answerer.stop();
    app.ExitInstance();
    UiServices::SetMessageHandler(nullptr);
}
