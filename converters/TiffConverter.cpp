// The TIFF converter over libtiff: grey (MinIsBlack and MinIsWhite), paletted
// and RGB images of 1 to 16 bits per sample, with or without an alpha sample,
// in strips or tiles, contiguous or planar, any compression libtiff decodes,
// every page of a multi-page file; written as LZW-compressed strips.
//
// libtiff works here on a copy of the file in memory (reading) or builds the
// file in memory (writing, since it seeks back to write its directory), so its
// procedures never touch the stream, which throws.

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ConverterKit.h"

namespace {

// Reads TIFF pages through libtiff into downward bands of delivered rows, and writes a single page
// built wholly in memory. Each reading entry loads the whole stream into a MemoryFile and opens it
// with the in-memory procedures. RDReadHeader keeps that file, the open TIFF and the Page layout
// from DescribePage in a Reader. RDSetupReading then either decodes a tiled or planar page whole
// or sizes a scanline buffer, and RDReadBand hands out rows through DeliverRow. Writing runs
// WRSetupWriting, WRWriteHeader, WRWriteBand for each band and WREndWriting, which copies the
// finished bytes to the stream; the clean-up calls drop the per-context state.
constexpr const char* kFormat = "TIFF";
// Rows asked for in each band, for reading and writing alike; both pass it to
// ConvKit::AskForBands.
constexpr int kRowsPerBand = 32;
// Colour, alpha and a few extra channels; a file asking for more is damaged
// or hostile, and each sample costs memory in every row.
constexpr std::uint16_t kMostSamples = 16;
// A tile may run past the picture (tiles come in steps of 16 pixels, and
// small pictures are often written in 256 x 256 tiles), but the rows of it
// that the picture needs are never held in more than this, or than the
// whole picture's rows if those are larger.
constexpr std::uint64_t kPieceAllowance = std::uint64_t{1} << 20;

// The file libtiff sees: read from `data`, or built in `bytes`.
struct MemoryFile {
    // Owns the bytes: the whole stream when RDReadHeader reads, or the file being built when
    // writing. After each write, data and size are set to follow it.
    std::vector<std::uint8_t> bytes;
    // Read-only view that libtiff reads through. It may point into a vector owned elsewhere, as in
    // RDGetImageCount, and that vector must outlive the TIFF.
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    // Current offset. SeekProc may set it past size; a read from there returns 0 bytes, and a
    // write grows bytes to reach it.
    std::uint64_t position = 0;
    // Only a writer sets this; otherwise WriteProc refuses every write.
    bool writable = false;
    // Set once growing the buffer fails. After that every write returns -1, and callers report
    // ErrorNoMemory instead of a library error.
    bool failed = false;
    // Set by OnError. Reading checks it after each decode, because some decoders report damage yet
    // still return data; RDSetupReading clears it before decoding.
    bool errorReported = false;
};

MemoryFile& FileOf(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

// Copies at most the bytes left after position, so a request running past the end gets a short
// count, and 0 at or beyond the end. For example, size 100, position 90 and a request of 32 copy
// 10 bytes.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& f = FileOf(handle);
    if (size < 0)
        return -1;
    const std::uint64_t left = f.position < f.size ? f.size - f.position : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    if (n)
        std::memcpy(buffer, f.data + f.position, n);
    f.position += n;
    return static_cast<tmsize_t>(n);
}

// Grows bytes to cover position plus size, zero-filling any gap a seek left, then copies. data and
// size are refreshed after every write because resize may move the buffer, and SizeProc and
// ReadProc read through them.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& f = FileOf(handle);
    if (!f.writable || size < 0 || f.failed)
        return -1;
    try {
        const std::uint64_t end = f.position + static_cast<std::uint64_t>(size);
        // An end above 0x7FFFFFFF goes down the same path as a failed resize, so failed is set.
        if (end > 0x7FFFFFFF)
            throw std::bad_alloc();  // the stream's int positions end here
        if (end > f.bytes.size())
            f.bytes.resize(static_cast<std::size_t>(end));
    } catch (...) {
        f.failed = true;
        return -1;
    }
    std::memcpy(f.bytes.data() + f.position, buffer, static_cast<std::size_t>(size));
    f.position += static_cast<std::uint64_t>(size);
    f.data = f.bytes.data();
    f.size = f.bytes.size();
    return size;
}

// There is no bounds check: the position may run past size, which ReadProc and WriteProc both
// handle. SEEK_END is measured from the current size, which grows as writing goes on.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& f = FileOf(handle);
    std::uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size : 0;
    f.position = base + offset;
    return f.position;
}

// Nothing to free here, since the MemoryFile belongs to the caller.
int CloseProc(thandle_t) {
    return 0;
}

toff_t SizeProc(thandle_t handle) {
    return FileOf(handle).size;
}

// Returning 0 tells libtiff the file cannot be mapped, so every read goes through ReadProc.
int NoMap(thandle_t, void**, toff_t*) {
    return 0;
}
void NoUnmap(thandle_t, void*, toff_t) {}

