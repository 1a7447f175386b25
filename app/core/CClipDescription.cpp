/*
 * Implements photos and the list that owns them. Every photo, a copy included, takes the next
 * run-wide id when it is created, so ids are not shared within a run. The list holds unique_ptrs
 * in a std::list, so positions and photo pointers stay valid across inserts, splices and other
 * erases. m_membership is bumped whenever a photo joins or leaves. Adding files appends photos and
 * then runs RemoveUnreadable over the whole list. Loading fills a separate list and replaces the
 * items only after everything was read.
 */
#include "CClipDescription.h"

#include <algorithm>

#include "ConverterInterface.h"
#include "Formgate.h"
#include "ProjectFiles.h"

namespace {

// The ids only grow during a run; the photo list lives on the UI thread.
std::int32_t g_nextClipId = 0;

constexpr std::size_t kClipReserved = 127;
constexpr std::size_t kListReserved = 128;
// The least bytes a stored photo takes: a class reference, an empty path, the
// valid byte and the reserved bytes.
constexpr std::size_t kMinStoredClip = 2 + 1 + 1 + kClipReserved;

}  // namespace

CClipDescription::CClipDescription() : m_id(g_nextClipId++) {}

CClipDescription::CClipDescription(const std::string& path) : m_path(path), m_id(g_nextClipId++) {}

// The copy carries all four flags but takes a fresh id.
CClipDescription::CClipDescription(const CClipDescription& other)
    : m_path(other.m_path),
      m_valid(other.m_valid),
      m_marked(other.m_marked),
      m_missing(other.m_missing),
      m_tested(other.m_tested),
      m_id(g_nextClipId++) {}

void CClipDescription::Serialize(Archive::Writer& ar) const {
    SerializeObject(ar, m_path);
    ar.WriteByte(m_valid ? 1 : 0);
    SerializeReserved(ar, kClipReserved);
}

void CClipDescription::Serialize(Archive::Reader& ar) {
    SerializeObject(ar, m_path);
    m_valid = ar.ReadByte() != 0;
    SerializeReserved(ar, kClipReserved);
    // Only the path and the valid byte are stored. Marked and tested are cleared, so a loaded
    // photo is tested again by RemoveUnreadable; m_missing is left untouched.
    m_marked = false;
    m_tested = false;
}

CClipDescriptionList::POSITION CClipDescriptionList::Find(const CClipDescription* photo) {
    return std::find_if(m_items.begin(), m_items.end(), [&](const auto& p) { return p.get() == photo; });
}

CClipDescription* CClipDescriptionList::AddCopy(const CClipDescription& photo) {
    m_items.push_back(std::make_unique<CClipDescription>(photo));
    ++m_membership;
    return m_items.back().get();
}

void CClipDescriptionList::AppendCopies(const CClipDescriptionList& other) {
    // When a list is appended to itself, only the first n photos are copied, so the new copies at
    // the tail are not copied again: 3 photos become 6.
    if (&other == this) {
        const std::size_t n = m_items.size();
        auto it = m_items.begin();
        for (std::size_t i = 0; i < n; ++i, ++it)
            AddCopy(**it);
        return;
    }
    for (const auto& photo : other.m_items)
        AddCopy(*photo);
}

CClipDescription* CClipDescriptionList::AddPath(const std::string& path) {
    m_items.push_back(std::make_unique<CClipDescription>(path));
    ++m_membership;
    return m_items.back().get();
}

void CClipDescriptionList::AddFiles(const std::vector<std::string>& names,
                                    std::vector<CClipDescription*>* alsoAdded) {
    for (const std::string& name : names) {
        CClipDescription* photo = AddPath(name);
        if (alsoAdded)
            alsoAdded->push_back(photo);
    }
    // The test covers every photo in the list, not only the new ones, so earlier photos that fail
    // are dropped here too.
    RemoveUnreadable(alsoAdded);
}

void CClipDescriptionList::RemoveAt(POSITION position) {
    if (position == m_items.end())
        return;
    m_items.erase(position);
    ++m_membership;
}

