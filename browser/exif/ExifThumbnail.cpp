/*
 * Makes small 24-bit bottom-up DIB thumbnails from the preview pictures stored inside JPEG EXIF
 * data and TIFF or DNG files. For a JPEG, FindExifSegment scans the markers for the EXIF APP1
 * segment and the frame size; the first directory and its EXIF subdirectory are then walked for
 * the main picture's size and a JPEG maker note, and failing that the second directory describes
 * the preview that ReadPreview decodes as JPEG or raw RGB. Pixels reach the samplers through
 * RowSource, either from memory or streamed from the decoder, and are scaled to fit the caller's
 * box, which is updated to the size produced. ExtractExifThumbnail then turns the result to match
 * how the picture is shown.
 */
#include "ExifThumbnail.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "CDibBuffer.h"
#include "CFileReader.h"
#include "ExifEntry.h"
#include "ISSStreamMem.h"
#include "MiniJpeg.h"
#include "PhotoOrientation.h"
#include "ProductTable.h"

namespace {

// The longest run of preview bytes read into memory.
constexpr uint64_t kMaxPreviewBytes = 64ull << 20;

// Lower-cased extension with its dot; empty when there is no dot or the last dot lies in a
// directory name, e.g. "a.b/c" gives "" and "x/IMG.JPG" gives ".jpg".
std::string LowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// JPEG segment lengths are big-endian whatever the TIFF byte order; a short read throws
// CFileException.
uint16_t ReadBigEndianWord(CFile& file) {
    uint8_t b[2];
    if (file.Read(b, 2) != 2)
        CFileException::ThrowGeneric(file.GetFilePath());
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Rows of R, G, B triplets, asked for in rising order; the last two asked
// stay valid together (the bilinear sampler needs a row and the next).
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const uint8_t* Row(uint32_t index) = 0;
};

// Rows of a packed width*3-byte array; every row stays valid, so any order of requests works, but
// index must be below the picture height.
class MemoryRows : public RowSource {
public:
    MemoryRows(const uint8_t* data, uint32_t width) : m_data(data), m_width(width) {}
    const uint8_t* Row(uint32_t index) override { return m_data + static_cast<size_t>(index) * m_width * 3; }

private:
    const uint8_t* m_data;
    uint32_t m_width;
};

class DecoderRows : public RowSource {
public:
    DecoderRows(MiniJpeg::Decoder* decoder, uint32_t width, bool colour)
        : m_decoder(decoder), m_width(width), m_colour(colour) {
        // Two row buffers of width*3 bytes, used in turn.
        for (auto& row : m_rows)
            row.resize(static_cast<size_t>(width) * 3);
    }
    const uint8_t* Row(uint32_t index) override {
        // Decodes forward until row index is ready; an earlier row is only still held if it is one
        // of the last two decoded.
        while (m_next <= index) {
            const uint8_t* line = m_decoder->ReadLine();
            // Row n lands in buffer n & 1, so rows n and n + 1 never overwrite each other.
            auto& dst = m_rows[m_next & 1];
            if (m_colour) {
                std::memcpy(dst.data(), line, dst.size());
            } else {
                // Grey rows become triplets before sampling.
                for (uint32_t x = 0; x < m_width; ++x)
                    dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = line[x];
            }
            ++m_next;
        }
        return m_rows[index & 1].data();
    }

private:
    MiniJpeg::Decoder* m_decoder;
    uint32_t m_width;
    bool m_colour;
    uint32_t m_next = 0;
    std::vector<uint8_t> m_rows[2];
};

uint32_t DibStride(uint32_t width) {
    // Each DIB row is padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16.
    return (3 * width + 3) & ~3u;
}

// A 40-byte header with no palette followed by zeroed pixel bytes; the positive height makes the
// rows bottom-up.
PackedDib NewDib(uint32_t W, uint32_t H) {
    const uint64_t image = static_cast<uint64_t>(DibStride(W)) * H;
    PackedDib dib(new uint8_t[40 + image]());
    BitmapInfoHeader h{};
    h.biSize = 40;
    h.biWidth = static_cast<int32_t>(W);
    h.biHeight = static_cast<int32_t>(H);
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biSizeImage = static_cast<uint32_t>(image);
    h.biXPelsPerMeter = h.biYPelsPerMeter = 2835;
    std::memcpy(dib.get(), &h, 40);
    return dib;
}

// Each output pixel copies the source pixel at x*w/W, y*h/H rounded down: w = 1000, W = 160, x = 7
// gives source column 43. Source rows are asked for in rising order, as RowSource requires.
PackedDib SampleNearest(RowSource& rows, uint32_t w, uint32_t h, ThumbBox out) {
    const uint32_t W = out.cx, H = out.cy;
    PackedDib dib = NewDib(W, H);
    const uint32_t stride = DibStride(W);
    for (uint32_t y = 0; y < H; ++y) {
        const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * h / H);
        const uint8_t* src = rows.Row(sy);
        // Output row y is stored at DIB row H - 1 - y because the DIB is bottom-up.
        uint8_t* dst = dib.get() + 40 + static_cast<size_t>(H - 1 - y) * stride;
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* p = src + 3 * static_cast<size_t>(static_cast<uint64_t>(x) * w / W);
            dst[3 * x] = p[2];
            dst[3 * x + 1] = p[1];
            dst[3 * x + 2] = p[0];
        }
    }
    return dib;
}