// Formats the message into 160 bytes, cutting longer ones, and prefixes the module name when there
// is one. Setting errorReported lets callers catch errors from libtiff calls that still report
// success.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[160] = {};
    std::vsnprintf(text, sizeof text, format, args);
    ConvKit::SetMessage("%s%s%s", module ? module : "", module ? ": " : "", text);
    static_cast<MemoryFile*>(user)->errorReported = true;
    return 1;
}

// Warnings are dropped.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Closes the TIFF when a Tiff goes out of scope or is reset; WREndWriting writes the directory
// itself before resetting.
struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Opens through the MemoryFile procedures, with error and warning handlers bound to this file so
// that errorReported belongs to it. The options are freed once TIFFClientOpenExt returns. Null
// comes back if either allocation or the open fails, and file must stay alive as long as the Tiff.
Tiff Open(MemoryFile& file, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    Tiff tif(TIFFClientOpenExt("image", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                               NoMap, NoUnmap, options));
    TIFFOpenOptionsFree(options);
    return tif;
}

// What one page holds, and how it is delivered: chunky rows, colour red first,
// alpha after the colour samples.
struct Page {
    std::uint32_t width = 0, height = 0;
    // samples is the stored count. It may exceed usedSamples when extra samples other than a
    // leading alpha are present.
    std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t usedSamples = 1;  // colour samples plus alpha
    bool alpha = false;
    bool minIsWhite = false;
    bool twoBit = false;  // delivered one pixel to a byte
    std::uint16_t colourType = 0;
    std::uint16_t bitsPerPixel = 0;  // colour samples only
    // width bytes when twoBit is set; otherwise width times bits times usedSamples, rounded up to
    // bytes. For example, 10 pixels of 4-bit grey give (40 + 7) / 8 = 5.
    std::uint64_t rowBytes = 0;      // of a delivered row
    // Stays zero, like both resolutions, unless both resolution tags were read and were in range.
    std::uint16_t unit = 0;
    std::uint32_t xResolution = 0, yResolution = 0;
    // Short name for info->compression; empty when the page is uncompressed.
    std::string compression;
};

// Maps libtiff compression codes to the names shown in image info. Schemes of one family share a
// name, and unlisted ones are reported as Compressed.
const char* CompressionName(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return "";
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return "CCITT";
        case COMPRESSION_LZW:
            return "LZW";
        case COMPRESSION_OJPEG:
        case COMPRESSION_JPEG:
            return "JPEG";
        case COMPRESSION_PACKBITS:
            return "PackBits";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return "Deflate";
        default:
            return "Compressed";
    }
}

// Reads the tags of the current page and decides the layout; 0 or an error code.
int DescribePage(TIFF* tif, Page& p) {
    // Defaults for tags that TIFFGetFieldDefaulted may leave unset. extra stays null when there
    // are no extra samples, and extraCount guards every use of it.
    std::uint16_t format = SAMPLEFORMAT_UINT, extraCount = 0, compression = COMPRESSION_NONE;
    std::uint16_t* extra = nullptr;
    // Width and height are required, and each must lie between 1 and ConvKit::kSideLimit.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height) || p.width == 0 || p.height == 0 ||
        p.width > ConvKit::kSideLimit || p.height > ConvKit::kSideLimit)
        return ImExp::ErrorInvalidFile;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    p.compression = CompressionName(compression);
    // Without a photometric tag, three or more samples are taken as RGB and fewer as black-is-zero
    // grey.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // Only unsigned integer samples are read; signed and floating-point samples are refused.
    if (format != SAMPLEFORMAT_UINT)
        return ImExp::ErrorUnsupportedSubformat;
    if (p.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // libtiff converts JPEG-compressed YCbCr to RGB itself.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        p.photometric = PHOTOMETRIC_RGB;
    }
    // Palette and grey have one colour sample and RGB has three. Alpha is recognised only as the
    // first extra sample, associated or not, and only when there are more samples than colour
    // ones. For example, RGB with 5 samples whose first extra is unassociated alpha gives
    // usedSamples 4, and DeliverRow skips one sample per pixel.
    const int colourSamples = p.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    p.alpha = extraCount > 0 && p.samples > colourSamples &&
              (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    p.usedSamples = static_cast<std::uint16_t>(colourSamples + (p.alpha ? 1 : 0));
    // RGB with fewer than three samples is damaged, so it is refused before the depth checks.
    if (p.samples < colourSamples)
        return ImExp::ErrorInvalidFile;
    if (p.samples > kMostSamples) {
        ConvKit::SetMessage("%u samples per pixel (at most %u are read)", unsigned{p.samples},
                            unsigned{kMostSamples});
        return ConvKit::kErrorLibrary;
    }
    // Depths below 8 bits are read only for single-sample pages, so below 8 bits there is never
    // alpha or RGB.
    if (p.bits < 8 && p.samples != 1)
        return ImExp::ErrorUnsupportedSubformat;
    switch (p.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            p.minIsWhite = p.photometric == PHOTOMETRIC_MINISWHITE;
            // Grey alone takes 1, 2, 4, 8 or 16 bits; grey with alpha takes only 8 or 16.
            if (p.alpha ? (p.bits != 8 && p.bits != 16)
                        : (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8 && p.bits != 16))
                return ImExp::ErrorUnsupportedSubformat;
            p.colourType =
                static_cast<std::uint16_t>(p.alpha ? ImExp::ColourGrayAlpha : ImExp::ColourGrayScale);
            break;
        // A palette page takes 1 to 8 bits and no alpha, so its map has at most 256 entries, as
        // RDReadHeader reads them.
        case PHOTOMETRIC_PALETTE:
            if (p.alpha || (p.bits != 1 && p.bits != 2 && p.bits != 4 && p.bits != 8))
                return ImExp::ErrorUnsupportedSubformat;
            p.colourType = ImExp::ColourColorPaletted;
            break;
        case PHOTOMETRIC_RGB:
            if (p.bits != 8 && p.bits != 16)
                return ImExp::ErrorUnsupportedSubformat;
            p.colourType = static_cast<std::uint16_t>(p.alpha ? ImExp::ColourRgbAlpha : ImExp::ColourRgb);
            break;
        default:
            return ImExp::ErrorUnsupportedSubformat;
    }
    // 2-bit pixels are spread to one byte each; other depths below 8 are delivered packed, as
    // stored.
    p.twoBit = p.bits == 2;
    // Counts colour samples only, so 8-bit grey with alpha reports 8 and 16-bit RGB reports 48.
    p.bitsPerPixel = static_cast<std::uint16_t>(p.bits * colourSamples);
    // For example, a 100-pixel RGB alpha row at 16 bits gives (100 * 16 * 4 + 7) / 8 = 800 bytes,
    // and 100 pixels of 2-bit grey give 100.
    p.rowBytes = p.twoBit ? p.width : (static_cast<std::uint64_t>(p.width) * p.bits * p.usedSamples + 7) / 8;
    if (p.rowBytes > 0x7F00000)
        return ImExp::ErrorFileTooBig;

    float x = 0, y = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Resolution is kept only when both values are present, positive and below a million. Any unit
    // other than inch or centimetre, including none, marks the values as an aspect ratio.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 &&
        y > 0 && x < 1e6f && y < 1e6f) {
        p.unit = unit == RESUNIT_INCH         ? ImExp::UnitDotsPerInch
                 : unit == RESUNIT_CENTIMETER ? ImExp::UnitDotsPerCentimetre
                                              : ImExp::UnitAspectRatio;
        // Rounded to the nearest whole number, so 299.6 becomes 300.
        p.xResolution = static_cast<std::uint32_t>(x + 0.5f);
        p.yResolution = static_cast<std::uint32_t>(y + 0.5f);
    }
    return 0;
}

