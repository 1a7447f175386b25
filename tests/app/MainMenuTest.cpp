// The main frame's menu bar: every command of the frame under it, each item
// the frame's own action (so it runs and is enabled like its button), the
// texts with their accelerators, the toolbar icons; screenshots of the open
// "File" menu and of the picture view's context menu.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "CommandIds.h"
#include "MainFrame.h"
#include "MainMenu.h"
#include "NewMenu.h"
#include "NewMenuStyle.h"
#include "OvHorizelApp.h"
#include "OvHorizelView.h"
#include "PictureView.h"
#include "Profile.h"
#include "Screenshot.h"
#include "UiServices.h"
#include "WaitForJobs.h"

namespace {

// Starts the whole program for one test: a profile file inside a temporary folder, a message
// handler that swallows every message so no box blocks, and three sample photos loaded. The
// members are destroyed in reverse order, so the app goes before the folder that holds its
// profile.
struct Started {
    QTemporaryDir dir;
    COvHorizelApp app;
    Started() {
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        UiServices::SetMessageHandler([](QWidget*, const QString&, const QString&) {});
        std::vector<std::string> files;
        for (int i = 1; i <= 3; ++i)
            files.push_back(std::string(OVH_SAMPLES_DIR) + "/boat-row/boat" + std::to_string(i) + ".jpg");
        app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", files);
        // Waits for the document's start-up runs, so each test sees the photos fully loaded.
        WaitForJobs(app.GetMainFrame()->Document());
    }
    ~Started() {
        // The program exits while the silent handler is still set, so messages raised during
        // shutdown are swallowed too.
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
    }
    CMainFrame& frame() { return *app.GetMainFrame(); }
};

// Command id -> item record of every command item under the bar.
std::multimap<uint32_t, const MenuEx::CNewMenuItemData*> Walk(const MenuEx::CNewMenu& menu) {
    // A multimap keeps repeated ids, so a command placed in two popups shows up here as two
    // entries.
    std::multimap<uint32_t, const MenuEx::CNewMenuItemData*> items;
    for (const auto& record : menu.Items())
        if (!record->IsSeparator() && !record->IsPopup())
            items.emplace(record->m_nID, record.get());
    for (const MenuEx::CNewMenu* sub : menu.SubMenus())
        items.merge(Walk(*sub));
    return items;
}

// The frame with its open popup drawn where the screen shows it.
void SaveWithPopup(CMainFrame& frame, QMenu* popup, const QString& name) {
    // Gives the popup's offset inside the frame: a frame at (100,100) with its popup at (110,130)
    // on screen gives (10,30).
    const QPoint at = popup->mapToGlobal(QPoint(0, 0)) - frame.mapToGlobal(QPoint(0, 0));
    // The image is as wide as the frame and tall enough to reach the popup's bottom edge, plus 8
    // pixels.
    QImage image(QSize(frame.width(), at.y() + popup->height() + 8), QImage::Format_ARGB32_Premultiplied);
    // Filled first, because the image's memory starts out undefined wherever neither widget
    // paints.
    image.fill(Qt::white);
    QPainter p(&image);
    frame.render(&p);
    // Drawn after the frame, so the popup covers the part of the frame beneath it.
    popup->render(&p, at);
    p.end();
    QDir().mkpath(OVH_SCREENSHOT_DIR);
    image.save(QString(OVH_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace

TEST(MainMenu, EveryCommandOnceUnderTheBarAsTheFramesAction) {
    Started s;
    CMainFrame& f = s.frame();
    MenuEx::CNewMenuBar* bar = f.NewMenuBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(f.menuBar(), bar);
    QStringList titles;
    for (const MenuEx::CNewMenu* sub : bar->Model()->SubMenus())
        titles << sub->title();
    EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "&Help"}));

    const auto items = Walk(*bar->Model());
    for (const auto& [id, record] : items) {
        // Each entry of a repeated id is checked, so a duplicate is reported once for every place
        // it appears.
        EXPECT_EQ(items.count(id), 1u) << "command " << id << " appears once";
        // The item holds the very pointer the frame returns for that id, so choosing the item runs
        // the frame's own command.
        EXPECT_EQ(record->m_pAction, f.Action(int(id))) << "command " << id << " is the frame's action";
    }
    // Every command of the frame's table; the toolbar's "Home" has its
    // menu twin "Home Page".
    for (QAction* action : f.actions()) {
        bool numeric = false;
        // Only actions whose object name parses as a number are frame commands; all other actions
        // are skipped.
        const int id = action->objectName().toInt(&numeric);
        if (!numeric || id == CmdId::Home)
            continue;
        EXPECT_EQ(items.count(uint32_t(id)), 1u) << "command " << id << " is under the menu bar";
    }
    // The toolbar buttons carry the very actions the items show.
    for (int id : {CmdId::FileOpen, CmdId::FilePrint})
        EXPECT_TRUE(f.MainToolBar()->actions().contains(items.find(uint32_t(id))->second->m_pAction)) << id;
}

TEST(MainMenu, ItemsAreEnabledByTheCommandRules) {
    Started s;
    CMainFrame& f = s.frame();
    for (int task : {1, 2}) {
        f.SetTask(task);
        for (MenuEx::CNewMenu* popup : f.NewMenuBar()->Model()->SubMenus()) {
            // Emitting the signal lets the popup refresh its items, as it does before it is shown.
            emit popup->aboutToShow();
            for (const auto& record : popup->Items()) {
                if (record->IsSeparator())
                    continue;
                // The router's answer for the id is the rule that the action's enabled and checked
                // state must follow.
                const CCmdUI ui = f.Router().Update(int(record->m_nID));
                EXPECT_EQ(record->m_pAction->isEnabled(), ui.enabled)
                    << "task " << task << ", " << record->m_nID;
                if (record->m_pAction->isCheckable()) {
                    // The checked state is an integer, and any nonzero value counts as checked.
                    EXPECT_EQ(record->m_pAction->isChecked(), ui.checked != 0) << record->m_nID;
                }
            }
        }
        EXPECT_TRUE(f.Action(CmdId::TaskAddImages)->isChecked() == (task == 1));
    }
    // "&Render" needs a result and task 2 or 3: off after adding photos.
    EXPECT_FALSE(f.Action(CmdId::Render)->isEnabled());
}

TEST(MainMenu, TextsAcceleratorsAndIcons) {
    Started s;
    CMainFrame& f = s.frame();
    const MenuEx::CNewMenu& model = *f.NewMenuBar()->Model();
    MenuEx::CNewMenu* file = model.FindMenuOfItem(CmdId::FileOpen);
    ASSERT_TRUE(file);
    // The File menu's accelerator table; GetString uses it to add the key text after a tab.
    const MenuEx::AccelTable* table = file->Accelerators();
    // The keys from the accelerator table, as the desktop has them.
    const struct {
        int id;
        const char* text;
        QKeySequence keys;
    } keyed[] = {
        {CmdId::FileOpen, "&Add Images...\tCtrl+O", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {CmdId::FileSave, "&Save\tCtrl+S", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {CmdId::FilePrint, "&Print\tCtrl+P", QKeySequence(Qt::CTRL | Qt::Key_P)},
        {CmdId::AppExit, "E&xit\tCtrl+Q", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto& k : keyed) {
        EXPECT_EQ(file->FindItem(k.id)->GetString(table), k.text);
        EXPECT_EQ(f.Action(k.id)->shortcut(), k.keys) << k.text;
    }
    struct Icon {
        int id, index;
    } icons[] = {{CmdId::FileOpen, 0}, {CmdId::FileSave, 3}, {CmdId::FileSaveAs, 6}, {CmdId::FilePrint, 9},
                 {CmdId::ZoomIn, 12},  {CmdId::ZoomOut, 15}, {CmdId::HomePage, 18}};
    for (const Icon& icon : icons) {
        const MenuEx::CNewMenuItemData* item = model.FindItem(uint32_t(icon.id));
        ASSERT_TRUE(item) << icon.id;
        EXPECT_TRUE(item->m_pMenuIcon) << icon.id;
        // Each item's offset into the shared icon set is checked; the RemoveAll item below has -1,
        // meaning no icon.
        EXPECT_EQ(item->m_nMenuIconOffset, icon.index) << icon.id;
    }
    EXPECT_EQ(model.FindItem(CmdId::RemoveAll)->m_nMenuIconOffset, -1);
    EXPECT_EQ(file->IconWidth(), 16);
    // The menu's mnemonic picks the first match.
    EXPECT_EQ(file->OnMenuChar('x') & 0xffff, file->actions().indexOf(f.Action(CmdId::AppExit)));
}

TEST(MainMenu, OpenFileMenuAndPictureViewMenuScreenshots) {
    Started s;
    CMainFrame& f = s.frame();
    f.resize(900, 760);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.SetTask(1);
    MenuEx::CNewMenuBar* bar = f.NewMenuBar();
    MenuEx::CNewMenu* file = bar->Model()->SubMenus()[0];
    // Making File the bar's active action opens its popup, as a click would.
    bar->setActiveAction(file->menuAction());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    EXPECT_TRUE(MenuEx::CNewMenuStyle::IsBound(file));
    // The model counts open popups: 1 while File is open, 0 once it is hidden.
    EXPECT_EQ(bar->Model()->OpenPopups(), 1);
    bar->repaint();
    EXPECT_FALSE(bar->Model()->MenubarItemRect().isEmpty())
        << "the open bar item keeps its place for the joint";
    // Saves three images: the frame with the popup drawn over it, the popup alone, and the popup
    // at twice the scale.
    SaveWithPopup(f, file, "mainframe-file-menu");
    SaveScreenshot(file, "file-menu");
    SaveScreenshotAt(file, "file-menu@2x", 2);
    file->hide();
    EXPECT_EQ(bar->Model()->OpenPopups(), 0);

    f.SetTask(2);
    // The unique_ptr owns the context menu and deletes it when the test ends.
    std::unique_ptr<QMenu> context(f.View()->PictureView()->CreateContextMenu(&f));
    auto* themed = qobject_cast<MenuEx::CNewMenu*>(context.get());
    ASSERT_TRUE(themed);
    EXPECT_EQ(themed->FindItem(CmdId::ZoomIn)->m_nMenuIconOffset, 12) << "the same icon set as the bar's";
    // Opens the menu at the frame's point (300,300), converted to screen coordinates.
    context->popup(f.mapToGlobal(QPoint(300, 300)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(context.get()));
    SaveScreenshot(context.get(), "pictureview-context-menu");
    SaveScreenshotAt(context.get(), "pictureview-context-menu@2x", 2);
    context->hide();
}
