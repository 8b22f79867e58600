// Runs the fake Dropbox server until it is stopped, and prints its two addresses as the
// Info.json keys they stand for, one per line:
//   DropboxAPIHost=http://127.0.0.1:<port>
//   DropboxContentHost=http://127.0.0.1:<port>
//   DropboxWebHost=http://127.0.0.1:<port>
// The web host's sign-in page approves at once and redirects to db-<app key>://2/token.
// Stored files live in a temporary folder below TMPDIR and go when the server ends.
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
volatile std::sig_atomic_t stopRequested = 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Fake Dropbox API server on 127.0.0.1"_s);
    parser.addHelpOption();
    const QCommandLineOption apiPort(u"api-port"_s, u"Port of the API host (0: any free one)."_s, u"port"_s,
                                     u"0"_s);
    const QCommandLineOption contentPort(u"content-port"_s, u"Port of the content host (0: any free one)."_s,
                                         u"port"_s, u"0"_s);
    const QCommandLineOption token(u"token"_s, u"The access token to accept."_s, u"token"_s,
                                   u"test-access-token"_s);
    const QCommandLineOption appKey(u"app-key"_s, u"The Dropbox app key that may sign in."_s, u"key"_s,
                                    u"test-app-key"_s);
    const QCommandLineOption chunked(u"chunked-downloads"_s, u"Send downloads without a Content-Length."_s);
    parser.addOptions({apiPort, contentPort, token, appKey, chunked});
    parser.process(app);

    arklet::test::FakeDropboxServer server;
    server.setAccessToken(parser.value(token));
    server.oauth().setAppKey(parser.value(appKey));
    if (parser.isSet(chunked))
        server.setDownloadBodyLength(arklet::test::FakeDropboxServer::BodyLength::chunked);
    if (!server.listen(parser.value(apiPort).toUShort(), parser.value(contentPort).toUShort())) {
        std::fprintf(stderr, "fakedropboxserver: cannot listen on the given ports\n");
        return 1;
    }
    // SIGTERM/SIGINT end the event loop normally, so the temporary folder is removed.
    for (const int signal : {SIGTERM, SIGINT})
        std::signal(signal, [](int) { stopRequested = 1; });
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &app, [] {
        if (stopRequested)
            QCoreApplication::quit();
    });
    stopCheck.start(100);
    std::printf("DropboxAPIHost=%s\nDropboxContentHost=%s\nDropboxWebHost=%s\n",
                qPrintable(server.apiUrl().toString()), qPrintable(server.contentUrl().toString()),
                qPrintable(server.apiUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
