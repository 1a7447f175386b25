// The JPEG converter over libjpeg-turbo: grey and colour (YCbCr or RGB) files
// are read, baseline or progressive; 8-bit grey and 24-bit colour are written
// as JFIF, with the quality the converter's set-up box keeps ([JPEG]
// Quality=1..100): in the user's own settings of the library's converters,
// since the settings file beside an installed library is not the user's to
// write; the one beside the library still gives a default, else 90.
//
// libjpeg leaves by longjmp: each setjmp sits in a small function whose frame
// holds no C++ object, and the source and destination work on memory only.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <jpeglib.h>
// After jpeglib.h: its configuration decides which message codes exist.
#include <jerror.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ConverterKit.h"
#include "IniFile.h"
#include "JpegFrameOf.h"
#include "JpegLimits.h"
#include "PhotoOrientation.h"

namespace {

// The library loads and unloads a converter for each operation; the Qt
// libraries this one links must stay, or their static state is torn down and
// built again each time (and leaks a little at every round).
const bool g_qtPinned = [] {
    // RTLD_NOLOAD makes dlopen only find a library already in the process, and RTLD_NODELETE marks
    // it never to be unloaded, so the Qt Widgets library this module brought in stays mapped after
    // the converter itself is unloaded. The result is only true when it was found.
    void* widgets = ::dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return widgets != nullptr;
}();

// Serves both as the section name in the settings files and as the format name in error texts.
constexpr const char* kFormat = "JPEG";
// Rows per band asked of the library, for reading and for writing.
constexpr int kRowsPerBand = 32;
// Quality used when neither settings file names one.
constexpr int kQuality = 90;
constexpr const char* kQualityKey = "Quality";

// "$XDG_CONFIG_HOME/Formgate/CONVERT.INI", or under ~/.config; "" without either.
std::string UserSettingsPath() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one falls back to HOME. For example,
    // XDG_CONFIG_HOME unset and HOME="/home/u" gives "/home/u/.config/Formgate/CONVERT.INI".
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        folder = std::string(home) + "/.config";
    return folder.empty() ? std::string() : folder + "/Formgate/CONVERT.INI";
}

// Layers the sources: 90, then the file beside the library, then the user's file, each read with
// the value so far as its fallback, so the user's file wins. The result is clamped, so a stored 0
// becomes 1 and 150 becomes 100.
int StoredQuality(const char* settingsPath) {
    int quality = kQuality;
    if (settingsPath && *settingsPath)
        quality = Platform::IniFile(settingsPath).GetInt(kFormat, kQualityKey, quality);
    if (const std::string user = UserSettingsPath(); !user.empty())
        quality = Platform::IniFile(user).GetInt(kFormat, kQualityKey, quality);
    return std::clamp(quality, 1, 100);
}

// Writes only to the user's file, never to the one beside the library. Without HOME or
// XDG_CONFIG_HOME nothing is stored.
void StoreQuality(int quality) {
    const std::string user = UserSettingsPath();
    if (user.empty())
        return;
    // The error_code form keeps a failure to create the folder from throwing; the write is tried
    // anyway.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(user).parent_path(), error);
    Platform::IniFile(user).WriteInt(kFormat, kQualityKey, quality);
}

// One per Reader or Writer. The setjmp of whichever small function is running fills jump, and
// Leave stores the converter's code before jumping back to it.
struct ErrorManager {
    jpeg_error_mgr base;  // first, so the library's pointer to it is a pointer to us
    std::jmp_buf jump;
    int code;  // what the failure means for the library
};

// Valid only because the constructors of Reader and Writer point info.err at the base member of
// their own ErrorManager.
ErrorManager& Errors(j_common_ptr info) {
    return *reinterpret_cast<ErrorManager*>(info->err);
}

// Formats the library's text for the current message code and keeps it as this thread's message,
// so kErrorLibrary can show it. It then returns to the active setjmp with the chosen code.
[[noreturn]] void Leave(j_common_ptr info, int code) {
    char text[JMSG_LENGTH_MAX] = {};
    info->err->format_message(info, text);
    ConvKit::SetMessage("%s", text);
    Errors(info).code = code;
    std::longjmp(Errors(info).jump, 1);
}

