/*
 * Uploads pending panoramas to a print service. A urlencoded login POST yields a session id, an
 * upload address and a token. Each file is then sent as a streamed multipart POST and removed from
 * disk once its reply is accepted, and the order page from the last accepted reply is opened at
 * the end. MultipartBody reads the file lazily through Read, which the request's body callback
 * calls piece by piece, and ReplyValue, ReplyError and OrderAddress pick values out of the
 * service's key=value replies. Every window, cancel check and browser call goes through
 * IUploadHost.
 */
#include "PrintServiceUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>

#include "AspectData.h"
#include "FileReading.h"
#include "OnlineText.h"

// AskLogin takes both as in/out values, so a second upload in the same run opens the dialog with
// the values typed before.
std::string g_strNetPrintLogin;
std::string g_strNetPrintPassword;

namespace NetPrint {

namespace {

// The body callback hands the HTTP layer at most this many bytes per call, so the progress bar and
// the cancel check move at least every 10 KiB.
constexpr std::size_t kChunk = 10240;

// Every key a reply of that kind may hold; ReplyValue ends a value at the nearest of them, so a
// value needs no separator of its own.
const std::vector<std::string> kLoginKeys = {"sessionid=", "uploadurl=", "token="};
const std::vector<std::string> kFileKeys = {"error=", "clickurl=", "pollurl="};

// Overwrites a string that held a password before it is freed.
void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead
    // store before the memory is released.
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

std::string FileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Text for a numeric service error code, used as the detail in the refusal messages.
std::string ErrorValue(int error) {
    return "error " + std::to_string(error);
}

// Tells why the upload stopped and how many panoramas wait for the next start.
void TellStopped(IUploadHost& host, const std::string& why, int pending) {
    host.ShowMessage(why + "\n\n" + OnlineText::Format(OnlineText::kStayPending, {pending}),
                     IUploadHost::MessageKind::Error);
}

// What to tell of a file's exchange that did not end in an accepted reply;
// empty for an accepted one and for the user's Cancel.
std::string FileFailure(const Http::Reply& answer, const std::string& name) {
    // Transport outcomes are judged first; only an Ok exchange is then judged by its body.
    switch (Http::OutcomeOf(answer)) {
        case Http::Outcome::Cancelled:
            return {};
        case Http::Outcome::TimedOut:
            return OnlineText::Format(OnlineText::kFileTimedOut, {name});
        case Http::Outcome::BadReply:
            return OnlineText::Format(OnlineText::kFileReplyNonsense, {name});
        case Http::Outcome::Unreachable:
            return OnlineText::Format(OnlineText::kFileUnreachable, {name, Http::FailureText(answer)});
        case Http::Outcome::HttpError:
            return OnlineText::Format(OnlineText::kFileRefused, {name, Http::FailureText(answer)});
        case Http::Outcome::Ok:
            break;
    }
    // Ok at the HTTP level still needs an "error=" field reading 0 and a "clickurl=" key to count
    // as accepted.
    int error = -1;
    if (!ReplyError(answer.body, error))
        return OnlineText::Format(OnlineText::kFileReplyNonsense, {name});
    if (error != 0)
        return OnlineText::Format(OnlineText::kFileRefused, {name, ErrorValue(error)});
    if (answer.body.find("clickurl=") == std::string::npos)
        return OnlineText::Format(OnlineText::kFileReplyNonsense, {name});
    return {};
}

}  // namespace

std::string ServiceAddress(const std::string& configured) {
    const char* server = std::getenv("OVHORIZEL_ONLINE_SERVER");
    if (!server || !*server)
        return configured;
    Http::Url base, url;
    if (!Http::ParseUrl(server, base))
        return configured;
    if (!Http::ParseUrl(configured, url))
        url.path = "/";
    return base.Origin() + url.path;
}

std::string ReplyValue(const std::string& reply, const std::string& key,
                       const std::vector<std::string>& keys) {
    const std::size_t at = reply.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size();
    std::size_t end = reply.size();
    for (const std::string& other : keys) {
        const std::size_t o = reply.find(other, start);
        if (o != std::string::npos)
            end = std::min(end, o);
    }
    std::string value = reply.substr(start, end - start);
    // Blanks are trimmed on both sides of the single '&', so "abc &\r\n" also yields "abc".
    while (!value.empty() && std::strchr(" \t\r\n", value.back()))
        value.pop_back();
    if (!value.empty() && value.back() == '&')
        value.pop_back();
    while (!value.empty() && std::strchr(" \t\r\n", value.back()))
        value.pop_back();
    return value;
}

std::string OrderAddress(const std::string& fileReply, const std::string& token) {
    std::string click = ReplyValue(fileReply, "clickurl=", kFileKeys);
    // find_first_of returns npos when there is no blank, and min then keeps the whole value;
    // otherwise the address is cut at its first blank or line end.
    click.resize(std::min(click.size(), click.find_first_of(" \t\r\n")));
    return click.empty() ? std::string() : click + "&token=" + token;
}

// Example with the defaults (60000 ms, 16384 B/s) and a 1,000,000-byte body: 1000000/16384 gives
// 61 whole seconds, which is 61000 ms, and the remainder gives 576*1000/16384 = 35 ms, so the
// total is 121035 ms. Splitting into quotient and remainder keeps bodyBytes*1000 from overflowing.
// A zero rate counts as 1, a non-positive base counts as 1 ms, and the sum is clamped to LONG_MAX.
long UploadLimits::FileTimeoutMs(std::uint64_t bodyBytes) const {
    const std::uint64_t rate = std::max<std::uint64_t>(slowLinkBytesPerSecond, 1);
    const std::uint64_t ms = static_cast<std::uint64_t>(std::max(fileTimeoutMs, 1L)) +
                             bodyBytes / rate * 1000 + bodyBytes % rate * 1000 / rate;
    return static_cast<long>(std::min<std::uint64_t>(ms, LONG_MAX));
}

bool ReplyError(const std::string& reply, int& error) {
    const std::size_t at = reply.find("error=");
    if (at == std::string::npos)
        return false;
    // Reads at most two characters, so "error=-2" gives -2 and "error=0&..." gives 0; text that is
    // not a number also gives 0 through atoi.
    error = std::atoi(reply.substr(at + 6, 2).c_str());
    return true;
}

MultipartBody::~MultipartBody() {
    // Closes the file that Build left open for Read.
    Close();
}

void MultipartBody::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// pread until `max` bytes or the end; -1 on a failed read.
long long ReadAt(int fd, std::uint64_t offset, char* buffer, std::size_t max) {
    // Loops because pread may return fewer bytes than asked. EINTR retries, and the end of the
    // file stops early with the short count.
    std::size_t done = 0;
    while (done < max) {
        const ssize_t n = ::pread(fd, buffer + done, max - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

enum class Scan { Absent, Found, Unreadable, Cancelled };

// Whether `needle` occurs in the first `size` bytes of the file, read in
// pieces that overlap by the needle's length; `cancel` is asked before each.
Scan FindInFile(int fd, std::uint64_t size, const std::string& needle, const std::function<bool()>& cancel) {
    // Example: the 16-character boundary keeps the last 15 bytes of each window, so a boundary
    // straddling two 1 MiB pieces is still found while memory stays near one piece.
    constexpr std::size_t kPiece = 1 << 20;
    std::string window;
    std::vector<char> piece(kPiece);
    for (std::uint64_t offset = 0; offset < size;) {
        if (cancel && cancel())
            return Scan::Cancelled;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - offset));
        const long long got = ReadAt(fd, offset, piece.data(), want);
        // A read that yields nothing before size is reached means the file shrank or failed, and
        // both cases count as unreadable.
        if (got <= 0)
            return Scan::Unreadable;
        offset += static_cast<std::uint64_t>(got);
        window.append(piece.data(), static_cast<std::size_t>(got));
        if (window.find(needle) != std::string::npos)
            return Scan::Found;
        // Keeps only the last needle.size()-1 bytes, the longest tail that could begin a match
        // completed by the next piece.
        window.erase(0, window.size() - std::min(window.size(), needle.size() - 1));
    }
    return Scan::Absent;
}

}  // namespace

MultipartBody::Result MultipartBody::Build(const std::string& path, const std::string& fieldName,
                                           const std::string& fileName,
                                           const std::vector<std::pair<std::string, std::string>>& fields,
                                           const std::function<bool()>& cancel) {
    // All state is reset first, so one body can be rebuilt for another file; on any failure the
    // descriptor is closed again and m_fd stays -1.
    Close();
    m_head.clear();
    m_tail.clear();
    m_fileSize = 0;
    m_failed = false;
    m_fd = Platform::OpenForReading(path, std::numeric_limits<std::uint64_t>::max());
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
        Close();
        return Result::Unreadable;
    }
    // The size is fixed here. Read relies on it and sets m_failed if the file no longer supplies
    // that many bytes.
    m_fileSize = static_cast<std::uint64_t>(info.st_size);

