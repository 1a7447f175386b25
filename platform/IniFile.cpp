/*
 * Keeps a settings file as a list of parsed lines, each holding its original text and line end, so
 * reads look names up in memory and writes change only the lines they touch. Parse turns the file
 * into a Document, and FindSection and FindKey locate the first section and key of a name without
 * regard to case. Every write re-parses the file from disk, edits that fresh Document and hands it
 * to Commit. Commit renders the Document, replaces the file and only then makes the Document the
 * object's state, so doc_ changes only after a successful write or a reload.
 */
#include "IniFile.h"

#include "FileReading.h"
#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace Platform {

namespace {

// The "not found" index, also what FindSection returns for a missing section.
constexpr size_t npos = std::string::npos;
// Settings files are a few kilobytes; anything far larger is no settings file.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(16) << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Strips only spaces and tabs at both ends; any other whitespace stays part of the text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds only ASCII letters, so bytes of other encodings compare exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// A section name must not contain ']' because Parse ends a header's name at the first ']', so such
// a name would not read back as written.
bool ValidSectionName(std::string_view s) {
    return !Trim(s).empty() && !HasLineBreak(s) && s.find(']') == std::string_view::npos;
}

// Keys are refused when they contain '=', since Parse splits at the first one, or when, after
// trimming, they start with '[' (it would read as a header) or with ';' or '#' (it would read as a
// comment).
bool ValidKeyName(std::string_view s) {
    std::string_view t = Trim(s);
    return !t.empty() && !HasLineBreak(s) && s.find('=') == std::string_view::npos && t.front() != '[' &&
           t.front() != ';' && t.front() != '#';
}

}  // namespace

// The result of Reload is ignored here; a read failure simply leaves the object empty.
IniFile::IniFile(std::string path) : path_(std::move(path)) {
    Reload();
}

// Parses into a separate Document so a failed parse cannot leave doc_ half filled; on failure doc_
// is reset to empty.
bool IniFile::Reload() {
    Document doc;
    bool ok = Parse(path_, doc);
    doc_ = ok ? std::move(doc) : Document{};
    return ok;
}

// Splits at '\n' only; a '\r' before it moves from the text into the line's eol, so each line
// keeps its own ending. A missing file counts as success with an empty Document, while any other
// read error fails.
bool IniFile::Parse(const std::string& path, Document& doc) {
    std::string text;
    if (const int error = ReadWholeFile(path, kMaxFileBytes, text))
        return error == ENOENT;  // a file that is not there is an empty profile, not a failure

    size_t pos = 0;
    // A UTF-8 byte-order mark is remembered and skipped, so it neither joins the first line's text
    // nor gets lost on rewrite.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        doc.bom = true;
        pos = 3;
    }
    // Records whether the last line had a line end; Commit uses this to decide whether the final
    // line it writes gets one. An empty file counts as ended.
    doc.finalNewline = text.empty() || text.back() == '\n';
    bool sawLine = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == npos ? text.size() : end + 1;
        if (end == npos)
            end = text.size();
        std::string raw = text.substr(pos, end - pos);
        std::string eol = end < text.size() ? "\n" : "";
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
            eol = "\r" + eol;
            // Only the first line decides the style that new lines take: CRLF if it ended in
            // "\r\n".
            if (!sawLine)
                doc.crlf = true;
        }
        sawLine = true;
        pos = next;

        Line line;
        std::string_view t = Trim(raw);
        // A header needs no closing bracket, and text after the first ']' is ignored. For example,
        // "[ Main ] ; note" gives the name "Main", and "[Main" also gives "Main".
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            line.kind = Line::SectionHeader;
            line.name = std::string(Trim(t.substr(1, close == npos ? npos : close - 1)));
        } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
            size_t eq = t.find('=');
            // Splitting at the first '=' lets values contain '='. "a = b=c" gives key "a" and
            // value "b=c", while "=x" has an empty key and stays an Other line.
            if (eq != npos && !Trim(t.substr(0, eq)).empty()) {
                line.kind = Line::KeyValue;
                line.name = std::string(Trim(t.substr(0, eq)));
                line.value = std::string(Trim(t.substr(eq + 1)));
            }
        }
        // Every line is stored with its raw text whatever its kind, so comments and unrecognised
        // lines come back unchanged on Commit.
        line.text = std::move(raw);
        line.eol = std::move(eol);
        doc.lines.push_back(std::move(line));
    }
    return true;
}

