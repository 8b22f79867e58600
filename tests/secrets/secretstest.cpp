/*
 * Tests a keychain-backed secret store against a live Secret Service keyring through libsecret,
 * checking each store result against what the keyring itself holds. The keyring is searched with
 * the same two-attribute schema the store uses. The helper functions wrap libsecret calls, copy
 * their results into Qt types and free the GLib memory they receive. The same binary also runs as
 * a child process. When `main` finds the child variable set, it runs every store operation with no
 * reachable session bus and prints one line per operation.
 * `unreachableServiceFailsWithoutFallback` then parses those lines.
 */
#include "platform/keychainerror.h"
#include "platform/keychainsecretstore.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cstdio>
#include <libsecret/secret.h>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {

// Set in the child process that runs without any reachable Secret Service.
constexpr auto unreachableChildVariable = "ARKLET_SECRETS_UNREACHABLE_CHILD";

// The item address the store uses; other programs (and later versions) find the token by it.
const SecretSchema *schema()
{
    // Built once on first use. `result{}` zero-fills the struct, so the attribute slots after the
    // second keep a null name, which ends the attribute list for libsecret.
    static const SecretSchema instance = [] {
        SecretSchema result{};
        result.name = "org.arklet.Secret";
        result.flags = SECRET_SCHEMA_NONE;
        result.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        result.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return result;
    }();
    return &instance;
}

// Takes ownership of `error`. The message is copied into a QString before `g_error_free` releases
// it.
QString takeError(GError *error)
{
    const auto text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

/// The keyring's own view of the items stored under service and account.
class KeyringItems
{
public:
    // The attribute table borrows pointers into the two local byte arrays and the literal keys. It
    // has no destroy functions, so unref frees none of them. It is released before the arrays go
    // out of scope.
    KeyringItems(const QString &service, const QString &account)
    {
        const auto serviceUtf8 = service.toUtf8();
        const auto accountUtf8 = account.toUtf8();
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char *>("service"),
                            const_cast<char *>(serviceUtf8.constData()));
        g_hash_table_insert(attributes, const_cast<char *>("account"),
                            const_cast<char *>(accountUtf8.constData()));
        GError *error = nullptr;
        // A null service means libsecret's default service. SECRET_SEARCH_ALL returns every match
        // rather than the first, so `count()` can reveal duplicate items. On failure the list
        // stays null, so `count()` is 0 and `first()` is null.
        m_items
            = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error)
            m_error = takeError(error);
    }
    // The list holds one reference per item, dropped here. Copying is deleted because two copies
    // would unref the same items twice.
    ~KeyringItems() { g_list_free_full(m_items, g_object_unref); }
    KeyringItems(const KeyringItems &) = delete;
    KeyringItems &operator=(const KeyringItems &) = delete;

    QString error() const { return m_error; }
    int count() const { return static_cast<int>(g_list_length(m_items)); }
    SecretItem *first() const { return m_items ? static_cast<SecretItem *>(m_items->data) : nullptr; }

private:
    GList *m_items = nullptr;
    QString m_error;
};

// `secret_item_get_label` hands back a new string, which is freed once copied.
QString label(SecretItem *item)
{
    gchar *text = secret_item_get_label(item);
    const auto result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// Copies every attribute the keyring reports, not only the schema's, so a comparison with an exact
// map also catches extra attributes. The table comes with its own reference, dropped after the
// copy.
QMap<QString, QString> attributesOf(SecretItem *item)
{
    QMap<QString, QString> result;
    GHashTable *table = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value))
        result.insert(QString::fromUtf8(static_cast<const char *>(key)),
                      QString::fromUtf8(static_cast<const char *>(value)));
    g_hash_table_unref(table);
    return result;
}

// An item's D-Bus object path lies under its collection's path, which `writeReadRemove` relies on
// to check which collection holds the item.
QString objectPath(SecretItem *item)
{
    return QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)));
}