    std::random_device seed;
    std::mt19937 random(seed());
    char boundary[32];
    Scan scan = Scan::Found;
    // Draws new boundaries until one is absent from the file. "%.8lx" zero-pads mt19937's 32-bit
    // output to eight hex digits, so every candidate is 16 characters long.
    while (scan == Scan::Found) {
        std::snprintf(boundary, sizeof boundary, "--------%.8lx", static_cast<unsigned long>(random()));
        scan = FindInFile(m_fd, m_fileSize, boundary, cancel);
    }
    if (scan != Scan::Absent) {
        Close();
        return scan == Scan::Cancelled ? Result::Cancelled : Result::Unreadable;
    }
    m_boundary = boundary;

    // Each text field becomes its own part before the file part, in the order given.
    for (const auto& [name, value] : fields)
        m_head += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                  value + "\r\n";
    m_head += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + fieldName +
              "\"; filename=\"" + fileName +
              "\"\r\nContent-Type: image/pjpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    // The leading CRLF ends the file's binary data, and the trailing "--" closes the form.
    m_tail = "\r\n--" + m_boundary + "--\r\n";
    return Result::Built;
}

// Walks the three parts as one stream. Example: with head 200, file 1000, tail 30, offset 150 and
// max 100, it copies 50 head bytes, resets offset to 0, and reads 50 bytes from the file at its
// offset 0.
std::size_t MultipartBody::Read(std::uint64_t offset, char* buffer, std::size_t max) const {
    std::size_t done = 0;
    // Head, file, tail: the file's bytes come from the disk.
    const std::uint64_t sizes[3] = {m_head.size(), m_fileSize, m_tail.size()};
    for (int part = 0; part < 3 && done < max; ++part) {
        if (offset >= sizes[part]) {
            offset -= sizes[part];
            continue;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizes[part] - offset, max - done));
        if (part == 1) {
            // The size was taken at Build: a file that shrank since, or a
            // failed read, ends the body as unreadable.
            if (m_fd < 0 || ReadAt(m_fd, offset, buffer + done, n) != static_cast<long long>(n)) {
                m_failed = true;
                return 0;
            }
        } else {
            const std::string& text = part == 0 ? m_head : m_tail;
            std::memcpy(buffer + done, text.data() + offset, n);
        }
        done += n;
        // Any later part is read from its start.
        offset = 0;
    }
    return done;
}

