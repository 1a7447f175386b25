/*
 * Tests of the document class and its helpers. They cover view update order, the crop list built
 * from product XML, choices stored in the profile, filtering of added files, and what entering the
 * stitch task does. That includes loading, dropping unreadable photos and telling the user in one
 * message. They also cover the prompt that guards a stitched result, and edits to the photo list.
 * Each test creates a DocEnvironment first, so the profile and data folder are scratch ones; most
 * also create a DocRig to reach the document through recording doubles.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AvailableMemory.h"
#include "CropChoices.h"
#include "DocTestSupport.h"
#include "DocumentDialogs.h"
#include "Screenshot.h"
#include "StringTable.h"
#include "TextCodec.h"

using namespace TestDoubles;

namespace {

std::vector<std::string> ProjectPaths(COvHorizelDoc& doc) {
    std::vector<std::string> paths;
    doc.GetPhotoList().CollectPaths(paths);
    return paths;
}

std::vector<std::string> ElementPaths(const COvHorizelDoc::ElementVector& elements) {
    std::vector<std::string> paths;
    for (auto* e : elements)
        paths.push_back(e ? Platform::Utf8FromWide(e->GetFileName()) : "<null>");
    return paths;
}

std::vector<std::string> Names(const std::vector<NetPrint::CAspectData>& list) {
    std::vector<std::string> names;
    for (const auto& entry : list)
        names.push_back(entry.name + "/" + std::to_string(entry.kind));
    return names;
}

}  // namespace

TEST(DocumentBase, UpdatesViewsInOrderSkippingTheSender) {
    CallLog log;
    RecordingView a(log, "a"), b(log, "b"), c(log, "c");
    CDocumentBase doc;
    doc.AddView(&a);
    doc.AddView(&b);
    doc.AddView(&c);
    // Adding a a second time adds no second entry: each update below logs a only once.
    doc.AddView(&a);
    // b sent this update, so only a and c receive hint 5, in the order they were added.
    doc.UpdateAllViews(&b, 5);
    doc.RemoveView(&a);
    doc.UpdateAllViews(nullptr, 0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"a 5", "c 5", "b 0", "c 0"}));
}

TEST(Document, CropListFromTheProductFiles) {
    const std::string program = "<PRODUCT w=\"4\" h=\"3\" oms_id=\"1\" name=\"Program\"/>";
    const std::string user = "<PRODUCT w=\"3\" h=\"2\" oms_id=\"2\" name=\"User\"/>";
    // With both files empty, only the two fixed entries remain: No crop and Manual.
    EXPECT_EQ(Names(CropChoices::Build("", "")), (std::vector<std::string>{"No crop/0", "Manual/1"}));
    EXPECT_EQ(Names(CropChoices::Build(program, "")),
              (std::vector<std::string>{"No crop/0", "Manual/1", "Program/2"}));
    // A usable per-user list replaces the program's list rather than adding to it.
    EXPECT_EQ(Names(CropChoices::Build(program, user)),
              (std::vector<std::string>{"No crop/0", "Manual/1", "User/2"}));
    // A per-user file whose only product has w=0 offers nothing, so the list falls back to the
    // program's products.
    EXPECT_EQ(Names(CropChoices::Build(program, "<PRODUCT w=\"0\" h=\"2\" oms_id=\"2\" name=\"Z\"/>")),
              (std::vector<std::string>{"No crop/0", "Manual/1", "Program/2"}));

    // What was skipped, of the file(s) the list comes from.
    const std::string bad = "<PRODUCT w=\"4\" h=\"3\" name=\"No id\"/>";
    CropChoices::SkippedProducts skipped;
    CropChoices::Build(program + bad, "", &skipped);
    // The bad entry starts right after program, so its reported byte offset equals program.size().
    EXPECT_EQ(skipped.program, (std::vector<std::string>{"PRODUCT at byte " + std::to_string(program.size()) +
                                                         ": w, h or oms_id missing"}));
    EXPECT_TRUE(skipped.user.empty());
    CropChoices::Build(program + bad, user, &skipped);
    EXPECT_TRUE(skipped.program.empty()) << "the per-user list replaces the program's";
    EXPECT_EQ(Names(CropChoices::Build(program, bad, &skipped)),
              (std::vector<std::string>{"No crop/0", "Manual/1", "Program/2"}));
    EXPECT_EQ(skipped.user.size(), 1u) << "why the per-user copy offers nothing";

    // The document reads the per-user copy from the data folder.
    DocEnvironment env;
    // The per-user copy sits under the data folder that DocEnvironment set in XDG_DATA_HOME.
    std::filesystem::create_directories(env.scratch.path() / "data" / "ORVEXQXLOGS");
    std::ofstream(env.scratch.path() / "data" / "ORVEXQXLOGS" / "aspect.xml") << user;
    COvHorizelDoc doc;
    EXPECT_EQ(Names(*doc.GetProductList()).back(), "User/2");
}

TEST(Document, StoredChoicesComeBackAndAreWrittenBackUnchanged) {
    DocEnvironment env;
    AppProfile::WriteProfileInt("SAVING", "crop type", 3);
    AppProfile::WriteProfileInt("STITCHING", "manual mode", 1);
    {
        COvHorizelDoc doc;
        EXPECT_EQ(doc.GetCropTypeIndex(), 3);
        EXPECT_EQ(doc.GetMatchingMode(), 1);
        // No product 3 this run: the choice reads as "Manual".
        EXPECT_EQ(doc.GetCropChoice().kind, 1);
        // An out-of-range choice such as -4 reads as No crop (kind 0).
        doc.ApplyExportChoice(-4);
        EXPECT_EQ(doc.GetCropChoice().kind, 0);
        // Sets the choice back to 3 before the document is destroyed, so the stored value can be
        // checked against the original.
        doc.ApplyExportChoice(3);
    }
    EXPECT_EQ(AppProfile::GetProfileInt("SAVING", "crop type", 0), 3);
    EXPECT_EQ(AppProfile::GetProfileInt("STITCHING", "manual mode", 0), 1);
}

TEST(Document, AddFilesTakesReadableNewPathsOnce) {
    DocEnvironment env;
    DocRig rig;
    // Paths that differ only in case are both kept, the exact duplicate is taken once, and .ps, no
    // extension and .tiff are dropped under the default extension list.
    rig.doc->AddFiles({"/p/IMG.JPG", "/p/img.jpg", "/p/IMG.JPG", "/p/a.ps", "/p/noext", "/p/x.tiff"});
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{"/p/IMG.JPG", "/p/img.jpg"}));
    // The whole batch causes one view update, with hint 0.
    EXPECT_EQ(rig.viewLog.Lines(), std::vector<std::string>{"view 0"});
    EXPECT_TRUE(rig.doc->IsModified());
    // Adding a path already in the project leaves the count at 2.
    rig.doc->AddFiles({"/p/img.jpg"});
    EXPECT_EQ(rig.doc->GetPhotoList().GetCount(), 2u);
    // ".tif" passes when ".tiff" is listed: the test is a substring search.
    ProjectFiles::SetReadableExtensions(".tiff;");
    EXPECT_TRUE(ProjectFiles::IsReadableImageFile("/x/a.TIF"));
}

// A photo whose file went away after it was added (deleted from the browser,
// say) is named as missing, not as a file of an unsupported format.
TEST(Document, APhotoDeletedAfterAddingIsReportedAsNotFound) {
    DocEnvironment env;
    DocRig rig;
    const std::string kept = env.Photo("a.jpg");
    const std::string gone = env.Photo("b.jpg");
    rig.doc->AddFiles({kept, gone});
    // The file is removed after it was added, so the problem only shows up when the stitch task is
    // entered.
    std::filesystem::remove(gone);

    rig.doc->SetCurrentTask(2);

    ASSERT_EQ(rig.host.messages.size(), 1u);
    // A single refused file is reported as "name\nreason".
    EXPECT_EQ(rig.host.messages[0], "b.jpg\nFile not found.");
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{kept}));
}

// A photo whose picture needs more memory than the machine can give is
// refused before it is read, named and told as too large (not as damaged),
// alone or among others.
TEST(Document, APhotoTooLargeForTheMemoryThereIsIsNamedAsTooLarge) {
    DocEnvironment env;
    DocRig rig;
    struct Restore {
        // Setting the override back to 0 in a destructor runs even when an assertion ends the test
        // early.
        ~Restore() { Platform::SetAvailableMemoryForTests(0); }
    } restore;
    const std::string big = env.Photo("big.png", 640, 480);
    // One byte less than 640 × 480 × 3 = 921,600, so the photo is refused before it is read.
    Platform::SetAvailableMemoryForTests(640 * 480 * 3 - 1);
    rig.doc->AddFiles({big});

    rig.doc->SetCurrentTask(2);

    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0],
              "big.png\nThe picture is too large for the memory there is (640 x 480 pixels).");
    EXPECT_TRUE(ProjectPaths(*rig.doc).empty());
}

TEST(Document, EnteringStitchLoadsElementsAndDropsUnreadablePhotos) {
    DocEnvironment env;
    // .gif is listed, so photo.gif passes the extension check and is refused later with
    // Unsupported file format, since its content is only a header.
    ProjectFiles::SetReadableExtensions(".bmp;.jpg;.png;.gif;");
    DocRig rig;
    const std::string a = env.Photo("a.jpg");
    const std::string bad = env.scratch / "b.jpg";
    std::ofstream(bad) << "not a jpeg at all";
    const std::string upper = env.Photo("C.PNG");
    const std::string lower = env.Photo("c.png");
    const std::string gif = env.scratch / "photo.gif";
    std::ofstream(gif) << "GIF89a";
    rig.doc->AddFiles({a, bad, upper, lower, gif});
    // Cleared so the log holds only the updates caused by entering the stitch task.
    rig.viewLog.Clear();

    rig.doc->SetCurrentTask(2);

    // One message names both refused files, each with its reason.
    ASSERT_EQ(rig.host.messages.size(), 1u);
    // With two or more refused files, the message begins with the count and then lists one "name:
    // reason" line per file.
    EXPECT_EQ(rig.host.messages[0],
              "2 files cannot be stitched and were taken out of the project:\n"
              "b.jpg: The file is damaged or is not a picture.\n"
              "photo.gif: Unsupported file format.");
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{a, upper, lower}));
    EXPECT_EQ(ElementPaths(rig.doc->GetPhotoElements()), (std::vector<std::string>{a, upper, lower}));
    ASSERT_EQ(rig.doc->GetPreparedElements().size(), 3u);
    for (auto* prepared : rig.doc->GetPreparedElements())
        EXPECT_NE(prepared, nullptr);
    for (auto* element : rig.doc->GetPhotoElements())
        EXPECT_FALSE(element->IsValid());  // unloaded until the engine needs them
    EXPECT_EQ(rig.viewLog.Lines(), (std::vector<std::string>{"view 5", "view 5", "view 4"}));
    // Loaded with Cancel offered, to the end.
    const auto progress = rig.progress.log.Lines();
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress[0], "SetText Loading images: a.jpg");
    EXPECT_EQ(progress[1], "Begin");
    // The total is 5 because progress counts every added file, including the two that are refused.
    EXPECT_EQ(progress[2], "SetProgress 5 1");
    EXPECT_EQ(progress.back(), "End");
    EXPECT_EQ(rig.progress.log.Count("SetProgress"), 5);
    EXPECT_EQ(rig.host.waitDepth, 0);

    // The same task again loads nothing; a new photo on the stitch task loads alone.
    rig.progress.log.Clear();
    // Entering the stitch task again while already on it logs no progress, so nothing is loaded.
    rig.doc->SetCurrentTask(2);
    EXPECT_TRUE(rig.progress.log.Lines().empty());
    rig.doc->AddFiles({env.Photo("d.jpg")});
    rig.doc->OnPhotoListEdited();
    // OnPhotoListEdited reads only the new photo, which gives a single "SetProgress 1 1".
    EXPECT_EQ(rig.progress.log.Count("SetProgress 1 1"), 1);
    EXPECT_EQ(rig.doc->GetPhotoElements().size(), 4u);
}

// A folder's worth of refused photos is told by reason with a count, in a
// box that stays on a 1080-pixel screen with its OK button in reach.
TEST(Document, ManyRefusedPhotosAreToldByReasonInABoxThatFitsTheScreen) {
    DocEnvironment env;
    DocRig rig;
    std::vector<std::string> paths{env.Photo("kept.jpg")};
    for (int k = 1; k <= 40; ++k)
        paths.push_back(env.scratch / ("gone_" + std::to_string(k) + ".jpg"));
    for (int k = 1; k <= 16; ++k) {
        const std::string bad = env.scratch / ("bad_" + std::to_string(k) + ".jpg");
        std::ofstream(bad) << "not a jpeg at all";
        paths.push_back(bad);
    }
    rig.doc->AddFiles(paths);

    rig.doc->SetCurrentTask(2);

    ASSERT_EQ(rig.host.messages.size(), 1u);
    const std::string& text = rig.host.messages[0];
    // Each reason is followed by its count, the first five names and "and N more": 40 - 5 = 35 and
    // 16 - 5 = 11.
    EXPECT_EQ(text,
              "56 files cannot be stitched and were taken out of the project:\n\n"
              "File not found (40 files):\n"
              "gone_1.jpg, gone_2.jpg, gone_3.jpg, gone_4.jpg, gone_5.jpg and 35 more\n\n"
              "The file is damaged or is not a picture (16 files):\n"
              "bad_1.jpg, bad_2.jpg, bad_3.jpg, bad_4.jpg, bad_5.jpg and 11 more");
    EXPECT_EQ(ProjectPaths(*rig.doc), std::vector<std::string>{paths[0]});

    // The box as the program shows it, on a screen of at most 1080 pixels.
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("ORVEX Horizel 2"));
    owner.resize(640, 480);
    owner.show();
    CDocumentDialogs dialogs(&owner);
    const QRect screen = owner.screen()->availableGeometry();
    bool seen = false;
    // MessageBox blocks in its own event loop; this zero-delay timer runs inside that loop, checks
    // the box and clicks OK, without which the call would never return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->text().toStdString(), text);
        const QRect frame = box->frameGeometry();
        // The limit is the smaller of 1080 and the available screen height.
        EXPECT_LE(frame.height(), std::min(1080, screen.height())) << "a box " << frame.height() << " high";
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        ASSERT_NE(ok, nullptr);
        const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        EXPECT_TRUE(screen.contains(okOnScreen))
            << "OK at " << okOnScreen.y() << ", screen to " << screen.bottom();
        SaveScreenshot(box, QStringLiteral("refused_56_photos_box"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    dialogs.MessageBox(text);
    EXPECT_TRUE(seen);
    // After OK is clicked, no modal window is left.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(Document, APhotoThatVanishesBeforeLoadingIsReportedAndDropped) {
    DocEnvironment env;
    DocRig rig;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b.jpg");
    rig.doc->AddFiles({a, b});
    std::filesystem::remove(a);
    rig.doc->SetCurrentTask(2);
    ASSERT_EQ(rig.host.messages.size(), 1u);
    // rfind with position 0 equals 0 only when the message starts with "a.jpg\n".
    EXPECT_EQ(rig.host.messages[0].rfind("a.jpg\n", 0), 0u);
    EXPECT_EQ(ProjectPaths(*rig.doc), std::vector<std::string>{b});
    // With only b left, CanStitch reports false.
    EXPECT_FALSE(rig.doc->CanStitch());
}

TEST(Document, ChangePromptGuardsAStitchedResult) {
    DocEnvironment env;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b.jpg");
    const std::vector<std::string> removed = {a};
    const std::vector<std::string> outside = {"/elsewhere.jpg"};
    {
        DocRig rig;
        rig.doc->AddFiles({a, b});
        // No result yet: nothing to ask.
        EXPECT_TRUE(rig.doc->ConfirmPhotoListChange(nullptr, &removed, false));
        EXPECT_TRUE(rig.host.asked.empty());
        rig.doc->SetCurrentTask(2);
        rig.doc->StartStitching();
        rig.doc->SetCurrentTask(3);
        // Removing a photo that is not in the project does not touch it.
        EXPECT_TRUE(rig.doc->ConfirmPhotoListChange(nullptr, &outside, false));
        EXPECT_TRUE(rig.host.asked.empty());

        // No and Cancel both refuse the change and leave the result current.
        for (int answer : {DocResult::kNo, DocResult::kCancel}) {
            rig.host.answer = answer;
            EXPECT_FALSE(rig.doc->ConfirmPhotoListChange(nullptr, &removed, false)) << answer;
            EXPECT_FALSE(rig.doc->IsResultStale());
        }
        rig.host.answer = DocResult::kYes;
        EXPECT_TRUE(rig.doc->ConfirmPhotoListChange(nullptr, &removed, false));
        EXPECT_TRUE(rig.doc->IsResultStale());
        EXPECT_FALSE(rig.doc->CanRenderFullResult());
        EXPECT_FALSE(rig.doc->IsFullResultCurrent());
        // Asked once: the result is already out of date.
        EXPECT_TRUE(rig.doc->ConfirmPhotoListChange(nullptr, &removed, false));
        EXPECT_EQ(rig.host.asked.size(), 4u - 1u);
        // The prompt text is string 219 of the resource table.
        EXPECT_EQ(rig.host.asked[0], Res::LoadStr(219));
        // The next task switch drops the results and clears the flag.
        rig.doc->ResetEngines();
        EXPECT_FALSE(rig.doc->IsResultStale());
        EXPECT_EQ(rig.planar->log.Count("FreeResults"), 1);
    }
    {
        // With this profile flag set, the prompt is skipped, yet the result still becomes stale.
        AppProfile::WriteProfileInt("GENERAL", "DNTSHOW_ABOUTPHOTOLIST", 1);
        DocRig rig;
        rig.Stitched({a, b});
        EXPECT_TRUE(rig.doc->ConfirmPhotoListChange(nullptr, &removed, false));
        EXPECT_TRUE(rig.host.asked.empty());
        EXPECT_TRUE(rig.doc->IsResultStale());
    }
}

TEST(Document, RemoveAllActsOnTheAddImagesTaskOnly) {
    DocEnvironment env;
    DocRig rig;
    rig.doc->AddFiles({env.Photo("a.jpg"), env.Photo("b.jpg")});
    rig.doc->SetCurrentTask(2);
    // On the stitch task, ClearPhotos leaves both photos in the project.
    rig.doc->ClearPhotos();
    EXPECT_EQ(rig.doc->GetPhotoList().GetCount(), 2u);
    rig.doc->SetCurrentTask(1);
    rig.viewLog.Clear();
    // On task 1 the list is emptied, and one view update with hint 0 follows.
    rig.doc->ClearPhotos();
    EXPECT_TRUE(rig.doc->GetPhotoList().IsEmpty());
    EXPECT_EQ(rig.viewLog.Lines(), std::vector<std::string>{"view 0"});
}

TEST(Document, InsertedPhotosAreCopiesAndTheFirstIsReturned) {
    DocEnvironment env;
    DocRig rig;
    rig.doc->AddFiles({"/p/a.jpg"});
    CClipDescriptionList dropped;
    dropped.AddPath("/p/b.jpg");
    dropped.AddPath("/p/c.jpg");
    // InsertPhotos returns an iterator to the first inserted entry.
    auto first = rig.doc->InsertPhotos(dropped);
    ASSERT_NE(first, rig.doc->GetPhotoList().end());
    EXPECT_EQ((*first)->GetPath(), "/p/b.jpg");
    // The entry has an id different from the dropped entry's, so the project holds a copy.
    EXPECT_NE((*first)->GetId(), dropped.begin()->get()->GetId());
    rig.doc->RemovePhotoAt(nullptr, first);
    EXPECT_EQ(ProjectPaths(*rig.doc), (std::vector<std::string>{"/p/a.jpg", "/p/c.jpg"}));
}

TEST(Document, RealEnginesLoadAndPrepareTheBoatRow) {
    // Skips unless the shared boat-row photos are present.
    OVH_REQUIRE_PHOTOS();
    DocEnvironment env;
    RecordingUserInterface ui;
    RecordingProgressEx progress;
    RecordingHost host;
    COvHorizelDoc doc;
    doc.SetHost(&host);
    doc.CreateEngines(&ui, &progress);
    std::vector<std::string> paths;
    for (int i = 1; i <= 6; ++i)
        paths.push_back(TestData::Photo("boat-row/boat" + std::to_string(i) + ".jpg").string());
    doc.AddFiles(paths);
    doc.SetCurrentTask(2);
    // No message means all six photos were read and none was refused.
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(ElementPaths(doc.GetPhotoElements()), paths);
    for (auto* prepared : doc.GetPreparedElements())
        EXPECT_NE(prepared, nullptr);
    EXPECT_TRUE(doc.CanStitch());
}

TEST(Document, ReorderedPhotosKeepTheirElementsAndPreparedCopiesWithoutLoadingAgain) {
    DocEnvironment env;
    DocRig rig;
    const std::string a = env.Photo("a.jpg"), b = env.Photo("b.jpg"), c = env.Photo("c.jpg");
    rig.doc->AddFiles({a, b, c});
    rig.doc->SetCurrentTask(2);
    const auto elements = rig.doc->GetPhotoElements();
    const auto prepared = rig.doc->GetPreparedElements();
    ASSERT_EQ(elements.size(), 3u);
    ASSERT_EQ(prepared.size(), 3u);

    // c to the front, then b taken out.
    CClipDescriptionList& photos = rig.doc->GetPhotoList();
    // Moves the range holding only the last photo, c, to before the first.
    rig.doc->MovePhotos(std::prev(photos.end()), photos.end(), photos.begin());
    rig.doc->RemovePhoto(nullptr, photos.FindByPath(b));
    rig.progress.log.Clear();
    // Rebuilding from the edited list reads no file again: the log stays free of SetProgress.
    rig.doc->OnPhotoListEdited();

    EXPECT_EQ(rig.progress.log.Count("SetProgress"), 0) << "nothing was read again";
    EXPECT_EQ(ElementPaths(rig.doc->GetPhotoElements()), (std::vector<std::string>{c, a}));
    // The same element pointers come back in the new order, c's then a's, and b's are gone.
    EXPECT_EQ(rig.doc->GetPhotoElements(), (COvHorizelDoc::ElementVector{elements[2], elements[0]}));
    EXPECT_EQ(rig.doc->GetPreparedElements(), (COvHorizelDoc::ElementVector{prepared[2], prepared[0]}));
}
