/*
 * Carries serialized objects through Qt clipboard and drag-and-drop data. A data source renders
 * itself into one byte block: a tag with its class name and schema, then its own fields.
 * MakeMimeData places that block under every serial format the caller asks for. On the receiving
 * side a drop target keeps an ordered list of accepted formats, picks the first one the incoming
 * data carries, and rebuilds a data source by looking its class name up in a process-wide table of
 * factories; the rebuilt object then chooses the drag-over action or handles the drop. A class
 * must be registered before data naming it can be read back.
 */
#include "SerialDragDrop.h"

#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>

#include "QtFileUrls.h"

namespace {

// Name-to-factory table behind a mutex, so registration and lookup may run on different threads.
template <class Factory>
struct Registry {
    std::mutex lock;
    std::map<std::string, Factory, std::less<>> factories;

    void Add(const std::string& name, Factory factory) {
        std::lock_guard<std::mutex> guard(lock);
        // A second Add under the same name replaces the earlier factory.
        factories[name] = std::move(factory);
    }
    Factory Find(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = factories.find(name);
        // An unknown name gives an empty factory, which callers must test before calling it.
        return it == factories.end() ? Factory() : it->second;
    }
};

// Function-local static, built on first use, so registrations made from other files' static
// initializers do not depend on which file is initialized first.
Registry<CSerialDataSource::Factory>& Sources() {
    static Registry<CSerialDataSource::Factory> registry;
    return registry;
}

// A separate table for list elements: a name registered here cannot be read back as a top-level
// data source, and a data source name cannot be read back as an element.
Registry<CSerialObject::Factory>& Objects() {
    static Registry<CSerialObject::Factory> registry;
    return registry;
}

// Registers the list data source during static initialization, so ReadObject can rebuild it with
// no setup call; the bool itself is never read.
const bool g_obListRegistered = [] {
    CSerialDataSource::RegisterClass(CObListDataSource::kClassName,
                                     [] { return std::make_unique<CObListDataSource>(); });
    return true;
}();

}  // namespace

QString SerialClipFormat() {
    return QStringLiteral("application/x-ovhorizel-{4B8BADD8-1D0C-4a61-9788-220589BEBA8E}");
}

// The standard MIME type for URL lists, which GetDroppedFiles reads.
QString FileListFormat() {
    return QStringLiteral("text/uri-list");
}

// ReadObject reads the tag first and then hands the same reader to Serialize, so both sides must
// keep this order.
std::vector<std::uint8_t> CSerialDataSource::Render() const {
    Archive::Writer writer;
    writer.WriteObjectTag(ClassName(), Schema());
    Serialize(writer);
    return writer.Bytes();
}

// Renders once and shares the block among all formats; formats that IsSerialFormat rejects are
// skipped, so the result may carry no data. The caller owns the returned QMimeData.
QMimeData* CSerialDataSource::MakeMimeData(const std::vector<QString>& formats) const {
    auto* data = new QMimeData;
    const std::vector<std::uint8_t> bytes = Render();
    const QByteArray block(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    for (const QString& format : formats)
        if (IsSerialFormat(format))
            data->setData(format, block);
    return data;
}

void CSerialDataSource::RegisterClass(const std::string& name, Factory factory) {
    Sources().Add(name, std::move(factory));
}

std::unique_ptr<CSerialDataSource> CSerialDataSource::ReadObject(const QByteArray& bytes) {
    // Every exception from the reader or from the object's own Serialize becomes a null result, so
    // bad or truncated data never escapes this call.
    try {
        Archive::Reader reader(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size()));
        std::string name;
        if (!reader.ReadAnyObjectTag(name))
            return nullptr;
        // Only our own data sources: anything else may not have its
        // operations called on it.
        const Factory factory = Sources().Find(name);
        if (!factory)
            return nullptr;
        std::unique_ptr<CSerialDataSource> object = factory();
        object->Serialize(reader);
        return object;
    } catch (...) {
        return nullptr;
    }
}

// Elements are deleted only when the list owns them; pointers placed by a caller who keeps
// ownership are left alone.
CObListDataSource::~CObListDataSource() {
    if (m_ownsObjects)
        for (CSerialObject* object : m_objects)
            delete object;
}

void CObListDataSource::Serialize(Archive::Writer& ar) const {
    // A count, then one entry per element: a zero word for a null, or a tag followed by the
    // element's fields.
    ar.WriteCount(static_cast<std::uint32_t>(m_objects.size()));
    for (const CSerialObject* object : m_objects) {
        // A list read back keeps the null objects it came with.
        if (!object) {
            // The reading side below pushes a null entry whenever ReadAnyObjectTag finds no tag.
            ar.WriteWord(0);
            continue;
        }
        ar.WriteObjectTag(object->ClassName(), object->Schema());
        object->Serialize(ar);
    }
}

