// The secret service's form of the credential store, through libsecret. Kept apart from every Qt
// header: GLib's headers use names that Qt defines as macros.
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "credential_store.h"

namespace pliantora::ai {
namespace {

constexpr char kStoreFailed[] = "无法把密钥存入系统密钥环：";
constexpr char kLookupFailed[] = "无法读取系统密钥环：";
constexpr char kClearFailed[] = "无法从系统密钥环删除密钥：";
constexpr char kItemLabel[] = "Pliantora AI 密钥";
constexpr char kSecretsName[] = "org.freedesktop.secrets";

const SecretSchema* schema() {
  static const SecretSchema s = {"com.pliantora.studio.AiCredential",
                                 SECRET_SCHEMA_NONE,
                                 {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

/// The failure's text: ours, then the service's description (which never holds the secret).
Err failure(const char* ours, const Error& error) { return Err{std::string(ours) + (error ? error->message : "")}; }

Status store(std::string_view record) {
  std::string text(record);  // the call wants a terminated text
  GError* raw = nullptr;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, text.c_str(), nullptr,
                                               &raw, "kind", "ai-credential", nullptr);
  wipe(text);
  Error error(raw);
  if (!stored || error) return failure(kStoreFailed, error);
  return {};
}

/// The session bus to ask, as an address; empty when the environment names none.
std::string session_bus_address() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

/// The session bus on which a secret service runs now, or nothing.
std::string bus_with_secret_service() {
  std::string address = session_bus_address();
  if (address.empty()) return {};
  GError* raw = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  Error error(raw);
  if (!bus) return {};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned ? address : std::string();
}

}  // namespace

Status SecretServiceCredentialStore::save(std::string_view record) {
  if (auto stored = store(record); !stored) return stored;
  // An older record in the file would otherwise be taken for a newer one at the next load.
  return file_.erase();
}

Result<std::optional<Secret>> SecretServiceCredentialStore::load() {
  // A record the file form kept moves into the keyring; the file goes once the keyring holds it.
  if (auto kept = file_.load(); kept && kept.value()) {
    if (store(kept.value()->str())) (void)file_.erase();
    return kept;
  }
  GError* raw = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "kind", "ai-credential", nullptr);
  Error error(raw);
  if (error) return failure(kLookupFailed, error);
  if (!found) return std::optional<Secret>();
  std::optional<Secret> record{Secret{std::string(found)}};
  secret_password_free(found);  // overwrites it first
  return record;
}

Status SecretServiceCredentialStore::erase() {
  GError* raw = nullptr;
  secret_password_clear_sync(schema(), nullptr, &raw, "kind", "ai-credential", nullptr);
  Error error(raw);
  if (error) return failure(kClearFailed, error);
  return file_.erase();
}

std::unique_ptr<CredentialStore> system_credential_store(const std::string& folder) {
  std::string bus = bus_with_secret_service();
  if (bus.empty()) return std::make_unique<FileCredentialStore>(folder);
  // libsecret finds the bus through the environment: the one just asked, never one it would start.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  return std::make_unique<SecretServiceCredentialStore>(folder);
}

}  // namespace pliantora::ai