// True when the file ends before its header or its first directory: a file cut short.
bool DirectoryMissing(const MemoryFile& file) {
    // Fewer than 8 bytes cannot hold a classic header.
    if (file.size < 8)
        return true;
    const std::uint8_t* h = file.data;
    // The first byte sets the byte order: 'I' is read little-endian, anything else big-endian.
    const bool little = h[0] == 'I';
    // Reads an unsigned number of the given byte count at offset at, in the file's byte order.
    auto number = [&](int at, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(h[at + (little ? i : bytes - 1 - i)]) << (8 * i);
        return v;
    };
    // Version 43 marks BigTIFF: its first directory offset is 8 bytes long at offset 8 and needs a
    // 16-byte header. Classic files keep a 4-byte offset at 4.
    const bool big = number(2, 2) == 43;
    if (big && file.size < 16)
        return true;
    const std::uint64_t directory = big ? number(8, 8) : number(4, 4);
    // An offset at or past the end means the directory was cut off.
    return directory >= file.size;
}

// Opens the file in memory at page index; 0 or an error code.
int OpenPage(MemoryFile& file, Tiff& tif, int index) {
    // Each call opens the file afresh with mapping off. When libtiff refuses the file, a header
    // that points beyond the data is reported as an unexpected end rather than as damage.
    tif = Open(file, "rm");
    if (!tif)
        return DirectoryMissing(file) ? ImExp::ErrorUnexpectedEnd : ImExp::ErrorInvalidFile;
    // index is checked against libtiff's directory count. Page 0 is current right after opening,
    // so only later pages need TIFFSetDirectory.
    if (index < 0 || static_cast<tdir_t>(index) >= TIFFNumberOfDirectories(tif.get()))
        return ImExp::ErrorWrongImageNumber;
    if (index > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(index)))
        return ImExp::ErrorInvalidFile;
    return 0;
}

// Checks the byte-order mark and version 42 or 43 in either byte order; the caller supplies four
// bytes.
bool LooksLikeTiff(const std::uint8_t* m) {
    return (m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0) ||
           (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43));
}

// Zero-filled memory that costs pages only as they are written: a picture
// whose tiles fail to decode early never takes the whole picture's memory.
using ZeroedBytes = std::unique_ptr<std::uint8_t[], ConvKit::FreeDeleter>;

// Per-context read state, created in RDReadHeader. libtiff holds the address of file as its
// handle, so a Reader must not be copied or moved while tif is open.
struct Reader {
    MemoryFile file;
    Tiff tif;
    Page page;
    ZeroedBytes image;              // whole image when tiled or planar
    std::vector<std::uint8_t> row;  // one stored row
    // The next row RDReadBand expects; bands must come strictly downwards from it.
    int nextRow = 0;
};