void CObListDataSource::Serialize(Archive::Reader& ar) {
    // Elements are gathered in unique_ptrs first, so a throw partway (bad bytes, unknown class)
    // frees what was read and leaves the current list untouched.
    std::vector<std::unique_ptr<CSerialObject>> objects;
    // Every object takes at least its two-byte tag.
    const std::uint32_t count = ar.ReadCount(2);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!ar.ReadAnyObjectTag(name)) {
            objects.push_back(nullptr);
            continue;
        }
        std::unique_ptr<CSerialObject> object = CSerialObject::Create(name);
        // An unregistered element class fails the whole read: its fields could not be skipped to
        // reach the next element.
        if (!object)
            throw Archive::ArchiveBad("unknown class " + name);
        object->Serialize(ar);
        objects.push_back(std::move(object));
    }
    // Only after every element has been read are the old ones released; from here on the list owns
    // what it read.
    if (m_ownsObjects)
        for (CSerialObject* object : m_objects)
            delete object;
    m_objects.clear();
    for (auto& object : objects)
        m_objects.push_back(object.release());
    m_ownsObjects = true;
}

void CSerialObject::RegisterClass(const std::string& name, Factory factory) {
    Objects().Add(name, std::move(factory));
}

std::unique_ptr<CSerialObject> CSerialObject::Create(const std::string& name) {
    const Factory factory = Objects().Find(name);
    return factory ? factory() : nullptr;
}

// A repeated format is ignored, even when added again with a different serial flag. The order of
// adding is the order of preference in FindAvailableFormat.
void CSerialDropTarget::AddFormat(const QString& format, bool serial) {
    if (std::find(m_formats.begin(), m_formats.end(), format) != m_formats.end())
        return;
    m_formats.push_back(format);
    if (serial)
        m_serialFormats.push_back(format);
}

bool CSerialDropTarget::FindAvailableFormat(const QMimeData* data, QString& format) const {
    // Cleared first, so format is empty whenever no accepted format is found.
    format.clear();
    if (!data)
        return false;
    for (const QString& candidate : m_formats) {
        if (data->hasFormat(candidate)) {
            format = candidate;
            return true;
        }
    }
    return false;
}

bool CSerialDropTarget::IsSerialFormatAvailable(const QMimeData* data, QString& format) const {
    // Only the first available format counts: when it is not serial the answer is false even if a
    // later serial format is present.
    return FindAvailableFormat(data, format) &&
           std::find(m_serialFormats.begin(), m_serialFormats.end(), format) != m_serialFormats.end();
}

std::unique_ptr<CSerialDataSource> CSerialDropTarget::ReadSerialObject(const QMimeData* data,
                                                                       QString& format) const {
    // On failure format may still name a non-serial format that was found.
    if (!IsSerialFormatAvailable(data, format))
        return nullptr;
    return CSerialDataSource::ReadObject(data->data(format));
}

// Appends without clearing files; URLs with no local path are skipped. The result is true whenever
// files ends up non-empty, including entries the caller put there.
bool CSerialDropTarget::GetDroppedFiles(const QMimeData* data, std::vector<std::string>& files) {
    if (!data || !data->hasFormat(FileListFormat()))
        return false;
    for (const QUrl& url : data->urls())
        if (std::string path = Platform::LocalPathOfUrl(url); !path.empty())
            files.push_back(std::move(path));
    return !files.empty();
}

Qt::DropAction CSerialDropTarget::OnDragOver(QWidget* under, const QMimeData* data,
                                             Qt::KeyboardModifiers keys, const QPoint& point) {
    QString format;
    // The data is decoded afresh on each drag-over; unreadable or foreign data gives IgnoreAction.
    std::unique_ptr<CSerialDataSource> object = ReadSerialObject(data, format);
    return object ? object->OnSerialDragOver(under, m_window, keys, point) : Qt::IgnoreAction;
}

bool CSerialDropTarget::OnDrop(QWidget* under, const QMimeData* data, Qt::DropAction action,
                               const QPoint& point) {
    QString format;
    // Decoded again on drop rather than kept from drag-over; false when the data cannot be read or
    // the object declines the drop.
    std::unique_ptr<CSerialDataSource> object = ReadSerialObject(data, format);
    return object && object->OnSerialDrop(under, m_window, action, point);
}
