/*
 * Defines the linked version constant from the KINORA_VERSION macro.
 */
#include "version/version.h"

namespace kinora {

const char* const kProductVersion = KINORA_VERSION;

}  // namespace kinora
