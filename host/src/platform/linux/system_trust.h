#pragma once

#include <gio/gio.h>

namespace kinora::platform {

// Makes the process's default TLS database one that reads the system's
// certificate bundle for each verification instead of keeping it parsed
// (about 4 MB) for the process's life. Call before the first TLS connection;
// later calls do nothing. Where no known bundle exists, GLib's default stays.
void use_transient_system_trust();

// A TLS database over one PEM bundle, read for each verification; an
// unreadable bundle fails the verification. The caller owns the reference.
GTlsDatabase* new_transient_trust_database(const char* bundle);

}  // namespace kinora::platform