// Maps libjpeg's fatal codes onto the converter's codes. Header and structure faults become
// ErrorInvalidFile, and unsupported frames or colour conversions become ErrorUnsupportedSubformat.
// Anything else keeps kErrorLibrary when compressing, so the library's own text is shown.
[[noreturn]] void OnError(j_common_ptr info) {
    int code = ConvKit::kErrorLibrary;
    switch (info->err->msg_code) {
        case JERR_OUT_OF_MEMORY:
            code = ImExp::ErrorNoMemory;
            break;
        case JERR_NO_SOI:
        case JERR_SOI_DUPLICATE:
        case JERR_BAD_LENGTH:
        case JERR_IMAGE_TOO_BIG:
        case JERR_EMPTY_IMAGE:
        case JERR_BAD_PRECISION:
        case JERR_BAD_COMPONENT_ID:
        case JERR_COMPONENT_COUNT:
        case JERR_SOF_NO_SOS:
        case JERR_SOF_DUPLICATE:
            code = ImExp::ErrorInvalidFile;
            break;
        case JERR_SOF_UNSUPPORTED:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_BAD_J_COLORSPACE:
            code = ImExp::ErrorUnsupportedSubformat;
            break;
        default:
            // Damage inside the compressed data: bad Huffman tables, coefficients, markers.
            if (info->is_decompressor)
                code = ImExp::ErrorDecompressor;
            break;
    }
    Leave(info, code);
}

// A file that ends early or whose entropy-coded data are damaged would be
// completed with grey by the library; both end the read instead.
void OnMessage(j_common_ptr info, int level) {
    // libjpeg calls this with -1 for warnings and 0 or more for trace messages; only warnings are
    // looked at.
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
        // Premature end of the data: reported instead of being padded.
        case JWRN_JPEG_EOF:
            Leave(info, ImExp::ErrorUnexpectedEnd);
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
            Leave(info, ImExp::ErrorDecompressor);
        // Any other warning lets decoding go on.
        default:
            return;
    }
}

// Replaces the default output_message, so no library text is printed anywhere.
void Silent(j_common_ptr) {}

// Must run before jpeg_create_*. jpeg_std_error fills every default, and only the three handlers
// are replaced afterwards.
void InstallErrors(ErrorManager& errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    errors.base.output_message = Silent;
    errors.code = 0;
}

// Decoding state of one read operation, kept in reads between the entry points. jpeg_mem_src reads
// straight from file, so file must stay alive and unchanged while info decodes.
struct Reader {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    // Set before jpeg_create_decompress, so the destructor releases the decompressor.
    bool created = false;
    // Set only after jpeg_start_decompress succeeded; RDReadBand refuses to read without it.
    bool started = false;
    std::vector<std::uint8_t> file;
    // Shown rows already handed out, checked against each band the library asks for.
    int nextRow = 0;
    // How the camera said the stored pixels are shown; a turned picture is
    // decoded whole into `stored` and handed out turned, band by band.
    int orientation = Platform::kOrientationNormal;
    std::unique_ptr<std::uint8_t[], ConvKit::FreeDeleter> stored;

    // Output bytes per pixel: 1 for grey, 3 for BGR colour.
    int Components() const { return info.num_components == 1 ? 1 : 3; }
    // Example: a stored 4000×3000 picture whose orientation swaps sides is shown 3000 wide and
    // 4000 high.
    int ShownWidth() const {
        return static_cast<int>(Platform::OrientationSwapsSides(orientation) ? info.image_height
                                                                             : info.image_width);
    }
    int ShownHeight() const {
        return static_cast<int>(Platform::OrientationSwapsSides(orientation) ? info.image_width
                                                                             : info.image_height);
    }

