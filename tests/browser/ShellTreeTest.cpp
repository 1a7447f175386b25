// The folder tree over our own folder namespace: what it lists, selecting
// and following folders, the selection kept in the profile, vanished and
// unmounted folders, rename and delete, and files dropped on a folder.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "BrowserFixture.h"
#include "BrowserHost.h"
#include "BrowserLocations.h"
#include "CImgThumbsBrowser.h"
#include "CShellTree.h"
#include "CTreeDropTarget.h"
#include "CVisitedFolders.h"
#include "CWin7Library.h"
#include "DeviceChangeEvent.h"
#include "EventLoopWait.h"
#include "Screenshot.h"
#include "ShellNamespace.h"
#include "TestData.h"

namespace fs = std::filesystem;

namespace {

// Keeps profile strings and the locations the browser was asked to open.
class TreeHost : public IBrowserHost {
public:
    // Registers this host as the global browser host for exactly the object's lifetime, so every
    // CShellTree built in a test reports to this instance and the pointer is cleared before the
    // host is destroyed.
    TreeHost() { SetBrowserHost(this); }
    ~TreeHost() override { SetBrowserHost(nullptr); }
    // Section and key are flattened to one map key, e.g. ("SHELLTREE", "PIDL") becomes
    // "SHELLTREE/PIDL", which the profile test reads back directly from the map.
    void WriteProfileString(const char* section, const char* key, const std::string& value) override {
        profile[std::string(section) + "/" + key] = value;
    }
    // A key never written gives back the caller's fallback, so clearing the map makes every later
    // read behave as if nothing had been saved.
    std::string GetProfileString(const char* section, const char* key, const std::string& fallback) override {
        const auto it = profile.find(std::string(section) + "/" + key);
        return it == profile.end() ? fallback : it->second;
    }
    // Each open is appended with its sender, in call order, so tests can check the latest with
    // back() and tell whether a given tree caused it.
    void OnLocationOpened(const std::string& location, const void* sender) override {
        opened.emplace_back(location, sender);
    }
    // Only the file name of the path is kept, so expectations read like "old: <message>" no matter
    // where the scratch folder lives.
    void ReportFileOperationError(const std::string& path, const std::string& reason) override {
        errors.push_back(fs::path(path).filename().string() + ": " + reason);
    }
    // Each skipped file becomes one entry in the same error list, in the order given, so skipped
    // and failed files are checked in one place.
    void ReportSkippedFiles(const std::vector<std::pair<std::string, std::string>>& skipped) override {
        for (const auto& [path, reason] : skipped)
            ReportFileOperationError(path, reason);
    }
    std::map<std::string, std::string> profile;
    // Locations arrive with a numeric prefix, e.g. "0,/path", and the tests compare that whole
    // string.
    std::vector<std::pair<std::string, const void*>> opened;
    std::vector<std::string> errors;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete before the next line runs; an existing file is truncated.
void Touch(const fs::path& path, const std::string& text = "photo") {
    std::ofstream(path) << text;
}

// Names are kept in listed order, so comparing vectors checks both which folders appear and their
// order.
std::vector<std::string> Names(const std::vector<ShellFolderEntry>& entries) {
    std::vector<std::string> names;
    for (const ShellFolderEntry& e : entries)
        names.push_back(e.name);
    return names;
}

// A null item gives an empty list because the loop condition tests the item first; only column 0
// of direct children is read.
QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// What a test waits for a change the 2-second check notices: the check is
// due within one interval; the rest is margin for a busy machine.
constexpr int kTimerBound = 5 * CShellTree::kCheckIntervalMs;

// Each test gets a fresh scratch folder, a mount list it controls, and a host that records what
// the tree did.
class ShellTree : public ::testing::Test {
protected:
    // The scratch path is made canonical so it matches the paths the tree reports even if the
    // scratch location goes through a symlink. The lister lambda reads mounts when called, so a
    // test changes the removable media seen by the namespace just by assigning to mounts.
    void SetUp() override {
        base = fs::canonical(dir.path()).string();
        ShellNamespace::SetRemovableMountLister([this] { return mounts; });
        // The test's own stand-in for the desktop's network mounts.
        ShellNamespace::SetNetworkRoot(base + "/gvfs");
    }
    // Resets the namespace's global network root and mount lister and clears recent locations, so
    // one test's overrides and history do not reach the next.
    void TearDown() override {
        ShellNamespace::SetNetworkRoot({});
        ShellNamespace::SetRemovableMountLister({});
        ClearRecentLocations();
    }
    // Creates the folder and any missing parents, accepts one that already exists, and returns its
    // absolute path under the scratch folder.
    std::string Folder(const std::string& relative) {
        const fs::path path = fs::path(base) / relative;
        fs::create_directories(path);
        return path.string();
    }

