/*
 * Runs HttpClient against local servers and checks what comes back: statuses, bodies, header
 * order, redirects, timeouts, TLS and proxying. initTestCase fills the route tables of two shared
 * servers, starts them and stores the first one's address in _base, to which later tests add a
 * path. A test sets up HttpOptions, builds a client from them and drives the request coroutine
 * with runTask. Where a failure is expected, failureOf turns the thrown HttpError into a value
 * whose kind can be compared. Tests that need behaviour httplib cannot give, such as unsorted
 * headers or a handshake that never ends, open a raw TCP server of their own.
 */
#include "core/base/http.h"

#include "support/async.h"
#include "support/localserver.h"
#include "support/testmain.h"
#include "support/testpaths.h"
#include "support/tinyproxy.h"

#include <httplib.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace torrelin;
using namespace std::chrono_literals;

namespace {

// Returns the error by value, so a test can look at both kind() and message(). A request that
// succeeds comes back as kind other with the text "no failure", so an expectation of timeout,
// socket, protocol or tls does not pass by accident. Exceptions other than HttpError go on to the
// caller.
HttpError failureOf(HttpClient& client, const QString& url) {
    try {
        test::runTask(client.get(QUrl(url)), 10s);
    } catch (const HttpError& e) {
        return e;
    }
    return HttpError(HttpErrorKind::other, QStringLiteral("no failure"));
}

} // namespace

class HttpTest : public QObject {
    Q_OBJECT