// Blends the 2x2 source pixels around each sample point, with the position between them measured
// in sixteenths of a pixel.
PackedDib SampleBilinear(RowSource& rows, uint32_t w, uint32_t h, ThumbBox out) {
    const uint32_t W = out.cx, H = out.cy;
    const auto& product = BuildProductTable16();
    PackedDib dib = NewDib(W, H);
    const uint32_t stride = DibStride(W);
    for (uint32_t y = 0; y < H; ++y) {
        const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * h / H);
        // The fraction in sixteenths: h = 1000, H = 160, y = 7 gives 7*16*1000/160 = 700, and 700
        // % 16 = 12, so 12/16 of the way to the next row.
        const uint32_t fy = static_cast<uint32_t>((static_cast<uint64_t>(y) * 16 * h / H) % 16);
        // The last source row and column are paired with themselves.
        const uint32_t sy2 = std::min(sy + 1, h - 1);
        const uint8_t* r1 = rows.Row(sy);
        const uint8_t* r2 = rows.Row(sy2);
        uint8_t* dst = dib.get() + 40 + static_cast<size_t>(H - 1 - y) * stride;
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * w / W);
            const uint32_t fx = static_cast<uint32_t>((static_cast<uint64_t>(x) * 16 * w / W) % 16);
            const uint32_t sx2 = std::min(sx + 1, w - 1);
            // Each side's share indexes the table: 15 - f for the near pixel, f for the far one.
            const uint32_t wa = product[15 - fx][15 - fy], wb = product[fx][15 - fy];
            const uint32_t wc = product[15 - fx][fy], wd = product[fx][fy];
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (r1[3 * sx + c] * wa + r1[3 * sx2 + c] * wb + r2[3 * sx + c] * wc +
                                    r2[3 * sx2 + c] * wd) /
                                   225;
                // c counts R, G, B in the source; 2 - c stores them as B, G, R.
                dst[3 * x + (2 - c)] = static_cast<uint8_t>(v);
            }
        }
    }
    return dib;
}

