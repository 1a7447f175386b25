/*
 * Keeps the photos of a project as engine elements, each with an optional prepared element at the
 * same index, plus a fingerprint per path. A load goes in three steps: PlanLoad shares the
 * elements already held for paths in the new list, notes the rest in toLoad and empties the set;
 * Read loads the noted paths through the given callbacks, with progress and cancelling; TakeIn
 * drops the slots that failed or were not reached and installs the rest. Until TakeIn, the Load
 * holds the references, and its destructor releases what is left. SizeMismatches and
 * SamePictureGroups examine the installed set.
 */
#include "PhotoElements.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

#include "ConverterInterface.h"
#include "DocText.h"
#include "Formgate.h"
#include "ImageFile.h"
#include "PanoramaLib.h"
#include "ProjectFiles.h"
#include "StringTable.h"
#include "TextCodec.h"

namespace {

constexpr unsigned kIdsLoadingImage = 233;
constexpr unsigned kIdsUnsupportedFormat = 194;
constexpr unsigned kIdsNotTrueColour = 61012;
constexpr unsigned kIdsDamagedFile = 61013;
constexpr unsigned kIdsFileNotFound = 61062;
constexpr unsigned kIdsTooLarge = 61017;
constexpr unsigned kIdsTooLargeToStitch = 61018;

// Equal length and equal bytes after std::tolower, so "A.JPG" matches "a.jpg"; the bytes go
// through unsigned char so values above 127 are never passed to tolower as negatives.
bool SameTextNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The engine calls every file it cannot decode an unsupported format. A
// picture the module reads is refused for its kind (the engine takes 24-bit
// colour only) or for its size (past what the engine's buffers can hold);
// one nothing reads is damaged or no picture at all. Memory running out
// means the picture is too large for what the machine can give.
std::string RefinedLoadError(const std::string& path, const std::string& engineText) {
    static const char kEngineOutOfMemory[] = "Out of memmory";  // the engine's own spelling
    CONVIMAGEINFO info{};
    // Out of memory with a readable header gives the too-large text with width and height; without
    // one, the engine's text is shown as it is.
    if (engineText == kEngineOutOfMemory) {
        if (ImExp_GetFileInfo(&info, path.c_str(), 0) == 1 && info.width > 0 && info.height > 0)
            return DocText::Load(kIdsTooLarge, {std::to_string(info.width), std::to_string(info.height)});
        return engineText;
    }
    // Any engine message other than the unsupported-format text passes through unchanged.
    if (engineText != Res::LoadStr(kIdsUnsupportedFormat))
        return engineText;
    // Only a header with positive width and height refines the message; for example, 8 bits per
    // pixel gives the not-true-colour text with "8".
    if (ImExp_GetFileInfo(&info, path.c_str(), 0) == 1 && info.width > 0 && info.height > 0) {
        if (info.bitsPerPixel != 24)
            return DocText::Load(kIdsNotTrueColour, {std::to_string(info.bitsPerPixel)});
        if (!Platform::DecodableSize(info.width, info.height))
            return DocText::Load(kIdsTooLargeToStitch,
                                 {std::to_string(info.width), std::to_string(info.height)});
    }
    // Also reached when the header is 24-bit and of a decodable size, so a file whose header reads
    // well but which the engine refuses is called damaged.
    return Res::LoadStr(kIdsDamagedFile);
}

std::string ElementPath(const PanoramaLib::IPanoElement* element) {
    return Platform::Utf8FromWide(element->GetFileName());
}

// Releases each non-null reference and leaves the vector empty, so a second call releases nothing.
void ReleaseAll(CPhotoElements::ElementVector& elements) {
    for (PanoramaLib::IPanoElement* element : elements)
        if (element)
            element->Release();
    elements.clear();
}

}  // namespace

CPhotoElements::~CPhotoElements() {
    Clear();
}

void CPhotoElements::Clear() {
    ReleaseAll(m_elements);
    ReleaseAll(m_prepared);
}

CPhotoElements::Load::~Load() {
    ReleaseAll(elements);
    ReleaseAll(prepared);
}