/// The object path of the collection behind the "default" alias, or an empty text.
QString defaultCollectionPath()
{
    // Each failure path frees its error and returns an empty text, which `initTestCase` reads as
    // "no default collection".
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    // The alias lookup can succeed and still find no collection, which is why the null check below
    // is separate from the error check.
    SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (error) {
        g_error_free(error);
        return {};
    }
    if (!collection)
        return {};
    const auto path = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)));
    g_object_unref(collection);
    return path;
}

/// Stores raw bytes as another program might, bypassing the store's UTF-8 encoding.
QString storeRawBytes(const QString &service, const QString &account, const QByteArray &bytes)
{
    // Uses the same borrowed attribute table as `KeyringItems`, with the label "raw". Returns an
    // empty text on success and the libsecret message on failure.
    GError *error = nullptr;
    const auto serviceUtf8 = service.toUtf8();
    const auto accountUtf8 = account.toUtf8();
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char *>("service"),
                        const_cast<char *>(serviceUtf8.constData()));
    g_hash_table_insert(attributes, const_cast<char *>("account"),
                        const_cast<char *>(accountUtf8.constData()));
    secret_service_store_sync(nullptr, schema(), attributes, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                              &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    return error ? takeError(error) : QString();
}

/// Runs every operation with no Secret Service reachable; prints one line per operation.
int runUnreachableChild()
{
    // The order of the three operations is the order in which the parent expects the printed
    // lines.
    KeychainSecretStore store(u"org.arklet.Test.Unreachable"_s);
    const std::pair<const char *, std::function<void()>> operations[] = {
        // Writing first: a store that fell back to a file would have nothing cached to stop it.
        {"write", [&] { store.write(u"not-a-real-secret"_s, u"account"_s); }},
        {"read", [&] { store.read(u"account"_s); }},
        {"delete", [&] { store.remove(u"account"_s); }},
    };
    // Each operation gets its own try, so one failure still lets the later ones run. Non-keychain
    // exceptions get an "other exception" prefix, which fails the parent's "Keychain error: "
    // check. The child always returns 0, so the parent's exit-code check only catches crashes.
    for (const auto &[name, operation] : operations) {
        try {
            operation();
            std::printf("%s|succeeded\n", name);
        } catch (const KeychainError &error) {
            std::printf("%s|%s\n", name, error.description().toUtf8().constData());
        } catch (const std::exception &error) {
            std::printf("%s|other exception: %s\n", name, error.what());
        }
    }
    return 0;
}

} // namespace

class SecretsTest : public QObject
{
    Q_OBJECT

    // Fresh names per run, so a keyring that survives a run cannot satisfy a later one.
    const QString m_service = u"org.arklet.Test."_s + QUuid::createUuid().toString(QUuid::WithoutBraces);

private Q_SLOTS:
    void initTestCase()
    {
        // Failing here stops the whole run, since every later test writes to the default
        // collection.
        QVERIFY2(!defaultCollectionPath().isEmpty(), "the test keyring has no default collection");
    }

    // An absent account reads as nullopt. Removing it raises nothing and leaves no item behind.
    void absentAccountIsNoError()
    {
        KeychainSecretStore store(m_service);
        QCOMPARE(store.service(), m_service);
        QCOMPARE(store.read(u"absent"_s), std::nullopt);
        store.remove(u"absent"_s);
        QCOMPARE(store.read(u"absent"_s), std::nullopt);
        QCOMPARE(KeyringItems(m_service, u"absent"_s).count(), 0);
    }