// Decodes a JPEG preview held in memory and fits it; null when the decoder
// rejects it or it is empty or implausibly large. Decoding streams rows, so
// memory stays at two source rows and the result.
PackedDib DecodePreview(const std::vector<uint8_t>& bytes, ThumbBox& box, bool bilinear) {
    ISSStreamMem stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int32_t w = 0, h = 0;
    uint8_t colour = 0;
    std::unique_ptr<MiniJpeg::Decoder> decoder(
        MiniJpeg::CreateDecoder(&stream, &w, &h, &colour, nullptr, nullptr, nullptr));
    // The size is checked before any row is decoded, so an oversized frame costs no pixel memory.
    if (!decoder || w <= 0 || h <= 0 ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPreviewPixels)
        return nullptr;
    // A 640x480 preview in a 160x160 box becomes 160x120.
    const ThumbBox out = FitToBox(box, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    if (out.cx == 0 || out.cy == 0)
        return nullptr;
    DecoderRows rows(decoder.get(), static_cast<uint32_t>(w), colour != 0);
    PackedDib dib = bilinear ? SampleBilinear(rows, w, h, out) : SampleNearest(rows, w, h, out);
    // The box changes only on success; on null the caller's box is unchanged.
    box = out;
    return dib;
}

struct PreviewInfo {
    // -1 marks an offset or length not found; compression 1 (uncompressed) is assumed when the tag
    // is absent.
    int64_t offset = -1;
    int64_t length = -1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t compression = 1;
};

// Reads the second directory (the preview's) at the file's current position.
void ReadPreviewDirectory(CFileReader& file, PreviewInfo& info) {
    const uint16_t count = file.ReadWord();
    for (uint32_t i = 0; i < count; ++i) {
        const ExifEntry e = ReadExifEntry(file);
        const uint32_t v = EntryScalar(e, file.m_bigEndian);
        // TIFF tags: 256/257 width and height, 273 or 513 the data offset, 279 or 514 its byte
        // count, 259 compression; a later tag of a pair overwrites an earlier one.
        switch (e.tag) {
            case 256:
                info.width = v;
                break;
            case 257:
                info.height = v;
                break;
            case 273:
            case 513:
                info.offset = v;
                break;
            case 279:
            case 514:
                info.length = v;
                break;
            case 259:
                info.compression = EntryScalar(e, file.m_bigEndian) & 0xFFFF;
                break;
            default:
                break;
        }
    }
    // Read only to step past the directory.
    file.ReadDword();  // the next directory, not used
}

// Reads the preview that the directory describes, from base + offset.
PackedDib ReadPreview(CFileReader& file, uint64_t base, const PreviewInfo& info, ThumbBox& box) {
    // Offsets count from base: the TIFF header inside the EXIF segment, or 0 for a TIFF file.
    if (info.offset < 0 || info.length < 0)
        return nullptr;
    const uint64_t length = static_cast<uint64_t>(info.length);
    const uint64_t start = base + static_cast<uint64_t>(info.offset);
    // Bytes that end before their stated length give no preview.
    if (length == 0 || length > kMaxPreviewBytes || start > file.GetLength() ||
        length > file.GetLength() - start)
        return nullptr;
    // A JPEG-coded preview, decoded with nearest sampling.
    if (info.compression == 6) {
        file.Seek(static_cast<int64_t>(start), CFile::begin);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        file.ReadExactly(bytes.data(), bytes.size());
        try {
            return DecodePreview(bytes, box, false);
        } catch (const MiniJpeg::Error&) {
            return nullptr;
        }
    }
    if (info.compression == 1) {
        // 64-bit product: a forged width and height must not wrap onto a small length.
        if (info.width == 0 || info.height == 0 ||
            static_cast<uint64_t>(info.width) * info.height * 3 != length)
            return nullptr;
        const ThumbBox out = FitToBox(box, info.width, info.height);
        if (out.cx == 0 || out.cy == 0)
            return nullptr;
        file.Seek(static_cast<int64_t>(start), CFile::begin);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        file.ReadExactly(bytes.data(), bytes.size());
        MemoryRows rows(bytes.data(), info.width);
        PackedDib dib = SampleNearest(rows, info.width, info.height, out);
        box = out;
        return dib;
    }
    return nullptr;
}

// The preview turned as the main picture is shown: cameras store the embedded
// preview as the sensor saw it, like the main picture.
PackedDib TurnedDib(PackedDib dib, int orientation, ThumbBox& box) {
    // A null picture or the normal orientation needs no turn and is returned as it came.
    if (!dib || orientation == Platform::kOrientationNormal)
        return dib;
    const int w = static_cast<int>(box.cx), h = static_cast<int>(box.cy);
    const std::size_t stride = DibStride(box.cx);
    // Top row first, as the turn counts rows.
    std::vector<uint8_t> stored(static_cast<std::size_t>(w) * 3 * h);
    // Copies the bottom-up padded DIB into an unpadded top-down buffer that TurnedRow reads from.
    for (int y = 0; y < h; ++y)
        std::memcpy(stored.data() + static_cast<std::size_t>(y) * w * 3,
                    dib.get() + 40 + static_cast<std::size_t>(h - 1 - y) * stride,
                    static_cast<std::size_t>(w) * 3);
    int sw = w, sh = h;
    // sw and sh become the shown size for this orientation.
    Platform::ShownSize(orientation, sw, sh);
    PackedDib shown = NewDib(static_cast<uint32_t>(sw), static_cast<uint32_t>(sh));
    const std::size_t shownStride = DibStride(static_cast<uint32_t>(sw));
    // Each shown row is built by TurnedRow and stored bottom-up like every other DIB here.
    for (int y = 0; y < sh; ++y)
        Platform::TurnedRow(orientation, stored.data(), static_cast<std::size_t>(w) * 3, w, h, 3, y,
                            shown.get() + 40 + static_cast<std::size_t>(sh - 1 - y) * shownStride);
    // The box now reports the turned size.
    box = ThumbBox{static_cast<uint32_t>(sw), static_cast<uint32_t>(sh)};
    return shown;
}

// Declared here so ExtractExifThumbnail can call it; defined in the second unnamed namespace.
PackedDib ExtractStoredExifThumbnail(const std::string& path, ThumbBox& box, uint32_t& mainWidth,
                                     uint32_t& mainHeight, int& fromMakerNote);

}  // namespace