// A path held under exactly the same text (case-sensitive, through FindByPath) is shared with
// AddRef, together with its prepared element when there is one. Example: held [a, b] and paths [b,
// c] give elements [b, null] and toLoad [1].
std::shared_ptr<CPhotoElements::Load> CPhotoElements::PlanLoad(std::vector<std::string> paths) {
    auto load = std::make_shared<Load>();
    load->paths = std::move(paths);
    const std::size_t n = load->paths.size();
    load->elements.assign(n, nullptr);
    load->prepared.assign(n, nullptr);
    for (std::size_t k = 0; k < n; ++k) {
        int index = -1;
        if (PanoramaLib::IPanoElement* element = FindByPath(load->paths[k], m_elements, &index)) {
            element->AddRef();
            load->elements[k] = element;
            // m_prepared may be shorter than m_elements, hence the bound check before indexing.
            if (static_cast<std::size_t>(index) < m_prepared.size() && m_prepared[index]) {
                m_prepared[index]->AddRef();
                load->prepared[k] = m_prepared[index];
            }
        } else {
            load->toLoad.push_back(k);
        }
    }
    // Clear comes after the AddRefs, so the shared elements survive on the Load's references
    // alone; m_elements stays empty until TakeIn.
    Clear();
    m_incomplete = false;
    return load;
}

void CPhotoElements::Read(Load& load, IProgressIndicatorEx* progress, const Reader& loadOne,
                          const Prepare& prepare) {
    const int total = static_cast<int>(load.toLoad.size());
    // i counts from 1 because SetProgress takes (total, i). A cancel at i moves that photo and the
    // rest to unloaded: with 5 to load and a cancel at i = 3, unloaded gets toLoad[2..4].
    for (int i = 1; i <= total; ++i) {
        const std::size_t k = load.toLoad[i - 1];
        if (progress) {
            progress->SetText(
                DocText::Load(kIdsLoadingImage, {ProjectFiles::FileNameOf(load.paths[k])}).c_str());
            // Large photos take a while each: the loading can be cancelled
            // between two of them.
            if (i == 1)
                progress->Begin();
            if (progress->SetProgress(total, i)) {
                load.unloaded.assign(load.toLoad.begin() + (i - 1), load.toLoad.end());
                load.cancelled = true;
                break;
            }
        }
        std::string refusal;
        SamePictures::Fingerprint print;
        // A null result with an empty refusal (a path already held, or no element created) is
        // counted as failed but not listed as refused.
        PanoramaLib::IPanoElement* element = loadOne(load.paths[k], &refusal, &print);
        if (!element) {
            load.failed.push_back(k);
            if (!refusal.empty())
                load.refused.emplace_back(ProjectFiles::FileNameOf(load.paths[k]), refusal);
            continue;
        }
        load.elements[k] = element;
        load.prints.emplace_back(load.paths[k], print);
        // prepare runs before Unload, so it sees the element loaded.
        load.prepared[k] = prepare ? prepare(element) : nullptr;
        element->Unload();
    }
    // End is called only when Begin was, since Begin is called at i = 1 and total > 0 is required
    // for that.
    if (total > 0 && progress)
        progress->End();
}

PanoramaLib::IPanoElement* CPhotoElements::LoadOne(const std::string& path, std::string* refusal,
                                                   SamePictures::Fingerprint* print) const {
    // The lower-cased extension is checked before anything touches the disk.
    static const char* const kLoadable[] = {".bmp", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};
    const std::string extension = ProjectFiles::LowerExtension(path);
    if (std::find(std::begin(kLoadable), std::end(kLoadable), extension) == std::end(kLoadable)) {
        *refusal = Res::LoadStr(kIdsUnsupportedFormat);
        return nullptr;
    }
    // A path already held, ignoring case, returns null and leaves refusal untouched.
    for (PanoramaLib::IPanoElement* element : m_elements)
        if (element && SameTextNoCase(ElementPath(element), path))
            return nullptr;
    // The loader calls every unreadable file an unsupported format; a photo
    // deleted or moved since it was added is named as missing instead.
    std::error_code error;
    // Only a definite "does not exist" gives the missing-file text; if exists itself fails, the
    // load goes ahead and the engine decides.
    if (!std::filesystem::exists(std::filesystem::path(path), error) && !error) {
        *refusal = Res::LoadStr(kIdsFileNotFound);
        return nullptr;
    }
    PanoramaLib::IPanoElement* element = CreatePanoElement(0);
    if (!element)
        return nullptr;
    // The error text is read before Release, while the element still exists.
    if (!element->Load(Platform::WideFromUtf8(path))) {
        *refusal = RefinedLoadError(path, Platform::Utf8FromWide(element->GetErrorText()));
        element->Release();
        return nullptr;
    }
    if (print)
        *print = SamePictures::Of(element);
    return element;
}