    // info.err must point at our handlers before any jpeg_create call can fail.
    Reader() {
        InstallErrors(errors);
        info.err = &errors.base;
    }
    ~Reader() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// A library failure anywhere below returns through setjmp with the code OnError or OnMessage
// chose. jpeg_mem_src has no suspension, so any header result but JPEG_HEADER_OK is refused.
int ReadHeader(Reader* r) {
    if (setjmp(r->errors.jump))
        return r->errors.code;
    r->created = true;
    jpeg_create_decompress(&r->info);
    jpeg_mem_src(&r->info, r->file.data(), static_cast<unsigned long>(r->file.size()));
    if (jpeg_read_header(&r->info, TRUE) != JPEG_HEADER_OK)
        return ImExp::ErrorInvalidFile;
    return 0;
}

// Must follow ReadHeader, since it needs the parsed frame and info.mem. The memory cap and the
// output colour space only take effect when set before jpeg_start_decompress.
int StartReading(Reader* r) {
    // A file whose scans are too short for its picture is refused before the
    // library takes memory for the whole picture (a progressive file's
    // coefficients, 2 bytes a sample).
    if (!Platform::JpegScansHoldFrame(r->file.data(), r->file.size(), Platform::JpegFrameOf(r->info)))
        return ImExp::ErrorUnexpectedEnd;
    // Caps the library's working memory at 2 GiB, the same limit as whole pictures.
    r->info.mem->max_memory_to_use = static_cast<long>(ConvKit::kWholeImageLimit);
    if (setjmp(r->errors.jump))
        return r->errors.code;
    // JCS_EXT_BGR is libjpeg-turbo's output order with blue first, matching blueFirst=1 in
    // RDReadHeader.
    r->info.out_color_space = r->info.num_components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&r->info);
    r->started = true;
    return 0;
}

// Decodes one scanline at a time into rows rowBytes apart. A count other than 1 ends the read as a
// short file.
int ReadStoredRows(Reader* r, std::uint8_t* out, int rows, std::size_t rowBytes) {
    if (setjmp(r->errors.jump))
        return r->errors.code;
    for (int i = 0; i < rows; ++i) {
        JSAMPROW row = out + rowBytes * static_cast<std::size_t>(i);
        if (jpeg_read_scanlines(&r->info, &row, 1) != 1)
            return ImExp::ErrorUnexpectedEnd;
    }
    return 0;
}

// The whole stored picture of a turned file, read once before its first band.
int ReadStoredPicture(Reader* r) {
    // The size check uses 64 bits. For example, 40000×20000×3 = 2,400,000,000 bytes exceeds 2^31
    // and gives ErrorFileTooBig before any allocation.
    const std::size_t rowBytes = static_cast<std::size_t>(r->info.output_width) * r->Components();
    if (static_cast<std::uint64_t>(rowBytes) * r->info.output_height > ConvKit::kWholeImageLimit)
        return ImExp::ErrorFileTooBig;
    r->stored.reset(static_cast<std::uint8_t*>(std::calloc(rowBytes * r->info.output_height, 1)));
    if (!r->stored)
        return ImExp::ErrorNoMemory;
    return ReadStoredRows(r, r->stored.get(), static_cast<int>(r->info.output_height), rowBytes);
}

// Unturned files decode straight into the band. Turned ones copy shown rows nextRow ..
// nextRow+rows-1 out of stored, which ReadStoredPicture filled in RDSetupReading.
int ReadRows(Reader* r, std::uint8_t* out, int rows, std::size_t rowBytes) {
    if (r->orientation == Platform::kOrientationNormal)
        return ReadStoredRows(r, out, rows, rowBytes);
    const int storedWidth = static_cast<int>(r->info.output_width);
    const int storedHeight = static_cast<int>(r->info.output_height);
    // Refuses a band that would run past the shown bottom instead of reading outside stored.
    if (r->nextRow + rows > r->ShownHeight())
        return ImExp::ErrorGeneral;
    for (int i = 0; i < rows; ++i)
        Platform::TurnedRow(r->orientation, r->stored.get(),
                            static_cast<std::size_t>(storedWidth) * r->Components(), storedWidth,
                            storedHeight, r->Components(), r->nextRow + i,
                            out + rowBytes * static_cast<std::size_t>(i));
    return 0;
}