    TestData::ScratchDir dir;
    std::string base;
    std::vector<std::string> mounts;
    // As a member, the host is registered while the fixture is built, before SetUp and before any
    // tree in the test body exists.
    TreeHost host;
};

}  // namespace

// Expected: hidden folders and plain files are left out, a symlink to a folder counts as a folder,
// and numbers sort by value, so img9 comes before img10.
TEST_F(ShellTree, OnlyVisibleFoldersAreListedInNaturalOrder) {
    Folder("a/img10");
    Folder("a/img9");
    Folder("a/Beta");
    Folder("a/.hidden");
    Touch(fs::path(base) / "a/photo.jpg");
    Touch(fs::path(base) / "a/archive.zip");
    fs::create_directory_symlink(fs::path(base) / "a/Beta", fs::path(base) / "a/link-to-beta");
    const std::vector<ShellFolderEntry> entries = ShellNamespace::SubFolders(base + "/a");
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"Beta", "img9", "img10", "link-to-beta"}));
    // entries[0] is Beta, which holds nothing, so it gets no expander.
    EXPECT_FALSE(entries[0].hasChildren);
    EXPECT_TRUE(ShellNamespace::HasSubFolders(base + "/a"));
    // A folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(ShellNamespace::SubFolders(base + "/missing").empty());
}

// The link up points at a, an ancestor of itself, so a/b/up/b/up/... could be followed without
// end.
TEST_F(ShellTree, ASymlinkLoopIsShownButNeverEntered) {
    const std::string a = Folder("a/b");
    fs::create_directory_symlink(base + "/a", base + "/a/b/up");
    // Only the link to an ancestor counts as a loop; the ordinary folder it lives in does not.
    EXPECT_TRUE(ShellNamespace::IsSymlinkLoop(base + "/a/b/up"));
    EXPECT_FALSE(ShellNamespace::IsSymlinkLoop(base + "/a/b"));
    const std::vector<ShellFolderEntry> entries = ShellNamespace::SubFolders(base + "/a/b");
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"up"}));
    EXPECT_FALSE(entries[0].hasChildren) << "no expander leads into the loop";

    CShellTree tree;
    tree.FillRoot();
    // Walking to a path through the loop's parent ends; the loop is not followed.
    tree.SelectPath(base + "/a/b/up/b/up/b");
    // The requested path runs through the loop twice; the walk stops and reports not found instead
    // of descending through it.
    EXPECT_FALSE(tree.Found());
    tree.SelectPath(base + "/a/b");
    EXPECT_TRUE(tree.Found());
    // The only child of a/b is the up link, so child(0) is the loop node.
    QTreeWidgetItem* up = tree.FindLoaded(base + "/a/b")->child(0);
    // Even an explicit fill of the loop node adds no children.
    tree.FillChildren(up);
    EXPECT_EQ(up->childCount(), 0);
}

// The folder keeps read and write but loses execute, so the folder inside cannot be entered; the
// expectation is that it is then reported as having no subfolders at all.
TEST_F(ShellTree, AFolderWithoutExecutePermissionIsChildless) {
    const std::string locked = Folder("locked");
    Folder("locked/inside");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    // If the inside folder is still reachable, the process can enter any folder and the permission
    // cannot be tested; the results are taken first so the skip decision comes after them.
    const bool entersAnyFolder = ::access((locked + "/inside").c_str(), F_OK) == 0;
    const bool has = ShellNamespace::HasSubFolders(locked);
    const size_t listed = ShellNamespace::SubFolders(locked).size();
    // Permissions are restored before any assertion or skip, so the scratch folder can still be
    // entered and removed afterwards.
    fs::permissions(locked, fs::perms::owner_all);
    if (entersAnyFolder)
        GTEST_SKIP() << "running with permissions that enter any folder";
    EXPECT_FALSE(has);
    EXPECT_EQ(listed, 0u);
}

// The card is a removable mount given by the fixture's lister, and it appears as a top-level node
// named after its last path component.
TEST_F(ShellTree, TheRootHoldsHomeComputerAndRemovableMedia) {
    const std::string card = Folder("media/CARD");
    Folder("media/CARD/DCIM");
    mounts = {card};
    CShellTree tree;
    tree.FillRoot();
    ASSERT_NE(tree.Root(), nullptr);
    EXPECT_EQ(tree.Root()->text(0), "Desktop");
    const QStringList top = ChildTexts(tree.Root());
    EXPECT_TRUE(top.contains("Home"));
    EXPECT_TRUE(top.contains("Computer"));
    EXPECT_TRUE(top.contains("CARD"));
    // With no libraries present, no Libraries node is added to the root.
    EXPECT_FALSE(top.contains("Libraries")) << "no libraries on this system";
    SaveScreenshot(&tree, "shell_tree_root");
}

