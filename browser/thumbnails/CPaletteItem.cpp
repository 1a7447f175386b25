/*
 * Builds an item's thumbnail from a picture file and keeps it as a bitmap for drawing and as a
 * JPEG block for the cache. Load clears the old block, skips files that cannot be read or are
 * still being written, and calls MakeThumbnail. MakeThumbnail first tries a preview stored in the
 * file; when none is found, or on a full load, it decodes the whole picture and samples it down to
 * the fitted size. Compress then encodes that bitmap into a block. The block can be moved into a
 * CBlockFile with ReleaseJpeg, and Decompress rebuilds the bitmap from it when the item is drawn.
 */
#include "CPaletteItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "BrowserHost.h"
#include "CFile.h"
#include "ExifThumbnail.h"
#include "FileReading.h"
#include "ISSStreamMem.h"
#include "MiniJpeg.h"
#include "PhotoDateAndDescription.h"
#include "ThumbnailImageReader.h"
#include "WicReader.h"

// Zero throws, so every block holds at least one byte; the resized bytes start as zero.
std::unique_ptr<CByteBlock> CByteBlock::Make(uint32_t size) {
    if (size == 0)
        throw std::invalid_argument("invalid num_bytes argument");
    auto block = std::unique_ptr<CByteBlock>(new CByteBlock);
    block->m_bytes.resize(size);
    return block;
}

// A deep copy of the bytes; an empty source throws, which keeps the never-empty rule.
std::unique_ptr<CByteBlock> CByteBlock::Copy(const CByteBlock& source) {
    if (source.m_bytes.empty())
        throw std::invalid_argument("invalid src argument");
    auto block = std::unique_ptr<CByteBlock>(new CByteBlock);
    block->m_bytes = source.m_bytes;
    return block;
}

// A negative descriptor means none is owned.
CBlockFile::~CBlockFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// pread takes its own offset and leaves the file position alone, so reads need no lock. A short
// count is retried from where it stopped. End of file (0) or an error gives null rather than a
// partial block, so a truncated file reads as having no block.
std::unique_ptr<CByteBlock> CBlockFile::Read(uint64_t offset, uint32_t size) const {
    if (m_fd < 0 || size == 0)
        return nullptr;
    auto block = CByteBlock::Make(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, block->Data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        done += static_cast<size_t>(n);
    }
    return block;
}

// The lock covers the whole write, so two appends never get the same offset. Blocks go at m_size,
// not at the system's end of file. Example: m_size 1000 and a 300-byte block write bytes
// 1000..1299, return 1000 and set m_size to 1300.
int64_t CBlockFile::Append(const CByteBlock& block) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0)
        return -1;
    const uint64_t at = m_size;
    size_t done = 0;
    while (done < block.Size()) {
        const ssize_t n =
            ::pwrite(m_fd, block.Data() + done, block.Size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        // m_size is not advanced, so the next append writes over any bytes this one left behind.
        if (n <= 0)
            return -1;  // a full disk: the block stays in memory
        done += static_cast<size_t>(n);
    }
    m_size = at + block.Size();
    return static_cast<int64_t>(at);
}

// The plain item has no picture, so 0 means nothing was loaded.
int CPaletteItem::Load(const std::string&, bool, CProgress*) {
    return 0;
}

QSize CPaletteItem::FitToBox(int w, int h) const {
    if (w <= 0 || h <= 0)
        return {10, 10};
    // 64-bit products: a declared size near 2^31 must not wrap; a very thin
    // picture keeps one pixel across.
    const int64_t bw = m_boxWidth, bh = m_boxHeight;
    int64_t cx, cy;
    // Cross products choose the limiting side without division. Box 220 x 165: 4000 x 3000 gives
    // 660000 <= 660000, so 220 x 165; 3000 x 4000 gives 165*3000/4000 = 123 x 165; 1000 x 100
    // gives 220 x 22.
    if (bh * w <= bw * h) {
        cx = bh * w / h;
        cy = bh;
    } else {
        cx = bw;
        cy = bw * h / w;
    }
    return {static_cast<int>(std::max<int64_t>(cx, 1)), static_cast<int>(std::max<int64_t>(cy, 1))};
}