// Loads the file, reads its header and checks that it is grey or colour.
int OpenReader(IOStream* stream, Reader& r) {
    // The whole stream is read into r.file, which the memory source then uses. Fewer than 3 bytes
    // gives ErrorUnexpectedEnd; a start other than FF D8 gives ErrorUnknownFormat.
    r.file = ConvKit::ReadAll(stream);
    if (r.file.size() < 3 || r.file[0] != 0xFF || r.file[1] != 0xD8)
        return r.file.size() < 3 ? ImExp::ErrorUnexpectedEnd : ImExp::ErrorUnknownFormat;
    if (int code = ReadHeader(&r))
        return code;
    // Only one component, or three in YCbCr or RGB, is taken. Four-component files, for example,
    // end with ErrorUnsupportedSubformat.
    const bool grey = r.info.num_components == 1;
    const bool colour = r.info.num_components == 3 &&
                        (r.info.jpeg_color_space == JCS_YCbCr || r.info.jpeg_color_space == JCS_RGB);
    r.orientation = Platform::OrientationOfJpeg(r.file.data(), r.file.size());
    return grey || colour ? 0 : ImExp::ErrorUnsupportedSubformat;
}

// Leaves unit, x and y untouched without a JFIF marker or with a zero density, so callers must
// preset them. A density unit of 0 is reported as an aspect ratio.
void Resolution(const Reader& r, std::uint16_t& unit, std::uint32_t& x, std::uint32_t& y) {
    if (!r.info.saw_JFIF_marker || r.info.X_density == 0 || r.info.Y_density == 0)
        return;
    unit = r.info.density_unit == 1   ? ImExp::UnitDotsPerInch
           : r.info.density_unit == 2 ? ImExp::UnitDotsPerCentimetre
                                      : ImExp::UnitAspectRatio;
    x = r.info.X_density;
    y = r.info.Y_density;
    // A turned photo is handed out with its sides swapped: its densities follow them.
    if (Platform::OrientationSwapsSides(r.orientation))
        std::swap(x, y);
}

// Read states, one per library context, from RDReadHeader until RDCleanUp.
ConvKit::StateTable<Reader> reads;

// The compressed bytes go to a buffer of our own that the entry points flush to the stream.
struct Writer {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    jpeg_destination_mgr destination{};
    // Set before jpeg_create_compress, so the destructor releases the compressor.
    bool created = false;
    // libjpeg writes into this 64 KiB chunk; only full or final chunks move into out.
    std::uint8_t chunk[1 << 16];
    ConvKit::OutputBuffer out;
    // Rows already written, advanced by WriteBandDownwards and compared with the height at the
    // end.
    int nextRow = 0;
    // Filled from the settings in WRSetupWriting, before StartWriting reads it.
    int quality = kQuality;

    Writer() {
        InstallErrors(errors);
        info.err = &errors.base;
    }
    ~Writer() {
        if (created)
            jpeg_destroy_compress(&info);
    }
    // Turns true once StartWriting reaches jpeg_create_compress; the band and end steps refuse a
    // writer that never got this far.
    bool Started() const { return created; }
};

// client_data is set to the Writer in StartWriting, before any destination callback can run.
Writer& WriterOf(j_compress_ptr info) {
    return *static_cast<Writer*>(info->client_data);
}

// Called by the library when compression starts and after each full chunk, to hand it an empty
// chunk.
void InitDestination(j_compress_ptr info) {
    Writer& w = WriterOf(info);
    w.destination.next_output_byte = w.chunk;
    w.destination.free_in_buffer = sizeof w.chunk;
}

// libjpeg's contract is that the whole buffer is emptied here, whatever free_in_buffer says. A
// failed Append raises JERR_OUT_OF_MEMORY, which OnError turns into ErrorNoMemory. Returning TRUE
// means the destination never suspends.
boolean EmptyOutput(j_compress_ptr info) {
    Writer& w = WriterOf(info);
    if (!w.out.Append(w.chunk, sizeof w.chunk))
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    InitDestination(info);
    return TRUE;
}

// Called from jpeg_finish_compress and keeps only the used part. For example, 1000 bytes still
// free leaves 65536 - 1000 = 64536 bytes to append.
void TermDestination(j_compress_ptr info) {
    Writer& w = WriterOf(info);
    if (!w.out.Append(w.chunk, sizeof w.chunk - w.destination.free_in_buffer))
        ERREXIT(info, JERR_OUT_OF_MEMORY);
}

