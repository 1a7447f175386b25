/*
 * Checks the prompt shown before the photo list changes: which code each answer returns, when its
 * don't-show-again tick reaches the profile, how it looks, and how the document's dialog layer
 * maps its answers. Each answer comes from a zero-delay timer that fires inside the prompt's modal
 * loop, so DoModal returns the code the click or key produced.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "CDlgPrompts.h"
#include "DocTestSupport.h"
#include "DocumentDialogs.h"
#include "Screenshot.h"

namespace {

// Runs the change prompt, answering with a click on a button (or Escape).
int Answer(const char* button, bool tickDontShow) {
    CDlgAboutToChangeMessage prompt(nullptr);
    // The timer fires only once DoModal has entered its event loop, so the click or key reaches a
    // shown prompt; with the prompt as context, the lambda is dropped if the prompt is gone.
    QTimer::singleShot(0, &prompt, [&] {
        if (tickDontShow)
            prompt.DontShowAgain()->setChecked(true);
        if (button)
            QTest::mouseClick(prompt.findChild<QPushButton*>(button), Qt::LeftButton);
        else
            QTest::keyClick(&prompt, Qt::Key_Escape);
    });
    return prompt.DoModal();
}

int DontShow() {
    // Reads the stored don't-show choice, with 0 when the profile has no entry yet.
    return AppProfile::GetProfileInt("GENERAL", "DNTSHOW_ABOUTPHOTOLIST", 0);
}

}  // namespace

TEST(CDlgAboutToChangeMessage, AnswersAndTheDontShowAgainChoice) {
    TestDoubles::DocEnvironment env;
    // Each call builds a fresh prompt in the same environment, so the stored choice carries from
    // one answer to the next.
    EXPECT_EQ(Answer("6", false), 6);
    EXPECT_EQ(Answer("7", false), 7);
    EXPECT_EQ(Answer(nullptr, true), 2);  // Escape: IDCANCEL, nothing stored
    EXPECT_EQ(DontShow(), 0);
    EXPECT_EQ(Answer("7", true), 7);  // stored even with No
    EXPECT_EQ(DontShow(), 1);
}

TEST(CDlgAboutToChangeMessage, LooksLikeTheProgramsPrompts) {
    CDlgAboutToChangeMessage prompt(nullptr);
    prompt.show();
    EXPECT_EQ(prompt.windowTitle(), "ORVEX Horizel 2") << "as the main window";
    // The title bar offers no close button.
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(prompt.findChild<QLabel*>("1004")->text().toStdString(),
              "You are about to change the list of source photos.\nThe resulting panorama will be "
              "recalculated.\nContinue with modification of the list?");
    EXPECT_EQ(prompt.findChild<QCheckBox*>("1030")->text(), "Don't show this message again");
    EXPECT_EQ(prompt.findChild<QPushButton*>("6")->text(), "&Yes");
    EXPECT_EQ(prompt.findChild<QPushButton*>("7")->text(), "&No");
    SaveScreenshot(&prompt, "change-prompt");
}

TEST(CDocumentDialogs, EscapeInTheChangePromptKeepsThePhotoList) {
    TestDoubles::DocEnvironment env;
    CDocumentDialogs dialogs(nullptr);
    // The prompt is built inside AskAboutToChange, so the timer reaches it as the active modal
    // widget rather than through a pointer.
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    EXPECT_EQ(dialogs.AskAboutToChange("text"), DocResult::kCancel);
    QTimer::singleShot(0, [] {
        QTest::mouseClick(QApplication::activeModalWidget()->findChild<QPushButton*>("7"), Qt::LeftButton);
    });
    // A click on the button named 7 maps to kNo, which is kept apart from Escape's kCancel.
    EXPECT_EQ(dialogs.AskAboutToChange("text"), DocResult::kNo);
}