// A source width of 0, unlike the base's -1, makes MakeThumbnail use the whole box as the first
// thumbnail size.
CPaletteItemImg::CPaletteItemImg() {
    m_sourceWidth = m_sourceHeight = m_bitsPerPixel = 0;
}

// The other item's bitmap and drawn image are not taken. A file-held block is shared through the
// same CBlockFile, not copied.
void CPaletteItemImg::CopyFrom(const CPaletteItemImg& other) {
    m_sourceWidth = other.m_sourceWidth;
    m_sourceHeight = other.m_sourceHeight;
    m_bitsPerPixel = other.m_bitsPerPixel;
    m_flashFired = other.m_flashFired;
    m_orientation = other.m_orientation;
    m_thumbWidth = other.m_thumbWidth;
    m_thumbHeight = other.m_thumbHeight;
    m_exposure = other.m_exposure;
    m_fNumber = other.m_fNumber;
    // Cleared first, so an item copied from one without a block keeps no block of its own.
    m_jpeg.reset();
    if (other.m_jpeg)
        m_jpeg = CByteBlock::Copy(*other.m_jpeg);
    m_blockFile = other.m_blockFile;
    m_blockOffset = other.m_blockOffset;
    m_blockSize = other.m_blockSize;
}

// Either way the caller gets its own copy, and the item keeps its block.
std::unique_ptr<CByteBlock> CPaletteItemImg::ReadBlock() const {
    if (m_jpeg)
        return CByteBlock::Copy(*m_jpeg);
    return m_blockFile ? m_blockFile->Read(m_blockOffset, m_blockSize) : nullptr;
}

// True when memory no longer holds the block. A block that already has a file place is just
// dropped; otherwise it is appended to spill first.
bool CPaletteItemImg::ReleaseJpeg(const std::shared_ptr<CBlockFile>& spill) {
    if (!m_jpeg)
        return true;
    if (!m_blockFile) {
        const int64_t at = spill ? spill->Append(*m_jpeg) : -1;
        if (at < 0)
            return false;
        SetBlockPlace(spill, static_cast<uint64_t>(at), m_jpeg->Size());
    }
    m_jpeg.reset();
    return true;
}

// The converted image is keyed by a weak pointer to its buffer. A different buffer, or one that
// has been freed (lock gives null), is converted again.
QImage CPaletteItemImg::ImageOf(const std::shared_ptr<CDibBuffer>& pixels) {
    if (!pixels)
        return {};
    if (m_image.isNull() || m_imageOf.lock() != pixels) {
        m_image = pixels->ToImage();
        m_imageOf = pixels;
    }
    return m_image;
}

// Only pixel memory is counted; the JPEG block is not.
size_t CPaletteItemImg::PixelBytes() const {
    const size_t bitmap = m_bitmap ? static_cast<size_t>(m_bitmap->Stride()) * m_bitmap->Height() : 0;
    return bitmap + static_cast<size_t>(m_image.sizeInBytes());
}

// The bitmap is encoded only when no block exists in memory or in a file, so a block read back
// from an archive is never encoded again.
void CPaletteItemImg::Compress() {
    if (!m_bitmap || m_jpeg || m_blockFile)
        return;
    const CDibBuffer& dib = *m_bitmap;
    CMemFile file;
    OSSStream out(&file);
    {
        std::unique_ptr<MiniJpeg::Coder> coder(
            MiniJpeg::CreateCoder(&out, dib.Width(), dib.Height(), 1, 90, 0, 0, 2, 300, 300));
        // Load does not catch this.
        if (!coder)
            throw std::bad_alloc();
        // Rows as they lie in memory, bottom row first and blue first: the
        // stored records keep this layout, and decoding gives it back as is.
        for (int row = 0; row < dib.Height(); ++row)
            coder->WriteLine(dib.Bits() + static_cast<size_t>(row) * dib.Stride());
    }
    // The coder's scope has ended, so it is gone before the bytes are taken. Make throws if the
    // encoding came out empty.
    std::vector<uint8_t> bytes = file.Detach();
    auto block = CByteBlock::Make(static_cast<uint32_t>(bytes.size()));
    std::memcpy(block->Data(), bytes.data(), bytes.size());
    m_jpeg = std::move(block);
}

