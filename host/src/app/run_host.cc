#include "app/run_host.h"

namespace kinora {

int run_host(int, char**) { return 0; }

}  // namespace kinora