// Failed and unloaded indices are merged, sorted and walked from the highest, so each erase leaves
// the lower indices valid. Example: five paths, failed {1} and unloaded {3, 4}: the walk erases 4,
// 3 and 1 and keeps 0 and 2.
std::vector<std::string> CPhotoElements::TakeIn(Load& load) {
    std::vector<std::size_t> emptied = load.failed;
    emptied.insert(emptied.end(), load.unloaded.begin(), load.unloaded.end());
    std::sort(emptied.begin(), emptied.end());
    std::vector<std::string> refused;
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
        const std::size_t k = *it;
        // Only failed paths are reported; inserting at the front keeps them in their original
        // order.
        if (std::find(load.failed.begin(), load.failed.end(), k) != load.failed.end())
            refused.insert(refused.begin(), load.paths[k]);
        // Both lists lose the same slot, which keeps elements and prepared elements aligned by
        // index.
        for (ElementVector* list : {&load.elements, &load.prepared}) {
            if ((*list)[k])
                (*list)[k]->Release();
            list->erase(list->begin() + static_cast<long>(k));
        }
    }
    Clear();
    // std::exchange leaves the Load's vectors empty, so its destructor does not release what was
    // handed over.
    m_elements = std::exchange(load.elements, {});
    m_prepared = std::exchange(load.prepared, {});
    // Fingerprints accumulate by path; a later load overwrites the entry for the same path.
    for (auto& [path, print] : load.prints)
        m_fingerprints[path] = print;
    m_incomplete = load.cancelled;
    return refused;
}

// Exact, case-sensitive comparison, unlike the check in LoadOne.
PanoramaLib::IPanoElement* CPhotoElements::FindByPath(const std::string& path, const ElementVector& elements,
                                                      int* index) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i] && ElementPath(elements[i]) == path) {
            if (index)
                *index = static_cast<int>(i);
            return elements[i];
        }
    }
    return nullptr;
}

// Negative, out-of-range or null slots are skipped, so the result can be shorter than indices.
std::vector<std::string> CPhotoElements::PathsAt(const std::vector<std::int32_t>& indices) const {
    std::vector<std::string> paths;
    for (std::int32_t index : indices)
        if (index >= 0 && static_cast<std::size_t>(index) < m_elements.size() && m_elements[index])
            paths.push_back(ElementPath(m_elements[index]));
    return paths;
}

// The reference is the most frequent size; because only a strictly greater count replaces it, a
// tie goes to the size seen first. A size equal to the reference turned by 90 degrees is not
// reported. Example: 4000x3000, 3000x4000 and 640x480 each count 1, so the reference is 4000x3000
// and only the 640x480 photo is reported.
std::vector<std::string> CPhotoElements::SizeMismatches() const {
    // Distinct sizes in order of first appearance, with their counts.
    struct SizeCount {
        OrvexBase::Size size;
        int count;
    };
    std::vector<SizeCount> sizes;
    std::size_t reference = 0;
    for (PanoramaLib::IPanoElement* element : m_elements) {
        if (!element)
            continue;
        const OrvexBase::Size size = element->GetSize();
        auto it =
            std::find_if(sizes.begin(), sizes.end(), [&](const SizeCount& s) { return s.size == size; });
        if (it == sizes.end())
            it = sizes.insert(sizes.end(), {size, 0});
        ++it->count;
        if (it->count > sizes[reference].count)
            reference = static_cast<std::size_t>(it - sizes.begin());
    }
    std::vector<std::string> mismatches;
    // No photos, or a single size, gives no mismatches.
    if (sizes.size() <= 1)
        return mismatches;
    const OrvexBase::Size ref = sizes[reference].size;
    for (PanoramaLib::IPanoElement* element : m_elements) {
        if (!element)
            continue;
        const OrvexBase::Size size = element->GetSize();
        if (!(size == ref) && !(size.cx == ref.cy && size.cy == ref.cx))
            mismatches.push_back(ElementPath(element));
    }
    return mismatches;
}

std::vector<std::vector<std::size_t>> CPhotoElements::SamePictureGroups() const {
    std::vector<SamePictures::Fingerprint> prints;
    for (PanoramaLib::IPanoElement* element : m_elements) {
        // A null slot or a path without a fingerprint gets a default Fingerprint, so every slot
        // has one entry and the groups' indices match positions in m_elements.
        const auto it = element ? m_fingerprints.find(ElementPath(element)) : m_fingerprints.end();
        prints.push_back(it != m_fingerprints.end() ? it->second : SamePictures::Fingerprint{});
    }
    return SamePictures::Groups(prints);
}