// The desktop mounts its network places (Samba shares, SFTP, FTP) in one
// folder of its own below /run; Network holds them, shown unless hidden.
TEST_F(ShellTree, NetworkHoldsTheDesktopsNetworkPlacesUnlessHidden) {
    // A fixed size keeps the saved screenshot of the network node comparable between runs.
    CShellTree tree;
    tree.resize(300, 400);
    tree.FillRoot();
    // The node is looked up again on every call because Refresh and SetHideNetwork may remove or
    // replace it, so a kept pointer could go stale.
    auto network = [&]() -> QTreeWidgetItem* {
        for (int i = 0; i < tree.Root()->childCount(); ++i)
            if (tree.Root()->child(i)->text(0) == "Network")
                return tree.Root()->child(i);
        return nullptr;
    };
    // Shown with nothing mounted, without an expander.
    ASSERT_NE(network(), nullptr);
    // With no places mounted the node has no expander and no folder path of its own, only an empty
    // string.
    EXPECT_EQ(network()->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    EXPECT_EQ(CShellTree::GetItemPath(network()), "");

    // Folders under the fixture's network root stand for mounted places, named the way the desktop
    // names its mount folders.
    const std::string share = Folder("gvfs/smb-share:server=nas,share=photos");
    Folder("gvfs/smb-share:server=nas,share=photos/2024");
    Folder("gvfs/sftp:host=box,user=me");
    tree.Refresh();
    ASSERT_NE(network(), nullptr);
    EXPECT_EQ(network()->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    tree.expandItem(network());
    // Children are shown under their display names and sorted, so "box" comes before "photos on
    // nas".
    EXPECT_EQ(ChildTexts(network()), (QStringList{"box", "photos on nas"}));
    // A folder on a place is walked to from Network and opens as any folder.
    tree.SelectPath(share + "/2024");
    ASSERT_TRUE(tree.Found());
    QTreeWidgetItem* year = tree.currentItem();
    EXPECT_EQ(CShellTree::GetItemPath(year), share + "/2024");
    ASSERT_TRUE(year->parent());
    EXPECT_EQ(year->parent()->parent(), network());
    // A selection made without a caller opens the folder in the browser, recorded as "0," plus the
    // path.
    EXPECT_EQ(host.opened.back().first, "0," + share + "/2024");
    // year->parent() is the place node itself, which sits directly under Network.
    EXPECT_FALSE(CShellTree::CanRename(year->parent())) << "a place is no folder to rename";
    SaveScreenshot(&tree, "shell_tree_network");

    // A place mounted later joins at the next refresh.
    Folder("gvfs/ftp:host=files");
    tree.Refresh();
    ASSERT_NE(network(), nullptr);
    // The new place is inserted in sorted order between the two existing ones.
    EXPECT_EQ(ChildTexts(network()), (QStringList{"box", "files", "photos on nas"}));

    // Hiding removes the node from the root and unhiding puts it back, without a separate refresh.
    tree.SetHideNetwork(true);
    EXPECT_EQ(network(), nullptr);
    tree.SetHideNetwork(false);
    EXPECT_NE(network(), nullptr);

    // A share name gives "share on server", a name with a host gives just the host, and a name
    // with neither comes back unchanged.
    EXPECT_EQ(ShellNamespace::NetworkPlaceName("smb-share:server=nas,share=photos"), "photos on nas");
    EXPECT_EQ(ShellNamespace::NetworkPlaceName("sftp:host=box,user=me"), "box");
    EXPECT_EQ(ShellNamespace::NetworkPlaceName("plain"), "plain");
    ShellNamespace::SetNetworkRoot({});
    // With the override cleared the root falls back to the per-user folder under /run/user, built
    // from the real user id.
    EXPECT_EQ(ShellNamespace::NetworkRoot(), "/run/user/" + std::to_string(::getuid()) + "/gvfs");
}

// Another program making folders beside an open one reorders the nodes
// there; what was open deeper down stays open.
TEST_F(ShellTree, FoldersOpenDeeperStayOpenWhenTheirParentsChildrenChange) {
    // Four levels deep, so two expanded ancestors must survive the refresh below.
    const std::string deep = Folder("photos/2024/boat/raw");
    CShellTree tree;
    tree.FillRoot();
    // Passing the tree as the caller selects and expands without opening the folder in the
    // browser.
    tree.SelectPath(deep, &tree);
    ASSERT_TRUE(tree.Found());
    QTreeWidgetItem* year = tree.FindLoaded(base + "/photos/2024");
    QTreeWidgetItem* boat = tree.FindLoaded(base + "/photos/2024/boat");
    ASSERT_TRUE(year && boat);
    ASSERT_TRUE(year->isExpanded() && boat->isExpanded());
    // Names starting with "000" sort before "photos" and "2024", so the new nodes land in front of
    // existing siblings at both levels and shift their positions.
    Folder("000 made meanwhile");
    Folder("photos/000 made meanwhile");
    tree.Refresh();
    // The same item pointer is found again, so the refresh updates existing nodes in place rather
    // than rebuilding them.
    ASSERT_EQ(tree.FindLoaded(base + "/photos/2024"), year);
    EXPECT_TRUE(year->isExpanded());
    EXPECT_TRUE(boat->isExpanded());
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), deep);
}

