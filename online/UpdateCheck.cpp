/*
 * Checks for program updates on a worker thread. ThreadProc decides from the stored last-check
 * date and interval whether a check is due. Exchange fetches a check address from the update
 * server, queries that address with the product's version fields, and ParseReply stores the tagged
 * reply as the result. The result, the settings and the running flag are shared with callers under
 * m_mutex, while m_cancel is polled by the transfers without it. Start launches or waits for the
 * thread, Stop cancels and joins it, Finish wakes the waiters, and a found update is announced by
 * posting a CUpdateCheckEvent to the receiver.
 */
#include "UpdateCheck.h"

#include <QCoreApplication>
#include <QString>

#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "OnlineText.h"
#include "PrintServiceUpload.h"

#ifndef OVH_VERSION_MAJOR
// Each version part defaults to 0 when the build does not define it; the parts become the version
// query field.
#define OVH_VERSION_MAJOR 0
#endif
#ifndef OVH_VERSION_MINOR
#define OVH_VERSION_MINOR 0
#endif
#ifndef OVH_VERSION_PATCH
#define OVH_VERSION_PATCH 0
#endif

namespace {

constexpr const char* kUpdateServer = "https://update.orvex.example/";
constexpr const char* kCheckAddressPath = "/checkupdate/updateurl.html";
constexpr int kDefaultInterval = 7;
// The first reply is one address; the second a few tagged lines, of which
// the first 1024 characters are read.
constexpr std::size_t kMaxFirstReply = 4 * 1024;
// Counted in QString characters after UTF-8 decoding, not in bytes.
constexpr int kMaxReplyChars = 1024;
// The build number sent as the subversion.
constexpr unsigned kBuildNumber = 0;

// Returns the text between the first and last non-blank, or an empty string for blank-only input.
std::string Trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Local midnight of a stored "%y,%m,%d" date; false when it is not one.
bool ParseStoredDate(const std::string& text, std::time_t& when) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    // The trailing %c matches only when something follows the day, raising the count to 4, so any
    // extra text rejects the date.
    if (std::sscanf(text.c_str(), "%d,%d,%d%c", &y, &m, &d, &extra) != 3)
        return false;
    if (y < 0 || y > 99 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    std::tm tm{};
    // The stored two-digit year is read as 2000 plus its value.
    tm.tm_year = y + 2000 - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    when = std::mktime(&tm);
    // mktime moves an impossible day into the next month, which changes tm_mday; comparing it with
    // d rejects such a date.
    return when != static_cast<std::time_t>(-1) && tm.tm_mday == d;
}

// The reply's status: a whole number, blanks around it allowed.
bool ParseStatus(const std::string& text, int& status) {
    const std::string value = Trimmed(text);
    if (value.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // strtol sets errno when the value overflows a long. The range test also rejects values that
    // fit a long but not an int, and *end must be the terminator, so "1x" fails.
    if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX)
        return false;
    status = static_cast<int>(n);
    return true;
}

// What the user is told of an exchange that got no usable answer: the
// server may have been reached and said no, or said nothing that reads as
// HTTP, or nothing in time.
std::string FailureMessage(const Http::Reply& reply) {
    // Cancelled, Unreachable and every other outcome fall to the unreachable text.
    switch (Http::OutcomeOf(reply)) {
        case Http::Outcome::HttpError:
            return OnlineText::Format(OnlineText::kUpdateServerError, {Http::FailureText(reply)});
        case Http::Outcome::BadReply:
            return OnlineText::Load(OnlineText::kUpdateReplyNonsense);
        case Http::Outcome::TimedOut:
            return OnlineText::Load(OnlineText::kUpdateServerTimedOut);
        default:
            return OnlineText::Format(OnlineText::kUpdateServerUnreachable, {Http::FailureText(reply)});
    }
}

}  // namespace

// The type is registered once, on the first call, and reused after that.
QEvent::Type CUpdateCheckEvent::EventType() {
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
}

CUpdateCheck::~CUpdateCheck() {
    // Waits up to 30 s for a running check before joining.
    Stop(std::chrono::seconds(30));
}

void CUpdateCheck::SetStore(IUpdateCheckStore* store) {
    std::lock_guard lock(m_mutex);
    m_store = store;
}

void CUpdateCheck::SetReceiver(QObject* receiver) {
    std::lock_guard lock(m_mutex);
    m_receiver = receiver;
}

void CUpdateCheck::SetHost(std::string host) {
    std::lock_guard lock(m_mutex);
    m_host = std::move(host);
}