void CClipDescriptionList::Remove(const CClipDescription* photo) {
    RemoveAt(Find(photo));
}

CClipDescription* CClipDescriptionList::FindByPath(const std::string& path) const {
    for (const auto& photo : m_items)
        if (photo->GetPath() == path)
            return photo.get();
    return nullptr;
}

void CClipDescriptionList::CollectPaths(std::vector<std::string>& paths) const {
    for (const auto& photo : m_items)
        paths.push_back(photo->GetPath());
}

void CClipDescriptionList::MoveRange(POSITION first, POSITION last, POSITION before) {
    // Example: with A B C D, moving B..C before A gives B C A D.
    if (before == m_items.end() || before == first)
        return;
    // An end() for first means the head of the list.
    if (first == m_items.end())
        first = m_items.begin();
    // stop is one past last, and an end() for last means the tail.
    POSITION stop = last == m_items.end() ? m_items.end() : std::next(last);
    // Moving a range in front of one of its own nodes would lose its order.
    for (POSITION it = first; it != stop; ++it)
        if (it == before)
            return;
    // Splicing within the same list relinks nodes, so every position stays valid.
    m_items.splice(before, m_items, first, stop);
}

// A matched photo leaves source, so duplicates in this list take successive matches. For example,
// with A A here and A A B in source, both A's go to target.
void CClipDescriptionList::TakeMatching(CClipDescriptionList& source, CClipDescriptionList& target) const {
    for (const auto& photo : m_items) {
        const std::string path = photo->GetPath();
        auto it = std::find_if(source.m_items.begin(), source.m_items.end(),
                               [&](const auto& p) { return p->GetPath() == path; });
        if (it == source.m_items.end())
            continue;
        target.m_items.splice(target.m_items.end(), source.m_items, it);
        ++source.m_membership;
        ++target.m_membership;
    }
}

void CClipDescriptionList::RemoveUnreadable(std::vector<CClipDescription*>* alsoFrom) {
    for (auto it = m_items.begin(); it != m_items.end();) {
        CClipDescription& photo = **it;
        // A photo already tested keeps its flags. An untested one needs a readable extension and a
        // file-information result of 1. A failed test leaves valid as it was, so a photo loaded as
        // valid stays in the list.
        if (!photo.IsTested() && ProjectFiles::IsReadableImageFile(photo.GetPath())) {
            CONVIMAGEINFO info{};
            if (ImExp_GetFileInfo(&info, photo.GetPath().c_str(), 0) == 1) {
                photo.SetValid(true);
                photo.SetTested(true);
            }
        }
        if (photo.IsValid()) {
            ++it;
            continue;
        }
        // The pointer is removed from alsoFrom before the photo is destroyed, so the caller's
        // vector keeps no pointer to a freed photo.
        if (alsoFrom)
            alsoFrom->erase(std::remove(alsoFrom->begin(), alsoFrom->end(), &photo), alsoFrom->end());
        it = m_items.erase(it);
        ++m_membership;
    }
}

void CClipDescriptionList::Serialize(Archive::Writer& ar) const {
    ar.WriteCount(static_cast<std::uint32_t>(m_items.size()));
    for (const auto& photo : m_items) {
        ar.WriteObjectTag(CClipDescription::kClassName, CClipDescription::kSchema);
        photo->Serialize(ar);
    }
    SerializeReserved(ar, kListReserved);
}

void CClipDescriptionList::Serialize(Archive::Reader& ar) {
    Items loaded;
    // The least bytes a stored photo takes is passed along with the count read.
    const std::uint32_t count = ar.ReadCount(kMinStoredClip);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry whose tag does not name CClipDescription is skipped without reading a photo
        // body.
        if (!ar.ReadObjectTag(CClipDescription::kClassName))
            continue;
        auto photo = std::make_unique<CClipDescription>();
        photo->Serialize(ar);
        loaded.push_back(std::move(photo));
    }
    SerializeReserved(ar, kListReserved);
    // The items are replaced only here, after the reserved bytes were read.
    m_items = std::move(loaded);
    ++m_membership;
}