// Why decoding stopped: data cut off by the end of the file, or damaged.
int DecodeFailure(Reader& r) {
    TIFF* tif = r.tif.get();
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* sizes = nullptr;
    // When both the offset and size arrays can be read, any piece reaching past the file's end
    // marks the file as cut short. In every other case the failure is blamed on the decompressor.
    if (TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) &&
        TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes)) {
        for (std::uint32_t i = 0; i < count; ++i)
            if (offsets[i] > r.file.size || sizes[i] > r.file.size - offsets[i])
                return ImExp::ErrorUnexpectedEnd;
    }
    return ImExp::ErrorDecompressor;
}

// Stored samples (chunky, `usedSamples` of `samples` kept) to the delivered row.
void DeliverRow(const Page& p, const std::uint8_t* in, std::uint8_t* out) {
    // Below 8 bits a pixel has one sample, so rows are either copied packed or, at 2 bits,
    // unpacked from the most significant pair down. For example, byte 0xB4 gives pixels 2, 3, 1
    // and 0.
    if (p.bits < 8) {
        if (p.twoBit) {
            for (std::uint32_t x = 0; x < p.width; ++x)
                out[x] = static_cast<std::uint8_t>((in[x / 4] >> (6 - 2 * (x % 4))) & 3);
        } else {
            std::memcpy(out, in, static_cast<std::size_t>(p.rowBytes));
        }
        return;
    }
    // From 8 bits up, when more samples are stored than used, the first usedSamples of each pixel
    // are kept. For example, 8-bit grey with alpha among 3 stored samples keeps 2 bytes of every
    // 3.
    const std::size_t sampleBytes = p.bits / 8;
    const std::size_t keep = p.usedSamples * sampleBytes;
    if (p.samples == p.usedSamples)
        std::memcpy(out, in, static_cast<std::size_t>(p.rowBytes));
    else
        for (std::uint32_t x = 0; x < p.width; ++x)
            std::memcpy(out + x * keep, in + x * p.samples * sampleBytes, keep);
    // Grey that runs from white is turned round here for 8 and 16 bits.
    if (p.minIsWhite) {
        // Only the grey sample of each pixel is inverted, and alpha is left as it is. At 16 bits
        // both bytes of the first sample flip, which inverts the value in either byte order.
        if (p.bits == 8)
            for (std::uint32_t x = 0; x < p.width; ++x)
                out[x * p.usedSamples] ^= 0xFF;
        else
            for (std::uint32_t x = 0; x < p.width; ++x) {
                out[x * keep] ^= 0xFF;
                out[x * keep + 1] ^= 0xFF;
            }
    }
}

