#include "keychainsecretstore.h"

#include "platform/keychainerror.h"

#include <libsecret/secret.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Items are addressed by the schema name plus "service" and "account", like a generic password.
// The Secret Service API is called directly rather than through secret_password_*(), whose backend
// may be switched to a file by the environment: a secret goes to the keyring or nowhere.
const SecretSchema *schema()
{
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

struct ValueUnref
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ItemListFree
{
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

/// The attribute table of one item; owns the UTF-8 texts the table points at.
class Attributes
{
public:
    Attributes(const QString &service, const QString &account)
        : m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

/// Throws the GLib error as a KeychainError (and frees it) when there is one.
void throwIfFailed(GError *error)
{
    if (!error)
        return;
    // "GDBus.Error:org.freedesktop.Secret.Error.IsLocked: …" reads better without the D-Bus name.
    g_dbus_error_strip_remote_error(error);
    KeychainError failure(error->code, QString::fromUtf8(error->message));
    g_error_free(error);
    throw failure;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
{ }

std::optional<QString> KeychainSecretStore::read(const QString &account)
{
    const Attributes attributes(m_service, account);
    GError *error = nullptr;
    const ValuePtr value(secret_service_lookup_sync(nullptr, schema(), attributes.table(), nullptr, &error));
    throwIfFailed(error);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return std::nullopt;
    return QString::fromUtf8(bytes, static_cast<qsizetype>(length));
}

void KeychainSecretStore::write(const QString &value, const QString &account)
{
    const Attributes attributes(m_service, account);
    QByteArray bytes = value.toUtf8();
    const ValuePtr secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    bytes.fill('\0');

    // An existing item only gets new data: its label and everything else stay as they are.
    GError *error = nullptr;
    const ItemListPtr found(secret_service_search_sync(nullptr, schema(), attributes.table(),
                                                       SECRET_SEARCH_UNLOCK, nullptr, &error));
    throwIfFailed(error);
    if (found) {
        secret_item_set_secret_sync(static_cast<SecretItem *>(found->data), secret.get(), nullptr, &error);
        throwIfFailed(error);
        return;
    }

    const QByteArray label = (u"Arklet: "_s + account).toUtf8();
    secret_service_store_sync(nullptr, schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                              label.constData(), secret.get(), nullptr, &error);
    throwIfFailed(error);
}

void KeychainSecretStore::remove(const QString &account)
{
    const Attributes attributes(m_service, account);
    GError *error = nullptr;
    // Returns false when nothing matched, which is not a failure.
    secret_service_clear_sync(nullptr, schema(), attributes.table(), nullptr, &error);
    throwIfFailed(error);
}

} // namespace arklet