// The largest size with the picture's proportions that fits the box, rounded down; a zero box or
// picture gives 0x0. The sides are compared as 64-bit products, so no division decides the case:
// box 160x160 and picture 480x640 give 120x160.
ThumbBox FitToBox(const ThumbBox& box, uint32_t w, uint32_t h) {
    if (box.cx == 0 || box.cy == 0 || w == 0 || h == 0)
        return {};
    ThumbBox out;
    if (static_cast<uint64_t>(box.cy) * w <= static_cast<uint64_t>(box.cx) * h) {
        out.cy = box.cy;
        out.cx = static_cast<uint32_t>(static_cast<uint64_t>(w) * box.cy / h);
    } else {
        out.cx = box.cx;
        out.cy = static_cast<uint32_t>(static_cast<uint64_t>(box.cx) * h / w);
    }
    // A very thin picture still gets one pixel across.
    out.cx = std::max(out.cx, 1u);
    out.cy = std::max(out.cy, 1u);
    return out;
}

// Returns the file position of the EXIF APP1 segment's length word, or 0 when there is none; width
// and height come from a frame header found after it. The scan stops at the start of scan or the
// end of image.
uint64_t FindExifSegment(const std::string& path, uint32_t& width, uint32_t& height) {
    width = height = 0;
    CFile file;
    if (!file.OpenForRead(path))
        return 0;
    uint64_t exifPos = 0;
    try {
        uint8_t soi[2];
        // Only the second byte of the start-of-image marker is checked.
        if (file.Read(soi, 2) != 2 || soi[1] != 0xD8)
            return 0;
        for (;;) {
            const int marker = NextJpegMarker(file);
            if (marker == 0)
                return 0;
            // End of image or start of scan: no further header segments, so whatever was found is
            // returned.
            if (marker == 0xD9 || marker == 0xDA)
                return exifPos;
            if (marker == 0xE1) {
                // The position just after the marker, where the segment's length word starts.
                exifPos = file.GetPosition();
                const uint16_t length = ReadBigEndianWord(file);
                char id[5];
                if (file.Read(id, 5) != 5)
                    return exifPos;
                // An APP1 whose identifier is not "Exif" followed by a zero byte ends the whole
                // search with 0.
                if (strncasecmp(id, "Exif", 5) != 0 || id[4] != 0)
                    return 0;
                if (length < 7)
                    return exifPos;
                // 7 is the two length bytes plus the five identifier bytes already read.
                file.Seek(length - 7, CFile::current);
                continue;
            }
            if (marker == 0xC0 || marker == 0xC1) {
                if (exifPos == 0)
                    continue;
                uint8_t sof[7];
                if (file.Read(sof, 7) != 7)
                    return exifPos;
                // The frame header holds length (2 bytes), precision (1), height (2), width (2),
                // all big-endian.
                height = static_cast<uint32_t>((sof[3] << 8) | sof[4]);
                width = static_cast<uint32_t>((sof[5] << 8) | sof[6]);
                return exifPos;
            }
            const uint16_t length = ReadBigEndianWord(file);
            // A length below 2 cannot be skipped; the scan goes on from here.
            if (length > 2)
                file.Seek(length - 2, CFile::current);
        }
    } catch (const CFileException&) {
        // A read past the end keeps whatever EXIF position was already found.
        return exifPos;
    }
}