TEST_F(ShellTree, SelectingAFolderOpensItAndTheTreeFollowsOthersQuietly) {
    const std::string target = Folder("photos/2024/boat");
    CShellTree tree;
    tree.FillRoot();
    tree.SelectPath(target);
    ASSERT_TRUE(tree.Found());
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), target);
    // Exactly one open, and its sender is the tree that made the selection.
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0].first, "0," + target);
    EXPECT_EQ(host.opened[0].second, &tree);
    // The opened location also becomes the newest entry in the recent locations list.
    EXPECT_EQ(RecentLocations().front(), "0," + target);

    // Following the browser (the tree as caller) selects without reopening.
    tree.SelectPath(base + "/photos", &tree);
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), base + "/photos");
    // The count is unchanged, so following did not open anything again.
    EXPECT_EQ(host.opened.size(), 1u);

    // A hidden folder appears when the browser is inside it, and stays
    // through a refresh while it exists.
    const std::string hidden = Folder(".cache/thumbs");
    // The hidden folder is not listed normally, but it is added while the browser is inside it.
    tree.SelectPath(hidden, &tree);
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), hidden);
    tree.Refresh();
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), hidden);
    // Moves back to photos so the parent step below starts from a known folder.
    tree.SelectPath(base + "/photos", &tree);

    // The parent of the selection; a trailing slash names the same folder.
    EXPECT_TRUE(tree.SelectParentFolder());
    // The parent of photos is the scratch folder itself.
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), base);
    // With a trailing slash the path still resolves to the same node.
    tree.SelectPath(target + "/");
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), target);
}

TEST_F(ShellTree, TheVisitedStripsParentButtonMovesTheTreeUp) {
    const std::string child = Folder("up/child");
    CShellTree tree;
    tree.FillRoot();
    tree.SelectPath(child);
    CVisitedFolders strip;
    // The strip is filled with the prefixed location but shows the plain path in its combo box.
    strip.Fill("0," + child);
    EXPECT_EQ(strip.Combo()->currentText().toStdString(), child) << "the tree's choice is a recent place";
    // Clicking the strip's parent button moves the tree up one folder and opens it, though the
    // strip was never given the tree.
    strip.ParentButton()->click();
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), base + "/up");
    EXPECT_EQ(host.opened.back().first, "0," + base + "/up");
}

TEST_F(ShellTree, TheSelectionSurvivesInTheProfileAndAStaleOneIsDropped) {
    const std::string target = Folder("kept");
    {
        CShellTree tree;
        tree.FillRoot();
        tree.SelectPath(target);
        // The selection is written when SaveSelection is called, inside the block, before the tree
        // is destroyed.
        tree.SaveSelection();
    }
    // The map's operator[] yields an empty string when nothing was saved, which then fails the
    // comparison below.
    const std::string stored = host.profile["SHELLTREE/PIDL"];
    // The stored value is the hex of the path's bytes followed by two zero bytes, e.g. "/x" is
    // stored as "2f780000".
    EXPECT_EQ(QByteArray::fromHex(QByteArray::fromStdString(stored)).toStdString(),
              target + std::string(2, '\0'));
    {
        CShellTree tree;
        tree.FillRoot();
        // A new tree reading the same profile walks back to the saved folder.
        EXPECT_TRUE(tree.RestoreSelection());
        EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), target);
    }
    fs::remove(target);
    CShellTree tree;
    tree.FillRoot();
    // Once the saved folder has been removed, restoring fails and leaves nothing selected rather
    // than picking some other node.
    EXPECT_FALSE(tree.RestoreSelection());
    EXPECT_EQ(tree.currentItem(), nullptr);
    host.profile.clear();
    // With no saved value at all, restoring also returns false.
    EXPECT_FALSE(tree.RestoreSelection()) << "no value";
}

TEST_F(ShellTree, AnUnmountedCardIsNoticedByTheTimerAndNothingStaysSelected) {
    const std::string card = Folder("media/CARD");
    Folder("media/CARD/DCIM");
    mounts = {card};
    CShellTree tree;
    tree.resize(300, 400);
    // The tree is shown because its periodic mount check runs only while visible, as the hidden
    // tree in a later test relies on.
    tree.show();
    tree.FillRoot();
    tree.SelectPath(card);
    ASSERT_EQ(CShellTree::GetItemPath(tree.currentItem()), card);
    // A removable card gets its own node directly under the root, not one deep inside its file
    // system path.
    EXPECT_EQ(tree.currentItem()->parent(), tree.Root()) << "the card's own node";
    EXPECT_TRUE(tree.CheckTimer().isActive());
    // The check interval may be shorter than the constant but never longer, which kTimerBound
    // assumes.
    EXPECT_LE(tree.CheckTimer().interval(), CShellTree::kCheckIntervalMs);

    // The card goes; its mount point folder stays behind, as it often does.
    mounts.clear();
    // WaitForEvents keeps processing events until the condition holds or the bound in milliseconds
    // runs out.
    EXPECT_TRUE(TestSupport::WaitForEvents([&] { return tree.currentItem() == nullptr; }, kTimerBound));
    // The mount point folder still exists, yet the card's node is gone because the lister no
    // longer reports it.
    EXPECT_FALSE(ChildTexts(tree.Root()).contains("CARD"));
}

