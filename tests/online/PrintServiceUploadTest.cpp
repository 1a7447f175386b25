/*
 * End-to-end tests of the upload to the print service, with a loopback server for the service and
 * FakeHost for the user interface. UploadToPrintService asks the host for a login, posts it as a
 * form to g_strNetPrintLoginUrl and reads sessionid, uploadurl and token from the reply. It then
 * posts each file as multipart/form-data to the upload address and deletes a file once the service
 * accepts it; messages, progress, further login prompts and Cancel go through the host. The
 * fixture points XDG_DATA_HOME at a scratch folder so pending panoramas sit in its logs folder,
 * aims the login address at the loopback server and clears the stored login, and TearDown puts the
 * address and data folder back. Limits are cut to seconds so every failure case ends quickly.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AspectData.h"
#include "FakeUploadHost.h"
#include "LoopbackHttpServer.h"
#include "PrintServiceUpload.h"
#include "TestData.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using TestDoubles::FakeHost;

// A successful login reply, one key per line, whose upload address points back at this server's
// /upload; the token T9 is what the tests later find added to the order page address.
std::string LoginReply(const std::string& origin, const std::string& session = "S1") {
    return "error=0\nsessionid=" + session + "\nuploadurl=" + origin + "/upload\ntoken=T9\n";
}

// An accepted upload: error=0 with the clickurl that, with "&token=" and the login's token added,
// becomes the page the host opens.
const char* const kAccepted = "error=0&pollurl=http://p/&clickurl=http://print.example/order?id=7";

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* saved = std::getenv("XDG_DATA_HOME"))
            savedData = saved;
        setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
        setenv("no_proxy", "127.0.0.1", 1);
        // Unset so ServiceAddress leaves the login address as it is; only
        // ServerAddressComesFromTheEnvironment sets it.
        unsetenv("OVHORIZEL_ONLINE_SERVER");
        // The built-in address is kept, and SecretsTravelOnlyOverHttpsOrToThisMachine checks that
        // it is https.
        savedLoginUrl = g_strNetPrintLoginUrl;
        g_strNetPrintLoginUrl = server.Origin() + "/loader/session";
        g_strNetPrintLogin.clear();
        g_strNetPrintPassword.clear();
        // Read after XDG_DATA_HOME is set, so the logs folder is made inside scratch.
        logs = GetNetPrintLogsFolder();
        limits.http.connectTimeoutMs = 2000;
        limits.http.stallSeconds = 1;
        // curl judges a stall by the speed of the last few seconds; a silent
        // server is also caught by the whole exchange's limit.
        limits.loginTimeoutMs = 2500;
        limits.fileTimeoutMs = 2500;
        // The tests read a file's time limit as fileTimeoutMs plus its size at this rate; at 1
        // GiB/s the size adds almost nothing, so fileTimeoutMs alone bounds each file unless a
        // test lowers the rate.
        limits.slowLinkBytesPerSecond = 1 << 30;
    }
    void TearDown() override {
        g_strNetPrintLoginUrl = savedLoginUrl;
        setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    }

    // Pending panoramas Panorama1.jpg .. PanoramaN.jpg, each with its own bytes.
    std::vector<std::string> MakePending(int n, std::size_t size = 3000) {
        std::vector<std::string> files;
        for (int i = 1; i <= n; ++i) {
            const std::string path = logs + "/Panorama" + std::to_string(i) + ".jpg";
            // Byte k of file i is (7k + i) mod 256, so each file's bytes differ and a body
            // carrying the wrong file fails the comparison; a size of 0 makes empty files, and
            // existing files are overwritten.
            std::string bytes(size, '\0');
            for (std::size_t k = 0; k < size; ++k)
                bytes[k] = static_cast<char>((k * 7 + static_cast<std::size_t>(i)) & 0xff);
            std::ofstream(path, std::ios::binary) << bytes;
            files.push_back(path);
        }
        return files;
    }
    // One flag per file, true where it is still on disk, as it is for every file kept pending.
    static std::vector<bool> Present(const std::vector<std::string>& files) {
        std::vector<bool> present;
        for (const auto& f : files)
            present.push_back(fs::exists(f));
        return present;
    }

    TestData::ScratchDir scratch;
    Loopback::Server server;
    std::string savedLoginUrl;
    std::string savedData;
    std::string logs;
    NetPrint::UploadLimits limits;
    // FakeHost records messages with their kinds, opened addresses, progress steps and a log of
    // window openings ("Begin"/"End") and texts, and answers login prompts from loginAnswers.
    FakeHost host;
};

}  // namespace

TEST(PrintServiceReplies, ValuesRunToTheNextKey) {
    // The keys that end a value, since the service may send them with no separator between.
    const std::vector<std::string> keys = {"sessionid=", "uploadurl=", "token="};
    struct Case {
        const char* reply;
        const char* key;
        const char* value;
    };
    // A value runs until the next known key, "&" or a line end:
    // "error=0sessionid=ABCuploadurl=..." gives "ABC" for sessionid, and a key that is absent
    // gives an empty string.
    const Case cases[] = {
        {"error=0sessionid=ABCuploadurl=http://u/token=T", "sessionid=", "ABC"},
        {"error=0sessionid=ABCuploadurl=http://u/token=T", "uploadurl=", "http://u/"},
        {"error=0sessionid=ABCuploadurl=http://u/token=T", "token=", "T"},
        {"error=0&sessionid=S&uploadurl=http://u/x&token=T\r\n", "sessionid=", "S"},
        {"error=0&sessionid=S&uploadurl=http://u/x&token=T\r\n", "token=", "T"},
        {"token=T sessionid=S", "uploadurl=", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetPrint::ReplyValue(c.reply, c.key, keys), c.value) << c.reply << " " << c.key;
    int error = 99;
    // ReplyError is false when the reply has no error= key; when it has one it stores the number,
    // which ends at the first non-digit, so "error=0sessionid" gives 0.
    EXPECT_FALSE(NetPrint::ReplyError("sessionid=1", error));
    EXPECT_TRUE(NetPrint::ReplyError("error=-2", error));
    EXPECT_EQ(error, -2);
    EXPECT_TRUE(NetPrint::ReplyError("error=0sessionid", error));
    EXPECT_EQ(error, 0);
}

TEST_F(UploadTest, ServerAddressComesFromTheEnvironment) {
    // Without the variable the address comes back as given; with it, the variable's origin
    // replaces scheme, host and port while the path /loader/session stays.
    EXPECT_EQ(NetPrint::ServiceAddress("http://print.example/loader/session"),
              "http://print.example/loader/session");
    setenv("OVHORIZEL_ONLINE_SERVER", "http://127.0.0.1:4711", 1);
    EXPECT_EQ(NetPrint::ServiceAddress("http://print.example/loader/session"),
              "http://127.0.0.1:4711/loader/session");
    unsetenv("OVHORIZEL_ONLINE_SERVER");
}

TEST_F(UploadTest, UploadsEachFileAsAFormAndDeletesTheAcceptedOnes) {
    const auto files = MakePending(3);
    const std::string file1 = [&] {
        std::ifstream in(files[0], std::ios::binary);
        // The first file's bytes, read whole to compare with the body the server got.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    server.On("/upload", Loopback::Response::Text(kAccepted));
    host.loginAnswers = {{"alice", "p&ss w"}};

    EXPECT_TRUE(NetPrint::UploadToPrintService(files, host, limits));

    const auto requests = server.Requests();
    // One login, then three uploads, one per file, in that order.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/loader/session");
    EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
    // The form's values are escaped, so a "&" in the password cannot add fields.
    EXPECT_EQ(requests[0].body, "username=alice&password=p%26ss%20w");

    const Loopback::Request& upload = requests[1];
    EXPECT_EQ(upload.path, "/upload");
    // multipart/form-data; boundary="--------" and eight hex digits
    const std::string type = upload.Header("content-type");
    const std::string prefix = "multipart/form-data; boundary=\"--------";
    // The header ends in eight hex digits and a closing quote, so it is nine bytes longer than the
    // prefix.
    ASSERT_EQ(type.size(), prefix.size() + 9) << type;
    ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
    ASSERT_EQ(type.back(), '"') << type;
    // The prefix ends in eight dashes, so this takes those dashes plus the eight hex digits as the
    // 16-byte boundary b; the hex check then starts at offset 8.
    const std::string b = type.substr(prefix.size() - 8, 16);
    ASSERT_EQ(b.find_first_not_of("0123456789abcdef", 8), std::string::npos) << type;
    // Three parts in order (sessionid, caption, then the file with its name and type), each opened
    // by "--" and b, and the body closed by "--", b and "--".
    const std::string expected =
        "--" + b +
        "\r\nContent-Disposition: form-data; name=\"sessionid\"\r\n\r\nS1\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nORVEX Horizel\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"ImageData\"; "
        "filename=\"Panorama1.jpg\"\r\nContent-Type: image/pjpeg\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n" +
        file1 + "\r\n--" + b + "--\r\n";
    EXPECT_EQ(upload.body, expected);
    // Content-Length matches the exact body size, so the body goes out with a known length.
    EXPECT_EQ(upload.Header("content-length"), std::to_string(expected.size()));

    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, false}));
    ASSERT_EQ(host.messages.size(), 1u);
    // One summary for the whole run, with the count 3, rather than one message per file.
    EXPECT_EQ(host.messages[0],
              "3 file(s) successfully uploaded. Click OK to open web album and finalize the order.");
    EXPECT_EQ(host.kinds[0], NetPrint::IUploadHost::MessageKind::Information);
    // Every file was answered with a clickurl, yet the order page is opened once, with "&token=T9"
    // from the login added.
    EXPECT_EQ(host.urls, (std::vector<std::string>{"http://print.example/order?id=7&token=T9"}));
    // Two progress windows: one for the login, closed before a second one for the uploads that
    // shows one text per file.
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"Begin", "Logging in to the print service...", "End", "Begin",
                                        "Uploading 1 of 3", "Uploading 2 of 3", "Uploading 3 of 3", "End"}));
    // The login stays for the run, in memory.
    EXPECT_EQ(g_strNetPrintLogin, "alice");
}

TEST_F(UploadTest, TheOrderPageIsTheClickUrlAloneAndOpensOnlyWhenItIsAWebPage) {
    // The message when the page is opened; without a usable page the text stops after "uploaded.".
    const std::string opens =
        "1 file(s) successfully uploaded. Click OK to open web album and finalize the order.";
    const std::string order = "http://print.example/order?id=7&token=T9";
    // The page address is clickurl's value up to the next key or line end, wherever the key
    // stands; a javascript:, file: or empty value opens nothing and shortens the message.
    const struct {
        std::string reply;
        std::string message;
        std::vector<std::string> urls;
    } cases[] = {
        {"error=0&clickurl=http://print.example/order?id=7", opens, {order}},
        // The keys behind clickurl are not part of the page's address.
        {"error=0&clickurl=http://print.example/order?id=7&pollurl=http://p/", opens, {order}},
        {"error=0\r\nclickurl=http://print.example/order?id=7\r\npollurl=http://p/\r\n", opens, {order}},
        {"clickurl=http://print.example/order?id=7\nstatus=queued\nerror=0", opens, {order}},
        {"error=0&clickurl=javascript:alert(1)", "1 file(s) successfully uploaded.", {}},
        {"error=0&clickurl=file:///etc/passwd?", "1 file(s) successfully uploaded.", {}},
        {"error=0&clickurl=", "1 file(s) successfully uploaded.", {}},
    };
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A fresh pending file each round, since the previous round's file was deleted when
        // accepted.
        const auto files = MakePending(1);
        server.On("/upload", Loopback::Response::Text(c.reply));
        host.loginAnswers = {{"alice", "pw"}};
        host.messages.clear();
        host.urls.clear();
        EXPECT_TRUE(NetPrint::UploadToPrintService(files, host, limits));
        EXPECT_EQ(host.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(host.urls, c.urls);
    }
}

// A server that sends a byte now and then passes the stall check: the login
// and each file have an overall time, a file's growing with its size.
TEST_F(UploadTest, TheLoginAndEachFileEndWhenTheirTimeRunsOut) {
    const std::string pending = "\n\n1 panorama(s) stay pending and are offered again at the next start.";
    // With a 30 s stall limit the trickling reply passes the stall check, so only the 1 s login
    // limit can end it.
    limits.http.stallSeconds = 30;
    limits.loginTimeoutMs = 1000;
    Loopback::Response trickle = Loopback::Response::Text(LoginReply(server.Origin()) + std::string(60, ' '));
    trickle.trickleMs = 100;  // about 15 s for the whole reply
    server.On("/loader/session", trickle);
    server.On("/upload", Loopback::Response::Text(kAccepted));
    auto files = MakePending(1);
    const auto start = Clock::now();
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, host, limits));
    // The run ends long before the trickle would finish.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"The print service did not answer the login in time." + pending});
    // The login failed, so nothing was uploaded and the file stays.
    EXPECT_EQ(server.Count("/upload"), 0);
    EXPECT_TRUE(fs::exists(files[0]));

    // The file's reply comes after 1.5 s: too late for a small file's 0.4 s,
    // in time for a file that at the slow link takes 4 s more.
    limits.loginTimeoutMs = 2500;
    // In numbers: the 3000-byte file gets 400 ms plus 3000 / 50000 s, 460 ms, short of the 1.5 s
    // delay; the 200000-byte file gets 400 ms plus 4 s.
    limits.fileTimeoutMs = 400;
    limits.slowLinkBytesPerSecond = 50000;
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    Loopback::Response late = Loopback::Response::Text(kAccepted);
    late.delayMs = 1500;
    server.On("/upload", late);
    host.messages.clear();
    host.loginAnswers = {{"alice", "pw"}};
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, host, limits));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{
                  "The print service did not answer in time while Panorama1.jpg was uploaded." + pending});
    EXPECT_TRUE(fs::exists(files[0]));

    files = MakePending(1, 200000);
    host.loginAnswers = {{"alice", "pw"}};
    host.messages.clear();
    EXPECT_TRUE(NetPrint::UploadToPrintService(files, host, limits));
    EXPECT_FALSE(fs::exists(files[0]));
}

// The password and the session id go over https only, or to this machine;
// a proxy on the loopback stands for the network and records what reaches it.
TEST_F(UploadTest, SecretsTravelOnlyOverHttpsOrToThisMachine) {
    // Points both proxy variables at the loopback server for the rest of the test, so any request
    // not exempt from proxying reaches it and is recorded; the destructor removes them.
    struct ProxyVia {
        explicit ProxyVia(const std::string& proxy) {
            setenv("http_proxy", proxy.c_str(), 1);
            setenv("https_proxy", proxy.c_str(), 1);
        }
        ~ProxyVia() {
            unsetenv("http_proxy");
            unsetenv("https_proxy");
        }
    } proxy(server.Origin());
    const std::string refused = "\n\n1 panorama(s) stay pending and are offered again at the next start.";
    const auto files = MakePending(1);

    // The built-in login address is https: only a tunnel is asked for, and
    // nothing of the login is sent in clear.
    ASSERT_EQ(savedLoginUrl.rfind("https://", 0), 0u) << savedLoginUrl;
    g_strNetPrintLoginUrl = savedLoginUrl;
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, host, limits));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The https login produced only a CONNECT to port 443 of the built-in host, with no body: the
    // login form never crossed the proxy in clear, and the run fails.
    EXPECT_EQ(requests[0].method, "CONNECT");
    EXPECT_EQ(requests[0].target.rfind("print.orvex.example:443", 0), 0u) << requests[0].target;
    EXPECT_TRUE(requests[0].body.empty());

    // A plain-http login address elsewhere is refused before the login is asked.
    g_strNetPrintLoginUrl = "http://print.example/loader/session";
    FakeHost plain;
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, plain, limits));
    // The host was never asked for a login and the server saw no new request.
    EXPECT_EQ(plain.loginCalls, 0);
    EXPECT_EQ(plain.messages, std::vector<std::string>{"The login was not sent: the address is not a secure "
                                                       "(https) one:\nhttp://print.example/loader/session" +
                                                       refused});
    EXPECT_EQ(server.Requests().size(), 1u);

    // An upload address elsewhere over plain http would carry the session id.
    g_strNetPrintLoginUrl = server.Origin() + "/loader/session";
    server.On(
        "/loader/session",
        Loopback::Response::Text("error=0\nsessionid=S1\nuploadurl=http://print.example/upload\ntoken=T\n"));
    // A route under the full address would catch the upload if it went through the proxy; the
    // request count staying at 2 shows it was never sent.
    server.On("http://print.example/upload", Loopback::Response::Text(kAccepted));
    FakeHost upload;
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, upload, limits));
    EXPECT_EQ(upload.messages, std::vector<std::string>{"No panorama was sent: the upload address the print "
                                                        "service gave is not a secure (https) one:\n"
                                                        "http://print.example/upload" +
                                                        refused});
    requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/loader/session");
    // The login went out, the upload did not, so the file stays.
    EXPECT_TRUE(fs::exists(files[0]));

    // This machine's loopback is never reached through the proxy.
    unsetenv("no_proxy");
    // With no_proxy gone, a loopback address still goes direct: the host hears "No Connection" and
    // the proxy sees no new request.
    g_strNetPrintLoginUrl = "http://127.0.0.1:1/loader/session";
    FakeHost loopback;
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, loopback, limits));
    EXPECT_EQ(loopback.messages, std::vector<std::string>{"No Connection"});
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(UploadTest, ProgressFollowsTheChunksOfTheBody) {
    // A body of exactly three chunks of 10240 bytes: three steps, the last at 100.
    NetPrint::MultipartBody probe;
    // An empty file gives the body's fixed size (the boundaries and the two fields), so the next
    // file can be sized to make the whole body exactly 3 × 10240 = 30720 bytes.
    const auto empty = MakePending(1, 0);
    ASSERT_EQ(probe.Build(empty[0], "ImageData", "Panorama1.jpg",
                          {{"sessionid", "S1"}, {"caption", "ORVEX Horizel"}}),
              NetPrint::MultipartBody::Result::Built);
    const auto files = MakePending(1, 3 * 10240 - static_cast<std::size_t>(probe.Size()));
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    server.On("/upload", Loopback::Response::Text(kAccepted));
    EXPECT_TRUE(NetPrint::UploadToPrintService(files, host, limits));
    // 10240, 20480 and 30720 of 30720 bytes are 33.3, 66.7 and 100 percent, reported as 33, 66 and
    // 100.
    EXPECT_EQ(host.progress, (std::vector<int>{33, 66, 100}));
}

// Before a file is sent it is searched for the boundary, a piece of 1 MiB at
// a time, and a Cancel is asked for before each piece: a large file on a slow
// disk does not hold the exchange. A Cancel ends it without a word, before
// anything is sent, and the file stays pending.
TEST_F(UploadTest, ACancelStopsTheSearchOfALargeFileForItsBoundary) {
    const auto files = MakePending(1, (3u << 20) + 1);  // four pieces
    using Result = NetPrint::MultipartBody::Result;
    // cancelAt is the ask that answers Cancel: a Cancel at the first ask ends before any piece is
    // searched, and with none all four pieces are searched, one ask each.
    const struct {
        int cancelAt;  // 0: never
        Result result;
        int asked;
    } cases[] = {{1, Result::Cancelled, 1}, {3, Result::Cancelled, 3}, {0, Result::Built, 4}};
    for (const auto& c : cases) {
        NetPrint::MultipartBody body;
        int asked = 0;
        EXPECT_EQ(
            body.Build(files[0], "ImageData", "Panorama1.jpg", {}, [&] { return ++asked == c.cancelAt; }),
            c.result)
            << c.cancelAt;
        // asked shows how far the search went: it stops at the ask that cancelled.
        EXPECT_EQ(asked, c.asked) << c.cancelAt;
    }

    // Cancel from the moment the file's step begins (the login went through).
    struct CancelAtTheFile : FakeHost {
        void SetProgressText(const std::string& text) override {
            FakeHost::SetProgressText(text);
            fileBegun = true;
        }
        // Pump is asked for Cancel; it answers true once any progress text has been set.
        bool Pump() override { return fileBegun; }
        bool fileBegun = false;
    } cancelling;
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    server.On("/upload", Loopback::Response::Text(kAccepted));
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, cancelling, limits));
    EXPECT_TRUE(cancelling.fileBegun);
    EXPECT_TRUE(cancelling.messages.empty());
    EXPECT_TRUE(fs::exists(files[0]));
    EXPECT_EQ(server.Count("/upload"), 0);
    // The search was cancelled before sending, so no progress step was reported and no message
    // shown.
    EXPECT_TRUE(cancelling.progress.empty());
}

// A pending panorama goes out as it is read from the disk: the heap never
// holds it whole. A file that shrinks while it is sent is told as unreadable
// and stays pending.
TEST_F(UploadTest, APendingPanoramaIsSentAsItIsRead) {
    // Heap bytes in use from mallinfo2: uordblks for allocated arena space plus hblkhd for space
    // in separately mapped blocks.
    const auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    struct HeapWatch : FakeHost {
        std::function<std::size_t()> measure;
        std::size_t peak = 0;
        // Samples the heap at each progress step, while the body is going out, and keeps the
        // highest value.
        bool SetProgress(int total, int position) override {
            peak = std::max(peak, measure());
            return FakeHost::SetProgress(total, position);
        }
    };
    constexpr std::size_t kSize = 64u << 20;
    const std::string path = logs + "/Panorama1.jpg";
    {
        // Sparse: it costs no disk.
        std::ofstream out(path, std::ios::binary);
        // Seeking to the last byte and writing one byte makes a 64 MiB file whose other bytes are
        // zero.
        out.seekp(kSize - 1);
        out.put('\xd9');
    }
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    Loopback::Response accepted = Loopback::Response::Text(kAccepted);
    accepted.keepBodyBytes = 4096;
    server.On("/upload", accepted);
    // At 1 MiB/s the 64 MiB file adds 64 s to its limit, enough for the loopback transfer.
    limits.slowLinkBytesPerSecond = 1 << 20;
    HeapWatch watch;
    watch.measure = heapInUse;
    const std::size_t before = heapInUse();
    EXPECT_TRUE(NetPrint::UploadToPrintService({path}, watch, limits));
    EXPECT_FALSE(fs::exists(path));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].bodyComplete);
    // The body carries the multipart framing on top of the file, so more than kSize bytes arrive.
    EXPECT_GT(requests[1].bodyBytes, kSize);
    // The rise over the baseline must stay under 16 MiB, a quarter of the file; std::min keeps the
    // unsigned difference from wrapping when the peak is below the baseline.
    EXPECT_LT(watch.peak - std::min(watch.peak, before), kSize / 4)
        << "heap in use rose by " << (watch.peak - before) / 1024 << " KiB while a " << kSize / 1024
        << " KiB file was sent";

    struct Shrinking : FakeHost {
        std::string file;
        // At the first progress step the file is cut to 1000 bytes, after its size was taken for
        // the body, so reading it falls short.
        bool SetProgress(int total, int position) override {
            if (progress.empty()) {
                EXPECT_EQ(::truncate(file.c_str(), 1000), 0);
            }
            return FakeHost::SetProgress(total, position);
        }
    };
    const auto files = MakePending(1, 1 << 20);
    Shrinking shrinking;
    shrinking.file = files[0];
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, shrinking, limits));
    EXPECT_EQ(shrinking.messages,
              std::vector<std::string>{"Panorama1.jpg could not be read for the upload.\n\n"
                                       "1 panorama(s) stay pending and are offered again "
                                       "at the next start."});
    EXPECT_TRUE(fs::exists(files[0]));
}

TEST_F(UploadTest, AStopMidRunKeepsTheFileAndTheRest) {
    const auto files = MakePending(3);
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    int uploads = 0;
    // The second upload is refused with error=1; the others are accepted.
    server.On("/upload", [&](const Loopback::Request&) {
        return Loopback::Response::Text(++uploads == 2 ? "error=1" : kAccepted);
    });
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, host, limits));
    // The first file was accepted and deleted; the refused second and the untried third stay,
    // hence "2 panorama(s)".
    EXPECT_EQ(Present(files), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(host.messages, (std::vector<std::string>{"The print service refused Panorama2.jpg:\nerror 1\n\n"
                                                       "2 panorama(s) stay pending and are offered again at "
                                                       "the next start."}));
    EXPECT_EQ(host.kinds,
              (std::vector<NetPrint::IUploadHost::MessageKind>{NetPrint::IUploadHost::MessageKind::Error}));
    // Though the first file was accepted, a stopped run opens no order page.
    EXPECT_TRUE(host.urls.empty());
    EXPECT_EQ(host.log.back(), "End");
}

// Every way the service can fail after the login dialog keeps the files and
// says what happened: refused, a reply that made no sense, no answer in time.
TEST_F(UploadTest, FailuresKeepEveryPendingFileAndSayWhatHappened) {
    Loopback::Response huge;
    huge.streamBytes = 50u * 1024 * 1024;
    Loopback::Response dropMidBody;
    dropMidBody.dropAfterBodyBytes = 20000;
    Loopback::Response stall;
    stall.hang = true;
    Loopback::Response notHttp;
    notHttp.raw = "SSH-2.0-OpenSSH_9.2\r\n";
    const std::string ok = LoginReply(server.Origin());
    // Adds the tail naming the two files kept.
    const auto stopped = [](const std::string& why) {
        return why + "\n\n2 panorama(s) stay pending and are offered again at the next start.";
    };
    const std::string loginNonsense = stopped("The print service's reply to the login made no sense.");
    const std::string fileNonsense = stopped("The print service's reply to Panorama1.jpg made no sense.");
    struct Case {
        const char* name;
        Loopback::Response login;
        Loopback::Response upload;
        std::string message;  // the one message, or its start when `startsWith`
        bool startsWith = false;
    };
    // A wrong login, error=-2, gives only "Login incorrect", with no tail. Any other status from
    // the login, 302 and 204 included, is an error from a service that answered, not "No
    // Connection"; a reply without error=, unreadable, not HTTP, too large, without a session id
    // or with an ftp upload address makes no sense.
    const Case cases[] = {
        {"login refused", Loopback::Response::Text("error=-2"), Loopback::Response::Text(kAccepted),
         "Login incorrect"},
        // The service answered: not a missing connection.
        {"login error status", Loopback::Response::Text(ok, 500), Loopback::Response::Text(kAccepted),
         stopped("The print service answered the login with an error:\nHTTP 500")},
        {"login redirect", Loopback::Response::Text(ok, 302), Loopback::Response::Text(kAccepted),
         stopped("The print service answered the login with an error:\nHTTP 302")},
        {"login no content", Loopback::Response::Text("", 204), Loopback::Response::Text(kAccepted),
         stopped("The print service answered the login with an error:\nHTTP 204")},
        {"login error 7", Loopback::Response::Text("error=7"), Loopback::Response::Text(kAccepted),
         stopped("The print service refused the login:\nerror 7")},
        {"login page without error=", Loopback::Response::Text("<html><body>Maintenance</body></html>"),
         Loopback::Response::Text(kAccepted), loginNonsense},
        {"garbage login reply", Loopback::Response::Text("\x01\xff<html>"),
         Loopback::Response::Text(kAccepted), loginNonsense},
        {"login reply not HTTP", notHttp, Loopback::Response::Text(kAccepted), loginNonsense},
        {"50 MB login reply", huge, Loopback::Response::Text(kAccepted), loginNonsense},
        {"login stalls", stall, Loopback::Response::Text(kAccepted),
         stopped("The print service did not answer the login in time.")},
        {"no session id", Loopback::Response::Text("error=0uploadurl=" + server.Origin() + "/upload"),
         Loopback::Response::Text(kAccepted), loginNonsense},
        {"upload url not http", Loopback::Response::Text("error=0sessionid=Suploadurl=ftp://x/u"),
         Loopback::Response::Text(kAccepted), loginNonsense},
        // The login went to this machine; the panoramas were kept back.
        {"upload url not secure",
         Loopback::Response::Text("error=0sessionid=Suploadurl=http://print.example/upload"),
         Loopback::Response::Text(kAccepted),
         stopped("No panorama was sent: the upload address the print service gave is not a secure (https) "
                 "one:\nhttp://print.example/upload")},
        {"file refused", Loopback::Response::Text(ok), Loopback::Response::Text("error=5&clickurl=http://x/"),
         stopped("The print service refused Panorama1.jpg:\nerror 5")},
        {"upload error status", Loopback::Response::Text(ok), Loopback::Response::Text(kAccepted, 500),
         stopped("The print service refused Panorama1.jpg:\nHTTP 500")},
        {"accepted without clickurl", Loopback::Response::Text(ok), Loopback::Response::Text("error=0"),
         fileNonsense},
        {"garbage upload reply", Loopback::Response::Text(ok), Loopback::Response::Text("\x01\xff<html>"),
         fileNonsense},
        {"upload reply not HTTP", Loopback::Response::Text(ok), notHttp, fileNonsense},
        {"50 MB upload reply", Loopback::Response::Text(ok), huge, fileNonsense},
        {"upload stalls", Loopback::Response::Text(ok), stall,
         stopped("The print service did not answer in time while Panorama1.jpg was uploaded.")},
        {"dropped mid-upload", Loopback::Response::Text(ok), dropMidBody,
         "The connection to the print service failed while Panorama1.jpg was uploaded:\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two 40000-byte files each round, written anew, as each case must keep them.
        const auto files = MakePending(2, 40000);
        server.On("/loader/session", c.login);
        server.On("/upload", c.upload);
        FakeHost fake;
        const auto start = Clock::now();
        EXPECT_FALSE(NetPrint::UploadToPrintService(files, fake, limits));
        // The 2.5 s login and file limits keep every case under five seconds.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(Present(files), (std::vector<bool>{true, true}));
        ASSERT_EQ(fake.messages.size(), 1u);
        // Only the dropped connection is matched by its start, as the rest of its text is not
        // fixed here.
        if (c.startsWith)
            EXPECT_EQ(fake.messages[0].rfind(c.message, 0), 0u) << fake.messages[0];
        else
            EXPECT_EQ(fake.messages[0], c.message);
        EXPECT_TRUE(fake.urls.empty());
        // Every progress window opened was closed.
        EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "Begin"),
                  std::count(fake.log.begin(), fake.log.end(), "End"));
    }
}

TEST_F(UploadTest, AWrongLoginAsksAgainUntilCancel) {
    const auto files = MakePending(1);
    int logins = 0;
    // The first two logins are refused with error=-2, the third succeeds.
    server.On("/loader/session", [&](const Loopback::Request&) {
        return Loopback::Response::Text(++logins < 3 ? "error=-2" : LoginReply(server.Origin()));
    });
    server.On("/upload", Loopback::Response::Text(kAccepted));
    host.loginAnswers = {{"alice", "one"}, {"alice", "two"}, {"alice", "three"}};
    // Each refusal shows "Login incorrect" as a warning and asks again; the third answer gets
    // through.
    EXPECT_TRUE(NetPrint::UploadToPrintService(files, host, limits));
    EXPECT_EQ(host.loginCalls, 3);
    EXPECT_EQ(host.messages.front(), "Login incorrect");
    EXPECT_EQ(host.kinds.front(), NetPrint::IUploadHost::MessageKind::Warning);
    // Requests 0 to 2 are the three logins, so the third carries the third password.
    EXPECT_EQ(server.Requests()[2].body, "username=alice&password=three");
}

TEST_F(UploadTest, CancelDuringAnUploadReturnsAtOnce) {
    const auto files = MakePending(2, 200000);
    Loopback::Response stall;
    stall.hang = true;
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    server.On("/upload", stall);
    limits.http.stallSeconds = 60;
    limits.fileTimeoutMs = 60000;
    // The host answers Cancel once 300 ms have passed since began; stall and file limits of 60 s
    // leave Cancel as the only way out.
    host.cancelAfter = std::chrono::milliseconds(300);
    host.began = Clock::now();
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, host, limits));
    const auto elapsed = Clock::now() - host.began;
    // Back within 1.3 s of began, with no message and both files kept.
    EXPECT_LT(elapsed, std::chrono::milliseconds(300 + 1000));
    EXPECT_EQ(Present(files), (std::vector<bool>{true, true}));
    EXPECT_TRUE(host.messages.empty());

    // Cancel from the progress bar while the body is sent.
    FakeHost atProgress;
    // Cancel at the first progress step while the body is sent: one step recorded and both files
    // kept.
    atProgress.cancelAtProgress = true;
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, atProgress, limits));
    EXPECT_EQ(atProgress.progress.size(), 1u);
    EXPECT_EQ(Present(files), (std::vector<bool>{true, true}));
}

TEST_F(UploadTest, NoServerSaysNoConnectionAndCancelledLoginDoesNothing) {
    const auto files = MakePending(1);
    // With nothing listening, the host shows "No Connection" as an error.
    server.Stop();
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, host, limits));
    EXPECT_EQ(host.messages, (std::vector<std::string>{"No Connection"}));
    EXPECT_EQ(host.kinds,
              (std::vector<NetPrint::IUploadHost::MessageKind>{NetPrint::IUploadHost::MessageKind::Error}));
    FakeHost cancelled;
    // No answers means the login prompt is cancelled: no message, no progress window, and the file
    // stays.
    cancelled.loginAnswers.clear();
    EXPECT_FALSE(NetPrint::UploadToPrintService(files, cancelled, limits));
    EXPECT_TRUE(cancelled.messages.empty());
    EXPECT_TRUE(cancelled.log.empty());
    EXPECT_TRUE(fs::exists(files[0]));
}

TEST_F(UploadTest, PendingPanoramasAreOfferedAtStartUp) {
    // Nothing pending: no dialog.
    NetPrint::UploadPendingPanoramas(host, limits);
    EXPECT_EQ(host.chooseCalls, 0);

    auto files = MakePending(3);
    FakeHost later;
    // Later leaves every file in place and sends nothing.
    later.choice = NetPrint::kChoiceLater;
    NetPrint::UploadPendingPanoramas(later, limits);
    EXPECT_EQ(later.chooseCalls, 1);
    EXPECT_EQ(Present(files), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(server.Requests().empty());

    // A refused upload says so and keeps them all.
    server.On("/loader/session", Loopback::Response::Text(LoginReply(server.Origin())));
    server.On("/upload", Loopback::Response::Text("error=5"));
    FakeHost refused;
    // The first file offered is refused with error=5; the run stops and all three stay pending.
    NetPrint::UploadPendingPanoramas(refused, limits);
    ASSERT_EQ(refused.messages.size(), 1u);
    // The first file offered (in the folder's order) is the one refused.
    EXPECT_EQ(refused.messages[0].rfind("The print service refused Panorama", 0), 0u) << refused.messages[0];
    EXPECT_NE(
        refused.messages[0].find(".jpg:\nerror 5\n\n3 panorama(s) stay pending and are offered again at "
                                 "the next start."),
        std::string::npos)
        << refused.messages[0];
    EXPECT_EQ(Present(files), (std::vector<bool>{true, true, true}));

    // Upload takes only the chosen files.
    server.On("/upload", Loopback::Response::Text(kAccepted));
    FakeHost one;
    one.keepFirstOnly = true;
    // The host keeps only the first file offered, so one is uploaded and deleted and two remain.
    NetPrint::UploadPendingPanoramas(one, limits);
    EXPECT_EQ(std::count(files.begin(), files.end(), files[0]), 1);
    int left = 0;
    for (const auto& f : files)
        left += fs::exists(f);
    EXPECT_EQ(left, 2);
    // The refused attempt and this one made one upload request each.
    EXPECT_EQ(server.Count("/upload"), 2);

    FakeHost remove;
    // Delete all removes every pending file.
    remove.choice = NetPrint::kChoiceDeleteAll;
    NetPrint::UploadPendingPanoramas(remove, limits);
    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, false}));
}