// An existing bitmap is returned as is, and no block gives null. A file-held block is read into a
// temporary that is freed on return. The result is kept in m_bitmap, so later draws do not decode
// again.
std::shared_ptr<CDibBuffer> CPaletteItemImg::Decompress() {
    if (m_bitmap || !HasBlock())
        return m_bitmap;
    std::unique_ptr<CByteBlock> fromFile;
    const CByteBlock* block = m_jpeg.get();
    if (!block) {
        fromFile = m_blockFile->Read(m_blockOffset, m_blockSize);
        if (!fromFile)
            return nullptr;
        block = fromFile.get();
    }
    ISSStreamMem in(block->Data(), block->Size());
    int32_t w = 0, h = 0;
    uint8_t colour = 0;
    std::unique_ptr<MiniJpeg::Decoder> decoder(
        MiniJpeg::CreateDecoder(&in, &w, &h, &colour, nullptr, nullptr, nullptr));
    if (!decoder || w <= 0 || h <= 0)
        return nullptr;
    auto dib = std::make_shared<CDibBuffer>();
    // The bitmap takes the stored thumbnail size, not the decoded size: missing parts stay black
    // and extra parts are cut off.
    dib->Create(m_thumbWidth, m_thumbHeight, 24, nullptr);
    dib->Header()->biXPelsPerMeter = dib->Header()->biYPelsPerMeter = 2835;
    // Rows the block does not have stay black rather than undefined.
    std::memset(dib->Bits(), 0, static_cast<size_t>(dib->Stride()) * dib->Height());
    // Example: a decoded width of 230 into a stride of 660 copies 660 bytes per row, dropping the
    // last 10 columns.
    const size_t rowBytes = std::min<size_t>(static_cast<size_t>(w) * 3, dib->Stride());
    const int rows = std::min(h, dib->Height());
    for (int y = 0; y < rows; ++y) {
        // Lines arrive in order, one per call, and are written to rows in the same order Compress
        // read them.
        const uint8_t* line = decoder->ReadLine();
        uint8_t* dst = dib->Bits() + static_cast<size_t>(y) * dib->Stride();
        // A colour line is copied as it is, in the byte layout Compress wrote.
        if (colour) {
            std::memcpy(dst, line, rowBytes);
        } else {
            // A grey block is widened to triplets, never read past its row.
            for (size_t x = 0; x < rowBytes / 3; ++x)
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = line[x];
        }
    }
    m_bitmap = dib;
    return m_bitmap;
}

namespace {

// Linux keeps no share modes: a file that changed in the last two seconds
// and still grows or changes within a short look is taken as being written.
bool BeingWritten(const std::string& path) {
    // A failing stat or open counts as being written, so Load skips the file. A file last changed
    // more than two whole seconds ago is accepted at once. Otherwise the file is checked again
    // after 100 ms: any change in size or modification time means it is still being written.
    struct stat before;
    if (::stat(path.c_str(), &before) != 0)
        return true;
    const int fd = Platform::OpenForReading(path, Platform::kMaxPhotoBytes);
    if (fd < 0)
        return true;
    ::close(fd);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (std::chrono::duration_cast<std::chrono::seconds>(now).count() - before.st_mtim.tv_sec > 2)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct stat after;
    if (::stat(path.c_str(), &after) != 0)
        return true;
    return after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

// Gives the lowercase text from the last dot, dot included, up to 256 characters. It is empty when
// there is no dot or the dot belongs to a folder name. Example: "/a.b/photo" gives empty, and
// "/x/IMG.JPG" gives ".jpg".
std::string LowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot, 256);
    // The lambda takes unsigned char, so bytes above 127 do not reach tolower as negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A preview reader's packed bitmap as a buffer; a damaged file gives none.
std::shared_ptr<CDibBuffer> Preview(
    const std::function<PackedDib(ThumbBox&, uint32_t&, uint32_t&, int&)>& read, QSize& thumb, int32_t& width,
    int32_t& height, int32_t& final) {
    // Negative known sizes go in as 0. The reader may change w, h and flag. Only a CFileException
    // is turned into null; other exceptions pass on. The outputs are written only on success, and
    // sizes above INT32_MAX are clamped.
    ThumbBox box{static_cast<uint32_t>(thumb.width()), static_cast<uint32_t>(thumb.height())};
    uint32_t w = static_cast<uint32_t>(std::max(width, 0)), h = static_cast<uint32_t>(std::max(height, 0));
    int flag = 0;
    PackedDib dib;
    try {
        dib = read(box, w, h, flag);
    } catch (const CFileException&) {
        return nullptr;
    }
    if (!dib)
        return nullptr;
    auto buffer = std::make_shared<CDibBuffer>();
    buffer->CreateFromBitmapInfo(std::move(dib));
    width = static_cast<int32_t>(std::min<uint32_t>(w, INT32_MAX));
    height = static_cast<int32_t>(std::min<uint32_t>(h, INT32_MAX));
    final = flag;
    return buffer;
}

}  // namespace