    // The rows cover an escaped quote and a trailing newline, characters outside the Basic
    // Multilingual Plane, and surrounding whitespace. They also cover an empty text, which must
    // read back as a present empty value rather than nullopt.
    void writeReadRemove_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << u"ghu_0123456789abcdefABCDEF"_s;
        QTest::newRow("JSON record")
            << u"{\"accessToken\":\"a\\\"b\",\"expiresAt\":\"2025-01-01T00:00:00Z\"}\n"_s;
        QTest::newRow("non-ASCII") << u"Grüße ✓ 😀 секрет"_s;
        QTest::newRow("surrounding blanks kept") << u"  spaced\t"_s;
        QTest::newRow("empty") << QString();
    }

    void writeReadRemove()
    {
        QFETCH(QString, value);
        // One account per data row, so rows never share an item.
        const auto account = u"account-"_s + QString::fromLatin1(QTest::currentDataTag());
        KeychainSecretStore store(m_service);

        store.write(value, account);
        QCOMPARE(store.read(account), std::optional(value));

        const KeyringItems items(m_service, account);
        QCOMPARE(items.error(), QString());
        QCOMPARE(items.count(), 1);
        // Appending '/' makes the check require a child of the default collection, not just a path
        // that shares its prefix.
        QVERIFY2(objectPath(items.first()).startsWith(defaultCollectionPath() + u'/'),
                 qPrintable(objectPath(items.first())));
        // An exact map, so the store may add no attributes beyond the schema's two and the schema
        // name that the keyring reports.
        const QMap<QString, QString> expected{
            {u"xdg:schema"_s, u"org.arklet.Secret"_s}, {u"service"_s, m_service}, {u"account"_s, account}};
        QCOMPARE(attributesOf(items.first()), expected);

        store.remove(account);
        QCOMPARE(store.read(account), std::nullopt);
        QCOMPARE(KeyringItems(m_service, account).count(), 0);
    }

    // A second write must update the secret of the existing item rather than create a new one. The
    // object path and the user's label therefore both survive.
    void writeAgainReplacesOnlyTheSecret()
    {
        const auto account = u"replaced"_s;
        KeychainSecretStore store(m_service);
        store.write(u"first"_s, account);
        QString path;
        {
            // Scoped so this search releases its item references before the second write.
            const KeyringItems items(m_service, account);
            QCOMPARE(items.count(), 1);
            path = objectPath(items.first());
            // As if the user renamed the item in a keyring manager.
            GError *error = nullptr;
            QVERIFY(secret_item_set_label_sync(items.first(), "Renamed by the user", nullptr, &error));
            // Routing the error through `takeError` frees it and shows the message if the rename
            // failed.
            QCOMPARE(error ? takeError(error) : QString(), QString());
        }

        store.write(u"second"_s, account);
        QCOMPARE(store.read(account), std::optional(u"second"_s));
        const KeyringItems items(m_service, account);
        QCOMPARE(items.count(), 1);
        QCOMPARE(objectPath(items.first()), path);
        QCOMPARE(label(items.first()), u"Renamed by the user"_s);
        store.remove(account);
    }

    // Two services share the account name "token". Each read and remove must touch only its own
    // service's item.
    void servicesAndAccountsAreSeparate()
    {
        KeychainSecretStore first(m_service + u".first"_s);
        KeychainSecretStore second(m_service + u".second"_s);
        first.write(u"first-token"_s, u"token"_s);
        second.write(u"second-token"_s, u"token"_s);
        first.write(u"first-other"_s, u"other"_s);

        QCOMPARE(first.read(u"token"_s), std::optional(u"first-token"_s));
        QCOMPARE(second.read(u"token"_s), std::optional(u"second-token"_s));
        QCOMPARE(second.read(u"other"_s), std::nullopt);

        first.remove(u"token"_s);
        QCOMPARE(first.read(u"token"_s), std::nullopt);
        QCOMPARE(second.read(u"token"_s), std::optional(u"second-token"_s));
        QCOMPARE(first.read(u"other"_s), std::optional(u"first-other"_s));

        second.remove(u"token"_s);
        first.remove(u"other"_s);
    }

    // Bytes written by another program that are not UTF-8 read as absent. `remove` still deletes
    // the item, so the keyring ends empty.
    void invalidUtf8ReadsAsAbsent()
    {
        const auto account = u"binary"_s;
        QCOMPARE(storeRawBytes(m_service, account, QByteArray("\xff\xfe not UTF-8")), QString());
        KeychainSecretStore store(m_service);
        QCOMPARE(store.read(account), std::nullopt);
        store.remove(account);
        QCOMPARE(KeyringItems(m_service, account).count(), 0);
    }

    // A null or whitespace-only message falls back to "error code N", and a negative code is kept
    // as is.
    void keychainErrorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("description");
        QTest::newRow("system message") << 2 << u"Cannot create an item in a locked collection"_s
                                        << u"Keychain error: Cannot create an item in a locked collection"_s;
        QTest::newRow("no message") << -25 << QString() << u"Keychain error: error code -25"_s;
        QTest::newRow("blank message") << 7 << u"  "_s << u"Keychain error: error code 7"_s;
    }

    void keychainErrorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, description);
        const KeychainError error(code, message);
        QCOMPARE(error.description(), description);
        QCOMPARE(QString::fromUtf8(error.what()), description);
        QCOMPARE(error.code(), code);
    }

    // Equality looks only at the code; the message is ignored.
    void keychainErrorsCompareByCode()
    {
        QVERIFY(KeychainError(5, u"one"_s) == KeychainError(5, u"other"_s));
        QVERIFY(!(KeychainError(5, u"one"_s) == KeychainError(6, u"one"_s)));
    }

    // The child gets a session bus address that points at a socket path that does not exist in the
    // scratch folder. HOME and the XDG folders point into the scratch folder. Any file a fallback
    // might write then lands where the test scans afterwards.
    void unreachableServiceFailsWithoutFallback()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString home = scratch.filePath(u"home"_s);
        QVERIFY(QDir().mkpath(home));

        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(unreachableChildVariable), u"1"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s,
                           u"unix:path="_s + scratch.filePath(u"no-such-bus"_s));
        environment.insert(u"HOME"_s, home);
        environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
        // libsecret's own file backend, which a store must never switch to.
        environment.insert(u"SECRET_BACKEND"_s, u"file"_s);
        environment.insert(u"SECRET_FILE_TEST_PATH"_s, home + u"/file.keyring"_s);
        environment.insert(u"SECRET_FILE_TEST_PASSWORD"_s, u"file-backend-password"_s);
        environment.remove(u"DISPLAY"_s);

        QProcess child;
        child.setProcessEnvironment(environment);
        // Starts this same binary without arguments; `main` sees the child variable and runs
        // `runUnreachableChild`.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // Only a guard against a hang: a refused connection fails at once, a stuck call after the D-Bus
        // time-out.
        QVERIFY2(child.waitForFinished(120'000), "the keyring operations hung");
        // Standard error is read before the checks so that a nonzero exit shows it in the failure
        // message.
        const auto errors = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(errors));

        // Exactly three lines are expected, each of the form "name|description", in write, read,
        // delete order.
        const auto lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QStringList names{u"write"_s, u"read"_s, u"delete"_s};
        for (int i = 0; i < 3; ++i) {
            const auto parts = lines.at(i).split(u'|');
            // `value` returns an empty text for a missing part, so a line without '|' fails the
            // comparison instead of indexing past the end.
            QCOMPARE(parts.value(0), names.at(i));
            const auto description = parts.value(1);
            QVERIFY2(description.startsWith(u"Keychain error: "_s), qPrintable(lines.at(i)));
            // The reason comes from the system: the bus could not be reached.
            QVERIFY2(description.contains(u"connect"_s, Qt::CaseInsensitive), qPrintable(lines.at(i)));
        }

        // Counts files only, including hidden ones in every subfolder. Empty folders do not count,
        // and the `home` folder itself exists from the start.
        QStringList files;
        QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        QCOMPARE(files, QStringList());
    }
};

// The application object exists before either branch. The child branch is checked first, so the
// child never runs the test slots.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(unreachableChildVariable))
        return runUnreachableChild();
    SecretsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "secretstest.moc"