// The destination callbacks must be in place before jpeg_start_compress. in_color_space must be
// set before jpeg_set_defaults, which bases its choices on it. TRUE in jpeg_set_quality keeps the
// tables baseline-compatible.
int StartWriting(Writer* w, ConverterContext* ctx) {
    if (setjmp(w->errors.jump))
        return w->errors.code;
    w->created = true;
    jpeg_create_compress(&w->info);
    w->info.client_data = w;
    w->destination.init_destination = InitDestination;
    w->destination.empty_output_buffer = EmptyOutput;
    w->destination.term_destination = TermDestination;
    w->info.dest = &w->destination;
    const bool colour = ctx->colourType == ImExp::ColourRgb;
    w->info.image_width = ctx->width;
    w->info.image_height = ctx->height;
    w->info.input_components = colour ? 3 : 1;
    w->info.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&w->info);
    jpeg_set_quality(&w->info, w->quality, TRUE);
    // Density goes out only for dpi or dots per centimetre with both values positive. JFIF holds
    // 16 bits, so 100000 is written as 65535.
    if ((ctx->resolutionUnit == ImExp::UnitDotsPerInch ||
         ctx->resolutionUnit == ImExp::UnitDotsPerCentimetre) &&
        ctx->xResolution > 0 && ctx->yResolution > 0) {
        w->info.density_unit = ctx->resolutionUnit == ImExp::UnitDotsPerInch ? 1 : 2;
        w->info.X_density = static_cast<UINT16>(std::min(ctx->xResolution, 65535));
        w->info.Y_density = static_cast<UINT16>(std::min(ctx->yResolution, 65535));
    }
    jpeg_start_compress(&w->info, TRUE);
    return 0;
}

// jpeg_write_scanlines only reads its input rows; the const_cast just meets JSAMPROW's type.
int WriteRows(Writer* w, const std::uint8_t* band, int rows, std::size_t rowBytes) {
    if (setjmp(w->errors.jump))
        return w->errors.code;
    for (int i = 0; i < rows; ++i) {
        JSAMPROW row = const_cast<JSAMPROW>(band + rowBytes * static_cast<std::size_t>(i));
        jpeg_write_scanlines(&w->info, &row, 1);
    }
    return 0;
}

// Finishing runs TermDestination, so the last bytes land in out; EndWritingDownwards then flushes
// them.
int FinishWriting(Writer* w) {
    if (setjmp(w->errors.jump))
        return w->errors.code;
    jpeg_finish_compress(&w->info);
    return 0;
}

// Write states, one per library context, from WRSetupWriting until WRCleanUp.
ConvKit::StateTable<Writer> writes;

}  // namespace

FORMGATE_CONVERTER_ENTRY int ConvGetVersion() {
    return ConvKit::kVersion;
}

// Announces reading, writing, a file check and a set-up box, with dpi resolution among the write
// options.
FORMGATE_CONVERTER_ENTRY void ConvGetDllInfo(ConverterRecord* record, const char*) {
    ConvKit::DescribeConverter(
        record, ImExp::FlagRead | ImExp::FlagWrite | ImExp::FlagCheckFile | ImExp::FlagSetup, 0x4 | 0x200,
        ImExp::WriteResolutionDpi, "JPEG", "JPEG (*.jpg;*.jpeg)", ".jpg;.jpeg;.jpe;.jfif");
}