// Returns only the first matching section. Its body ends at the next header of any name, so a
// later duplicate section is never searched.
std::pair<size_t, size_t> IniFile::FindSection(const Document& doc, std::string_view section) {
    std::string_view name = Trim(section);
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.lines[i].kind != Line::SectionHeader || !SameName(doc.lines[i].name, name))
            continue;
        size_t end = i + 1;
        while (end < doc.lines.size() && doc.lines[end].kind != Line::SectionHeader)
            ++end;
        return {i, end};
    }
    return {npos, npos};
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
    auto [begin, end] = FindSection(doc_, section);
    if (begin == npos)
        return nullptr;
    std::string_view name = Trim(key);
    // Scans forward from the line after the header, so the first occurrence of a key wins over
    // later duplicates.
    for (size_t i = begin + 1; i < end; ++i)
        if (doc_.lines[i].kind == Line::KeyValue && SameName(doc_.lines[i].name, name))
            return &doc_.lines[i];
    return nullptr;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    for (const Line& line : doc_.lines) {
        if (line.kind != Line::SectionHeader)
            continue;
        bool seen = false;
        // Keeps the first spelling seen in file order; later headers that differ only in case are
        // not listed again.
        for (const std::string& n : names)
            seen = seen || SameName(n, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

bool IniFile::HasSection(std::string_view section) const {
    return FindSection(doc_, section).first != npos;
}

IniFile::Entries IniFile::Section(std::string_view section) const {
    Entries entries;
    auto [begin, end] = FindSection(doc_, section);
    if (begin == npos)
        return entries;
    for (size_t i = begin + 1; i < end; ++i) {
        const Line& line = doc_.lines[i];
        if (line.kind != Line::KeyValue)
            continue;
        // Same rule as FindKey: a key's first occurrence supplies the value, so Section and
        // GetString agree.
        bool seen = false;
        for (const auto& e : entries)
            seen = seen || SameName(e.first, line.name);
        if (!seen)
            entries.emplace_back(line.name, line.value);
    }
    return entries;
}

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
    std::vector<std::string> names;
    for (auto& e : Section(section))
        names.push_back(std::move(e.first));
    return names;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != nullptr;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view defaultValue) const {
    const Line* line = FindKey(section, key);
    return line ? line->value : std::string(defaultValue);
}

// Accumulation is clamped at INT_MAX + 1 so it cannot overflow; negating that gives exactly
// INT_MIN, and positive values are cut to INT_MAX at the end. For example, " -12abc" reads -12,
// "+" reads 0, "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
int IniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
    const Line* line = FindKey(section, key);
    if (!line)
        return defaultValue;
    std::string_view s = Trim(line->value);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(v);
}

// Validation runs before any I/O, so a refused name leaves the file and the object untouched. The
// line's text is rebuilt as "name=value", so a replaced key loses its original spacing and any
// trailing text.
bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSectionName(section) || !ValidKeyName(key) || HasLineBreak(value))
        return false;
    Document doc;
    if (!Parse(path_, doc))
        return false;
    Line line;
    line.kind = Line::KeyValue;
    line.name = std::string(Trim(key));
    line.value = std::string(Trim(value));
    line.text = line.name + "=" + line.value;

    auto [begin, end] = FindSection(doc, section);
    if (begin == npos) {
        Line header;
        header.kind = Line::SectionHeader;
        header.name = std::string(Trim(section));
        header.text = "[" + header.name + "]";
        doc.lines.push_back(std::move(header));
        doc.lines.push_back(std::move(line));
    } else {
        // A new key goes right after the section's last key line, so comments or blank lines that
        // trail the section stay after it. When the section has no keys, lastKey stays at the
        // header and the key follows the header directly.
        size_t lastKey = begin;
        bool replaced = false;
        // Stops at the first matching key; later duplicates stay in the file but are shadowed when
        // reading.
        for (size_t i = begin + 1; i < end && !replaced; ++i) {
            if (doc.lines[i].kind != Line::KeyValue)
                continue;
            if (SameName(doc.lines[i].name, line.name)) {
                doc.lines[i] = line;
                replaced = true;
            }
            lastKey = i;
        }
        if (!replaced)
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), line);
    }
    return Commit(doc);
}

