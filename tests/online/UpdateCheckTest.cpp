/*
 * Runs the update check end to end against a loopback HTTP server. The fixture points the check at
 * that server, whose first reply names the address of the query, and each test sets the query's
 * own reply. Outcomes are read from GetResult, from an in-memory store that records the date, the
 * interval and a count of writes, and from a receiver that counts announcements, which Events
 * delivers by flushing posted events. Start(false) returns while work may still run, so tests
 * follow it with WaitIdle, while Start(true) returns only once the check has ended. The escaping,
 * tag and reply-parsing helpers are tested without any server.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "CUpdateDlg.h"
#include "LoopbackHttpServer.h"
#include "PopupCloser.h"
#include "Screenshot.h"
#include "UiServices.h"
#include "UpdateCheck.h"

namespace {

using Clock = std::chrono::steady_clock;

// Holds the date and interval in memory and counts every write, so a test can prove that a skipped
// or failed check stored nothing.
class MemoryStore : public IUpdateCheckStore {
public:
    std::string ReadLastCheck() override { return date; }
    int ReadInterval() override { return interval; }
    void WriteLastCheck(const std::string& d) override {
        date = d;
        ++writes;
    }
    void WriteInterval(int days) override {
        interval = days;
        ++writes;
    }
    // Empty or unreadable means no check was ever recorded, which the first-run test treats as a
    // first run.
    std::string date;
    // Seven is the interval the tests expect to survive when a reply gives no usable one.
    int interval = 7;
    int writes = 0;
};

// Counts the announcements it receives.
class Receiver : public QObject {
public:
    // Consumes only the update-check event type and hands every other event to QObject, so
    // ordinary Qt events still work.
    bool event(QEvent* e) override {
        if (e->type() == CUpdateCheckEvent::EventType()) {
            ++events;
            return true;
        }
        return QObject::event(e);
    }
    int events = 0;
};

// Counts back whole days of 86400 seconds from now, so DaysAgo(5) formats the moment 432000
// seconds ago.
std::string DaysAgo(int days) {
    return CUpdateCheck::FormatDate(std::time(nullptr) - static_cast<std::time_t>(days) * 86400);
}

// The escaped query that must follow "/check?" in every check request.
const char* const kQuery = "productname=OvHorizel&version=2%2C1%2C0%2C0&user=%20&subversion=0&reserved=%20";

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps requests to the loopback address from going through any proxy set in the
        // environment.
        setenv("no_proxy", "127.0.0.1", 1);
        check.SetStore(&store);
        check.SetReceiver(&receiver);
        check.SetHost("127.0.0.1:" + std::to_string(server.Port()));
        // Small limits keep stalled or oversized replies within the time bounds the tests assert;
        // the one-at-a-time test widens them.
        check.SetLimits(Http::Limits{2000, 1, 5000, 64 * 1024, true});
        // The first request answers with the query address plus a trailing CRLF, which the check
        // must strip before it can ask there.
        server.On("/checkupdate/updateurl.html", Loopback::Response::Text(server.Origin() + "/check\r\n"));
        // Five days ago lies inside the stored seven-day interval, so a start-up check is not due
        // unless a test moves the date.
        store.date = DaysAgo(5);
    }
    void Reply(const std::string& body) { server.On("/check", Loopback::Response::Text(body)); }
    // Polls every 5 ms with no timeout, so a check that never ends hangs the test here.
    void WaitIdle() {
        while (check.IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int Events() {
        // Announcements are posted rather than sent, so they reach the receiver only when the
        // queue is flushed here.
        QCoreApplication::sendPostedEvents(&receiver);
        return receiver.events;
    }

    Loopback::Server server;
    MemoryStore store;
    Receiver receiver;
    // Declared last so it is destroyed first, before the store, receiver and server it points at.
    CUpdateCheck check;
};

}  // namespace

// Letters, digits and -._'()* pass unchanged; every other byte, including '~', DEL and each byte
// of a multibyte character, becomes %XX with uppercase hex.
TEST(UpdateCheckText, UrlEscapeTable) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {" ", "%20"},
        {"&", "%26"},
        {"{", "%7B"},
        {"\"<>%\\^[]`+$,@:;/!#?=&", "%22%3C%3E%25%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%2F%21%23%3F%3D%26"},
        {"AZaz09-._'()*", "AZaz09-._'()*"},
        {"|}~\x7f", "%7C%7D%7E%7F"},
        {"\xc3\xa9", "%C3%A9"},
        {"1,2,3,4", "1%2C2%2C3%2C4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUpdateCheck::UrlEscape(c.in), c.out) << c.in;
    EXPECT_EQ(CUpdateCheck::QueryFields(), kQuery);
}

// A value is the text between the first opening tag, which may carry attributes, and the next
// closing tag; a missing, empty or unclosed tag gives an empty value, as does a closing tag that
// comes before the opening one.
TEST(UpdateCheckText, TagsOfTheReply) {
    struct Case {
        const char* reply;
        const char* tag;
        const char* value;
    };
    const Case cases[] = {
        {"<status>2</status>", "status", "2"},
        {"<a><status attr=\"1\">3</status>", "status", "3"},
        {"<status>2", "status", ""},
        {"<status></status>", "status", ""},
        {"<updateurl>http://u/</updateurl>", "moreinfourl", ""},
        {"</status><status>", "status", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUpdateCheck::GetXmlTagValue(c.reply, c.tag), c.value) << c.reply;

    CUpdateCheck check;
    // An empty reply does not parse.
    EXPECT_FALSE(check.ParseReply(""));
    EXPECT_TRUE(
        check.ParseReply("<status>1</status><message40>m40</message40><message250>long</message250>"
                         "<updateurl>http://u/get</updateurl><nextcheckindays>14</nextcheckindays>"));
    const auto r = check.GetResult();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message40, "m40");
    // Tags absent from the reply leave their fields empty.
    EXPECT_EQ(r.message80, "");
    EXPECT_EQ(r.message250, "long");
    EXPECT_EQ(r.updateurl, "http://u/get");
    EXPECT_EQ(r.moreinfourl, "");
    EXPECT_EQ(r.nextcheckindays, 14);
}

TEST_F(UpdateCheckTest, FirstRunOnlyRecordsTheDate) {
    // With no stored date a start-up check sends nothing: it only stores today's date and leaves
    // the interval alone.
    store.date.clear();
    EXPECT_TRUE(check.Start(false));
    WaitIdle();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(store.date, CUpdateCheck::FormatDate(std::time(nullptr)));
    EXPECT_EQ(store.interval, 7);

    // A stored date that means nothing counts as a first run.
    store.date = "garbage";
    check.Start(false);
    WaitIdle();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(store.date, CUpdateCheck::FormatDate(std::time(nullptr)));
}

TEST_F(UpdateCheckTest, AtStartUpOnlyWhenDueOnDemandAlways) {
    Reply("<status>2</status><message80>New</message80><nextcheckindays>14</nextcheckindays>");
    // Five days out of a seven-day interval: the start-up check is not due, so it sends nothing
    // and writes nothing.
    EXPECT_TRUE(check.Start(false));
    WaitIdle();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(store.writes, 0);

    // On demand the check runs regardless of the date and is finished on return, so the requests
    // can be read at once.
    EXPECT_TRUE(check.Start(true));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/checkupdate/updateurl.html");
    EXPECT_EQ(requests[1].target, std::string("/check?") + kQuery);
    EXPECT_EQ(check.GetResult().status, 2);
    EXPECT_EQ(check.GetResult().message80, "New");
    EXPECT_EQ(store.date, CUpdateCheck::FormatDate(std::time(nullptr)));
    // The reply's nextcheckindays replaces the stored interval.
    EXPECT_EQ(store.interval, 14);
    EXPECT_EQ(Events(), 1);

    // Due by the stored interval: the start-up check runs too.
    store.date = DaysAgo(20);
    check.Start(false);
    WaitIdle();
    // Two queries in all: the on-demand one above plus this one.
    EXPECT_EQ(server.Count("/check"), 2);
    EXPECT_EQ(Events(), 2);
}

TEST_F(UpdateCheckTest, NothingNewIsNotAnnounced) {
    Reply("<status>0</status>");
    // Status 0 makes Start return false and posts no announcement, yet the date is still stored as
    // checked.
    EXPECT_FALSE(check.Start(true));
    EXPECT_EQ(Events(), 0);
    // Without a usable interval in the reply the stored one stays.
    EXPECT_EQ(store.interval, 7);
    EXPECT_EQ(store.date, CUpdateCheck::FormatDate(std::time(nullptr)));
}

// Each bad first reply (an error status, a blank body, a non-http scheme, an address without a
// host, an endless stream, a stall, a dropped connection) must end before the query is sent, with
// nothing stored.
TEST_F(UpdateCheckTest, BadFirstRepliesStopBeforeTheQuery) {
    Reply("<status>2</status>");
    Loopback::Response huge;
    huge.streamBytes = 1024 * 1024;
    Loopback::Response stall;
    stall.hang = true;
    Loopback::Response drop;
    drop.dropWithoutReply = true;
    const Loopback::Response cases[] = {
        Loopback::Response::Text(server.Origin() + "/check", 404),
        Loopback::Response::Text(""),
        Loopback::Response::Text("  \r\n"),
        Loopback::Response::Text("ftp://x/check"),
        Loopback::Response::Text("http://"),
        huge,
        stall,
        drop,
    };
    const std::string before = store.date;
    for (const auto& first : cases) {
        server.On("/checkupdate/updateurl.html", first);
        const auto start = Clock::now();
        EXPECT_FALSE(check.Start(true));
        // The four-second bound shows that the stall and the endless stream are cut short by the
        // limits.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(server.Count("/check"), 0);
        EXPECT_EQ(check.GetResult().status, 0);
        EXPECT_EQ(store.date, before);
        EXPECT_EQ(store.writes, 0);
    }
    EXPECT_EQ(Events(), 0);

    // No server at all: the same, and quickly.
    server.Stop();
    // With nothing listening the check fails as well and writes nothing.
    EXPECT_FALSE(check.Start(true));
    EXPECT_EQ(store.writes, 0);
}

TEST_F(UpdateCheckTest, SecondReplyIsCutAndBadStatusesIgnored) {
    Reply("<status>1</status><message250>" + std::string(2000, 'm') + "</message250>");
    EXPECT_TRUE(check.Start(true));
    // The message's closing tag lies past the first 1024 characters.
    EXPECT_EQ(check.GetResult().message250, "");

    // An error status is rejected even when its body holds a valid status.
    server.On("/check", Loopback::Response::Text("<status>2</status>", 500));
    store.writes = 0;
    EXPECT_FALSE(check.Start(true));
    EXPECT_EQ(store.writes, 0);
}

// A success whose body carries no status (a web server's error or login
// page, an empty body) says nothing about updates: the user is told the
// reply made no sense, and the check is not counted as done.
TEST_F(UpdateCheckTest, AReplyWithoutAStatusIsNoAnswer) {
    const std::string nonsense = "The update server's reply to the check made no sense.";
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"error page",
         "<html><head><title>500 Internal Server Error</title></head>"
         "<body><h1>Internal Server Error</h1></body></html>"},
        {"empty body", ""},
        {"blank body", "\r\n"},
        {"empty status", "<status></status><message40>New</message40>"},
        {"status not a number", "<status>ok</status>"},
        {"status unclosed", "<status>2"},
        {"interval without status", "<message40>New</message40><nextcheckindays>3</nextcheckindays>"},
    };
    // Nine differs from the default seven, so a write of the interval from any case would show.
    store.interval = 9;
    const std::string before = store.date;
    int asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply(c.body);
        EXPECT_FALSE(check.Start(true));
        // Each case still reaches the query, so the count rises by one per case.
        EXPECT_EQ(server.Count("/check"), ++asked);
        EXPECT_EQ(check.GetResult().failure, nonsense);
        EXPECT_EQ(check.GetResult().status, 0);
        EXPECT_EQ(store.date, before);
        EXPECT_EQ(store.interval, 9);
        EXPECT_EQ(store.writes, 0);
        EXPECT_EQ(Events(), 0);
    }
    // Blanks around a status are no reason to refuse it.
    Reply("<status> 0 </status>");
    EXPECT_FALSE(check.Start(true));
    EXPECT_EQ(check.GetResult().failure, "");
    EXPECT_EQ(store.date, CUpdateCheck::FormatDate(std::time(nullptr)));
}

// A check that got no usable answer says what happened: the server said no,
// said nothing that reads as HTTP or as an address, or nothing in time.
TEST_F(UpdateCheckTest, FailuresSayWhatHappened) {
    Loopback::Response notHttp;
    // A raw banner that is not an HTTP response at all.
    notHttp.raw = "SSH-2.0-OpenSSH_9.2\r\n";
    Loopback::Response stall;
    stall.hang = true;
    const Loopback::Response address = Loopback::Response::Text(server.Origin() + "/check\r\n");
    const Loopback::Response found = Loopback::Response::Text("<status>2</status>");
    const std::string nonsense = "The update server's reply to the check made no sense.";
    const struct {
        const char* name;
        Loopback::Response first, second;
        std::string failure;
    } cases[] = {
        {"check answered 500", address, Loopback::Response::Text("<status>2</status>", 500),
         "The update server answered the check with an error:\nHTTP 500"},
        {"address answered 404", Loopback::Response::Text("gone", 404), found,
         "The update server answered the check with an error:\nHTTP 404"},
        {"address not HTTP", notHttp, found, nonsense},
        {"check not HTTP", address, notHttp, nonsense},
        {"address not an address", Loopback::Response::Text("ftp://x/check"), found, nonsense},
        {"check stalls", address, stall, "The update server did not answer the check in time."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.On("/checkupdate/updateurl.html", c.first);
        server.On("/check", c.second);
        EXPECT_FALSE(check.Start(true));
        EXPECT_EQ(check.GetResult().failure, c.failure);
    }
    // With nothing listening the message ends with the transport's own error text.
    server.Stop();
    EXPECT_FALSE(check.Start(true));
    EXPECT_EQ(check.GetResult().failure,
              "The check for updates could not reach the server:\nCouldn't connect to server");
}

// The built-in update address is https: through a proxy only a tunnel is
// asked for.
TEST_F(UpdateCheckTest, TheBuiltInServerIsAskedOverHttps) {
    // With the variable cleared the check uses its built-in https address. Both proxy variables
    // point at the loopback server, which sees only a CONNECT request, so the check fails.
    unsetenv("OVHORIZEL_ONLINE_SERVER");
    setenv("http_proxy", server.Origin().c_str(), 1);
    setenv("https_proxy", server.Origin().c_str(), 1);
    CUpdateCheck builtIn;
    builtIn.SetStore(&store);
    builtIn.SetLimits(Http::Limits{2000, 1, 5000, 64 * 1024, true});
    EXPECT_FALSE(builtIn.Start(true));
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "CONNECT");
    // rfind at position 0 tests that the target begins with the host and port 443.
    EXPECT_EQ(requests[0].target.rfind("update.orvex.example:443", 0), 0u) << requests[0].target;
}

// The pages the reply names open only when they are web pages; any other
// address is refused aloud instead of the dialog closing without a word.
TEST_F(UpdateCheckTest, PagesThatAreNotWebPagesAreRefusedAloud) {
    Reply(
        "<status>1</status><message40>New</message40><updateurl>ftp://update.example/get</updateurl>"
        "<moreinfourl>file:///etc/passwd</moreinfourl>");
    ASSERT_TRUE(check.Start(true));
    const std::string refused = "The address was refused; only web pages (http or https) are opened:\n";
    std::vector<std::string> messages, urls;
    // The handlers record messages and opened URLs instead of showing boxes or launching a
    // browser.
    UiServices::SetMessageHandler(
        [&](QWidget*, const QString& text, const QString&) { messages.push_back(text.toStdString()); });
    UiServices::SetUrlHandler([&](const QString& url) { urls.push_back(url.toStdString()); });
    {
        CUpdateDlg dialog(check.GetResult());
        dialog.show();
        dialog.MoreInfoButton()->click();
        dialog.findChild<QPushButton*>(QString::number(CUpdateDlg::kGetUpdates))->click();
        // Get updates closes the dialog even when its address is refused.
        EXPECT_FALSE(dialog.isVisible());
    }
    UiServices::SetMessageHandler({});
    UiServices::SetUrlHandler({});
    // More info is refused first and then Get updates, each naming the address it refused, and no
    // URL is opened.
    EXPECT_EQ(messages, (std::vector<std::string>{refused + "file:///etc/passwd",
                                                  refused + "ftp://update.example/get"}));
    EXPECT_TRUE(urls.empty());

    // The message as the user sees it.
    CUpdateDlg dialog(check.GetResult());
    dialog.show();
    QString shown;
    TestSupport::PopupCloser closer(TestSupport::ActiveModal, [&](QWidget* box) {
        if (auto* message = qobject_cast<QMessageBox*>(box))
            shown = message->text();
        SaveScreenshot(box, "online_update_address_refused");
    });
    dialog.findChild<QPushButton*>(QString::number(CUpdateDlg::kGetUpdates))->click();
    EXPECT_TRUE(closer.Shown());
    EXPECT_EQ(shown.toStdString(), refused + "ftp://update.example/get");
}

TEST_F(UpdateCheckTest, OneCheckAtATime) {
    Loopback::Response slow = Loopback::Response::Text("<status>1</status>");
    // The 300 ms delay keeps the background check running while the next starts are tried.
    slow.delayMs = 300;
    server.On("/check", slow);
    store.date = DaysAgo(30);
    EXPECT_TRUE(check.Start(false));
    EXPECT_TRUE(check.IsRunning());
    // A second background start while it runs does nothing.
    EXPECT_TRUE(check.Start(false));
    // A check on demand waits for it, running the caller's pump meanwhile.
    int pumps = 0;
    // The pump runs while the caller waits; returning false keeps waiting. A single query in all
    // shows that this start waited for the running check and sent no second query.
    EXPECT_TRUE(check.Start(true, [&] {
        ++pumps;
        return false;
    }));
    EXPECT_GE(pumps, 3);
    EXPECT_EQ(server.Count("/check"), 1);

    // Cancelling through the pump, or stopping, ends a stalled check at once.
    Loopback::Response stall;
    stall.hang = true;
    server.On("/check", stall);
    // Wider limits make the stall last far longer than the test, so only the cancel or Stop can
    // end it quickly.
    check.SetLimits(Http::Limits{2000, 30, 60000, 64 * 1024, true});
    auto start = Clock::now();
    // The pump returns true after 100 ms, which cancels the check, well inside 800 ms.
    EXPECT_FALSE(check.Start(true, [&] { return Clock::now() - start > std::chrono::milliseconds(100); }));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(800));
    store.date = DaysAgo(30);
    EXPECT_TRUE(check.Start(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(check.IsRunning());
    start = Clock::now();
    // Although Stop allows 30 seconds, the stalled check must end within 500 ms.
    check.Stop(std::chrono::seconds(30));
    EXPECT_FALSE(check.IsRunning());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}
