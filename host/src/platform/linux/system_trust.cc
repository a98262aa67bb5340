#include "platform/linux/system_trust.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/linux/glib_handles.h"

// The system's trust store, read from its PEM bundle for each verification
// and dropped after it. GLib's own default database holds the same
// certificates parsed (about 4 MB of heap) for the life of the process from
// the first TLS connection on, even for connections given another database.
typedef struct {
  GTlsDatabase parent_instance;
  gchar* bundle;
} KinoraBundleTlsDatabase;

typedef struct {
  GTlsDatabaseClass parent_class;
} KinoraBundleTlsDatabaseClass;

G_DEFINE_TYPE(KinoraBundleTlsDatabase, kinora_bundle_tls_database, G_TYPE_TLS_DATABASE)

static GTlsCertificateFlags kinora_bundle_verify_chain(GTlsDatabase* db, GTlsCertificate* chain,
                                                       const gchar* purpose,
                                                       GSocketConnectable* identity,
                                                       GTlsInteraction* interaction,
                                                       GTlsDatabaseVerifyFlags flags,
                                                       GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<KinoraBundleTlsDatabase*>(db);
  auto file = kinora::platform::GObjectPtr<GTlsDatabase>::adopt(
      g_tls_file_database_new(self->bundle, error));
  if (!file) return G_TLS_CERTIFICATE_GENERIC_ERROR;
  return g_tls_database_verify_chain(file.get(), chain, purpose, identity, interaction, flags,
                                     cancellable, error);
}

static void kinora_bundle_tls_database_finalize(GObject* object) {
  g_free(reinterpret_cast<KinoraBundleTlsDatabase*>(object)->bundle);
  G_OBJECT_CLASS(kinora_bundle_tls_database_parent_class)->finalize(object);
}

static void kinora_bundle_tls_database_class_init(KinoraBundleTlsDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kinora_bundle_tls_database_finalize;
  G_TLS_DATABASE_CLASS(klass)->verify_chain = kinora_bundle_verify_chain;
}

static void kinora_bundle_tls_database_init(KinoraBundleTlsDatabase*) {}

namespace kinora::platform {

// Where distributions keep the system's trust store as one PEM bundle.
constexpr const char* kSystemTrustBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
    "/etc/pki/tls/certs/ca-bundle.crt",                   // older Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine
};

GTlsDatabase* new_transient_trust_database(const char* bundle) {
  auto* db = static_cast<KinoraBundleTlsDatabase*>(
      g_object_new(kinora_bundle_tls_database_get_type(), nullptr));
  db->bundle = g_strdup(bundle);
  return G_TLS_DATABASE(db);
}

void use_transient_system_trust() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* path : kSystemTrustBundles) {
      if (!g_file_test(path, G_FILE_TEST_IS_REGULAR)) continue;
      auto db = GObjectPtr<GTlsDatabase>::adopt(new_transient_trust_database(path));
      g_tls_backend_set_default_database(g_tls_backend_get_default(), db.get());
      return;
    }
  });
}

}  // namespace kinora::platform