// Decodes a tiled or planar page into chunky stored rows of `samples` samples.
int DecodeWholePage(Reader& r) {
    TIFF* tif = r.tif.get();
    const Page& p = r.page;
    const bool tiled = TIFFIsTiled(tif);
    // A planar page with a single sample is handled as contiguous.
    const bool planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
    // sampleBytes is at least 1; planar pages below 8 bits are refused just below.
    const std::size_t sampleBytes = std::max<std::size_t>(p.bits / 8, 1);
    // The chunky row with every stored sample, the layout DeliverRow and RDReadBand expect.
    const std::uint64_t storedRow = (static_cast<std::uint64_t>(p.width) * p.bits * p.samples + 7) / 8;
    if (planar && p.bits < 8)
        return ImExp::ErrorUnsupportedSubformat;
    // The whole page is held in memory, so its size is capped by ConvKit::kWholeImageLimit before
    // anything is allocated.
    const std::uint64_t imageBytes = storedRow * p.height;
    if (imageBytes > ConvKit::kWholeImageLimit)
        return ImExp::ErrorFileTooBig;
    // A strip is a full-width piece of RowsPerStrip rows, cut to the picture's height. A tiled
    // file missing a tile size is refused.
    std::uint32_t tileWidth = p.width, tileHeight = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &tileHeight);
        tileHeight = std::min(tileHeight, p.height);
    }
    if (tileWidth == 0 || tileHeight == 0)
        return ImExp::ErrorInvalidFile;
    // Planar pages are read one plane at a time, and each piece then holds one sample per pixel.
    const int planes = planar ? p.samples : 1;
    const std::uint64_t pieceRow = planar
                                       ? static_cast<std::uint64_t>(tileWidth) * sampleBytes
                                       : (static_cast<std::uint64_t>(tileWidth) * p.bits * p.samples + 7) / 8;
    // Only the rows of a piece that cover the picture are decoded: a tile
    // taller than the picture is cut to it, and one too wide to hold is refused.
    const std::uint64_t pieceBytes = pieceRow * std::min(tileHeight, p.height);
    // libtiff's size of a whole tile or strip; it caps each read so the decoded bytes never exceed
    // what libtiff produces for one piece.
    const tmsize_t fullPiece = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (fullPiece <= 0)
        return ImExp::ErrorInvalidFile;
    // For example, 256 x 256 tiles of 8-bit RGB on a 100 x 100 picture give pieceBytes 768 * 100 =
    // 76800. That is under the 1 MiB allowance, so the tiles are accepted even though the image
    // itself takes only 30000 bytes.
    if (pieceBytes > std::max(imageBytes, kPieceAllowance)) {
        ConvKit::SetMessage("%s of %u x %u pixels for a picture of %u x %u", tiled ? "a tile" : "a strip",
                            tileWidth, tileHeight, p.width, p.height);
        return ConvKit::kErrorLibrary;
    }
    // Asking for fewer bytes than a full tile makes libtiff decode only the leading rows, which
    // are the ones kept from a tile taller than the picture.
    const auto readSize =
        static_cast<tmsize_t>(std::min<std::uint64_t>(pieceBytes, static_cast<std::uint64_t>(fullPiece)));
    // Both zeroed by the system page by page as they are written: a file of
    // a few bytes that claims a picture of gigabytes fails its first read
    // having touched none of them.
    ZeroedBytes piece(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(pieceBytes), 1)));
    ZeroedBytes image(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(imageBytes), 1)));
    if (!piece || !image)
        return ImExp::ErrorNoMemory;
    // Pieces are visited plane by plane, then top to bottom and left to right. TIFFComputeTile and
    // TIFFComputeStrip give the index of the piece holding x0, y0 in that plane.
    for (int s = 0; s < planes; ++s)
        for (std::uint32_t y0 = 0; y0 < p.height; y0 += tileHeight)
            for (std::uint32_t x0 = 0; x0 < p.width; x0 += tileWidth) {
                const auto plane = static_cast<std::uint16_t>(s);
                const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane),
                                                                 piece.get(), readSize)
                                           : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane),
                                                                  piece.get(), readSize);
                // A failed read and an error report both stop decoding; DecodeFailure then tells a
                // cut-off file from damaged data.
                if (got < 0 || r.file.errorReported)
                    return DecodeFailure(r);
                // Edge pieces are clipped to the picture: a 16-wide tile at x0 96 of a 100-wide
                // picture copies 4 pixels.
                const std::uint32_t w = std::min(tileWidth, p.width - x0);
                const std::uint32_t h = std::min(tileHeight, p.height - y0);
                for (std::uint32_t y = 0; y < h; ++y) {
                    const std::uint8_t* in = piece.get() + y * pieceRow;
                    std::uint8_t* out = image.get() + (y0 + y) * storedRow;
                    if (!planar) {
                        // Tiles of packed pixels start on whole bytes only when x0 does.
                        const std::uint64_t from = static_cast<std::uint64_t>(x0) * p.bits * p.samples / 8;
                        const std::uint64_t bytes =
                            (static_cast<std::uint64_t>(w) * p.bits * p.samples + 7) / 8;
                        std::memcpy(out + from, in,
                                    static_cast<std::size_t>(std::min(bytes, storedRow - from)));
                    } else {
                        // Planar samples go to slot s of each chunky pixel: for 8-bit RGB, plane 1
                        // at x 5 lands at byte 5 * 3 + 1 = 16.
                        for (std::uint32_t x = 0; x < w; ++x)
                            std::memcpy(out + ((x0 + x) * p.samples + s) * sampleBytes, in + x * sampleBytes,
                                        sampleBytes);
                    }
                }
            }
    // The image is handed over only after every piece has decoded; any earlier return frees both
    // buffers.
    r.image = std::move(image);
    return 0;
}

// Read state per context: created by RDReadHeader, found by the later reading calls and erased by
// RDCleanUp.
ConvKit::StateTable<Reader> reads;

// Write state per context. WRSetupWriting fixes samples, and nextRow counts the rows handed to
// libtiff.
struct Writer {
    MemoryFile file;
    Tiff tif;
    int nextRow = 0;
    std::uint16_t samples = 1;
};

ConvKit::StateTable<Writer> writes;

}  // namespace

FORMGATE_CONVERTER_ENTRY int ConvGetVersion() {
    return ConvKit::kVersion;
}

// Declares reading, writing, file checking and several images per file, resolution written in dots
// per inch, and the file extensions.
FORMGATE_CONVERTER_ENTRY void ConvGetDllInfo(ConverterRecord* record, const char*) {
    ConvKit::DescribeConverter(
        record, ImExp::FlagRead | ImExp::FlagWrite | ImExp::FlagCheckFile | ImExp::FlagSeveralImages,
        0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x8000 | 0x10000 |
            0x20000 | 0x40000,
        ImExp::WriteResolutionDpi, "TIFF", "TIFF (*.tif;*.tiff)", ".tif;.tiff");
}

FORMGATE_CONVERTER_ENTRY void ConvGetErrorString(int code, const char* fileTitle, const char*, char* text) {
    ConvKit::ErrorString(code, kFormat, fileTitle, text);
}

// Recognises a file by its first four bytes alone; a stream that cannot supply them, or that
// carries another mark, gives 0.
FORMGATE_CONVERTER_ENTRY int RDCheckFile(IOStream* stream, const char*) {
    return ConvKit::Guard([&]() -> int {
        std::uint8_t magic[4];
        return ConvKit::ReadAt(stream, 0, magic, 4) && LooksLikeTiff(magic) ? 1 : 0;
    });
}

