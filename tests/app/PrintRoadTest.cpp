// Printing as a user does it: the boat row stitched and rendered, printed over
// three pages with a 20 mm overlap to the "PDF file" printer, through the
// print dialog; the pages are rendered back with poppler's pdftoppm and the
// strips that neighbouring pages share must show the same picture. Also: the
// direct print asks only for the file, the printer's properties set what its
// record keeps, and a machine without printers prints to a PDF file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "CDlgPrintSetup.h"
#include "CDlgSaving.h"
#include "CommandIds.h"
#include "DlgStitching.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "Profile.h"
#include "QtPrinterBackend.h"
#include "SamplePhotos.h"
#include "Screenshot.h"
#include "StartedProgram.h"
#include "UiServices.h"
#include "ViewPrinting.h"
#include "WaitForJobs.h"

namespace {

// Mean difference of two equally sized areas of two pictures.
double StripDifference(const QImage& a, const QRect& ra, const QImage& b, const QRect& rb) {
    // Sums the absolute red, green and blue differences pixel by pixel over the size of ra, so rb
    // must be at least as large, and divides by 3n to give the mean difference per channel on the
    // 0 to 255 scale. For example, one pixel differing by 30 in red only gives 30 / 3 = 10. An
    // empty rectangle returns 1e9, so a "less than" check on it fails instead of passing.
    double sum = 0;
    int n = 0;
    for (int y = 0; y < ra.height(); ++y)
        for (int x = 0; x < ra.width(); ++x) {
            const QRgb p = a.pixel(ra.x() + x, ra.y() + y);
            const QRgb q = b.pixel(rb.x() + x, rb.y() + y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    return n ? sum / (3.0 * n) : 1e9;
}

}  // namespace

// The fallback to the PDF file printer is only reachable when the machine has no printers, so the
// test skips itself elsewhere.
TEST(PrintRoad, WithoutAPrinterThePdfFilePrinterIsChosen) {
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has printers";
    QTemporaryDir dir;
    // Points the profile at the temporary folder, so the stored printer name and the settings come
    // only from this test.
    AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
    // The stored default names a printer that does not exist, so the app has to fall back when it
    // starts.
    AppProfile::WriteProfileString("PRINT", "DEFAULT", "Gone since the last run");
    COvHorizelApp app;
    app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", {});
    CMainFrame& frame = *app.GetMainFrame();
    // Nothing to print yet; the printer's settings can be set.
    for (int id : {CmdId::FilePrint, CmdId::FilePrintPreview})
        EXPECT_FALSE(frame.Router().Update(id).enabled) << id;
    // Print Setup and Options stay available with an empty project, while printing and its preview
    // do not.
    EXPECT_TRUE(frame.Router().Update(CmdId::FilePrintSetup).enabled);
    EXPECT_TRUE(frame.Router().Update(CmdId::AppOptions).enabled);
    for (int id : {CmdId::FilePrint, CmdId::FilePrintPreview})
        frame.Router().Execute(id);  // nothing to print, and nothing breaks
    // Checked after the commands ran: neither the stale stored name nor the print commands moved
    // the choice away from the PDF file printer.
    EXPECT_EQ(app.Printers().GetPrinterName(), CQtPrinterBackend::kPdfPrinter);
    // Asserted first, because the text checks below dereference each action.
    for (int id : {CmdId::FilePrintSetup, CmdId::FilePrint, CmdId::FilePrintPreview, CmdId::AppOptions})
        ASSERT_TRUE(frame.Action(id)) << id;
    EXPECT_EQ(frame.Action(CmdId::FilePrintSetup)->text(), "P&rint Setup...");
    EXPECT_EQ(frame.Action(CmdId::FilePrintPreview)->text(), "Print Pre&view");
    EXPECT_EQ(frame.Action(CmdId::AppOptions)->text(), "&Options...");
    app.ExitInstance();
}

TEST(PrintRoad, BoatRowOverThreePagesJoinsAtTheMarkers) {
    // The printed PDF can only be compared as pictures, so without poppler's renderer there is
    // nothing to check.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    QTemporaryDir dir;
    AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
    AppProfile::WriteProfileInt("STITCHING", "HorzVert", 1);
    AppProfile::WriteProfileInt("PRINT", "INCH_UNITS", 0);
    // Messages are swallowed, so a message box cannot block the run.
    UiServices::SetMessageHandler([](QWidget*, const QString&, const QString&) {});
    const QString pdf = dir.path() + "/print.pdf";
    COvHorizelApp app;
    // The PDF file printer writes to this file, so the test can find the printed pages.
    app.PrinterBackend()->SetPdfOutput(pdf);
    CMainFrame& frame = StartShown(app, SamplePhotos::BoatRow());
    if (QPrinterInfo::availablePrinterNames().isEmpty()) {
        EXPECT_EQ(app.Printers().GetPrinterName(), CQtPrinterBackend::kPdfPrinter);
    }
    // Forced on machines that have printers too, so every later step prints to the file.
    app.Printers().SetPrinterName(CQtPrinterBackend::kPdfPrinter);

    CDlgStitching* stitch = frame.StitchBar()->StitchPage();
    stitch->Poll();
    QTest::mouseClick(stitch->StartButton(), Qt::LeftButton);
    // Each step starts background jobs, and the next click needs their results.
    WaitForJobs(frame.Document());
    frame.Router().Execute(CmdId::TaskExport);
    WaitForJobs(frame.Document());
    CDlgSaving* page = frame.SavePage();
    EXPECT_GE(page->PrinterCombo()->findText(CQtPrinterBackend::kPdfPrinter), 0);
    // Printing stays disabled until the export page's Start has rendered the full result, which
    // the following assertions confirm.
    EXPECT_FALSE(page->PrintButton()->isEnabled());
    EXPECT_FALSE(frame.Router().Update(CmdId::FilePrint).enabled);
    QTest::mouseClick(page->StartButton(), Qt::LeftButton);
    WaitForJobs(frame.Document());
    COvHorizelDoc& doc = frame.Document();
    ASSERT_TRUE(doc.IsFullResultCurrent());
    EXPECT_EQ(doc.IsResultWide(), 1);
    EXPECT_TRUE(page->PrintButton()->isEnabled());
    EXPECT_TRUE(frame.Router().Update(CmdId::FilePrint).enabled);

    // "Print over 3 pages" typed: the size edits show what the fit prints at,
    // and a click on "Manual" starts from that size, on as many pages.
    auto* pagesEdit = page->findChild<QLineEdit*>(QString::number(CDlgPrintSetup::kPages));
    auto* widthEdit = page->findChild<QLineEdit*>(QString::number(CDlgPrintSetup::kWidth));
    auto* manual = page->findChild<QRadioButton*>(QString::number(CDlgPrintSetup::kManual));
    ASSERT_TRUE(pagesEdit && widthEdit && manual);
    // In fit mode the width edit is read-only and only shows the size the fit prints at.
    EXPECT_FALSE(widthEdit->isEnabled());
    // The text holds a number followed by a unit, and section keeps the part before the first
    // space.
    const double onePage = widthEdit->text().section(' ', 0, 0).toDouble();
    ASSERT_GT(onePage, 0) << widthEdit->text().toStdString();
    pagesEdit->selectAll();
    QTest::keyClicks(pagesEdit, "3");
    QTest::keyClick(pagesEdit, Qt::Key_Return);
    EXPECT_EQ(pagesEdit->text(), "3 pages");
    const QString threePages = widthEdit->text();
    // Three pages should give about three times the one-page width. The 30% tolerance allows for
    // anything the layout adds beyond a plain multiple.
    EXPECT_NEAR(threePages.section(' ', 0, 0).toDouble(), 3 * onePage, 0.3 * onePage)
        << threePages.toStdString();
    // Clicked near the left edge, where the indicator sits, because the widget's centre may lie
    // past its label and outside the button's hit area.
    QTest::mouseClick(manual, Qt::LeftButton, {}, QPoint(8, manual->height() / 2));
    PrintLayout layout0;
    app.Printers().GetLayout(&layout0);
    // The switch to Manual is stored in the layout straight away, with scaleMode 1.
    EXPECT_EQ(layout0.scaleMode, 1);
    EXPECT_TRUE(widthEdit->isEnabled());
    EXPECT_EQ(widthEdit->text(), threePages);
    EXPECT_EQ(pagesEdit->text(), "3 pages");
    SaveScreenshot(page, "export_page_manual_three_pages");
    auto* fit = page->findChild<QRadioButton*>(QString::number(CDlgPrintSetup::kFit));
    // Back to fit, so the layout set below starts from the fitted size.
    QTest::mouseClick(fit, Qt::LeftButton, {}, QPoint(8, fit->height() / 2));

    // Three pages, 20 mm of overlap, matching markers.
    PrintLayout layout;
    app.Printers().GetLayout(&layout);
    ASSERT_EQ(layout.inchUnits, 0);
    layout.pages = 3;
    layout.overlapOn = true;
    // With metric units, 200 stands for the 20 mm overlap named above, so the unit is tenths of a
    // millimetre.
    layout.overlap = 200;
    app.Printers().SetLayout(&layout);
    // The export page shows the layout only after a refresh, and the "to" edit below reads the
    // refreshed range.
    frame.RefreshExportPage();
    int from = 0, to = 0;
    app.Printers().GetPageRange(&from, &to);
    ASSERT_EQ(from, 1);
    ASSERT_EQ(to, 3);
    EXPECT_EQ(page->ToEdit()->text(), "3");

    // The preview of the same three pages.
    CViewPrinting* printing = frame.View()->Printing();
    ASSERT_TRUE(printing);
    int previewPages = 0;
    // Runs while the preview is open. The queued events let the preview widget build its pages
    // before they are counted, and the queued reject closes the preview from inside its own loop.
    printing->onPreviewShown = [&previewPages](QWidget* preview) {
        TestSupport::DeliverQueuedEvents();
        if (auto* widget = preview->findChild<QPrintPreviewWidget*>())
            previewPages = widget->pageCount();
        SaveScreenshot(preview, "print_preview_three_pages");
        QMetaObject::invokeMethod(preview, "reject", Qt::QueuedConnection);
    };
    QTest::mouseClick(page->PrintPreviewButton(), Qt::LeftButton);
    // The click returns only after the preview has closed, so the count is already set here.
    EXPECT_EQ(previewPages, 3);
    EXPECT_FALSE(QFile::exists(pdf)) << "a preview prints nothing";

    // "P&rint" asks with the print dialog: the PDF file printer shows its file
    // and the range of the export page. Cancelled, nothing is printed.
    int dialogs = 0;
    bool acceptDialog = false;
    // One handler serves both clicks: the first rejects the dialog and the second, after
    // acceptDialog is set, accepts it.
    printing->onPrintDialogShown = [&](QWidget* dialog) {
        ++dialogs;
        auto* print = qobject_cast<QPrintDialog*>(dialog);
        EXPECT_TRUE(print);
        if (print) {
            EXPECT_EQ(print->minPage(), 1);
            EXPECT_EQ(print->maxPage(), 3);
            EXPECT_EQ(print->printer()->outputFileName(), pdf);
        }
        TestSupport::DeliverQueuedEvents();
        SaveScreenshot(dialog, "print_dialog_pdf_file");
        // Queued, so accept or reject runs in the dialog's own event loop after this handler has
        // returned.
        QMetaObject::invokeMethod(dialog, acceptDialog ? "accept" : "reject", Qt::QueuedConnection);
    };
    QTest::mouseClick(page->PrintButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(QFile::exists(pdf));
    acceptDialog = true;
    QTest::mouseClick(page->PrintButton(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(pdf));

    // The pages as poppler renders them, at 100 dpi.
    const int dpi = 100;
    EXPECT_EQ(dialogs, 2);
    QProcess render;
    render.start(pdftoppm, {"-r", QString::number(dpi), "-png", pdf, dir.path() + "/page"});
    // Waits up to 600000 ms, that is ten minutes, for the renderer.
    ASSERT_TRUE(render.waitForFinished(600000));
    // pdftoppm adds a page number to the "page" prefix, and sorting by name puts three pages in
    // order.
    QStringList files = QDir(dir.path()).entryList({"page*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(",").toStdString();
    QImage pages[3];
    for (int i = 0; i < 3; ++i)
        pages[i] = QImage(dir.path() + "/" + files[i]).convertToFormat(QImage::Format_RGB32);

    // Where the plan put each page's picture, in rendered pixels.
    PrintSetup::CDevMode* mode = nullptr;
    // The printer is rebuilt from the same record and backend the print used, so its capabilities
    // and the page plans match the printed pages.
    ASSERT_TRUE(app.Printers().GetDevMode(app.Printers().GetPrinterName(), &mode));
    std::unique_ptr<QPrinter> device =
        app.PrinterBackend()->CreatePrinter(app.Printers().GetPrinterName(), *mode);
    const PrinterCaps caps = CViewPrinting::CapsOf(*device, false);
    // Targets in the plans are relative to the printable area, so its offset on the paper is added
    // before scaling.
    const QRectF paper = device->pageLayout().paintRectPixels(caps.dpiX);
    // Turns printer pixels into rendered pixels; a printer at 600 dpi gives k = 100 / 600 = 1/6.
    const double k = double(dpi) / caps.dpiX;
    PrintMath::PrintPagePlan plans[3];
    for (int p = 0; p < 3; ++p) {
        PanoramaLib::IPanoElement* picture = nullptr;
        // The document recomputes each page's plan for the same caps and layout that were printed.
        plans[p] = doc.PrintPage(caps, p + 1, 3, &layout, &picture);
        ASSERT_TRUE(plans[p].draw) << p;
    }
    ASSERT_EQ(plans[0].markers.size(), 1u);
    const PrintMath::PrintMarker& red = plans[0].markers[0];
    // Distance from the left of page 1's red tick to the picture's right edge. At 600 dpi, the
    // expected 10 mm comes to about 236 printer pixels.
    const std::int64_t s = plans[0].target.right - red.ticks[0].left;
    EXPECT_NEAR(s * 25.4 / caps.dpiX, 10.0, 0.1) << "half the 20 mm overlap is shared on paper";
    for (int p = 0; p < 2; ++p) {
        const auto& a = plans[p].target;
        const auto& b = plans[p + 1].target;
        // The strip right of page p's red tick, and left of page p+1's black tick.
        const int width = int((s - 4) * k);
        const int height = int((std::min(a.bottom - a.top, b.bottom - b.top) - 8) * k);
        // Page p's strip starts just right of its red tick, whose left edge lies s before the
        // picture's right edge.
        const QRect stripA(int((paper.left() + a.right - s + 2) * k), int((paper.top() + a.top + 4) * k),
                           width, height);
        // Page p+1's strip starts at its picture's left edge, which shows the same part of the
        // panorama.
        const QRect stripB(int((paper.left() + b.left + 2) * k), int((paper.top() + b.top + 4) * k), width,
                           height);
        const double same = StripDifference(pages[p], stripA, pages[p + 1], stripB);
        // A mean below 8 of 255 per channel counts as the same picture.
        EXPECT_LT(same, 8.0) << "pages " << p + 1 << " and " << p + 2 << " do not join";
        // A strip a few millimetres off differs clearly: the check can fail.
        const double shifted =
            StripDifference(pages[p], stripA.translated(-int(8 * dpi / 25.4), 0), pages[p + 1], stripB);
        // The shifted strip must differ by more than twice the matched difference plus 4.
        EXPECT_GT(shifted, same * 2 + 4) << p;
    }
    SaveScreenshot(frame.SavePage(), "export_page_three_pages");

    // The direct print asks no print dialog, only for the PDF file's name.
    const QString direct = dir.path() + "/direct.pdf";
    bool fileAsked = false;
    // Answered once it shows, however long that takes.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* ask = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!ask || !ask->isVisible() || fileAsked)
            return;
        fileAsked = true;
        SaveScreenshot(ask, "print_pdf_file_name");
        ask->selectFile(direct);
        // The name is typed into the dialog's own file name edit as well, so accept takes this
        // name whichever field it reads.
        ask->findChild<QLineEdit*>("fileNameEdit")->setText(direct);
        QMetaObject::invokeMethod(ask, "accept", Qt::QueuedConnection);
    });
    answer.start();
    frame.Router().Execute(CmdId::FilePrintDirect);
    answer.stop();
    EXPECT_TRUE(fileAsked);
    // Still two, so the direct print opened no print dialog.
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(QFile::exists(direct));
    app.ExitInstance();
}

// "P&rint Setup..." sets every field the stored record keeps, and the record
// is kept in the printer settings file for the next run.
TEST(PrintRoad, PrinterPropertiesSetWhatTheRecordKeeps) {
    QTemporaryDir dir;
    AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
    // The printer settings file goes under XDG_CACHE_HOME, so it is moved into the temporary
    // folder and restored at the end.
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.path().toLocal8Bit());
    // Each call builds and exits a fresh app on the PDF file printer, so the second run sees only
    // what the first left on disk.
    const auto run = [&](const std::function<void(COvHorizelApp&)>& body) {
        COvHorizelApp app;
        app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", {});
        app.Printers().SetPrinterName(CQtPrinterBackend::kPdfPrinter);
        body(app);
        app.ExitInstance();
    };
    run([&](COvHorizelApp& app) {
        bool shown = false;
        app.PrinterBackend()->onPropertiesShown = [&](QWidget* dialog) {
            shown = true;
            // Picks an entry by its item data rather than its text. The ASSERTs end only this void
            // lambda.
            const auto choose = [dialog](const char* name, int data) {
                auto* box = dialog->findChild<QComboBox*>(name);
                ASSERT_TRUE(box) << name;
                const int index = box->findData(data);
                ASSERT_GE(index, 0) << name;
                box->setCurrentIndex(index);
            };
            choose("orientation", PrintSetup::CDevMode::kLandscape);
            choose("colour", PrintSetup::CDevMode::kMonochrome);
            choose("quality", 600);
            auto* paper = dialog->findChild<QComboBox*>("paper");
            ASSERT_TRUE(paper);
            // The paper is chosen by its text, which is Qt's own name for A3.
            paper->setCurrentIndex(paper->findText(QPageSize(QPageSize::A3).name()));
            dialog->findChild<QSpinBox*>("copies")->setValue(2);
            TestSupport::DeliverQueuedEvents();
            SaveScreenshot(dialog, "printer_properties_pdf_file");
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        };
        // Print Setup opens the properties dialog, and the handler above fills it in and accepts
        // it.
        app.GetMainFrame()->Router().Execute(CmdId::FilePrintSetup);
        EXPECT_TRUE(shown);
    });
    // A new run reads the record back from the printer settings file.
    run([&](COvHorizelApp& app) {
        PrintSetup::CDevMode* mode = nullptr;
        ASSERT_TRUE(app.Printers().GetDevMode(CQtPrinterBackend::kPdfPrinter, &mode));
        EXPECT_EQ(mode->Orientation(), PrintSetup::CDevMode::kLandscape);
        EXPECT_EQ(mode->Color(), PrintSetup::CDevMode::kMonochrome);
        EXPECT_EQ(mode->PrintQuality(), 600);
        EXPECT_EQ(mode->PaperSize(), 8);  // A3
        EXPECT_EQ(mode->Copies(), 2);
        std::unique_ptr<QPrinter> device =
            app.PrinterBackend()->CreatePrinter(app.Printers().GetPrinterName(), *mode);
        ASSERT_TRUE(device);
        // The printer's resolution follows the stored print quality of 600, and monochrome becomes
        // grayscale.
        EXPECT_EQ(device->resolution(), 600);
        EXPECT_EQ(device->colorMode(), QPrinter::GrayScale);
    });
    // Restores the caller's cache folder, or removes the variable if there was none before.
    if (cacheBefore.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", cacheBefore);
}