void CUpdateCheck::SetLimits(const Http::Limits& limits) {
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

CUpdateCheck::Result CUpdateCheck::GetResult() const {
    std::lock_guard lock(m_mutex);
    return m_result;
}

// A new thread starts only when none runs, and a finished predecessor is joined first. An
// asynchronous call returns at once. A synchronous call waits in 20 ms steps, calling pump with
// the lock released so the thread can Finish, and a true from pump cancels the check. The result
// is true only when a found update set status to a non-zero value. A synchronous call made while a
// check runs waits for that check.
bool CUpdateCheck::Start(bool synchronous, const std::function<bool()>& pump) {
    std::unique_lock lock(m_mutex);
    if (!m_running) {
        if (m_thread.joinable())
            m_thread.join();  // a finished check
        m_result.status = 0;
        m_result.failure.clear();
        m_cancel = false;
        m_running = true;
        m_thread = std::thread([this, synchronous] { ThreadProc(synchronous); });
    } else if (!synchronous) {
        return true;
    }
    if (!synchronous)
        return true;
    while (m_running) {
        m_done.wait_for(lock, std::chrono::milliseconds(20));
        if (pump) {
            lock.unlock();
            if (pump())
                m_cancel = true;
            lock.lock();
        }
    }
    return m_result.status != 0;
}

void CUpdateCheck::Stop(std::chrono::milliseconds timeout) {
    // Transfers poll m_cancel without the lock, so it is set before the lock is taken.
    m_cancel = true;
    std::unique_lock lock(m_mutex);
    // Waits at most timeout for Finish; the join below then waits without a limit.
    m_done.wait_for(lock, timeout, [this] { return !m_running; });
    lock.unlock();
    // Cancelled, the check ends within one wait of its transfer loop.
    if (m_thread.joinable())
        m_thread.join();
}

void CUpdateCheck::Finish() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    // notify_all wakes both a waiting synchronous Start and Stop.
    m_done.notify_all();
}

std::string CUpdateCheck::UpdateOrigin() const {
    std::string host;
    {
        std::lock_guard lock(m_mutex);
        host = m_host;
    }
    Http::Url url;
    if (host.empty())
        host = NetPrint::ServiceAddress(kUpdateServer);
    else if (host.find("://") == std::string::npos)
        host = "http://" + host;
    return Http::ParseUrl(host, url) ? url.Origin() : std::string();
}

// synchronous makes a first run and a not-yet-due interval count as due.
void CUpdateCheck::ThreadProc(bool synchronous) {
    IUpdateCheckStore* store;
    {
        std::lock_guard lock(m_mutex);
        store = m_store;
    }
    if (store) {
        const std::time_t now = std::time(nullptr);
        std::time_t last = 0;
        bool due = true;
        if (!ParseStoredDate(store->ReadLastCheck(), last)) {
            // A first run (or a date that means nothing): start counting today.
            store->WriteLastCheck(FormatDate(now));
            store->WriteInterval(kDefaultInterval);
            due = synchronous;
        } else {
            // Whole days, rounded toward zero. Example: 6.9 days elapsed with an interval of 7
            // gives 6, so the check is not due.
            const long long elapsed = (static_cast<long long>(now) - last) / 86400;
            const int interval = synchronous ? 0 : store->ReadInterval();
            // A date in the future counts as due.
            due = elapsed < 0 || elapsed >= interval;
        }
        // The date is written only after a successful exchange, so a failed check is tried again
        // at the next start.
        if (due && Exchange()) {
            int next;
            {
                std::lock_guard lock(m_mutex);
                next = m_result.nextcheckindays;
            }
            store->WriteLastCheck(FormatDate(now));
            // Without a usable interval the stored one stays.
            if (next > 0)
                store->WriteInterval(next);
        }
    }
    Finish();
}

void CUpdateCheck::Fail(const std::string& why) {
    std::lock_guard lock(m_mutex);
    m_result.failure = why;
}

