/*
 * Perform checks the address with ParseUrl, then runs a single easy handle inside a multi handle
 * in a loop: it advances the transfer, reads completion messages, calls the caller's pump when at
 * least kPumpInterval has passed, and waits up to kPollMs for socket activity. A Transfer on
 * Perform's stack is the state shared with the OnWrite and OnRead callbacks. It links the request,
 * the reply and the size cap. OutcomeOf and FailureText only read a finished Reply. IsLoopbackHost
 * decides both proxy bypass and MayCarrySecrets. GlobalInit runs before any handle is made.
 */
#include "HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace Http {

namespace {

// How long one wait for the sockets may last, and how often the caller's
// pump runs at most: short enough that a window never waits noticeably.
constexpr int kPollMs = 20;
constexpr auto kPumpInterval = std::chrono::milliseconds(10);

// Handed to curl as WRITEDATA and READDATA, so it must outlive the transfer; it does, since
// Perform cleans up the handles before returning. sent is the count of body bytes given to curl so
// far and serves as the read offset into request->body.
struct Transfer {
    const Request* request = nullptr;
    std::size_t maxReply = 0;
    Reply* reply = nullptr;
    std::uint64_t sent = 0;
    bool bodyAborted = false;
};

std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The cap counts the whole body. With maxReply 65536, 65000 bytes held and a 1000-byte chunk,
    // 66000 exceeds it: the chunk is dropped and 0 ends the transfer, after which Perform clears
    // the body because the reply is not completed.
    if (t->reply->body.size() + n > t->maxReply) {
        t->reply->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    t->reply->body.append(data, n);
    return n;
}

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t max = size * count;
    const Request& r = *t->request;
    // A bodySource takes precedence over body. Its byte count is added to sent but never checked
    // against bodySize.
    if (r.bodySource) {
        const std::size_t n = r.bodySource(buffer, max);
        if (n == kAbortBody) {
            t->bodyAborted = true;
            return CURL_READFUNC_ABORT;
        }
        t->sent += n;
        return n;
    }
    // Returns 0 once every byte has been copied, which curl takes as the end of the body.
    const std::size_t left = r.body.size() - static_cast<std::size_t>(t->sent);
    const std::size_t n = std::min(left, max);
    std::copy_n(r.body.data() + t->sent, n, buffer);
    t->sent += n;
    return n;
}

bool IsBadUrlChar(unsigned char c) {
    // Bytes 0x80 and above pass, so UTF-8 text is not rejected here.
    return c <= ' ' || c == 0x7f;
}

}  // namespace

std::string Url::Origin() const {
    std::string origin = scheme + "://" + host;
    if (port)
        origin += ":" + std::to_string(port);
    return origin;
}

