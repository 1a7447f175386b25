/*
 * Holds the main window's menu, shortcut keys and toolbar as tables built once on first use, and
 * loads the toolbar's pictures from the skin. Template is a flat list in which each Popup opens a
 * menu, its Items and Separators follow, and End closes it. Accelerators maps keys to the same
 * command ids the menu items carry, and ToolBarData lists the toolbar's words. AttachToolBarIcons
 * hands that data to the menu together with the skin's standard picture and, when one exists, its
 * double-size picture.
 */
#include "MainMenu.h"

#include <QFileInfo>

#include "Bitmap32.h"
#include "CommandIds.h"
#include "SkinAccess.h"

namespace MainMenu {

namespace {

using L = MenuEx::MenuLine;
using A = MenuEx::AccelEntry;

// Popup lines, like Separator and End, carry id 0; only Item lines carry a command id.
constexpr L Popup(const char* text) {
    return {L::Popup, 0, text};
}
constexpr L Item(uint32_t id, const char* text) {
    return {L::Item, id, text};
}
constexpr L Separator{L::Separator, 0, ""};
constexpr L End{L::End, 0, ""};

}  // namespace

// The function-local static is built on the first call, and the returned reference stays valid for
// the rest of the program. Every Popup needs its matching End before the next Popup begins.
const std::vector<MenuEx::MenuLine>& Template() {
    static const std::vector<MenuEx::MenuLine> lines = {
        Popup("&File"),
        Item(CmdId::FileOpen, "&Add Images...\tCtrl+O"),
        Separator,
        Item(CmdId::FileSave, "&Save"),
        Item(CmdId::FileSaveAs, "Export..."),
        Separator,
        Item(CmdId::FilePrint, "&Print\tCtrl+P"),
        Item(CmdId::FilePrintPreview, "Print Pre&view"),
        Item(CmdId::FilePrintSetup, "P&rint Setup..."),
        Separator,
        Item(CmdId::AppExit, "E&xit"),
        End,
        Popup("&Edit"),
        Item(CmdId::SelectAll, "Select A&ll\tCtrl+A"),
        Item(CmdId::AddSelected, "Add &Selected Images"),
        Separator,
        Item(CmdId::RemoveSelected, "&Remove Image"),
        Item(CmdId::RemoveAll, "Remove All &Images"),
        Separator,
        Item(CmdId::PhotoInfo, "&Info..."),
        Item(CmdId::Info, "&Info..."),
        End,
        Popup("&View"),
        Item(CmdId::TaskAddImages, "1. Add Images"),
        Item(CmdId::TaskStitch, "2. Stitch"),
        Item(CmdId::TaskExport, "3. Export"),
        Separator,
        Item(CmdId::Stitch, "&Stitch"),
        Item(CmdId::Render, "&Render"),
        Separator,
        Item(CmdId::ZoomIn, "Zoom &In"),
        Item(CmdId::ZoomOut, "Zoom &Out"),
        Item(CmdId::ZoomFitWindow, "&Fit Window"),
        Item(CmdId::ZoomFitHeight, "Fit &Height"),
        Item(CmdId::ZoomFitWidth, "Fit &Width"),
        Item(CmdId::ZoomActual, "&Actual(1:1)"),
        Separator,
        Item(CmdId::ViewThumbnails, "&Thumbnails"),
        Item(CmdId::ViewList, "&List"),
        Item(CmdId::ViewDetails, "&Details"),
        Separator,
        Item(CmdId::SortDate, "Sort by &Date"),
        Item(CmdId::SortName, "Sort by &Name"),
        Item(CmdId::SortFormat, "Sort by &File Format"),
        Item(CmdId::SortSize, "Sort by File &Size"),
        Item(CmdId::SortDcf, "Sort by DCF File N&umber"),
        Separator,
        Item(CmdId::Refresh, "&Refresh\tF5"),
        Separator,
        Item(CmdId::AppOptions, "&Options..."),
        End,
        Popup("&Help"),
        Item(CmdId::HelpTopics, "&Help Topics"),
        Separator,
        Item(CmdId::CheckForUpdates, "Check for &Updates..."),
        Item(CmdId::HomePage, "Home &Page"),
        Separator,
        Item(CmdId::AppAbout, "&About..."),
        End,
    };
    return lines;
}

// Each entry holds flags, key and command id. Letters are given as characters, while F5 uses the
// toolkit's key code.
const MenuEx::AccelTable& Accelerators() {
    static const MenuEx::AccelTable table = {
        {A::VirtKey | A::Control, 'O', CmdId::FileOpen},  {A::VirtKey | A::Control, 'P', CmdId::FilePrint},
        {A::VirtKey | A::Control, 'A', CmdId::SelectAll}, {A::VirtKey, Qt::Key_F5, CmdId::Refresh},
        {A::VirtKey | A::Control, 'Q', CmdId::AppExit},   {A::VirtKey | A::Control, 'S', CmdId::FileSave},
    };
    return table;
}

// The first four words precede the command ids, and LoadToolBar receives the whole list. Seven
// button ids follow, in their given order.
const std::vector<uint16_t>& ToolBarData() {
    static const std::vector<uint16_t> words = {
        1,
        16,
        16,
        7,
        CmdId::FileOpen,
        CmdId::FileSave,
        CmdId::FileSaveAs,
        CmdId::FilePrint,
        CmdId::ZoomIn,
        CmdId::ZoomOut,
        CmdId::HomePage,
    };
    return words;
}

// Returns false when the skin names no picture; otherwise it returns LoadToolBar's result. When
// the double-size file is absent, an empty QImage is passed in its place.
bool AttachToolBarIcons(MenuEx::CNewMenu& menu) {
    const QString path = Skin::ImagePath("MENU TOOLBAR", "STANDARD");
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString twice = info.path() + "/" + info.completeBaseName() + "@2x." + info.suffix();
    return menu.LoadToolBar(path, ToolBarData(), Bitmap32::LoadSkinPicture(path),
                            QFileInfo::exists(twice) ? Bitmap32::LoadSkinPicture(twice) : QImage());
}

}  // namespace MainMenu
