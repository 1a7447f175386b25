/*
 * A dialog that lists files not yet uploaded, each with a check box that starts checked, beside a
 * preview of the current row's picture. It holds the caller's vector by reference: Upload narrows
 * it to the checked files and closes with kUpload, Delete Files closes with kDeleteFiles and
 * leaves it whole, and Later or Escape close with kLater. Choosing a row loads that file's preview
 * into the CPreviewFrame, decoded at no more than kMaxPreviewSide on a side.
 */
#include "CDlgFilesToUpload.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "OnlineText.h"
#include "QtFileReading.h"
#include "UiServices.h"

namespace NetPrint::PhotoUpload {

namespace {

// The largest preview decoded; a bigger picture is read scaled down.
constexpr int kMaxPreviewSide = 2048;

// Returns a null image when the file cannot be opened within Platform::kMaxPhotoBytes or
// ToolkitMayRead refuses it, so the frame then shows only its border.
QImage LoadPreview(const std::string& path) {
    QFile file;
    if (!Platform::OpenForReading(file, path, Platform::kMaxPhotoBytes) || !Platform::ToolkitMayRead(file))
        return {};
    QImageReader reader(&file, Platform::ImageFormatHint(path));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size comes from the header before decoding, so a large photo is decoded already reduced:
    // 6000x4000 becomes 2048x1365.
    if (size.isValid() && (size.width() > kMaxPreviewSide || size.height() > kMaxPreviewSide))
        reader.setScaledSize(size.scaled(kMaxPreviewSide, kMaxPreviewSide, Qt::KeepAspectRatio));
    return reader.read();
}

}  // namespace

CPreviewFrame::CPreviewFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(CDlgFilesToUpload::kPreview));
    setMinimumSize(220, 160);
    setAutoFillBackground(true);
}

void CPreviewFrame::SetImage(QImage image) {
    m_image = std::move(image);
    update();
}

// Scales the picture to fit the frame and centres it. A 400x200 picture in a 218x158 frame becomes
// 218x109 at a top offset of (158-109)/2 = 24. An empty picture or frame gives an empty rectangle.
QRect CPreviewFrame::FitRect(QSize picture, QRect frame) {
    if (picture.isEmpty() || frame.isEmpty())
        return {};
    const QSize fitted = picture.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRect(frame.left() + (frame.width() - fitted.width()) / 2,
                 frame.top() + (frame.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void CPreviewFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is drawn 1 pixel inside the border, so it never covers the border line.
    painter.drawImage(FitRect(m_image.size(), rect().adjusted(1, 1, -1, -1)), m_image);
}

// Shows the name without its last suffix and the local short-format modification time. A file that
// is gone has no valid time and shows "Invalid DateTime".
QString CDlgFilesToUpload::ItemText(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    const QDateTime modified = info.lastModified();
    const QString when = modified.isValid() ? QLocale().toString(modified.toLocalTime(), QLocale::ShortFormat)
                                            : QStringLiteral("Invalid DateTime");
    return QString::fromStdString(OnlineText::Format(
        OnlineText::kFileCreated, {info.completeBaseName().toStdString(), when.toStdString()}));
}

CDlgFilesToUpload::CDlgFilesToUpload(std::vector<std::string>& files, QWidget* parent)
    : QDialog(parent), m_files(files) {
    setObjectName(QStringLiteral("316"));
    setWindowTitle(QStringLiteral("Files To Upload"));
    m_heading = new QLabel(QString::fromStdString(OnlineText::Format(OnlineText::kFilesNotUploaded,
                                                                     {static_cast<int>(files.size())})),
                           this);
    m_heading->setObjectName(QString::number(kHeading));
    m_heading->setWordWrap(true);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QString::number(kTree));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setMinimumWidth(340);
    // Rows are added in the vector's order, so a row's index is its file's index.
    // OnSelectionChanged and accept both rely on this.
    for (const std::string& path : files) {
        auto* item = new QTreeWidgetItem(m_tree, {ItemText(path)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    m_preview = new CPreviewFrame(this);

    auto* upload = new QPushButton(QStringLiteral("Upload"), this);
    upload->setObjectName(QString::number(kUpload));
    upload->setDefault(true);
    auto* remove = new QPushButton(QStringLiteral("Delete Files"), this);
    remove->setObjectName(QString::number(kDeleteFiles));
    auto* later = new QPushButton(QStringLiteral("Later"), this);
    later->setObjectName(QString::number(kLater));

    auto* previewColumn = new QVBoxLayout;
    previewColumn->addWidget(new QLabel(QStringLiteral("Preview:"), this));
    previewColumn->addWidget(m_preview, 1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_tree, 3);
    middle->addLayout(previewColumn, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(upload);
    buttons->addWidget(remove);
    buttons->addWidget(later);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addLayout(middle, 1);
    layout->addLayout(buttons);
    resize(680, 380);

    connect(upload, &QPushButton::clicked, this, &CDlgFilesToUpload::accept);
    // Closes without touching m_files, so the caller receives every listed file for deletion.
    connect(remove, &QPushButton::clicked, this, [this] { done(kDeleteFiles); });
    connect(later, &QPushButton::clicked, this, &CDlgFilesToUpload::reject);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CDlgFilesToUpload::OnSelectionChanged);
}

void CDlgFilesToUpload::OnSelectionChanged() {
    const int index = m_tree->indexOfTopLevelItem(m_tree->currentItem());
    // Guards against the index -1 returned when no row is current.
    if (index < 0 || index >= static_cast<int>(m_files.size()))
        return;
    m_preview->SetImage(LoadPreview(m_files[static_cast<std::size_t>(index)]));
}

// Escape and Later both end here, so the caller sees kLater and never the plain Rejected code.
void CDlgFilesToUpload::reject() {
    done(kLater);
}

void CDlgFilesToUpload::accept() {
    std::vector<std::string> chosen;
    for (int i = 0; i < m_tree->topLevelItemCount() && i < static_cast<int>(m_files.size()); ++i)
        if (m_tree->topLevelItem(i)->checkState(0) == Qt::Checked)
            chosen.push_back(m_files[static_cast<std::size_t>(i)]);
    // At least one file must stay checked; otherwise the message is shown and the dialog stays
    // open.
    if (chosen.empty()) {
        UiServices::ShowMessage(this, QString::fromStdString(OnlineText::Load(OnlineText::kSelectFiles)));
        return;
    }
    m_files = std::move(chosen);
    done(kUpload);
}

}  // namespace NetPrint::PhotoUpload