TEST_F(ShellTree, ACardMountedOrUnmountedAppearsOrLeavesAtTheNextCheck) {
    const std::string card = Folder("media/CARD");
    CShellTree tree;
    tree.resize(300, 400);
    tree.show();
    tree.FillRoot();
    // The folder exists from the start but is not listed at the top until the lister reports it as
    // mounted.
    EXPECT_FALSE(ChildTexts(tree.Root()).contains("CARD"));
    mounts = {card};
    EXPECT_TRUE(
        TestSupport::WaitForEvents([&] { return ChildTexts(tree.Root()).contains("CARD"); }, kTimerBound));
    mounts.clear();
    EXPECT_TRUE(
        TestSupport::WaitForEvents([&] { return !ChildTexts(tree.Root()).contains("CARD"); }, kTimerBound));
}

TEST_F(ShellTree, ADeviceNoticeOrAListenerRefreshShowsNewMediaAtOnce) {
    CShellTree tree;  // hidden: its own mount check does not run
    tree.FillRoot();
    const std::string card = Folder("media/CARD");
    mounts = {card};
    EXPECT_FALSE(ChildTexts(tree.Root()).contains("CARD"));
    // The notice is delivered synchronously, but the root is only awaited, because the refresh it
    // triggers may run later in the event loop.
    CDeviceChangeEvent notice({card});
    QCoreApplication::sendEvent(&tree, &notice);
    EXPECT_TRUE(TestSupport::WaitForEvents([&] { return ChildTexts(tree.Root()).contains("CARD"); }, 5000));

    // The program tells its folder listeners by the slot's name.
    const std::string other = Folder("media/OTHER");
    mounts = {card, other};
    // The slot is invoked by its name; on the same thread the call runs at once, so the new card
    // is checked straight after it.
    ASSERT_TRUE(QMetaObject::invokeMethod(&tree, "Refresh"));
    EXPECT_TRUE(ChildTexts(tree.Root()).contains("OTHER"));
}

TEST_F(ShellTree, OneMountChangeRefreshesTheTreeOnce) {
    const std::string card = Folder("media/CARD");
    const std::string second = Folder("media/SECOND");
    CShellTree tree;
    tree.resize(300, 400);
    tree.show();
    tree.FillRoot();
    // Two cards arrive: the device notice and a folder-change notice for
    // each card come in one burst, and the tree is re-read once.
    mounts = {card, second};
    // RefreshCount counts full re-reads of the tree, so only the difference from before matters.
    int before = tree.RefreshCount();
    CDeviceChangeEvent notice(mounts);
    QCoreApplication::sendEvent(&tree, &notice);
    // Two more requests in the same burst, one for each card, must merge with the device notice
    // into one refresh.
    tree.RequestRefresh();
    tree.RequestRefresh();
    ASSERT_TRUE(TestSupport::WaitForEvents([&] { return tree.RefreshCount() > before; }, 5000));
    EXPECT_TRUE(ChildTexts(tree.Root()).contains("CARD"));
    EXPECT_TRUE(ChildTexts(tree.Root()).contains("SECOND"));
    // A condition that is never true just processes events for 50 ms, giving any late refresh time
    // to run before counting.
    TestSupport::WaitForEvents([] { return false; }, 50);
    EXPECT_EQ(tree.RefreshCount(), before + 1);

    // A card goes and the folder-change notice refreshes the tree: the
    // tree's own mount check finds nothing new afterwards.
    mounts = {card};
    before = tree.RefreshCount();
    tree.RequestRefresh();
    ASSERT_TRUE(TestSupport::WaitForEvents([&] { return tree.RefreshCount() > before; }, 5000));
    EXPECT_FALSE(ChildTexts(tree.Root()).contains("SECOND"));
    // The check compares the lister's mounts with the ones the last refresh saw; they match, so it
    // does not refresh again.
    tree.CheckMounts();
    EXPECT_EQ(tree.RefreshCount(), before + 1);
    // A change nobody told the tree of is found by the check.
    mounts.clear();
    tree.CheckMounts();
    // A mount change found by the check refreshes at once, so the count has already risen by one
    // more.
    EXPECT_EQ(tree.RefreshCount(), before + 2);
    EXPECT_FALSE(ChildTexts(tree.Root()).contains("CARD"));
}

TEST_F(ShellTree, AFolderRemovedWhileShownEmptiesThePane) {
    const std::string shown = Folder("shown");
    Touch(shown + "/a.jpg", std::string(64, 'x'));
    BrowserFixture::LoadScript script;
    // Every thumbnail item comes from the script, so the browser fills without reading real
    // images.
    CThumbsBuilderThreads builder{
        [&script] { return std::make_shared<BrowserFixture::ScriptedItem>(script); }};
    {
        CImgThumbsBrowser browser(builder);
        // The tree opens folders in the global browser, so it is set for this block and cleared
        // before the browser is destroyed.
        g_pThumbsBrowser = &browser;
        CShellTree tree;
        tree.FillRoot();
        tree.SelectPath(shown);
        EXPECT_EQ(browser.ItemCount(), 1) << "the tree opened the folder in the browser";
        fs::remove_all(shown);
        // The check is called directly instead of waiting for the timer.
        tree.CheckSelection();
        EXPECT_EQ(browser.ItemCount(), 0);
        EXPECT_EQ(tree.currentItem(), nullptr);
        g_pThumbsBrowser = nullptr;
    }
    // The builder is stopped only after the browser using it has been destroyed at the end of the
    // block.
    builder.Stop();
}