// Returns true when a status was read, whether or not it announces an update; a failure leaves its
// text in m_result.failure.
bool CUpdateCheck::Exchange() {
    const std::string origin = UpdateOrigin();
    if (origin.empty()) {
        Fail(OnlineText::Format(OnlineText::kUpdateServerUnreachable,
                                {std::string(curl_easy_strerror(CURLE_URL_MALFORMAT))}));
        return false;
    }
    Http::Limits limits;
    {
        std::lock_guard lock(m_mutex);
        limits = m_limits;
    }
    limits.followRedirects = true;
    const auto cancelled = [this] { return m_cancel.load(); };

    Http::Request first;
    first.url = origin + kCheckAddressPath;
    Http::Limits firstLimits = limits;
    // The first reply is a single address, so its size cap is lowered.
    firstLimits.maxReplyBytes = std::min(limits.maxReplyBytes, kMaxFirstReply);
    const Http::Reply address = Http::Perform(first, firstLimits, cancelled);
    Http::Url check;
    if (!address.Ok()) {
        Fail(FailureMessage(address));
        return false;
    }
    // Blanks around the address are dropped before it is parsed.
    if (!Http::ParseUrl(Trimmed(address.body), check)) {
        Fail(OnlineText::Load(OnlineText::kUpdateReplyNonsense));
        return false;
    }

    Http::Request second;
    second.url = check.ToString() + "?" + QueryFields();
    const Http::Reply answer = Http::Perform(second, limits, cancelled);
    if (!answer.Ok()) {
        Fail(FailureMessage(answer));
        return false;
    }
    // Only the first 1024 characters are parsed.
    const std::string text = QString::fromUtf8(answer.body).left(kMaxReplyChars).toUtf8().toStdString();
    // A reply without a status (a web server's error page sent as a success)
    // says nothing about updates: not "nothing new", and not a check done.
    if (!ParseReply(text)) {
        Fail(OnlineText::Load(OnlineText::kUpdateReplyNonsense));
        return false;
    }
    // Only a found update is announced; "nothing new" needs no window.
    std::lock_guard lock(m_mutex);
    // The receiver is read under the same lock SetReceiver uses, and postEvent takes ownership of
    // the event.
    if (m_result.status != 0 && m_receiver)
        QCoreApplication::postEvent(m_receiver, new CUpdateCheckEvent);
    return true;
}

bool CUpdateCheck::ParseReply(const std::string& reply) {
    int status = 0;
    // Without a readable status nothing is stored, so after a bad reply the result stays as Start
    // reset it.
    if (!ParseStatus(GetXmlTagValue(reply, "status"), status))
        return false;
    std::lock_guard lock(m_mutex);
    m_result.status = status;
    m_result.message40 = GetXmlTagValue(reply, "message40");
    m_result.message80 = GetXmlTagValue(reply, "message80");
    m_result.message250 = GetXmlTagValue(reply, "message250");
    m_result.updateurl = GetXmlTagValue(reply, "updateurl");
    m_result.moreinfourl = GetXmlTagValue(reply, "moreinfourl");
    // A missing tag leaves the previous interval in place.
    if (const std::string s = GetXmlTagValue(reply, "nextcheckindays"); !s.empty())
        m_result.nextcheckindays = std::atoi(s.c_str());
    return true;
}

// Example: in "<status a=1>2</status>" the value is "2", running from the first '>' after the
// opening tag up to the closing tag. A missing closing tag or empty content gives an empty string.
std::string CUpdateCheck::GetXmlTagValue(const std::string& reply, const std::string& tag) {
    const std::size_t open = reply.find("<" + tag);
    if (open == std::string::npos)
        return {};
    const std::size_t close = reply.find("</" + tag + ">", open);
    const std::size_t gt = reply.find('>', open);
    if (close == std::string::npos || gt == std::string::npos || gt + 1 >= close)
        return {};
    return reply.substr(gt + 1, close - gt - 1);
}

// Every byte below 33 (the blank included) or above 122, and each listed sign, becomes '%'
// followed by two upper-case hex digits. Example: "1,2,3,0" becomes "1%2C2%2C3%2C0", and " "
// becomes "%20".
std::string CUpdateCheck::UrlEscape(const std::string& value) {
    static const char kDigits[] = "0123456789ABCDEF";
    static const char kEscaped[] = "\"<>%\\^[]`+$,@:;/!#?=&";
    std::string out;
    for (const unsigned char c : value) {
        if (c < 33 || c > 122 || std::strchr(kEscaped, c)) {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The version is the three build parts plus a fourth 0, and the subversion is the build number in
// upper-case hex.
std::string CUpdateCheck::QueryFields() {
    char version[64];
    std::snprintf(version, sizeof version, "%d,%d,%d,%d", OVH_VERSION_MAJOR, OVH_VERSION_MINOR,
                  OVH_VERSION_PATCH, 0);
    char subversion[16];
    std::snprintf(subversion, sizeof subversion, "%X", kBuildNumber);
    // user and reserved carry a single blank.
    return "productname=" + UrlEscape("OvHorizel") + "&version=" + UrlEscape(version) +
           "&user=" + UrlEscape(" ") + "&subversion=" + UrlEscape(subversion) + "&reserved=" + UrlEscape(" ");
}

// Writes, in local time, the same "%y,%m,%d" form that ParseStoredDate reads.
std::string CUpdateCheck::FormatDate(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%y,%m,%d", &tm);
    return text;
}

// A function-local static is constructed on first use, and its destructor stops the check when the
// program exits.
CUpdateCheck& GetUpdateCheck() {
    static CUpdateCheck check;
    return check;
}