// Loads the whole stream and counts the directories. chooses is always set to 0, and a file
// libtiff cannot open is reported as invalid without the cut-short test that OpenPage makes.
FORMGATE_CONVERTER_ENTRY int RDGetImageCount(IOStream* stream, const char*, int* count, int* chooses) {
    return ConvKit::Guard([&]() -> int {
        MemoryFile file;
        const std::vector<std::uint8_t> bytes = ConvKit::ReadAll(stream);
        file.data = bytes.data();
        file.size = bytes.size();
        Tiff tif = Open(file, "rm");
        if (!tif)
            return ImExp::ErrorInvalidFile;
        *count = static_cast<int>(TIFFNumberOfDirectories(tif.get()));
        *chooses = 0;
        return *count > 0 ? 0 : ImExp::ErrorNoImages;
    });
}

// Opens the requested page afresh from a full copy of the stream and fills info from DescribePage.
// Nothing is kept between calls, so it refuses the same pages RDReadHeader would.
FORMGATE_CONVERTER_ENTRY int RDGetImageInfo(IOStream* stream, int imageIndex, const char*,
                                            CONVIMAGEINFO* info) {
    return ConvKit::Guard([&]() -> int {
        MemoryFile file;
        const std::vector<std::uint8_t> bytes = ConvKit::ReadAll(stream);
        file.data = bytes.data();
        file.size = bytes.size();
        Tiff tif;
        if (int code = OpenPage(file, tif, imageIndex))
            return code;
        Page p;
        if (int code = DescribePage(tif.get(), p))
            return code;
        std::snprintf(info->formatName, sizeof info->formatName, "%s", "TIFF");
        std::snprintf(info->compression, sizeof info->compression, "%s", p.compression.c_str());
        // Page counts above 0xFFFF are reported as 0xFFFF.
        info->imageCount =
            static_cast<std::uint16_t>(std::min<int>(TIFFNumberOfDirectories(tif.get()), 0xFFFF));
        info->imageIndex = static_cast<std::uint16_t>(imageIndex);
        info->width = p.width;
        info->height = p.height;
        info->colourType = p.colourType;
        info->bitsPerPixel = p.bitsPerPixel;
        info->resolutionUnit = p.unit;
        info->xResolution = p.xResolution;
        info->yResolution = p.yResolution;
        return 0;
    });
}

// Keeps the whole stream in the Reader's own bytes so libtiff can go on reading from it in later
// calls, then describes the page to the context.
FORMGATE_CONVERTER_ENTRY int RDReadHeader(ConverterContext* ctx, char**, int) {
    return ConvKit::Guard([&]() -> int {
        Reader& r = reads.Create(ctx);
        r.file.bytes = ConvKit::ReadAll(ctx->stream);
        r.file.data = r.file.bytes.data();
        r.file.size = r.file.bytes.size();
        if (int code = OpenPage(r.file, r.tif, ctx->imageIndex))
            return code;
        Page& p = r.page;
        if (int code = DescribePage(r.tif.get(), p))
            return code;
        ctx->width = p.width;
        ctx->height = p.height;
        ctx->colourType = p.colourType;
        ctx->bitsPerPixel = p.bitsPerPixel;
        ctx->planes = 1;
        // The delivered row length from DescribePage. It holds 2-bit pixels one to a byte, which
        // is why packed is 0 for them.
        ctx->bytesPerPlaneRow = static_cast<std::uint32_t>(p.rowBytes);
        ctx->packed = p.twoBit ? 0 : 1;
        // Below 8 bits the library turns white-is-zero round; 8 and 16 bits come turned already.
        ctx->inverted = p.minIsWhite && p.bits < 8 ? 1 : 0;
        ctx->blueFirst = 0;
        // A palette is read as three arrays of 16-bit values, each with 1 << bits entries.
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(r.tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
                return ImExp::ErrorInvalidFile;
            const int entries = 1 << p.bits;
            // Some writers store 8-bit values in the 16-bit map.
            bool eightBit = true;
            // If every entry is below 256, the values are used as they are; otherwise the high
            // byte of each is taken, so 0xFFFF gives 255 and 0x8000 gives 128.
            for (int i = 0; i < entries; ++i)
                eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
            const int shift = eightBit ? 0 : 8;
            for (int i = 0; i < entries; ++i) {
                // paletteData holds 256 reds, then 256 greens, then 256 blues.
                ctx->paletteData[i] = static_cast<std::uint8_t>(red[i] >> shift);
                ctx->paletteData[256 + i] = static_cast<std::uint8_t>(green[i] >> shift);
                ctx->paletteData[512 + i] = static_cast<std::uint8_t>(blue[i] >> shift);
            }
        }
        ctx->resolutionUnit = p.unit;
        ctx->xResolution = static_cast<std::int32_t>(p.xResolution);
        ctx->yResolution = static_cast<std::int32_t>(p.yResolution);
        ConvKit::AskForBands(ctx, 1, kRowsPerBand);
        return 0;
    });
}