    test::LocalServer _http;
    test::LocalServer _other; // another origin: another port
    // Valid only once initTestCase has started the servers, since the address includes the port.
    QString _base;

private slots:
    // Qt Test calls this once, before the first test. Routes are registered before start(), so no
    // request can meet a half-filled table. Some handlers capture this, which holds because the
    // servers are members of the same object.
    void initTestCase() {
        auto& s = _http.server();
        // Puts two request headers into the body, so one body comparison proves that both were
        // sent.
        s.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hello " + req.get_header_value("User-Agent") + " " +
                                req.get_header_value("x-hwid"),
                            "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
        // Points at itself, so only the client's own redirect limit can end the chain.
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // httplib writes the response after the handler returns, so while this one stalls the
        // client has not even a status line.
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            _http.stall(5s);
            res.set_content("late", "text/plain");
        });
        // The counterpart of "/stall": the headers and five bytes go out at once, then the body
        // falls silent. The offset counts the bytes already sent, so the first call sees 0 and the
        // second sees 5 and stalls before ending the body.
        s.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("first", 5);
                    return true;
                }
                _http.stall(5s);
                sink.done();
                return true;
            });
        });
        // Far larger than the 100,000 bytes at which the streaming test stops reading, so an early
        // stop can be told from a complete download.
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2'000'000, 'x'), "application/octet-stream");
        });
        // Redirects to the "to" query; "/hop/N" takes N redirects to reach "/echo".
        s.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("to"));
        });
        // For "/hop/3" the chain is /hop/2, /hop/1, /echo: three redirects. The step from 1 goes
        // to "/echo" instead of to "/hop/0".
        s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left > 1 ? "/hop/" + std::to_string(left - 1) : "/echo");
        });
        // Lists the headers that arrived, in the order of the names below and not in the order
        // they were sent, so the body can be compared as one string. A header that was not sent
        // leaves no trace, which is how the redirect test sees that it was dropped.
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            for (const char* name : {"User-Agent", "accept", "authorization", "cookie", "x-hwid", "x-hwid-hw",
                                     "x-device-os", "x-device-model"}) {
                if (req.has_header(name)) {
                    out += std::string(out.empty() ? "" : " ") + name + "=" + req.get_header_value(name);
                }
            }
            res.set_content(out, "text/plain");
        };
        s.Get("/echo", echo);
        // The same handler on both servers makes the answers of the two origins directly
        // comparable.
        _other.server().Get("/echo", echo);
        _http.start();
        _other.start();
        _base = _http.base();
    }

    void answerCarriesStatusBodyAndOurHeaders() {
        HttpOptions options(10s);
        options.userAgent = QStringLiteral("Torrelin/test");
        options.headers = {{QStringLiteral("x-hwid"), QStringLiteral("abc")}};
        HttpClient client(options);
        const auto r = test::runTask(client.get(QUrl(_base + "/ok")));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("hello Torrelin/test abc"));
        // An HTTP error status is an answer, not a failure.
        QCOMPARE(test::runTask(client.get(QUrl(_base + "/missing"))).status, 404);
    }

    void headersKeepTheOrderTheServerSent() {
        // httplib sorts its headers, so a raw responder sends them out of order on purpose.
        QTcpServer raw;
        // Port 0 lets the system choose a free port, which serverPort() then reports.
        QVERIFY(raw.listen(QHostAddress::LocalHost, 0));
        // These slots run in the test's own thread, so the answer is sent only while runTask keeps
        // the event loop turning.
        connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
            auto* socket = raw.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nX-Zeta: 1\r\nX-Alpha: 2\r\nContent-Length: 2\r\n\r\nok");
                // disconnectFromHost sends the pending bytes before it closes, so the answer is
                // not cut short.
                socket->disconnectFromHost();
            });
        });
        HttpClient client(HttpOptions(10s));
        const auto r =
            test::runTask(client.get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(raw.serverPort()))));
        QStringList names;
        for (const auto& [name, value] : r.headers) {
            // The server sends "X-Zeta" and the client is expected to report "x-zeta", hence the
            // lower-case prefix. The filter also leaves out Content-Length.
            if (name.startsWith(QStringLiteral("x-"))) {
                names << name + u'=' + value;
            }
        }
        QCOMPARE(names, (QStringList{"x-zeta=1", "x-alpha=2"}));
    }

    void redirectsFollowedOrHandedBack() {
        HttpClient automatic(HttpOptions(10s));
        const auto followed = test::runTask(automatic.get(QUrl(_base + "/redirect")));
        QCOMPARE(followed.status, 200);
        // The answer's url is the address that finally answered, not the one asked for.
        QCOMPARE(followed.url.path(), QStringLiteral("/ok"));

        HttpOptions manual(10s);
        // With following turned off the 302 itself is the answer. The server sends the relative
        // "/ok", and location() must give it back as an absolute address.
        manual.followRedirects = false;
        HttpClient client(manual);
        const auto handed = test::runTask(client.get(QUrl(_base + "/redirect")));
        QCOMPARE(handed.status, 302);
        QCOMPARE(handed.location(), std::optional<QUrl>(QUrl(_base + "/ok")));
    }

    // A hop to another origin carries the user agent and the plain headers, never the
    // credentials or the device ids; one inside the origin carries everything.
    void redirectHeadersFollowTheOrigin_data() {
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QString>("seen");
        // The order is that of the name list in the echo handler; a new header has to be added in
        // both places.
        const QString all = QStringLiteral("User-Agent=Torrelin/test accept=application/json "
                                           "authorization=Bearer KEY cookie=tq_session=S x-hwid=H1 "
                                           "x-hwid-hw=H2 x-device-os=Windows 10 x-device-model=PC");
        QTest::newRow("same origin") << false << all;
        QTest::newRow("other origin")
            << true << QStringLiteral("User-Agent=Torrelin/test accept=application/json");
    }
    void redirectHeadersFollowTheOrigin() {
        QFETCH(bool, otherOrigin);
        QFETCH(QString, seen);
        HttpOptions options(10s);
        options.userAgent = QStringLiteral("Torrelin/test");
        options.headers = {{QStringLiteral("accept"), QStringLiteral("application/json")},
                           {QStringLiteral("authorization"), QStringLiteral("Bearer KEY")},
                           {QStringLiteral("cookie"), QStringLiteral("tq_session=S")},
                           {QStringLiteral("x-hwid"), QStringLiteral("H1")},
                           {QStringLiteral("x-hwid-hw"), QStringLiteral("H2")},
                           {QStringLiteral("x-device-os"), QStringLiteral("Windows 10")},
                           {QStringLiteral("x-device-model"), QStringLiteral("PC")}};
        HttpClient client(options);
        // The second server differs by its port, which is enough to make it another origin.
        const QString target = (otherOrigin ? _other.base() : _base) + QStringLiteral("/echo");
        QUrl url(_base + QStringLiteral("/to"));
        // Encoded so that the colons and slashes of the target stay inside one query value;
        // httplib decodes it before the "/to" handler reads it.
        url.setQuery(QStringLiteral("to=") + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        const auto r = test::runTask(client.get(url));
        QCOMPARE(r.status, 200);
        QCOMPARE(QString::fromUtf8(r.body), seen);
        // Shows that the hop was really made and which server wrote the body.
        QCOMPARE(r.url, QUrl(target));
    }

    // Checks the default limit on both sides of its edge: "/hop/5" needs exactly five redirects
    // and reaches "/echo", while "/hop/6" needs a sixth and fails as a protocol error.
    void fiveRedirectsAtMost() {
        HttpClient client(HttpOptions(10s));
        QCOMPARE(test::runTask(client.get(QUrl(_base + QStringLiteral("/hop/5")))).url.path(),
                 QStringLiteral("/echo"));
        QCOMPARE(int(failureOf(client, _base + QStringLiteral("/hop/6")).kind()),
                 int(HttpErrorKind::protocol));
    }

    // The first column doubles as the path on the shared server for "stall", "trickle" and "loop";
    // "refused" and "closed" are set up in the test body instead.
    void errorClasses_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("kind");
        QTest::newRow("stalled headers") << "stall" << int(HttpErrorKind::timeout);
        QTest::newRow("silent body") << "trickle" << int(HttpErrorKind::timeout);
        QTest::newRow("refused port") << "refused" << int(HttpErrorKind::socket);
        QTest::newRow("redirect loop") << "loop" << int(HttpErrorKind::protocol);
        QTest::newRow("closed client") << "closed" << int(HttpErrorKind::other);
    }
    void errorClasses() {
        QFETCH(QString, what);
        QFETCH(int, kind);
        HttpOptions options(10s);
        // Both limits are far below the 10 s allowed for the exchange and the 5 s stall of the
        // server, so a timeout here has to come from one of them.
        options.stageTimeout = 300ms;
        options.bodyTimeout = 300ms;
        options.maxRedirects = 3;
        HttpClient client(options);
        QString url = _base + "/" + what;
        if (what == "refused") {
            // Takes a free port and gives it up again, which leaves an address where nothing
            // listens and the connection is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            url = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
            probe.close();
        } else if (what == "closed") {
            client.close();
            url = _base + "/ok";
        }
        QElapsedTimer clock;
        clock.start();
        const auto error = failureOf(client, url);
        QCOMPARE(int(error.kind()), kind);
        // 4 s lies below the server's 5 s stall, so a client that merely waited for the server
        // would be caught.
        QVERIFY2(clock.elapsed() < 4000, "a bounded exchange outlived its bound");
        if (what == "refused") {
            QVERIFY2(error.message().contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                     qPrintable(error.message()));
        }
    }

    void wholeExchangeBoundCutsATrickle() {
        // Only the overall limit is shortened here. The headers and the first bytes arrive at
        // once, so it runs out while the body is being read.
        HttpOptions options(300ms);
        HttpClient client(options);
        QCOMPARE(int(failureOf(client, _base + "/trickle").kind()), int(HttpErrorKind::timeout));
    }

    void answerKeptWhenItsBodyOutlivesTheBound_data() {
        QTest::addColumn<bool>("bodyBound");
        QTest::newRow("body limit") << true;
        QTest::newRow("whole-exchange limit") << false;
    }
    void answerKeptWhenItsBodyOutlivesTheBound() {
        // The status came in time; the body that never ends does not undo it.
        QFETCH(bool, bodyBound);
        // The row chooses which limit runs out: 300 ms for the body within a 10 s exchange, or 300
        // ms for the whole exchange.
        HttpOptions options(bodyBound ? 10s : 300ms);
        if (bodyBound) {
            options.bodyTimeout = 300ms;
        }
        // Turns the timeout into a normal return with timedOut set; without it the same route
        // throws, as the test above expects.
        options.answerOnTimeout = true;
        HttpClient client(options);
        const auto r = test::runTask(client.get(QUrl(_base + "/trickle")));
        QCOMPARE(r.status, 200);
        QVERIFY(r.timedOut);

        // Without headers there is no answer to keep.
        HttpOptions early(300ms);
        early.answerOnTimeout = true;
        HttpClient stalled(early);
        QCOMPARE(int(failureOf(stalled, _base + "/stall").kind()), int(HttpErrorKind::timeout));
    }

    void untrustedCertificateIsTls() {
        QTemporaryDir dir;
        const QString key = dir.filePath("key.pem");
        const QString cert = dir.filePath("cert.pem");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        openssl.setStandardErrorFile(QProcess::nullDevice());
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                       "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        // waitForFinished also returns false when the program could not be started, so a machine
        // without openssl skips the test instead of failing it.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            QSKIP("openssl is not available to make a certificate");
        }
        test::LocalTlsServer tls(cert.toStdString().c_str(), key.toStdString().c_str());
        tls.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("tls", "text/plain");
        });
        tls.start();
        HttpClient client(HttpOptions(10s));
        QCOMPARE(int(failureOf(client, tls.base("https") + "/ok").kind()), int(HttpErrorKind::tls));

        // Trusting it as a root makes the same exchange succeed.
        HttpOptions trusting(10s);
        trusting.caCertificates = QSslCertificate::fromPath(cert);
        HttpClient trusted(trusting);
        QCOMPARE(test::runTask(trusted.get(QUrl(tls.base("https") + "/ok"))).body, QByteArray("tls"));
    }

    // A program that ends while a request is in flight (here a TLS handshake the server stalls)
    // ends the request and its network thread with the application object. Left to the
    // process's exit, the thread was still in the handshake while OpenSSL was torn down.
    void requestInFlightEndsWithTheApplication() {
        QTcpServer stalling; // accepts and never answers
        QVERIFY(stalling.listen(QHostAddress::LocalHost, 0));
        QProcess program;
        // A separate process, because the end of the application object is what is being tested
        // and this test still needs its own.
        program.start(QStringLiteral(TORRELIN_FIXTURE_BIN_DIR "/http-exit" TORRELIN_EXE_SUFFIX),
                      {QStringLiteral("https://127.0.0.1:%1/").arg(stalling.serverPort())});
        QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));
        // The connection proves that the request is under way before the program is told to quit.
        QVERIFY(stalling.waitForNewConnection(30000));
        QTcpSocket* handshake = stalling.nextPendingConnection();
        program.write("quit\n");
        QByteArray said;
        // Output can arrive in pieces, so it is collected until the word is complete. The loop
        // also ends when nothing comes for 30 s or the program dies, and the check after it then
        // shows what was said.
        while (!said.contains("gone") && program.waitForReadyRead(30000)) {
            said += program.readAllStandardOutput();
        }
        QVERIFY2(said.contains("gone"), said.constData());
        // The program waits for the end of its input, so only its own teardown can close this.
        QVERIFY2(
            QTest::qWaitFor([&] { return handshake->state() == QAbstractSocket::UnconnectedState; }, 20000),
            "the request outlived the application object");
        // Closing its input lets the program finish; the exit checks then catch a crash during the
        // last teardown.
        program.closeWriteChannel();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void requestGoesThroughTheLocalProxy() {
        test::TinyProxy proxy;
        HttpOptions options(10s);
        options.proxyPort = proxy.port();
        HttpClient client(options);
        QCOMPARE(options.proxyText(), QStringLiteral("PROXY 127.0.0.1:%1").arg(proxy.port()));
        const auto r = test::runTask(client.get(QUrl(_base + "/ok")));
        QCOMPARE(r.status, 200);
        // A request line with the full address is the form used towards a proxy; a direct request
        // would carry only "/ok". The list also shows that exactly one request passed through.
        QCOMPARE(proxy.requestLines(), QStringList{QStringLiteral("GET %1/ok HTTP/1.1").arg(_base)});
    }

    void bodyStreamsInChunksAndStopsWhenTheReaderSaysSo() {
        HttpClient client(HttpOptions(10s));
        qint64 seen = 0;
        // The return value says whether to go on: the first chunk that brings the total to 100,000
        // or more ends the transfer. Chunks go to the reader alone, so the answer's own body stays
        // empty.
        const auto r = test::runTask(client.get(QUrl(_base + "/big"), [&](const QByteArray& chunk) {
            seen += chunk.size();
            return seen < 100'000;
        }));
        QVERIFY(r.stopped);
        QVERIFY(seen >= 100'000);
        QVERIFY(seen < 2'000'000);
        QVERIFY(r.body.isEmpty());
    }
};

TORRELIN_TEST_MAIN(HttpTest)
#include "http.moc"