TEST_F(ShellTree, AFolderRemovedWhileShownLeavesTheTreeOnTheNextCheck) {
    const std::string gone = Folder("parent/gone");
    CShellTree tree;
    tree.FillRoot();
    tree.SelectPath(gone);
    fs::remove(gone);
    tree.CheckSelection();
    EXPECT_EQ(tree.currentItem(), nullptr);
    EXPECT_EQ(tree.FindLoaded(gone), nullptr);
    EXPECT_NE(tree.FindLoaded(base + "/parent"), nullptr);
    // The parent keeps its node, but with its last child gone it no longer shows an expander.
    EXPECT_EQ(tree.FindLoaded(base + "/parent")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
}

TEST_F(ShellTree, RenameTakesAFreeNameOnlyAndIgnoresEmptyText) {
    const std::string old = Folder("place/old");
    Folder("place/taken");
    CShellTree tree;
    tree.FillRoot();
    tree.SelectPath(old);
    QTreeWidgetItem* item = tree.currentItem();
    ASSERT_TRUE(CShellTree::CanRename(item));
    EXPECT_TRUE(item->flags() & Qt::ItemIsEditable);
    // Empty text is refused silently: false, and no error is reported.
    EXPECT_FALSE(tree.RenameItem(item, QString()));
    EXPECT_TRUE(host.errors.empty());
    // A failed rename changes nothing and says why.
    EXPECT_FALSE(tree.RenameItem(item, "taken"));
    // A name with a slash would name a path, not a folder name, and is refused with invalid
    // argument.
    EXPECT_FALSE(tree.RenameItem(item, "a/b"));
    // Messages come from the standard error codes, so the expected text matches the system's own
    // wording for each reason.
    EXPECT_EQ(host.errors, (std::vector<std::string>{
                               "old: " + std::make_error_code(std::errc::file_exists).message(),
                               "old: " + std::make_error_code(std::errc::invalid_argument).message()}));
    EXPECT_TRUE(fs::exists(old));
    // After a failed rename the same item stays selected.
    EXPECT_EQ(tree.currentItem(), item);
    EXPECT_TRUE(tree.RenameItem(item, "new"));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::is_directory(base + "/place/new"));
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), base + "/place/new");
    // The renamed node is sorted again among its siblings, putting "new" before "taken".
    EXPECT_EQ(ChildTexts(tree.FindLoaded(base + "/place")), (QStringList{"new", "taken"}));

    // Places of the namespace itself cannot be renamed.
    EXPECT_FALSE(CShellTree::CanRename(tree.Root()));
    EXPECT_FALSE(tree.Root()->flags() & Qt::ItemIsEditable);
}

TEST_F(ShellTree, EscapeWhileRenamingCancelsAndAReturnCommits) {
    const std::string old = Folder("edit/old");
    CShellTree tree;
    tree.resize(400, 600);
    tree.show();
    tree.FillRoot();
    tree.SelectPath(old);
    // Each call opens the editor on the current item, types the text, presses the key and waits
    // until editing has ended.
    auto edit = [&](const QString& text, int key) {
        tree.editItem(tree.currentItem(), 0);
        auto* editor = tree.findChild<QLineEdit*>();
        EXPECT_TRUE(CShellTree::IsLabelEditing());
        if (!editor)
            return;
        editor->setText(text);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // The guarded pointer becomes null once the editor is deleted, which may happen later than
        // the key press.
        QPointer<QLineEdit> open(editor);
        QCoreApplication::sendEvent(editor, &press);
        // The edit is over once the tree has removed its editor.
        EXPECT_TRUE(TestSupport::WaitForEvents([&] { return !CShellTree::IsLabelEditing() && !open; }, 5000));
    };
    edit("cancelled", Qt::Key_Escape);
    EXPECT_TRUE(fs::exists(old));
    EXPECT_FALSE(fs::exists(base + "/edit/cancelled"));
    edit("kept", Qt::Key_Return);
    // The rename may land after the editor closes, so the new folder is waited for.
    EXPECT_TRUE(TestSupport::WaitForEvents([&] { return fs::is_directory(base + "/edit/kept"); }, 5000));
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), base + "/edit/kept");
}