// Must follow RDReadHeader. Tiled and planar pages are decoded whole here, so their errors show up
// before any band; strip pages only get a buffer for one stored scanline.
FORMGATE_CONVERTER_ENTRY int RDSetupReading(ConverterContext* ctx) {
    return ConvKit::Guard([&]() -> int {
        Reader* r = reads.Find(ctx);
        if (!r || !r->tif)
            return ImExp::ErrorGeneral;
        const Page& p = r->page;
        // Some decoders (the fax ones) complain of damaged data and still
        // hand out made-up rows, row after row: a complaint ends the read.
        r->file.errorReported = false;
        if (TIFFIsTiled(r->tif.get()) || (p.planar == PLANARCONFIG_SEPARATE && p.samples > 1))
            return DecodeWholePage(*r);
        // TIFFScanlineSize covers every stored sample of a row, the amount TIFFReadScanline fills.
        const tmsize_t stored = TIFFScanlineSize(r->tif.get());
        if (stored <= 0)
            return ImExp::ErrorInvalidFile;
        r->row.assign(static_cast<std::size_t>(stored), 0);
        return 0;
    });
}

// Serves the next band of rows, either from the decoded page or by reading scanlines in order, and
// passes each row through DeliverRow. Output rows lie rowBytes apart, and the band must start at
// nextRow.
FORMGATE_CONVERTER_ENTRY int RDReadBand(ConverterContext* ctx, void* band) {
    return ConvKit::Guard([&]() -> int {
        Reader* r = reads.Find(ctx);
        if (!r || !ConvKit::IsNextBandDownwards(ctx, r->nextRow))
            return ImExp::ErrorGeneral;
        const Page& p = r->page;
        auto* out = static_cast<std::uint8_t*>(band);
        // Stored row length with every sample, matching DecodeWholePage's layout.
        const std::uint64_t storedRow = (static_cast<std::uint64_t>(p.width) * p.bits * p.samples + 7) / 8;
        for (int i = 0; i < ctx->rowsInBand; ++i) {
            const int row = r->nextRow + i;
            const std::uint8_t* in = nullptr;
            if (r->image) {
                in = r->image.get() + static_cast<std::size_t>(storedRow) * static_cast<std::size_t>(row);
            } else {
                // Scanlines are read one after another, which suits bands requested downwards. A
                // decode error or an error report ends the band with DecodeFailure's code.
                if (TIFFReadScanline(r->tif.get(), r->row.data(), static_cast<std::uint32_t>(row), 0) != 1 ||
                    r->file.errorReported)
                    return DecodeFailure(*r);
                in = r->row.data();
            }
            DeliverRow(p, in, out + static_cast<std::size_t>(p.rowBytes) * static_cast<std::size_t>(i));
        }
        // Advanced only after the whole band has succeeded.
        r->nextRow += ctx->rowsInBand;
        return 0;
    });
}

// Drops the Reader, which closes libtiff and frees the copied file.
FORMGATE_CONVERTER_ENTRY int RDCleanUp(ConverterContext* ctx) {
    return ConvKit::EraseState(reads, ctx);
}

// Chooses the sample count from the colour type and bits per pixel, refusing any other pair. It
// then sets the row layout the caller must hand over: packed, one plane, red first.
FORMGATE_CONVERTER_ENTRY int WRSetupWriting(ConverterContext* ctx, char**, int) {
    return ConvKit::Guard([&]() -> int {
        const int bits = ctx->bitsPerPixel;
        int samples = 0;
        switch (ctx->colourType) {
            case ImExp::ColourGrayScale:
            case ImExp::ColourGrayPaletted:
            case ImExp::ColourColorPaletted:
                // Grey and paletted pages take 1, 4 or 8 bits; 16 bits is accepted only when
                // colourType is 0.
                samples = bits == 1 || bits == 4 || bits == 8 || (bits == 16 && ctx->colourType == 0) ? 1 : 0;
                break;
            case ImExp::ColourRgb:
                samples = bits == 24 || bits == 48 ? 3 : 0;
                break;
            case ImExp::ColourGrayAlpha:
                samples = bits == 8 || bits == 16 ? 2 : 0;
                break;
            case ImExp::ColourRgbAlpha:
                samples = bits == 24 || bits == 48 ? 4 : 0;
                break;
            default:
                break;
        }
        if (samples == 0)
            return ImExp::ErrorUnsupportedSubformat;
        Writer& w = writes.Create(ctx);
        w.samples = static_cast<std::uint16_t>(samples);
        // RGB depths count colour bits per pixel, so 24 becomes 8 and 48 becomes 16 bits per
        // sample; grey depths are already per sample. A 10-pixel RGB alpha row at 24 bits gives
        // (10 * 8 * 4 + 7) / 8 = 40 bytes.
        const int perSample = samples >= 3 ? bits / 3 : bits;
        ctx->planes = 1;
        ctx->packed = 1;
        ctx->blueFirst = 0;
        ctx->bytesPerPlaneRow = static_cast<std::uint32_t>(
            (static_cast<std::uint64_t>(ctx->width) * perSample * samples + 7) / 8);
        ctx->fixedBandHeight = 0;
        ConvKit::AskForBands(ctx, 1, kRowsPerBand);
        return 0;
    });
}

