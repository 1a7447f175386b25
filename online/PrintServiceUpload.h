#pragma once
// The print-service upload: the form login that opens a session, one
// multipart upload per pending panorama, each file deleted as soon as the
// service accepted it, and the order page opened at the end. The windows it
// needs (file choice, login, messages, progress, the browser) come through
// IUploadHost, so the flow runs the same under tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HttpClient.h"

// The login and password typed this run; kept in memory only, never stored.
extern std::string g_strNetPrintLogin;
extern std::string g_strNetPrintPassword;

namespace NetPrint {

// Results of the files dialog.
inline constexpr int kChoiceUpload = 1;        // IDOK
inline constexpr int kChoiceLater = 2;         // IDCANCEL
inline constexpr int kChoiceDeleteAll = 1087;  // "Delete Files"

class IUploadHost {
public:
    // The files dialog over the list (which it may shorten); one of the
    // choices above.
    virtual int ChooseFiles(std::vector<std::string>& files) = 0;
    // The login dialog with the values shown; false on Cancel.
    virtual bool AskLogin(std::string& login, std::string& password) = 0;
    enum class MessageKind { Information, Warning, Error };
    virtual void ShowMessage(const std::string& text, MessageKind kind) = 0;
    // Opens an http or https page in the browser.
    virtual void OpenUrl(const std::string& url) = 0;
    // The progress window, with Cancel, over the network exchanges.
    virtual void BeginProgress() = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    // Moves the bar; true when the user asked to cancel.
    virtual bool SetProgress(int total, int position) = 0;
    // Keeps the windows alive while waiting; true when the user asked to cancel.
    virtual bool Pump() = 0;
    virtual void EndProgress() = 0;
    // Runs an exchange with the service (the start-up offer, an upload).
    // A host with windows runs it off its user-interface thread, so the
    // windows paint and Cancel is seen meanwhile; every call the exchange
    // makes on the host then comes from that thread. False when an exchange
    // runs already (the new one is not started). By default it runs at once.
    virtual bool RunExchange(std::function<void(IUploadHost& host)> exchange) {
        exchange(*this);
        return true;
    }
    virtual ~IUploadHost() = default;
};

// Bounds of the service's exchanges; tests shorten them. The connect, stall
// and size caps come from `http`; its overall time is replaced by the login's
// and by each file's, so a server that trickles cannot hold the upload.
struct UploadLimits {
    Http::Limits http{};
    long loginTimeoutMs = 60000;
    // A file's exchange: this, plus the time its body takes at the slow link.
    long fileTimeoutMs = 60000;
    std::uint64_t slowLinkBytesPerSecond = 16 * 1024;

    long FileTimeoutMs(std::uint64_t bodyBytes) const;
};

// The server the program talks to: the environment variable
// OVHORIZEL_ONLINE_SERVER ("http://host:port") replaces the scheme, host and
// port of the compiled-in or configured addresses, keeping their paths.
std::string ServiceAddress(const std::string& configured);

// The value behind `key` in a service reply: up to the nearest start of
// another of the keys behind it, or the end; blanks, line ends and one "&"
// at its end are dropped. Empty when the key is missing.
std::string ReplyValue(const std::string& reply, const std::string& key,
                       const std::vector<std::string>& keys);
// atoi of the two characters behind "error="; false when the reply has none.
bool ReplyError(const std::string& reply, int& error);
// The order page of an accepted file's reply: its "clickurl=" value (up to
// the next key or line end) with "&token=" and the login's token behind it;
// empty when the reply names none.
std::string OrderAddress(const std::string& fileReply, const std::string& token);

// The multipart form of one file: the text fields, the file part and the
// closing line. The file is read from the disk as the body is sent, never
// held in memory whole. The boundary is "--------" and eight lower-case hex
// digits, chosen so that it does not occur in the file.
class MultipartBody {
public:
    MultipartBody() = default;
    ~MultipartBody();
    MultipartBody(const MultipartBody&) = delete;
    MultipartBody& operator=(const MultipartBody&) = delete;

    enum class Result { Built, Unreadable, Cancelled };
    // Unreadable when the file cannot be read, Cancelled when `cancel` said
    // so while the file was searched for the boundary (a large file on a slow
    // disk takes a while); either way the file stays pending. The file stays
    // open until the body goes.
    Result Build(const std::string& path, const std::string& fieldName, const std::string& fileName,
                 const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::function<bool()>& cancel = {});
    const std::string& Boundary() const { return m_boundary; }
    std::uint64_t Size() const { return m_head.size() + m_fileSize + m_tail.size(); }
    // Copies the bytes from `offset` on into `buffer` (at most max); the
    // count, short only at the end, or 0 when the file could not be read
    // (Failed() then tells).
    std::size_t Read(std::uint64_t offset, char* buffer, std::size_t max) const;
    // The file failed a read (it shrank or the disk failed) since Build.
    bool Failed() const { return m_failed; }
    // The whole body (for tests).
    std::string Bytes() const;

private:
    void Close();

    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    mutable bool m_failed = false;
    std::string m_boundary;
    std::string m_head;
    std::string m_tail;
};

// POSTs a urlencoded form within the limits and returns the reply as it
// came; a redirect is not followed (the form is never sent elsewhere).
Http::Reply PostForm(const std::string& url, const std::string& form, IUploadHost& host,
                     const Http::Limits& limits);

// Logs in and uploads the files in order; true when every file was accepted.
// Whatever stops it short but the user's Cancel is told through the host,
// and the files not accepted stay pending.
bool UploadToPrintService(const std::vector<std::string>& files, IUploadHost& host,
                          const UploadLimits& limits = {});

// Start-up: offers the pending panoramas and uploads or deletes the chosen ones.
void UploadPendingPanoramas(IUploadHost& host, const UploadLimits& limits = {});

}  // namespace NetPrint