// Stops at the first 0 from Read, which means either the end or a failed file read.
std::string MultipartBody::Bytes() const {
    std::string bytes;
    std::vector<char> piece(1 << 16);
    while (const std::size_t n = Read(bytes.size(), piece.data(), piece.size()))
        bytes.append(piece.data(), n);
    return bytes;
}

Http::Reply PostForm(const std::string& url, const std::string& form, IUploadHost& host,
                     const Http::Limits& limits) {
    Http::Request request;
    request.method = Http::Request::Method::Post;
    request.url = url;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = form;
    Http::Limits http = limits;
    // Not following redirects keeps the password-bearing form from being posted to any address but
    // url.
    http.followRedirects = false;
    Http::Reply answer = Http::Perform(request, http, [&host] { return host.Pump(); });
    // The request's own copy of the form is wiped; the caller wipes its copy.
    Wipe(request.body);
    return answer;
}

bool UploadToPrintService(const std::vector<std::string>& files, IUploadHost& host,
                          const UploadLimits& limits) {
    // n is also the pending count given to TellStopped before any file has been accepted.
    const int n = static_cast<int>(files.size());
    // The password crosses the network only inside https (plain http only to
    // this machine, where nothing can listen in between).
    const std::string loginUrl = ServiceAddress(g_strNetPrintLoginUrl);
    Http::Url loginAddress;
    // An address that does not even parse is refused before the password is asked for.
    if (!Http::ParseUrl(loginUrl, loginAddress) || !Http::MayCarrySecrets(loginAddress)) {
        TellStopped(host, OnlineText::Format(OnlineText::kInsecureAddress, {loginUrl}), n);
        return false;
    }
    if (!host.AskLogin(g_strNetPrintLogin, g_strNetPrintPassword))
        return false;
    // Only the overall time is replaced; the connect and stall limits stay those of limits.http.
    Http::Limits loginLimits = limits.http;
    loginLimits.totalTimeoutMs = limits.loginTimeoutMs;
    std::string reply;
    // Repeats only when the service reports error -2 and the user has typed the login again; every
    // other result leaves the loop or the function.
    for (;;) {
        std::string form = "username=" + Http::FormEncode(g_strNetPrintLogin) +
                           "&password=" + Http::FormEncode(g_strNetPrintPassword);
        host.BeginProgress();
        // The service may take up to the login's limit to answer: the window says what it waits for.
        host.SetProgressText(OnlineText::Load(OnlineText::kLoggingIn));
        Http::Reply answer = PostForm(loginUrl, form, host, loginLimits);
        host.EndProgress();
        Wipe(form);
        // Cancel returns without a message. Unreachable, HttpError and Ok fall through to the
        // checks below.
        switch (Http::OutcomeOf(answer)) {
            case Http::Outcome::Cancelled:
                return false;
            case Http::Outcome::TimedOut:
                TellStopped(host, OnlineText::Load(OnlineText::kLoginTimedOut), n);
                return false;
            case Http::Outcome::BadReply:
                TellStopped(host, OnlineText::Load(OnlineText::kLoginReplyNonsense), n);
                return false;
            default:
                break;
        }
        // An exchange that did not complete shows the plain no-connection text, without the
        // pending count.
        if (!answer.completed) {
            host.ShowMessage(OnlineText::Load(OnlineText::kNoConnection), IUploadHost::MessageKind::Error);
            return false;
        }
        // Success means a status below 204; the service answered otherwise.
        if (answer.status < 200 || answer.status >= 204) {
            TellStopped(host,
                        OnlineText::Format(OnlineText::kLoginAnsweredError,
                                           {"HTTP " + std::to_string(answer.status)}),
                        n);
            return false;
        }
        reply = std::move(answer.body);
        int error = 0;
        // A 2xx reply without "error=" is not taken as a login reply.
        if (!ReplyError(reply, error)) {
            TellStopped(host, OnlineText::Load(OnlineText::kLoginReplyNonsense), n);
            return false;
        }
        if (error == -2) {
            host.ShowMessage(OnlineText::Load(OnlineText::kLoginIncorrect),
                             IUploadHost::MessageKind::Warning);
            if (!host.AskLogin(g_strNetPrintLogin, g_strNetPrintPassword))
                return false;
            continue;
        }
        if (error != 0) {
            TellStopped(host, OnlineText::Format(OnlineText::kLoginRefused, {ErrorValue(error)}), n);
            return false;
        }
        break;
    }
    // The three values end at each other's keys. The token may be empty, which only gives
    // OrderAddress an empty token.
    const std::string sessionId = ReplyValue(reply, "sessionid=", kLoginKeys);
    const std::string uploadUrl = ReplyValue(reply, "uploadurl=", kLoginKeys);
    const std::string token = ReplyValue(reply, "token=", kLoginKeys);
    Http::Url upload;
    if (sessionId.empty() || uploadUrl.empty() || !Http::ParseUrl(uploadUrl, upload)) {
        TellStopped(host, OnlineText::Load(OnlineText::kLoginReplyNonsense), n);
        return false;
    }
    // The session id opens the account as the password does.
    if (!Http::MayCarrySecrets(upload)) {
        TellStopped(host, OnlineText::Format(OnlineText::kInsecureUploadAddress, {upload.ToString()}), n);
        return false;
    }
    // Every file's form carries the session id, which ties the upload to the login.
    const std::vector<std::pair<std::string, std::string>> fields = {{"sessionid", sessionId},
                                                                     {"caption", "ORVEX Horizel"}};

    host.BeginProgress();
    int accepted = 0;
    std::string orderUrl;
    std::string stopped;
    // Files are sent in list order; the first failure stops the loop, and the files after it stay
    // pending.
    for (int i = 0; i < n; ++i) {
        const std::string& path = files[static_cast<std::size_t>(i)];
        const std::string name = FileNameOf(path);
        host.SetProgressText(OnlineText::Format(OnlineText::kUploadingOf, {i + 1, n}));
        MultipartBody body;
        const MultipartBody::Result built =
            body.Build(path, "ImageData", name, fields, [&host] { return host.Pump(); });
        if (built == MultipartBody::Result::Cancelled)
            break;
        if (built == MultipartBody::Result::Unreadable) {
            stopped = OnlineText::Format(OnlineText::kFileUnreadable, {name});
            break;
        }
        const std::uint64_t total = body.Size();
        std::uint64_t sent = 0;
        Http::Request request;
        request.method = Http::Request::Method::Post;
        request.url = upload.ToString();
        request.headers = {"Content-Type: multipart/form-data; boundary=\"" + body.Boundary() + "\""};
        request.bodySize = total;
        // The HTTP layer calls this for each piece of the body, and sent is the stream offset.
        // Example: with a 2,000,000-byte total, after 1,000,000 bytes are sent the bar is set to
        // 50. A failed read or a Cancel from the progress window aborts the transfer.
        request.bodySource = [&](char* buffer, std::size_t max) -> std::size_t {
            const std::size_t count = body.Read(sent, buffer, std::min(max, kChunk));
            if (body.Failed())
                return Http::kAbortBody;
            if (count == 0)
                return 0;
            sent += count;
            if (host.SetProgress(100, static_cast<int>(sent * 100 / total)))
                return Http::kAbortBody;
            return count;
        };
        Http::Limits http = limits.http;
        http.followRedirects = false;
        // Each file gets its own overall time, scaled to its body size.
        http.totalTimeoutMs = limits.FileTimeoutMs(total);
        const Http::Reply answer = Http::Perform(request, http, [&host] { return host.Pump(); });
        // Checked first, so a body that failed mid-read is reported as an unreadable file whatever
        // the exchange's outcome.
        if (body.Failed()) {
            stopped = OnlineText::Format(OnlineText::kFileUnreadable, {name});
            break;
        }
        stopped = FileFailure(answer, name);
        // FileFailure returns empty for Cancel, and answer.cancelled then stops the loop without a
        // message.
        if (!stopped.empty() || answer.cancelled)
            break;
        // Accepted: it must not be sent again at the next start.
        std::error_code ec;
        // A failed removal is ignored through ec, and the file still counts as accepted.
        std::filesystem::remove(path, ec);
        ++accepted;
        // Each accepted file replaces the address, so the page of the last accepted file is the
        // one opened.
        orderUrl = OrderAddress(answer.body, token);
    }
    host.EndProgress();
    // The pending count includes the file that failed.
    if (!stopped.empty())
        TellStopped(host, stopped, n - accepted);
    // An empty list is reported as not done.
    if (n == 0 || accepted < n)
        return false;
    // The address comes from the server: only a web page is opened, and the
    // message promises the page only when there is one to open.
    // It must name its scheme: a bare word would be taken for a host name.
    Http::Url order;
    const bool opens = orderUrl.find("://") != std::string::npos && Http::ParseUrl(orderUrl, order);
    host.ShowMessage(
        OnlineText::Format(opens ? OnlineText::kUploaded : OnlineText::kUploadedNoOrderPage, {n}),
        IUploadHost::MessageKind::Information);
    if (opens)
        host.OpenUrl(orderUrl);
    return true;
}

void UploadPendingPanoramas(IUploadHost& host, const UploadLimits& limits) {
    std::vector<std::string> files;
    ListPendingUploads(files);
    if (files.empty())
        return;
    // The dialog may shorten files; only the files left in it are uploaded or deleted, and any
    // other choice leaves them pending. Removal errors are ignored through ec.
    switch (host.ChooseFiles(files)) {
        case kChoiceUpload:
            UploadToPrintService(files, host, limits);
            break;
        case kChoiceDeleteAll:
            for (auto it = files.rbegin(); it != files.rend(); ++it) {
                std::error_code ec;
                std::filesystem::remove(*it, ec);
            }
            break;
        default:
            break;
    }
}

}  // namespace NetPrint