// Opens libtiff to build the file in memory and sets every tag before the first row. An open that
// fails on a refused write is reported as ErrorNoMemory.
FORMGATE_CONVERTER_ENTRY int WRWriteHeader(ConverterContext* ctx) {
    return ConvKit::Guard([&]() -> int {
        Writer* w = writes.Find(ctx);
        if (!w)
            return ImExp::ErrorGeneral;
        w->file.writable = true;
        w->tif = Open(w->file, "w");
        if (!w->tif)
            return w->file.failed ? ImExp::ErrorNoMemory : ConvKit::kErrorLibrary;
        TIFF* tif = w->tif.get();
        const int bits = ctx->bitsPerPixel;
        const int perSample = w->samples >= 3 ? bits / 3 : bits;
        const bool colour = w->samples >= 3;
        const bool paletted =
            ctx->colourType == ImExp::ColourGrayPaletted || ctx->colourType == ImExp::ColourColorPaletted;
        // A grey ramp palette is plain grey.
        const bool writePalette = paletted && !ConvKit::IsGreyRamp(ctx, 1 << bits);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, ctx->width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, ctx->height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, perSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, w->samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     colour         ? PHOTOMETRIC_RGB
                     : writePalette ? PHOTOMETRIC_PALETTE
                                    : PHOTOMETRIC_MINISBLACK);
        // Two or four samples carry an unassociated alpha as their one extra sample.
        if (w->samples == 2 || w->samples == 4) {
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // Strips use libtiff's default number of rows per strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        if (writePalette) {
            // Each array is 256 entries long, and entries beyond 1 << bits stay 0. Multiplying an
            // 8-bit value by 257 spreads it over 16 bits, so 255 becomes 65535.
            std::vector<std::uint16_t> map(3 * 256, 0);
            for (int i = 0; i < (1 << bits); ++i) {
                const ConvKit::Rgb e = ConvKit::PaletteEntry(ctx, i);
                map[i] = static_cast<std::uint16_t>(e.r * 257);
                map[256 + i] = static_cast<std::uint16_t>(e.g * 257);
                map[512 + i] = static_cast<std::uint16_t>(e.b * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
        }
        // Resolution is written only for inch or centimetre units with positive values; an aspect
        // ratio or no unit writes none.
        if ((ctx->resolutionUnit == ImExp::UnitDotsPerInch ||
             ctx->resolutionUnit == ImExp::UnitDotsPerCentimetre) &&
            ctx->xResolution > 0 && ctx->yResolution > 0) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                         ctx->resolutionUnit == ImExp::UnitDotsPerInch ? RESUNIT_INCH : RESUNIT_CENTIMETER);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(ctx->xResolution));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(ctx->yResolution));
        }
        // An error reported while the tags were set fails the header.
        return w->file.errorReported ? ConvKit::kErrorLibrary : 0;
    });
}

// Each row of the band goes to libtiff at the next row number, rows lying bytesPerPlaneRow apart.
// A write that WriteProc refused becomes ErrorNoMemory.
FORMGATE_CONVERTER_ENTRY int WRWriteBand(ConverterContext* ctx, void* band) {
    return ConvKit::Guard([&]() -> int {
        Writer* w = writes.Find(ctx);
        if (!w || !w->tif || !ConvKit::IsNextBandDownwards(ctx, w->nextRow))
            return ImExp::ErrorGeneral;
        auto* in = static_cast<std::uint8_t*>(band);
        for (int i = 0; i < ctx->rowsInBand; ++i) {
            std::uint8_t* row =
                in + static_cast<std::size_t>(ctx->bytesPerPlaneRow) * static_cast<std::size_t>(i);
            if (TIFFWriteScanline(w->tif.get(), row, static_cast<std::uint32_t>(w->nextRow + i), 0) != 1)
                return w->file.failed ? ImExp::ErrorNoMemory : ConvKit::kErrorLibrary;
        }
        w->nextRow += ctx->rowsInBand;
        return 0;
    });
}

// Requires every row to have been written. The finished file is copied to the stream only after
// the directory write and the close complete with nothing reported.
FORMGATE_CONVERTER_ENTRY int WREndWriting(ConverterContext* ctx) {
    return ConvKit::Guard([&]() -> int {
        Writer* w = writes.Find(ctx);
        if (!w || !w->tif || w->nextRow != static_cast<int>(ctx->height))
            return ImExp::ErrorGeneral;
        // TIFFClose cannot report a failure, so the directory is written and checked first.
        const bool written = TIFFWriteDirectory(w->tif.get()) == 1;
        // Closing flushes through WriteProc, so failed and errorReported are checked after it.
        w->tif.reset();
        if (!written || w->file.failed || w->file.errorReported)
            return w->file.failed ? ImExp::ErrorNoMemory : ConvKit::kErrorLibrary;
        ConvKit::WriteAll(ctx->stream, w->file.bytes.data(), w->file.bytes.size());
        return 0;
    });
}

// Drops the Writer; a file that was never finished is discarded without touching the stream.
FORMGATE_CONVERTER_ENTRY int WRCleanUp(ConverterContext* ctx) {
    return ConvKit::EraseState(writes, ctx);
}
