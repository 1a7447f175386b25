// The program's message boxes: the icon says what kind of message it is, and
// a box with a short text is still wide enough for its whole title.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "NetPrintUploadHost.h"
#include "Screenshot.h"
#include "UiServices.h"

// Clears any handler so the calls below raise real modal message boxes, which the test then
// inspects.
TEST(MessageBoxes, IconByKindAndTheWholeTitle) {
    UiServices::SetMessageHandler(nullptr);
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("ORVEX Horizel 2"));
    owner.resize(400, 300);
    owner.show();
    CNetPrintUploadHost upload(&owner, nullptr);
    using Kind = NetPrint::IUploadHost::MessageKind;
    const struct {
        const char* what;
        std::function<void()> show;
        QMessageBox::Icon icon;
        // An empty title means the box is expected to take its owner's window title.
        QString title;
    } cases[] = {
        {"uploaded", [&] { upload.ShowMessage("1 file(s) successfully uploaded.", Kind::Information); },
         QMessageBox::Information, QString()},
        {"login incorrect", [&] { upload.ShowMessage("Login incorrect", Kind::Warning); },
         QMessageBox::Warning, QString()},
        {"no connection", [&] { upload.ShowMessage("No Connection", Kind::Error); }, QMessageBox::Critical,
         QString()},
        {"upload refused",
         [&] {
             upload.ShowMessage(
                 "The print service refused Panorama1.jpg:\nerror 5\n\n1 panorama(s) stay "
                 "pending and are offered again at the next start.",
                 Kind::Error);
         },
         QMessageBox::Critical, QString()},
        {"no updates",
         [&] {
             UiServices::ShowMessage(&owner, "No updates found!", "ORVEX Horizel 2",
                                     UiServices::MessageKind::Information);
         },
         QMessageBox::Information, QStringLiteral("ORVEX Horizel 2")},
        {"a failure", [&] { UiServices::ShowMessage(&owner, "x", "ORVEX Horizel - a long window title"); },
         QMessageBox::Warning, QStringLiteral("ORVEX Horizel - a long window title")},
    };
    for (const auto& c : cases) {
        bool seen = false;
        // The box runs its own modal loop, so c.show() blocks until the box closes. This
        // zero-delay timer fires inside that loop, checks the box and accepts it, and then show
        // returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda, so seen stays false and the check after
            // show reports the missing box.
            ASSERT_TRUE(box) << c.what;
            seen = true;
            EXPECT_EQ(box->icon(), c.icon) << c.what;
            // Without a caption the box is titled as its window.
            const QString title = c.title.isEmpty() ? owner.windowTitle() : c.title;
            EXPECT_EQ(box->windowTitle(), title) << c.what;
            // The box must be wider than its title's text plus 100 pixels; a title 250 pixels wide
            // needs a box wider than 350.
            EXPECT_GT(box->width(), QFontMetrics(box->font()).horizontalAdvance(title) + 100) << c.what;
            SaveScreenshot(box, QStringLiteral("message_box_%1").arg(QString(c.what).replace(' ', '_')));
            box->accept();
        });
        c.show();
        EXPECT_TRUE(seen) << c.what;
    }
}