// A quick load drops the old bitmap; a full load keeps it until a new one is set. Both clear the
// block, so Compress encodes whatever MakeThumbnail leaves.
int CPaletteItemImg::Load(const std::string& path, bool full, CProgress* progress) {
    if (!full)
        SetBitmap(nullptr);
    m_jpeg.reset();
    m_blockFile.reset();
    m_captionScroll = 0;
    m_captionScrolling = 0;
    if (!BrowserHost().IsReadableImageFile(path))
        return 0;
    if (BeingWritten(path))
        return 0;
    const int result = MakeThumbnail(path, full, progress);
    if (result) {
        // Compress can throw here, and the description is read only after a success.
        Compress();
        m_description = GetImageDescription(path);
    }
    return result;
}

int CPaletteItemImg::MakeThumbnail(const std::string& path, bool full, CProgress* progress) {
    if (LowerExtension(path).empty())
        return 0;
    // A quick load always builds a new thumbnail. A full load does so only when the current one is
    // not final or refining is off. Example: full, m_final 1, m_refineAllowed 1 gives make false.
    const bool make = !full || m_final == 0 || m_refineAllowed == 0;
    QSize thumb(m_thumbWidth, m_thumbHeight);
    if (make) {
        // An unknown source size (0) uses the whole box.
        thumb = m_sourceWidth == 0 ? QSize(m_boxWidth, m_boxHeight) : FitToBox(m_sourceWidth, m_sourceHeight);
        m_thumbWidth = thumb.width();
        m_thumbHeight = thumb.height();
    }

    // Previews are tried only on a quick load with no bitmap, in this order: the Wic reader, then
    // EXIF, then TIFF. Only the Wic reader fills the photo facts and rating.
    if (!full && !m_bitmap) {
        std::shared_ptr<CDibBuffer> preview;
        int32_t final = 0;
        uint32_t w = 0, h = 0;
        int depth = 0, usedFull = 0;
        WicPhotoFacts facts;
        preview = ReadWicThumbnail(path, thumb.width(), thumb.height(), w, h, depth, usedFull, facts);
        if (preview) {
            m_sourceWidth = static_cast<int32_t>(w);
            m_sourceHeight = static_cast<int32_t>(h);
            m_bitsPerPixel = depth;
            m_flashFired = facts.flash;
            m_orientation = facts.orientation;
            m_exposure = facts.exposure;
            m_fNumber = facts.fNumber;
            m_rating = facts.rating;
            final = usedFull;
        } else {
            preview = Preview([&](ThumbBox& box, uint32_t& mw, uint32_t& mh,
                                  int& flag) { return ExtractExifThumbnail(path, box, mw, mh, flag); },
                              thumb, m_sourceWidth, m_sourceHeight, final);
        }
        // Runs when the Wic reader and EXIF both gave nothing.
        if (!preview) {
            preview = Preview([&](ThumbBox& box, uint32_t& mw, uint32_t& mh,
                                  int& flag) { return ExtractTiffThumbnail(path, box, mw, mh, flag); },
                              thumb, m_sourceWidth, m_sourceHeight, final);
        }
        if (preview) {
            // The thumbnail takes the preview's own shape, fitted to the box, not the source's
            // shape.
            const QSize fitted = FitToBox(preview->Width(), preview->Height());
            m_thumbWidth = fitted.width();
            m_thumbHeight = fitted.height();
            // A depth still unknown (0) is taken as 24.
            if (m_bitsPerPixel == 0)
                m_bitsPerPixel = 24;
            // A preview that is not final leaves m_final 0, so a later full load builds the
            // thumbnail again.
            m_final = final;
            SetBitmap(preview);
            return 1;
        }
    }

    // The whole picture. The platform imaging component is never available
    // here (WicReader.h), so the picture reader serves every file.
    std::shared_ptr<CDibBuffer> source;
    int32_t sourceWidth = 0, sourceHeight = 0;
    if (IsWicAvailable()) {
        uint32_t w = 0, h = 0;
        int depth = 0;
        source = ReadWicImage(path, 1280, 1280, w, h, depth);
    }
    if (!source) {
        ThumbnailPicture picture;
        // When the source size is unknown, the box size fits to itself, so the reader is asked for
        // the box.
        const QSize wanted = FitToBox(m_sourceWidth > 0 ? m_sourceWidth : m_boxWidth,
                                      m_sourceHeight > 0 ? m_sourceHeight : m_boxHeight);
        // On failure, thumbnail sizes already set above stay changed.
        if (!ReadThumbnailPicture(path, wanted, progress, picture))
            return 0;
        source = std::make_shared<CDibBuffer>();
        source->CreateFromBitmap(&picture.image);
        m_bitsPerPixel = picture.bitsPerPixel;
        sourceWidth = picture.sourceSize.width();
        sourceHeight = picture.sourceSize.height();
    }
    if (!make)
        return 1;  // a final thumbnail stands; the file was shown to decode
    // A source size already known, for example from a preview, is kept.
    if (m_sourceWidth == 0) {
        m_sourceWidth = sourceWidth > 0 ? sourceWidth : source->Width();
        m_sourceHeight = sourceHeight > 0 ? sourceHeight : source->Height();
    }
    thumb = FitToBox(m_sourceWidth, m_sourceHeight);
    m_thumbWidth = thumb.width();
    m_thumbHeight = thumb.height();
    source->Draw(thumb.width(), thumb.height());
    // Nearest sampling: target pixel x takes source pixel sw*x/tw, and rows map the same way.
    // Example: 440 wide into 220 makes x 10 read source column 20. Rows stay in their stored
    // order.
    if (source->Width() != thumb.width() || source->Height() != thumb.height()) {
        auto sampled = std::make_shared<CDibBuffer>();
        sampled->Create(thumb.width(), thumb.height(), 24, nullptr);
        sampled->Header()->biXPelsPerMeter = sampled->Header()->biYPelsPerMeter = 2835;
        const int sw = source->Width(), sh = source->Height();
        // A 32-bit source steps 4 bytes per pixel, and only the first three bytes are copied.
        const int bytes = source->BitsPerPixel() / 8;
        for (int y = 0; y < thumb.height(); ++y) {
            const uint8_t* src =
                source->Bits() + static_cast<size_t>(int64_t(sh) * y / thumb.height()) * source->Stride();
            uint8_t* dst = sampled->Bits() + static_cast<size_t>(y) * sampled->Stride();
            for (int x = 0; x < thumb.width(); ++x)
                std::memcpy(dst + 3 * x, src + static_cast<size_t>(int64_t(sw) * x / thumb.width()) * bytes,
                            3);
        }
        source = sampled;
    }
    // A whole-picture thumbnail is final, so a later full load with refining allowed keeps it.
    m_final = 1;
    SetBitmap(source);
    return 1;
}
