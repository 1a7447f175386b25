/*
 * Turns the program's arguments into a shell command, a list of files kept for the project and a
 * list of refused files with reasons. ParseCommandLine passes each argument to SplitSwitch, which
 * tells switches from file names, and then to ParseParam. For files, ParseParam checks existence
 * and the readable test; for switches, it maps the name to a command.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "ReadableExtensions.h"
#include "StringTable.h"

namespace {

std::string Lower(std::string s) {
    // Each char goes through unsigned char so that bytes above 127 are valid input to tolower.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool IsKnownSwitch(const std::string& lowerName) {
    static const char* const kNames[] = {"register", "regserver", "unregister", "unregserver",
                                         "p",        "pt",        "dde"};
    return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return lowerName == n; });
}

constexpr unsigned kIdsFileNotFound = 61062;
constexpr unsigned kIdsNotAPicture = 61063;

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

CQXCommandLineInfo::CQXCommandLineInfo() : CQXCommandLineInfo(nullptr) {}

CQXCommandLineInfo::CQXCommandLineInfo(ReadableTest test) : readable_(std::move(test)) {
    m_files.reserve(10);
}

CQXCommandLineInfo::~CQXCommandLineInfo() {
    m_files.clear();
}

bool CQXCommandLineInfo::SplitSwitch(const std::string& arg, std::string& name) {
    if (arg.size() < 2)
        return false;
    // A bare "--" has no name, so it falls back to being a file name; a one-character argument
    // never reaches here.
    if (arg.rfind("--", 0) == 0) {
        name = arg.substr(2);
        return !name.empty();
    }
    if (arg[0] == '-') {
        name = arg.substr(1);
        return true;
    }
    if (arg[0] == '/') {
        const std::string rest = arg.substr(1);
        // For example "/dde" is a switch, while "/tmp/a.jpg" (a further '/') or an existing file
        // named "/p" stays a file name.
        if (rest.find('/') != std::string::npos || !IsKnownSwitch(Lower(rest)) || Exists(arg))
            return false;
        name = rest;
        return true;
    }
    return false;
}

void CQXCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name;
        const bool isFlag = SplitSwitch(args[i], name);
        ParseParam(isFlag ? name : args[i], isFlag, i + 1 == args.size());
    }
}

void CQXCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool /*isLast*/) {
    if (!isFlag) {
        const bool readable = readable_ ? readable_(param) : IsReadableImageFile(param);
        // A file that is not there or no picture would only fail later, in
        // the project, or vanish without a word: it is refused here with why.
        if (!Exists(param))
            m_refused.emplace_back(param, Res::LoadStr(kIdsFileNotFound));
        else if (!readable || !IsRegularFile(param))
            m_refused.emplace_back(param, Res::LoadStr(kIdsNotAPicture));
        else
            m_files.push_back(param);
        // Refused files count too: any non-switch argument turns FileNew into FileOpen, but a
        // print or register switch already set is kept.
        if (m_nShellCommand == FileNew)
            m_nShellCommand = FileOpen;
        return;
    }
    // Names compare case-insensitively. "dde" and any unknown '-' switch leave the command as it
    // was.
    const std::string name = Lower(param);
    if (name == "register" || name == "regserver")
        m_nShellCommand = AppRegister;
    else if (name == "unregister" || name == "unregserver")
        m_nShellCommand = AppUnregister;
    else if (name == "p" || name == "pt")
        m_nShellCommand = FilePrint;
}