TEST_F(ShellTree, DeleteMovesTheFolderToTheTrashAndSelectsTheNextOne) {
    const std::string data = Folder("xdg");
    const std::string doomed = Folder("work/a-doomed");
    Touch(doomed + "/photo.jpg");
    const std::string next = Folder("work/b-next");
    CShellTree tree;
    tree.FillRoot();
    tree.SelectPath(doomed);
    bool deleted = false;
    {
        // While the guard lives, the trash is kept under the data folder, which is why the deleted
        // folder is then found at data/Trash/files/a-doomed.
        BrowserFixture::TrashIn trash(data);
        deleted = tree.DeleteSelected();
    }
    ASSERT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(doomed));
    EXPECT_TRUE(fs::exists(data + "/Trash/files/a-doomed/photo.jpg")) << "recoverable from the trash";
    // The next sibling, b-next, becomes the selection in place of the deleted folder.
    EXPECT_EQ(CShellTree::GetItemPath(tree.currentItem()), next);
    EXPECT_FALSE(tree.DeleteItem(tree.Root())) << "the root cannot go";
}

TEST_F(ShellTree, AFailedDeleteKeepsTheFolderAndSaysWhy) {
    const std::string data = Folder("xdg");
    const std::string kept = Folder("locked/kept");
    CShellTree tree;
    tree.FillRoot();
    tree.SelectPath(kept);
    QTreeWidgetItem* item = tree.currentItem();
    bool deleted = true;
    {
        BrowserFixture::TrashIn trash(data);
        // While the guard lives the parent folder is read-only, so moving kept out of it fails
        // with permission denied.
        BrowserFixture::ReadOnlyFolder locked(base + "/locked");
        deleted = tree.DeleteSelected();
    }
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(fs::is_directory(kept));
    // A failed delete leaves the same item selected.
    EXPECT_EQ(tree.currentItem(), item);
    EXPECT_EQ(host.errors, std::vector<std::string>{
                               "kept: " + std::make_error_code(std::errc::permission_denied).message()});
}

TEST_F(ShellTree, DropEffectsFollowTheFileSystemAndTheKeys) {
    const std::string target = Folder("target");
    const std::string source = Folder("source");
    Touch(source + "/a.jpg");
    EXPECT_TRUE(CTreeDropTarget::IsSameDrive(source + "/a.jpg", target));
    // A path that does not exist yet is judged by its nearest existing ancestor folder.
    EXPECT_TRUE(CTreeDropTarget::IsSameDrive(target + "/not-yet/x.jpg", target)) << "nearest existing folder";
    // /proc is its own file system, so it never counts as the scratch folder's drive.
    EXPECT_FALSE(CTreeDropTarget::IsSameDrive("/proc/version", target));
    // Two empty paths count as the same drive.
    EXPECT_TRUE(CTreeDropTarget::IsSameDrive("", ""));

    CShellTree tree;
    tree.resize(600, 800);
    tree.show();
    tree.FillRoot();
    tree.SelectPath(target);
    QTreeWidgetItem* node = tree.currentItem();
    ASSERT_NE(node, nullptr);
    // The tree opens every folder on the way to the scratch folder, as many
    // as the machine has there: make room below its last row, so that a point
    // off every node exists.
    int rows = 0;
    for (QTreeWidgetItem* it = tree.topLevelItem(0); it; it = tree.itemBelow(it))
        ++rows;
    // The height leaves four spare rows plus 40 pixels, e.g. 50 rows of 20 pixels give 1120; with
    // few rows the 800 minimum applies.
    tree.resize(600, std::max(800, (rows + 4) * tree.visualItemRect(node).height() + 40));
    tree.scrollToItem(node);
    const QRect rect = tree.visualItemRect(node);
    // 24 pixels from the row's left edge lands on the label rather than the expander, at the row's
    // vertical middle.
    const QPoint onLabel(rect.left() + 24, rect.center().y());
    // Two pixels above the bottom of the viewport, which the resize put below the last row.
    const QPoint blank(rect.left() + 24, tree.viewport()->height() - 2);
    ASSERT_EQ(tree.itemAt(blank), nullptr);
    QMimeData local, foreign;
    local.setUrls({QUrl::fromLocalFile(QString::fromStdString(source + "/a.jpg"))});
    foreign.setUrls({QUrl::fromLocalFile("/proc/version")});
    CTreeDropTarget& drop = tree.DropTarget();
    QWidget* window = tree.viewport();
    struct Case {
        const QMimeData* data;
        Qt::KeyboardModifiers keys;
        Qt::DropAction effect;
    };
    // Files on the same drive move by default and Ctrl copies; files from another drive copy by
    // default and Shift moves them.
    const Case cases[] = {
        {&local, {}, Qt::MoveAction},
        {&local, Qt::ControlModifier, Qt::CopyAction},
        {&foreign, {}, Qt::CopyAction},
        {&foreign, Qt::ShiftModifier, Qt::MoveAction},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drop.OnDragOver(window, c.data, c.keys, onLabel), c.effect) << int(c.keys);
    // After the loop the node under the cursor is the highlighted one.
    EXPECT_EQ(drop.Highlighted(), node);
    QMimeData text;
    text.setText("no files");
    // Data with no file URLs is refused.
    EXPECT_EQ(drop.OnDragOver(window, &text, {}, onLabel), Qt::IgnoreAction);
    // Off every node: nothing highlighted; leaving restores the node's look.
    EXPECT_EQ(drop.OnDragOver(window, &local, {}, blank), Qt::IgnoreAction);
    EXPECT_EQ(drop.Highlighted(), nullptr);
    // The background role is unset again, so the highlight has been removed from the node.
    EXPECT_FALSE(node->data(0, Qt::BackgroundRole).isValid());
    // Without a node under the point nothing is copied or moved and the drop reports false.
    EXPECT_FALSE(drop.OnDrop(window, &local, Qt::CopyAction, blank)) << "a drop on blank space does nothing";
    EXPECT_EQ(drop.OnDragOver(window, &local, {}, onLabel), Qt::MoveAction);
    SaveScreenshot(&tree, "shell_tree_drop_highlight");
    drop.OnDragLeave(window);
    EXPECT_FALSE(node->data(0, Qt::BackgroundRole).isValid());
}