bool ParseUrl(const std::string& text, Url& url) {
    if (text.empty() || std::any_of(text.begin(), text.end(), [](char c) { return IsBadUrlChar(c); }))
        return false;
    Url out;
    std::string rest = text;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd == std::string::npos) {
        out.scheme = "http";
    } else {
        out.scheme = rest.substr(0, schemeEnd);
        // Only the scheme is lower-cased; the host keeps its spelling.
        std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        rest = rest.substr(schemeEnd + 3);
    }
    if (out.scheme != "http" && out.scheme != "https")
        return false;
    // The path starts at the first '/', '?' or '#'. "example.com?q=1" gives the path "?q=1", which
    // becomes "/?q=1". A fragment is cut off below.
    const std::size_t pathStart = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, pathStart);
    out.path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
    if (out.path[0] != '/')
        out.path = "/" + out.path;
    if (const std::size_t hash = out.path.find('#'); hash != std::string::npos)
        out.path.resize(hash);
    // No credentials in the address: they would travel unseen.
    if (authority.find('@') != std::string::npos)
        return false;
    // rfind with the bracket test keeps an IPv6 host whole. "[::1]:8080" has ']' before the last
    // colon, so the port is 8080. In "[::1]" the last colon comes before ']', so no port is taken
    // and the host stays "[::1]".
    const std::size_t colon = authority.rfind(':');
    const bool bracketed = !authority.empty() && authority.front() == '[';
    if (colon != std::string::npos && (!bracketed || authority.find(']') < colon)) {
        const std::string port = authority.substr(colon + 1);
        // At most five digits keeps stoi from overflowing; "99999" then fails the range check.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        out.port = std::stoi(port);
        if (out.port < 1 || out.port > 65535)
            return false;
        authority.resize(colon);
    }
    if (authority.empty())
        return false;
    out.host = authority;
    url = out;
    return true;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Reply Perform(const Request& request, const Limits& limits, const Pump& pump) {
    GlobalInit();
    Reply reply;
    Url url;
    if (!ParseUrl(request.url, url)) {
        reply.curlCode = CURLE_URL_MALFORMAT;
        return reply;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        reply.curlCode = CURLE_FAILED_INIT;
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        return reply;
    }
    Transfer transfer;
    transfer.request = &request;
    transfer.maxReply = limits.maxReplyBytes;
    transfer.reply = &reply;

    // curl gets the address rebuilt from its parts, so a dropped fragment or a missing scheme
    // never reaches it.
    const std::string address = url.ToString();
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy cannot reach this machine's loopback, and what is meant for it
    // must not leave the machine.
    if (IsLoopbackHost(url.host))
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    // Together with LOW_SPEED_TIME: under one byte a second for stallSeconds aborts the transfer.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    if (limits.totalTimeoutMs > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    if (limits.followRedirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    // The header list must live until the transfer ends; it is freed only after the handles are
    // cleaned up.
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers)
        headers = curl_slist_append(headers, h.c_str());
    if (request.method == Request::Method::Post) {
        // The whole body goes at once, without waiting for the server's leave.
        headers = curl_slist_append(headers, "Expect:");
        // With a bodySource, bodySize is announced as the length, and the source is expected to
        // supply exactly that many bytes.
        const std::uint64_t size = request.bodySource ? request.bodySize : request.body.size();
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    curl_multi_add_handle(multi, easy);
    // Starting one interval in the past makes the first pass call the pump without waiting.
    auto lastPump = std::chrono::steady_clock::now() - kPumpInterval;
    int running = 1;
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        // A multi-handle failure has no CURLcode of its own, so it is reported as
        // CURLE_FAILED_INIT.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                finished = true;
            }
        }
        // If running drops to 0 without a DONE message, result stays CURLE_OK but finished stays
        // false, so the reply is not completed.
        if (finished || !running)
            break;
        if (pump) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPump >= kPumpInterval) {
                lastPump = now;
                if (pump()) {
                    reply.cancelled = true;
                    result = CURLE_ABORTED_BY_CALLBACK;
                    break;
                }
            }
        }
        // The pump can therefore run up to about kPollMs apart, not kPumpInterval, when the
        // sockets are idle.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    if (transfer.bodyAborted)
        reply.cancelled = true;
    reply.curlCode = result;
    long requestBytes = 0;
    // A request size above zero means curl sent request bytes. OutcomeOf uses this to tell a
    // silent server from a failed connect.
    reply.requestSent =
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK && requestBytes > 0;
    // A partial body is cleared whenever the exchange did not finish cleanly, so callers never see
    // truncated data.
    reply.completed = finished && result == CURLE_OK && !reply.cancelled;
    if (reply.completed)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    else
        reply.body.clear();

    // The easy handle leaves the multi handle before either is cleaned up.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    return reply;
}

// The order of checks matters: a cancel outranks every failure, and tooLarge is tested before
// completed because the write error it causes leaves completed false.
Outcome OutcomeOf(const Reply& reply) {
    if (reply.Ok())
        return Outcome::Ok;
    if (reply.cancelled)
        return Outcome::Cancelled;
    if (reply.tooLarge)
        return Outcome::BadReply;
    if (reply.completed)
        return Outcome::HttpError;
    switch (static_cast<CURLcode>(reply.curlCode)) {
        case CURLE_OPERATION_TIMEDOUT:
            // A connect that timed out never reached the server.
            return reply.requestSent ? Outcome::TimedOut : Outcome::Unreachable;
        case CURLE_UNSUPPORTED_PROTOCOL:  // what curl says of a reply that is not HTTP
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_TOO_MANY_REDIRECTS:
            return reply.requestSent ? Outcome::BadReply : Outcome::Unreachable;
        default:
            return Outcome::Unreachable;
    }
}

bool IsLoopbackHost(const std::string& host) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (h == "localhost" || h == "[::1]" || h == "::1")
        return true;
    // 127.0.0.0/8 in dotted decimal, nothing else.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char extra = 0;
    return std::sscanf(h.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &extra) == 4 && a == 127 && b < 256 &&
           c < 256 && d < 256 && h.find_first_not_of("0123456789.") == std::string::npos;
}

bool MayCarrySecrets(const Url& url) {
    return url.scheme == "https" || (url.scheme == "http" && IsLoopbackHost(url.host));
}

std::string FailureText(const Reply& reply) {
    if (reply.Ok())
        return {};
    if (reply.tooLarge)
        return curl_easy_strerror(CURLE_FILESIZE_EXCEEDED);
    // A completed reply with status 0 and curlCode 0 still gets text, the CURLE_RECV_ERROR
    // message.
    if (!reply.completed || reply.status == 0)
        return curl_easy_strerror(static_cast<CURLcode>(reply.curlCode != 0 ? reply.curlCode : CURLE_RECV_ERROR));
    return "HTTP " + std::to_string(reply.status);
}

// For example, "a b&" becomes "a%20b%26"; a space becomes "%20", not '+'.
std::string FormEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble first, then the low: 0x26 gives '2' then '6'.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace Http