PackedDib ExtractExifThumbnail(const std::string& path, ThumbBox& box, uint32_t& mainWidth,
                               uint32_t& mainHeight, int& fromMakerNote) {
    // A box that is not square fits the turned preview after the turn.
    const int orientation = LowerExtension(path) == ".jpg" ? Platform::OrientationOfFile(path) : 1;
    ThumbBox storedBox = box;
    if (Platform::OrientationSwapsSides(orientation))
        storedBox = ThumbBox{box.cy, box.cx};
    PackedDib dib = ExtractStoredExifThumbnail(path, storedBox, mainWidth, mainHeight, fromMakerNote);
    // The main size is reported as the picture is shown.
    if (Platform::OrientationSwapsSides(orientation))
        std::swap(mainWidth, mainHeight);
    if (!dib)
        return nullptr;
    // TurnedDib needs the stored size to read the DIB it was given.
    box = storedBox;
    return TurnedDib(std::move(dib), orientation, box);
}

namespace {

PackedDib ExtractStoredExifThumbnail(const std::string& path, ThumbBox& box, uint32_t& mainWidth,
                                     uint32_t& mainHeight, int& fromMakerNote) {
    // Outputs are zeroed first so every early return leaves them defined.
    mainWidth = mainHeight = 0;
    fromMakerNote = 0;
    if (LowerExtension(path) != ".jpg")
        return nullptr;
    const uint64_t position = FindExifSegment(path, mainWidth, mainHeight);
    if (position < 1)
        return nullptr;
    try {
        CFileReader file(path);
        file.Seek(static_cast<int64_t>(position), CFile::begin);
        const uint16_t segmentLength = ReadBigEndianWord(file);
        // Skips the six-byte EXIF identifier, so base is the TIFF header from which every EXIF
        // offset counts.
        file.Seek(6, CFile::current);
        const uint64_t base = file.GetPosition();
        // Values inside the EXIF block must stay inside its segment.
        const ExifBounds segment{base, std::min<uint64_t>(position + segmentLength, file.GetLength())};

        char order[2];
        file.ReadExactly(order, 2);
        // "MM" means big-endian; anything else is read little-endian.
        file.m_bigEndian = order[0] == 'M' && order[1] == 'M';
        file.ReadWord();
        // The TIFF magic word above is skipped unchecked; this seeks to the first directory.
        file.Seek(static_cast<int64_t>(base + file.ReadDword()), CFile::begin);

        PreviewInfo preview;
        uint32_t exifOffset = 0;
        uint16_t count = file.ReadWord();
        for (uint32_t i = 0; i < count; ++i) {
            const ExifEntry e = ReadExifEntry(file);
            const uint32_t v = EntryScalar(e, file.m_bigEndian);
            // 34665 points at the EXIF subdirectory and 513/514 give the preview offset and
            // length; for the sizes the first value found wins, so a frame header size from
            // FindExifSegment takes precedence.
            switch (e.tag) {
                case 34665:
                    exifOffset = e.value;
                    break;
                case 513:
                    preview.offset = v;
                    break;
                case 514:
                    preview.length = v;
                    break;
                case 256:
                case 40962:
                    if (mainWidth == 0)
                        mainWidth = v;
                    break;
                case 257:
                case 40963:
                    if (mainHeight == 0)
                        mainHeight = v;
                    break;
                default:
                    break;
            }
        }
        const uint32_t ifd1 = file.ReadDword();
        // Without a second directory there is no preview, and the maker note is not tried either.
        if (ifd1 == 0)
            return nullptr;

        if (exifOffset > 0) {
            file.Seek(static_cast<int64_t>(base + exifOffset), CFile::begin);
            count = file.ReadWord();
            for (uint32_t i = 0; i < count; ++i) {
                const ExifEntry e = ReadExifEntry(file);
                const uint32_t v = EntryScalar(e, file.m_bigEndian);
                // Sizes still unknown may come from the EXIF subdirectory.
                if ((e.tag == 256 || e.tag == 40962) && mainWidth == 0)
                    mainWidth = v;
                else if ((e.tag == 257 || e.tag == 40963) && mainHeight == 0)
                    mainHeight = v;
                if (e.tag != 37500)
                    continue;
                const uint64_t size = ExifValueSize(e);
                // A maker note that leaves the EXIF segment is passed over.
                if (size == 0 || !segment.Holds(e.value, size))
                    continue;
                // The position is saved and restored so the walk resumes at the next entry.
                const uint64_t back = file.GetPosition();
                std::vector<uint8_t> note(static_cast<size_t>(size));
                file.Seek(static_cast<int64_t>(base + e.value), CFile::begin);
                file.ReadExactly(note.data(), note.size());
                file.Seek(static_cast<int64_t>(back), CFile::begin);
                // Only maker notes starting with a JPEG start-of-image marker are decoded.
                if (note.size() < 2 || note[0] != 0xFF || note[1] != 0xD8)
                    continue;
                try {
                    // Decoded bilinearly; the caller's box changes only when a picture comes back.
                    ThumbBox fitted = box;
                    if (PackedDib dib = DecodePreview(note, fitted, true)) {
                        box = fitted;
                        fromMakerNote = 1;
                        return dib;
                    }
                } catch (const MiniJpeg::Error&) {
                    // A preview the decoder rejects is dropped; the walk goes on.
                }
            }
        }

        // The second directory may overwrite offset and length taken from the first one.
        file.Seek(static_cast<int64_t>(base + ifd1), CFile::begin);
        ReadPreviewDirectory(file, preview);
        if (preview.length == 0)
            preview.length = segmentLength;
        return ReadPreview(file, base, preview, box);
    } catch (const CFileException&) {
        // Any read error is rethrown as the generic exception for this path.
        CFileException::ThrowGeneric(path);
    }
}

// The first pass: a TIFF longer than 128 bytes whose first directory names
// an EXIF directory. Errors count as failure.
bool TiffHasExifDirectory(const std::string& path) {
    try {
        CFileReader file(path);
        if (file.GetLength() <= 128)
            return false;
        char order[2];
        file.ReadExactly(order, 2);
        // The byte order must be "II" or "MM".
        if (order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
            return false;
        file.m_bigEndian = order[0] == 'M';
        file.ReadWord();
        // Offsets count from the file's start, as no EXIF segment wraps a TIFF.
        file.Seek(file.ReadDword(), CFile::begin);
        const uint16_t count = file.ReadWord();
        for (uint32_t i = 0; i < count; ++i) {
            const ExifEntry e = ReadExifEntry(file);
            // The first 34665 entry decides; a zero offset counts as no EXIF directory.
            if (e.tag == 34665)
                return e.value != 0;
        }
    } catch (const CFileException&) {
    }
    return false;
}

}  // namespace

// Sizes come from the first directory and the preview from the second, with offsets from the
// file's start; flag is always 0 on return or throw.
PackedDib ExtractTiffThumbnail(const std::string& path, ThumbBox& box, uint32_t& mainWidth,
                               uint32_t& mainHeight, int& flag) {
    mainWidth = mainHeight = 0;
    flag = 0;
    const std::string ext = LowerExtension(path);
    // Only ".tif" and ".dng" are tried; ".tiff" is not matched.
    if (ext != ".tif" && ext != ".dng")
        return nullptr;
    if (!TiffHasExifDirectory(path))
        return nullptr;
    try {
        CFileReader file(path);
        char order[2];
        file.ReadExactly(order, 2);
        file.m_bigEndian = order[0] == 'M';
        file.ReadWord();
        file.Seek(file.ReadDword(), CFile::begin);
        const uint16_t count = file.ReadWord();
        for (uint32_t i = 0; i < count; ++i) {
            const ExifEntry e = ReadExifEntry(file);
            if (e.tag == 256)
                mainWidth = EntryScalar(e, file.m_bigEndian);
            else if (e.tag == 257)
                mainHeight = EntryScalar(e, file.m_bigEndian);
        }
        const uint32_t ifd1 = file.ReadDword();
        if (ifd1 == 0)
            return nullptr;
        file.Seek(ifd1, CFile::begin);
        PreviewInfo preview;
        ReadPreviewDirectory(file, preview);
        return ReadPreview(file, 0, preview, box);
    } catch (const CFileException&) {
        // Read errors during the second pass are rethrown as the generic exception for this path.
        CFileException::ThrowGeneric(path);
    }
}