TEST_F(ShellTree, DroppedFilesNeverOverwriteAndVanishedOnesAreSkipped) {
    const std::string target = Folder("target");
    const std::string source = Folder("source");
    Touch(source + "/a.jpg", "new");
    Touch(target + "/a.jpg", "old");
    CShellTree tree;
    tree.resize(600, 800);
    tree.show();
    tree.FillRoot();
    tree.SelectPath(target);
    const QRect rect = tree.visualItemRect(tree.currentItem());
    const QPoint onLabel(rect.left() + 24, rect.center().y());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(source + "/a.jpg")),
                  QUrl::fromLocalFile(QString::fromStdString(source + "/gone.jpg"))});
    // The drop reports success although one of its two files no longer exists; that one is
    // skipped.
    EXPECT_TRUE(tree.DropTarget().OnDrop(tree.viewport(), &data, Qt::CopyAction, onLabel));
    std::ifstream old(target + "/a.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old")
        << "the existing file is untouched";
    // The clashing copy gets a free numbered name, "a (2).jpg", rather than replacing the existing
    // file.
    EXPECT_TRUE(fs::exists(target + "/a (2).jpg"));
    EXPECT_TRUE(fs::exists(source + "/a.jpg")) << "a copy";
    // Nothing is created for the file that vanished before the drop.
    EXPECT_FALSE(fs::exists(target + "/gone.jpg"));
}

// Ctrl+V with the tree focused pastes the clipboard's files into the chosen
// folder: copied files are copied, cut ones moved (and pasted only once).
TEST_F(ShellTree, CtrlVPastesIntoTheChosenFolder) {
    const std::string target = Folder("target");
    const std::string source = Folder("source");
    Touch(source + "/copied.jpg", "c");
    Touch(source + "/cut.jpg", "x");
    CShellTree tree;
    tree.resize(600, 800);
    tree.show();
    tree.FillRoot();
    tree.SelectPath(target);
    ASSERT_NE(tree.currentItem(), nullptr);
    struct Case {
        const char* name;
        bool cut;
        bool staysInSource;
    };
    for (const Case& c : {Case{"copied.jpg", false, true}, Case{"cut.jpg", true, false}}) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setMimeData(
            CThumbsBrowser::CreateFilesData({source + "/" + c.name}, c.cut));
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        // The key event is delivered synchronously, so the paste has finished before the checks
        // below.
        QCoreApplication::sendEvent(&tree, &paste);
        EXPECT_TRUE(fs::exists(target + "/" + c.name));
        EXPECT_EQ(fs::exists(source + "/" + c.name), c.staysInSource);
    }
    // Once the cut file has been pasted, a further paste into the selected folder returns false,
    // so it is not moved a second time.
    EXPECT_FALSE(tree.PasteIntoSelected()) << "cut files are pasted once";
}

TEST(Win7Library, InertWithoutLibrariesOnThisSystem) {
    // Creating the library object sets the global that GetWin7Library returns.
    ASSERT_TRUE(CreateWin7Library());
    CWin7Library* library = GetWin7Library();
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(library->HasLibraries());
    EXPECT_FALSE(library->IsLibrary("Pictures.library-ms"));
    EXPECT_EQ(library->GetFolderCount("Pictures.library-ms"), 0);
    EXPECT_EQ(library->GetLibraryText("Pictures.library-ms"), "");
    EXPECT_FALSE(library->RenameLibrary("a.library-ms", "b"));
    EXPECT_TRUE(library->LibrariesFolder().empty());
    EXPECT_FALSE(library->IsWatching()) << "no watcher thread";
    // A bare ".library-ms" is refused; the suffix itself is matched without regard to case.
    EXPECT_FALSE(CWin7Library::IsLibraryPath(".library-ms")) << "the name must be longer";
    EXPECT_TRUE(CWin7Library::IsLibraryPath("Photos.LIBRARY-MS"));
    {
        CShellTree tree;
        // Constructing a tree adds one listener, and destroying it at the end of the block removes
        // it again.
        EXPECT_EQ(library->ListenerCount(), 1u);
    }
    EXPECT_EQ(library->ListenerCount(), 0u);
    // Destroying the library object clears the global pointer.
    DestroyWin7Library();
    EXPECT_EQ(GetWin7Library(), nullptr);
}
