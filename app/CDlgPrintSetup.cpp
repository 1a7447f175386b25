/*
 * Builds the page-setup controls in code and keeps them in step with a local PrintLayout copy,
 * m_layout, and the print interface m_pPrint. UpdateControls pulls the layout from m_pPrint,
 * recomputes the page count, clamps sizes with PrintSetupRules and fills every control. Each edit
 * has two handlers: on textEdited (leaving false) the value is taken live without rewriting what
 * the user types, and on editingFinished (leaving true) the field is also reformatted. Every
 * accepted change is written back through Store at once. Edits are found by an object name equal
 * to their id written as a number, so the ids given to Named, the tooltip table and Edit must
 * agree.
 */
#include "CDlgPrintSetup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DialogText.h"
#include "PrinterServices.h"
#include "StringTable.h"

namespace {

using DialogText::Named;
using DialogText::Str;

}  // namespace

CDlgPrintSetup::CDlgPrintSetup(QWidget* parent)
    : CBaseDialog(kTemplateId, parent), m_pagesWord(Str(221)), m_pageWord(Str(61067)) {
    // A child page inside the export page, not a window of its own.
    setWindowFlags(Qt::Widget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* over = new QGridLayout;
    auto* overLabel = new QLabel(QStringLiteral("&Print over"), this);
    m_pages = Named(new QLineEdit(this), kPages);
    overLabel->setBuddy(m_pages);
    over->addWidget(overLabel, 0, 0);
    over->addWidget(m_pages, 0, 1);
    layout->addLayout(over);

    auto* scale = new QGroupBox(QStringLiteral("Scale"), this);
    auto* scaleLayout = new QGridLayout(scale);
    m_fit = Named(new QRadioButton(QStringLiteral("&Fit to paper"), scale), kFit);
    m_manual = Named(new QRadioButton(QStringLiteral("&Manual"), scale), kManual);
    scaleLayout->addWidget(m_fit, 0, 0, 1, 2);
    scaleLayout->addWidget(m_manual, 1, 0, 1, 2);
    auto* widthLabel = new QLabel(QStringLiteral("&Width:"), scale);
    m_width = Named(new QLineEdit(scale), kWidth);
    widthLabel->setBuddy(m_width);
    auto* heightLabel = new QLabel(QStringLiteral("&Height:"), scale);
    m_height = Named(new QLineEdit(scale), kHeight);
    heightLabel->setBuddy(m_height);
    scaleLayout->addWidget(widthLabel, 2, 0);
    scaleLayout->addWidget(m_width, 2, 1);
    scaleLayout->addWidget(heightLabel, 3, 0);
    scaleLayout->addWidget(m_height, 3, 1);
    m_keep = Named(new QCheckBox(QStringLiteral("&Keep proportions"), scale), kKeepProportions);
    scaleLayout->addWidget(m_keep, 4, 0, 1, 2);
    layout->addWidget(scale);

    auto* margins = new QGroupBox(QStringLiteral("Margins"), this);
    auto* marginLayout = new QGridLayout(margins);
    marginLayout->setHorizontalSpacing(4);
    // Each entry writes the edit it creates into its member through a pointer to that member. The
    // label sits in the given column and the edit in the column after it, so Top and Bottom fill
    // columns 0 and 1, and Left and Right fill columns 2 and 3.
    struct MarginEdit {
        const char* text;
        int id;
        QLineEdit** edit;
        int row, column;
    } edits[] = {{"&Top:", kTop, &m_top, 0, 0},
                 {"&Left:", kLeft, &m_left, 0, 2},
                 {"&Bottom:", kBottom, &m_bottom, 1, 0},
                 {"&Right:", kRight, &m_right, 1, 2}};
    for (const MarginEdit& e : edits) {
        auto* label = new QLabel(QString::fromUtf8(e.text), margins);
        *e.edit = Named(new QLineEdit(margins), e.id);
        (*e.edit)->setMinimumWidth(44);
        label->setBuddy(*e.edit);
        marginLayout->addWidget(label, e.row, e.column);
        marginLayout->addWidget(*e.edit, e.row, e.column + 1);
    }
    layout->addWidget(margins);

    auto* overlap = new QGridLayout;
    m_overlapOn = Named(new QCheckBox(QStringLiteral("&Overlap:"), this), kOverlapOn);
    m_overlap = Named(new QLineEdit(this), kOverlap);
    overlap->addWidget(m_overlapOn, 0, 0);
    overlap->addWidget(m_overlap, 0, 1);
    layout->addLayout(overlap);
    // The width is fixed at 232; the height is whatever the layout needs.
    resize(QSize(232, layout->sizeHint().height()));

    // Every edit below is wired the same way: textEdited gives a live update, and editingFinished
    // gives the final read and a reformatted text.
    connect(m_pages, &QLineEdit::textEdited, this, [this] { OnPagesChanged(false); });
    connect(m_pages, &QLineEdit::editingFinished, this, [this] { OnPagesChanged(true); });
    connect(m_fit, &QRadioButton::clicked, this, [this] { OnScale(0); });
    connect(m_manual, &QRadioButton::clicked, this, [this] { OnScale(1); });
    connect(m_keep, &QCheckBox::clicked, this, &CDlgPrintSetup::OnKeepProportions);
    connect(m_overlapOn, &QCheckBox::clicked, this, &CDlgPrintSetup::OnOverlapOn);
    connect(m_width, &QLineEdit::textEdited, this, [this] { OnSizeChanged(true, false); });
    connect(m_width, &QLineEdit::editingFinished, this, [this] { OnSizeChanged(true, true); });
    connect(m_height, &QLineEdit::textEdited, this, [this] { OnSizeChanged(false, false); });
    connect(m_height, &QLineEdit::editingFinished, this, [this] { OnSizeChanged(false, true); });
    // Edit finds these by name, so this must come after the margin edits above are created and
    // named.
    for (int id : {kLeft, kRight, kTop, kBottom}) {
        connect(Edit(id), &QLineEdit::textEdited, this, [this, id] { OnMarginChanged(id, false); });
        connect(Edit(id), &QLineEdit::editingFinished, this, [this, id] { OnMarginChanged(id, true); });
    }
    connect(m_overlap, &QLineEdit::textEdited, this, [this] { OnOverlapChanged(false); });
    connect(m_overlap, &QLineEdit::editingFinished, this, [this] { OnOverlapChanged(true); });
}

// Maps each control to its tooltip's string id; any other control gets 0.
int CDlgPrintSetup::GetTooltipStringId(int controlId) const {
    switch (controlId) {
        case kPages:
            return 277;
        case kFit:
            return 278;
        case kManual:
            return 279;
        case kWidth:
            return 280;
        case kHeight:
            return 281;
        case kKeepProportions:
            return 282;
        case kTop:
            return 283;
        case kLeft:
            return 284;
        case kBottom:
            return 285;
        case kRight:
            return 286;
        case kOverlapOn:
            return 294;
        case kOverlap:
            return 295;
        default:
            return 0;
    }
}

void CDlgPrintSetup::OnInitDialog() {
    CBaseDialog::OnInitDialog();
    // Fills the controls once the base dialog has been set up.
    UpdateControls();
}

QLineEdit* CDlgPrintSetup::Edit(int id) const {
    return findChild<QLineEdit*>(QString::number(id));
}

QString CDlgPrintSetup::FormatLength(int value) const {
    // The unit text passed in is chosen by the layout's inch setting.
    return QString::fromStdString(
        PrintSetupRules::FormatLength(value, Inch(), Res::LoadStr(Inch() ? 222 : 223)));
}

QString CDlgPrintSetup::PagesText(int pages) const {
    // Example: 1 gives "1" followed by the singular word, and 3 gives "3" followed by the plural
    // word.
    return QStringLiteral("%1 %2").arg(pages).arg(pages == 1 ? m_pageWord : m_pagesWord);
}

PrintSetupRules::PaperInfo CDlgPrintSetup::Paper() const {
    return PrintSetupRules::PaperInfo{m_paperWidth, m_paperHeight, m_resX, m_resY, m_sideBySide != 0};
}

int CDlgPrintSetup::Read(int id) const {
    return PrintSetupRules::ReadLength(Edit(id)->text().toStdString(), Inch());
}

void CDlgPrintSetup::SetText(int id, const QString& text) {
    QLineEdit* edit = Edit(id);
    // setText resets a line edit's cursor and undo history, so an edit whose text already matches
    // is left untouched while the user types in it.
    if (edit->text() != text)
        edit->setText(text);
}

void CDlgPrintSetup::Store() {
    // With no print interface, changes stay in m_layout only.
    if (m_pPrint)
        m_pPrint->SetLayout(&m_layout);
}

void CDlgPrintSetup::ApplyEnabling() {
    const bool e = m_enabled;
    // scaleMode 0 is Fit and 1 is Manual, matching the OnScale connections. The page count is
    // editable only in Fit mode, and width, height and proportions only in Manual mode.
    const bool manual = m_layout.scaleMode == 1;
    m_pages->setEnabled(e && !manual);
    m_fit->setEnabled(e);
    m_manual->setEnabled(e);
    m_width->setEnabled(e && manual);
    m_height->setEnabled(e && manual);
    m_keep->setEnabled(e && manual);
    for (QLineEdit* edit : {m_top, m_left, m_bottom, m_right})
        edit->setEnabled(e && m_paperKnown && !m_layout.physicalPage);
    m_overlapOn->setEnabled(e);
    m_overlap->setEnabled(e && m_layout.overlapOn);
}

void CDlgPrintSetup::EnablePage(bool enable) {
    m_enabled = enable;
    ApplyEnabling();
}

void CDlgPrintSetup::UpdateControls() {
    // The live handlers return early while m_ready is false, which holds until the controls are
    // filled.
    m_ready = false;
    m_computedPages = 1;
    if (m_pPrint) {
        m_pPrint->GetLayout(&m_layout);
        const int wide = m_pPrint->IsResultWide();
        // m_sideBySide starts at 1, so the first call resets the size only if IsResultWide returns
        // something else.
        if (wide != m_sideBySide) {
            // The pages turned: the manual size is worked out again.
            m_sideBySide = wide;
            // Zeroing the size and round-tripping it through SetLayout and GetLayout reads back
            // whatever size the application sets for it.
            m_layout.width = m_layout.height = 0;
            m_pPrint->SetLayout(&m_layout);
            m_pPrint->GetLayout(&m_layout);
        }
        // The count is taken, then the layout is stored again so the application holds the layout
        // the count was taken with.
        m_computedPages = m_pPrint->GetPageCount(&m_layout);
        m_pPrint->SetLayout(&m_layout);
    }
    m_fit->setChecked(m_layout.scaleMode == 0);
    m_manual->setChecked(m_layout.scaleMode == 1);
    // Fit mode shows the requested page count; Manual mode shows the count computed for the chosen
    // size.
    m_pages->setText(PagesText(m_layout.scaleMode == 0 ? m_layout.pages : m_computedPages));

    // m_paperKnown is false when there is no print interface or GetPaperSize fails; the margins
    // are then blanked below and disabled in ApplyEnabling.
    m_paperKnown = m_pPrint && m_pPrint->GetPaperSize(&m_paperWidth, &m_paperHeight, &m_resX, &m_resY,
                                                      m_layout.physicalPage != 0);
    m_keep->setChecked(m_layout.keepProportions != 0);
    // A zero size is shown as zeros without clamping.
    if (m_layout.width == 0 && m_layout.height == 0) {
        m_width->setText(FormatLength(0));
        m_height->setText(FormatLength(0));
    } else {
        const int width = PrintSetupRules::ClampWidth(m_layout.width, m_layout, Paper());
        const int height = PrintSetupRules::ClampHeight(m_layout.height, m_layout, Paper());
        // A clamped size goes back to the application only when clamping changed it.
        if (width != m_layout.width || height != m_layout.height) {
            m_layout.width = width;
            m_layout.height = height;
            Store();
        }
        m_width->setText(FormatLength(width));
        m_height->setText(FormatLength(height));
    }
    const struct {
        QLineEdit* edit;
        int value;
    } margins[] = {{m_left, m_layout.leftMargin},
                   {m_top, m_layout.topMargin},
                   {m_right, m_layout.rightMargin},
                   {m_bottom, m_layout.bottomMargin}};
    for (const auto& m : margins)
        m.edit->setText(m_paperKnown ? FormatLength(m.value) : QString());
    m_overlapOn->setChecked(m_layout.overlapOn);
    // The overlap is shown clamped, but m_layout.overlap itself is left unchanged here.
    m_overlap->setText(FormatLength(PrintSetupRules::ClampOverlap(m_layout.overlap, m_layout, Paper())));
    ApplyEnabling();
    m_ready = true;
}

void CDlgPrintSetup::OnPagesChanged(bool leaving) {
    // Live typing counts only once the page is ready and in Fit mode; leaving the field always
    // reads it, in either mode.
    if (!leaving && (!m_ready || m_layout.scaleMode != 0))
        return;
    m_layout.pages = PrintSetupRules::ReadPageCount(m_pages->text().toStdString());
    if (m_layout.scaleMode == 0) {
        Store();
        // The size edits show what the fit over these pages prints at.
        if (m_pPrint) {
            // The fit is computed, then the layout is stored again so the application and the size
            // edits below agree.
            m_computedPages = m_pPrint->GetPageCount(&m_layout);
            Store();
        }
        // The sizes are written only when the layout has one; SetText skips fields that already
        // match.
        if (m_layout.width != 0 || m_layout.height != 0) {
            SetText(kWidth, FormatLength(m_layout.width));
            SetText(kHeight, FormatLength(m_layout.height));
        }
    }
    if (leaving)
        SetText(kPages, PagesText(m_layout.pages));
}

void CDlgPrintSetup::OnScale(int mode) {
    m_layout.scaleMode = mode;
    ApplyEnabling();
    // Switching mode swaps the shown count between the requested and the computed one.
    m_pages->setText(PagesText(mode == 0 ? m_layout.pages : m_computedPages));
    Store();
}

void CDlgPrintSetup::OnKeepProportions() {
    // The toggle works from the stored flag, not from the checkbox's state.
    m_layout.keepProportions = !m_layout.keepProportions;
    if (m_layout.keepProportions) {
        // When turned on, side-by-side pages keep the typed height and derive the width from it;
        // otherwise the width leads and the height follows.
        if (m_sideBySide) {
            m_layout.height = PrintSetupRules::ClampHeight(Read(kHeight), m_layout, Paper());
            m_layout.width = PrintSetupRules::ProportionalWidth(m_layout.height, m_layout);
        } else {
            m_layout.width = PrintSetupRules::ClampWidth(Read(kWidth), m_layout, Paper());
            m_layout.height = PrintSetupRules::ProportionalHeight(m_layout.width, m_layout);
        }
        m_width->setText(FormatLength(m_layout.width));
        m_height->setText(FormatLength(m_layout.height));
    }
    Store();
}

void CDlgPrintSetup::OnOverlapOn() {
    m_layout.overlapOn = !m_layout.overlapOn;
    ApplyEnabling();
    Store();
}

// self and other are the m_editing codes: 1 for width, 2 for height.
void CDlgPrintSetup::OnSizeChanged(bool width, bool leaving) {
    const int self = width ? 1 : 2;
    const int other = width ? 2 : 1;
    // Returns while the other dimension's handler is marked as running in m_editing, and on live
    // typing before the page is ready.
    if ((!leaving && !m_ready) || m_editing == other)
        return;
    m_editing = self;
    const int id = width ? kWidth : kHeight;
    // Example: with keepProportions on, a width edited to a new clamped value sets the height to
    // ProportionalHeight of it, and only that height field is rewritten while the width field
    // keeps what is being typed.
    const int value = width ? PrintSetupRules::ClampWidth(Read(kWidth), m_layout, Paper())
                            : PrintSetupRules::ClampHeight(Read(kHeight), m_layout, Paper());
    int& mine = width ? m_layout.width : m_layout.height;
    // An unchanged value skips the recount and stores nothing.
    if (value != mine) {
        mine = value;
        if (m_layout.keepProportions) {
            if (width)
                m_layout.height = PrintSetupRules::ProportionalHeight(value, m_layout);
            else
                m_layout.width = PrintSetupRules::ProportionalWidth(value, m_layout);
        }
        // The layout is stored, recounted and stored again, the same order as in OnPagesChanged.
        Store();
        if (m_pPrint)
            m_computedPages = m_pPrint->GetPageCount(&m_layout);
        Store();
        if (m_layout.keepProportions)
            SetText(width ? kHeight : kWidth, FormatLength(width ? m_layout.height : m_layout.width));
        // The page field shows the computed count only in Manual mode.
        if (m_layout.scaleMode == 1)
            SetText(kPages, PagesText(m_computedPages));
    }
    if (leaving)
        SetText(id, FormatLength(mine));
    // Cleared on every path past the guard.
    m_editing = 0;
}

void CDlgPrintSetup::OnMarginChanged(int id, bool leaving) {
    if (!leaving && !m_ready)
        return;
    using PrintSetupRules::Margin;
    // The control id picks both the rule's margin kind and the layout field it writes.
    const Margin which = id == kLeft    ? Margin::Left
                         : id == kRight ? Margin::Right
                         : id == kTop   ? Margin::Top
                                        : Margin::Bottom;
    int& margin = id == kLeft    ? m_layout.leftMargin
                  : id == kRight ? m_layout.rightMargin
                  : id == kTop   ? m_layout.topMargin
                                 : m_layout.bottomMargin;
    const int value = PrintSetupRules::ClampMargin(which, Read(id), m_layout, Paper());
    if (value != margin) {
        margin = value;
        Store();
        // The overlap is clamped again only after a left or right margin change when m_sideBySide
        // is set, or a top or bottom change otherwise; its field is rewritten only if clamping
        // changed it.
        const bool along = m_sideBySide ? (id == kLeft || id == kRight) : (id == kTop || id == kBottom);
        if (along) {
            const int overlap = PrintSetupRules::ClampOverlap(m_layout.overlap, m_layout, Paper());
            if (overlap != m_layout.overlap) {
                m_layout.overlap = overlap;
                Store();
                SetText(kOverlap, FormatLength(overlap));
            }
        }
    }
    if (leaving)
        SetText(id, FormatLength(margin));
}

void CDlgPrintSetup::OnOverlapChanged(bool leaving) {
    if (!leaving && !m_ready)
        return;
    // The typed overlap is clamped against the current margins and paper; on leaving, the field
    // shows the value kept.
    const int value = PrintSetupRules::ClampOverlap(Read(kOverlap), m_layout, Paper());
    if (value != m_layout.overlap) {
        m_layout.overlap = value;
        Store();
    }
    if (leaving)
        SetText(kOverlap, FormatLength(m_layout.overlap));
}