// The set-up box: the quality of the files written from now on. Shown only
// inside a program that runs a Qt user interface.
FORMGATE_CONVERTER_ENTRY void ConvSetup(void* owner, const char* settingsPath) {
    // Does nothing without a settings path, or when the running application is not a QApplication.
    // The widgets and layout are parented to the dialog, which deletes them when it leaves scope.
    ConvKit::Guard([&]() -> int {
        if (!settingsPath || !qobject_cast<QApplication*>(QCoreApplication::instance()))
            return 0;
        QDialog dialog(static_cast<QWidget*>(owner));
        dialog.setObjectName(QStringLiteral("JpegOptions"));
        dialog.setWindowTitle(QStringLiteral("JPEG Options"));
        auto* label = new QLabel(QStringLiteral("&Quality:"), &dialog);
        auto* slider = new QSlider(Qt::Horizontal, &dialog);
        auto* value = new QSpinBox(&dialog);
        slider->setRange(1, 100);
        value->setRange(1, 100);
        value->setObjectName(QStringLiteral("quality"));
        slider->setMinimumWidth(200);
        label->setBuddy(value);
        // The slider and spin box follow each other. Setting an equal value emits no signal, so
        // the pair does not loop.
        QObject::connect(slider, &QSlider::valueChanged, value, &QSpinBox::setValue);
        QObject::connect(value, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        // Set after the connections, so the slider starts at the stored quality too.
        value->setValue(StoredQuality(settingsPath));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        auto* row = new QHBoxLayout;
        row->addWidget(label);
        row->addWidget(slider, 1);
        row->addWidget(value);
        auto* layout = new QVBoxLayout(&dialog);
        layout->addLayout(row);
        layout->addWidget(buttons);
        // Only OK stores the value, and it goes to the user's file. A write operation already set
        // up keeps the quality it read.
        if (dialog.exec() == QDialog::Accepted)
            StoreQuality(value->value());
        return 0;
    });
}

FORMGATE_CONVERTER_ENTRY void ConvGetErrorString(int code, const char* fileTitle, const char*, char* text) {
    ConvKit::ErrorString(code, kFormat, fileTitle, text);
}

// Checks three bytes, FF D8 FF, at offset 0. A file shorter than that answers 0 rather than an
// error.
FORMGATE_CONVERTER_ENTRY int RDCheckFile(IOStream* stream, const char*) {
    return ConvKit::Guard([&]() -> int {
        std::uint8_t magic[3];
        return ConvKit::ReadAt(stream, 0, magic, 3) && magic[0] == 0xFF && magic[1] == 0xD8 &&
                       magic[2] == 0xFF
                   ? 1
                   : 0;
    });
}

// Uses a local Reader that is released on return, so nothing stays in reads. The size is reported
// as shown, turned, and the resolution fields keep their old values when the file has no JFIF
// density.
FORMGATE_CONVERTER_ENTRY int RDGetImageInfo(IOStream* stream, int, const char*, CONVIMAGEINFO* info) {
    return ConvKit::Guard([&]() -> int {
        Reader r;
        if (int code = OpenReader(stream, r))
            return code;
        std::snprintf(info->formatName, sizeof info->formatName, "%s", "JPEG");
        std::snprintf(info->compression, sizeof info->compression, "%s",
                      r.info.progressive_mode ? "JPEG progressive" : "JPEG baseline");
        info->imageCount = 1;
        info->width = static_cast<std::uint32_t>(r.ShownWidth());
        info->height = static_cast<std::uint32_t>(r.ShownHeight());
        const bool grey = r.info.num_components == 1;
        info->colourType = static_cast<std::uint16_t>(grey ? ImExp::ColourGrayScale : ImExp::ColourRgb);
        info->bitsPerPixel = grey ? 8 : 24;
        Resolution(r, info->resolutionUnit, info->xResolution, info->yResolution);
        return 0;
    });
}

// Create replaces any earlier state of the same context. For example, a colour file 3000 wide
// announces 9000 bytes per row.
FORMGATE_CONVERTER_ENTRY int RDReadHeader(ConverterContext* ctx, char**, int) {
    return ConvKit::Guard([&]() -> int {
        Reader& r = reads.Create(ctx);
        if (int code = OpenReader(ctx->stream, r))
            return code;
        const bool grey = r.info.num_components == 1;
        ctx->width = r.ShownWidth();
        ctx->height = r.ShownHeight();
        ctx->colourType = static_cast<std::uint16_t>(grey ? ImExp::ColourGrayScale : ImExp::ColourRgb);
        ctx->bitsPerPixel = grey ? 8 : 24;
        ctx->planes = 1;
        ctx->packed = 1;
        ctx->blueFirst = grey ? 0 : 1;
        ctx->bytesPerPlaneRow = ctx->width * (grey ? 1 : 3);
        std::uint32_t x = 0, y = 0;
        Resolution(r, ctx->resolutionUnit, x, y);
        ctx->xResolution = static_cast<std::int32_t>(x);
        ctx->yResolution = static_cast<std::int32_t>(y);
        ConvKit::AskForBands(ctx, 1, kRowsPerBand);
        return 0;
    });
}

// After jpeg_start_decompress the output must match the header with no scaling, and the shown size
// must match what RDReadHeader announced. Otherwise the read is refused. A turned file is decoded
// whole here, before the first band.
FORMGATE_CONVERTER_ENTRY int RDSetupReading(ConverterContext* ctx) {
    return ConvKit::Guard([&]() -> int {
        Reader* r = reads.Find(ctx);
        if (!r)
            return ImExp::ErrorGeneral;
        if (int code = StartReading(r))
            return code;
        const bool asAnnounced =
            r->info.output_width == r->info.image_width && r->info.output_height == r->info.image_height &&
            r->ShownWidth() == static_cast<int>(ctx->width) &&
            r->ShownHeight() == static_cast<int>(ctx->height) && r->info.output_components == r->Components();
        if (!asAnnounced)
            return ImExp::ErrorGeneral;
        if (r->orientation != Platform::kOrientationNormal)
            return ReadStoredPicture(r);
        return 0;
    });
}

// Bands must come in order from the top; ReadRows then fills rowsInBand rows bytesPerPlaneRow
// apart.
FORMGATE_CONVERTER_ENTRY int RDReadBand(ConverterContext* ctx, void* band) {
    return ConvKit::Guard([&]() -> int {
        Reader* r = reads.Find(ctx);
        if (!r || !r->started || !ConvKit::IsNextBandDownwards(ctx, r->nextRow))
            return ImExp::ErrorGeneral;
        if (int code = ReadRows(r, static_cast<std::uint8_t*>(band), ctx->rowsInBand, ctx->bytesPerPlaneRow))
            return code;
        r->nextRow += ctx->rowsInBand;
        return 0;
    });
}

FORMGATE_CONVERTER_ENTRY int RDCleanUp(ConverterContext* ctx) {
    return ConvKit::EraseState(reads, ctx);
}

// Only 8-bit grey or 24-bit RGB is written. Sides over JPEG_MAX_DIMENSION are refused before any
// state is created.
FORMGATE_CONVERTER_ENTRY int WRSetupWriting(ConverterContext* ctx, char**, int) {
    return ConvKit::Guard([&]() -> int {
        const bool grey = ctx->colourType == ImExp::ColourGrayScale && ctx->bitsPerPixel == 8;
        const bool colour = ctx->colourType == ImExp::ColourRgb && ctx->bitsPerPixel == 24;
        if (!grey && !colour)
            return ImExp::ErrorUnsupportedSubformat;
        if (ctx->width > JPEG_MAX_DIMENSION || ctx->height > JPEG_MAX_DIMENSION)
            return ImExp::ErrorFileTooBig;
        // The quality is fixed here for the whole operation.
        writes.Create(ctx).quality = StoredQuality(ctx->settingsPath);
        ctx->planes = 1;
        ctx->packed = 1;
        ctx->blueFirst = colour ? 1 : 0;
        ctx->bytesPerPlaneRow = ctx->width * (colour ? 3 : 1);
        ctx->fixedBandHeight = 0;
        ConvKit::AskForBands(ctx, 1, kRowsPerBand);
        return 0;
    });
}

// The compressor is created and the JFIF header made here. Bytes held in chunk reach out only when
// it fills or compression ends.
FORMGATE_CONVERTER_ENTRY int WRWriteHeader(ConverterContext* ctx) {
    return ConvKit::Guard([&]() -> int {
        Writer* w = writes.Find(ctx);
        if (!w)
            return ImExp::ErrorGeneral;
        if (int code = StartWriting(w, ctx))
            return code;
        w->out.FlushTo(ctx->stream);
        return 0;
    });
}

FORMGATE_CONVERTER_ENTRY int WRWriteBand(ConverterContext* ctx, void* band) {
    return ConvKit::WriteBandDownwards(writes, ctx, band, WriteRows);
}

// Succeeds only once exactly height rows were written.
FORMGATE_CONVERTER_ENTRY int WREndWriting(ConverterContext* ctx) {
    return ConvKit::EndWritingDownwards(writes, ctx, FinishWriting);
}

FORMGATE_CONVERTER_ENTRY int WRCleanUp(ConverterContext* ctx) {
    return ConvKit::EraseState(writes, ctx);
}