bool IniFile::WriteInt(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    Document doc;
    if (!Parse(path_, doc))
        return false;
    auto [begin, end] = FindSection(doc, section);
    size_t removed = 0;
    std::string_view name = Trim(key);
    // Walks the section backwards so that erasing a line does not shift indices still to be
    // visited. When the section is missing, begin is npos and the loop does not run; only the
    // first section of the name is searched.
    for (size_t i = end; begin != npos && i-- > begin + 1;) {
        if (doc.lines[i].kind == Line::KeyValue && SameName(doc.lines[i].name, name)) {
            doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
            ++removed;
        }
    }
    if (removed == 0) {
        // Nothing changes on disk, but the freshly read file still replaces doc_, which picks up
        // changes made elsewhere.
        doc_ = std::move(doc);  // nothing to write
        return true;
    }
    return Commit(doc);
}

bool IniFile::DeleteSection(std::string_view section) {
    return ReplaceSection(section, {});
}

bool IniFile::ReplaceSection(std::string_view section, const Entries& entries) {
    // An empty entry list means removal, which is why the section name is validated only when a
    // section will be written.
    bool remove = entries.empty();
    if (!remove && !ValidSectionName(section))
        return false;
    for (const auto& [key, value] : entries)
        if (!ValidKeyName(key) || HasLineBreak(value))
            return false;
    Document doc;
    if (!Parse(path_, doc))
        return false;

    std::vector<Line> body;
    for (const auto& [key, value] : entries) {
        Line line;
        line.kind = Line::KeyValue;
        line.name = std::string(Trim(key));
        line.value = std::string(Trim(value));
        line.text = line.name + "=" + line.value;
        body.push_back(std::move(line));
    }

    auto [first, firstEnd] = FindSection(doc, section);
    if (first == npos) {
        if (!remove) {
            Line header;
            header.kind = Line::SectionHeader;
            header.name = std::string(Trim(section));
            header.text = "[" + header.name + "]";
            doc.lines.push_back(std::move(header));
            doc.lines.insert(doc.lines.end(), body.begin(), body.end());
            return Commit(doc);
        }
        doc_ = std::move(doc);  // nothing to remove
        return true;
    }
    // Drop every section of that name, remembering where the first stood.
    std::vector<Line> kept;
    size_t insertAt = npos;
    for (size_t i = 0; i < doc.lines.size();) {
        const Line& line = doc.lines[i];
        // Every section of the name is dropped with its body up to the next header, including
        // comments inside it; insertAt records where in kept the first one stood.
        if (line.kind == Line::SectionHeader && SameName(line.name, Trim(section))) {
            if (insertAt == npos)
                insertAt = kept.size();
            ++i;
            while (i < doc.lines.size() && doc.lines[i].kind != Line::SectionHeader)
                ++i;
            continue;
        }
        kept.push_back(line);
        ++i;
    }
    if (!remove) {
        std::vector<Line> block;
        // Reuses the first section's original header line, keeping its spelling and line end,
        // followed by the new key lines.
        block.push_back(doc.lines[first]);
        block.insert(block.end(), body.begin(), body.end());
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insertAt), block.begin(), block.end());
    }
    doc.lines = std::move(kept);
    return Commit(doc);
}

// New lines have an empty eol and take the document's style. A line with no line end of its own
// gets one only if more lines follow it, or if the file originally ended with a newline.
bool IniFile::Commit(const Document& doc) {
    std::string text;
    if (doc.bom)
        text += "\xEF\xBB\xBF";
    const char* eol = doc.crlf ? "\r\n" : "\n";
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        text += doc.lines[i].text;
        if (!doc.lines[i].eol.empty())
            text += doc.lines[i].eol;
        else if (i + 1 < doc.lines.size() || doc.finalNewline)
            text += eol;
    }

    // The replacement writes where a link points, so a linked profile stays a link.
    FileReplacement replacement;
    if (replacement.Begin(path_) != 0 || !WriteAll(replacement.Descriptor(), text.data(), text.size()) ||
        replacement.Commit() != 0)
        return false;
    // doc_ takes the new Document only after the replacement is committed, so a failed write
    // leaves the object as it was.
    doc_ = doc;
    return true;
}

}  // namespace Platform
